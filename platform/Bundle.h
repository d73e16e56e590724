// The bundle a program runs from, and its information dictionary.
//
// A bundle is a folder laid out as <bundle>/Contents/Info.plist with the executable at
// <bundle>/Contents/MacOS/<name>; the install tree keeps that layout so that the share
// extension finds its settings and the companion app's resources beside it.
#pragma once

#include <optional>
#include <string>

#include "platform/Defaults.h"

namespace quelt::platform {

class Bundle {
 public:
  // The bundle holding the running executable; nullopt when it does not run from one.
  [[nodiscard]] static std::optional<Bundle> main();
  // The bundle holding the executable at `path` (a resolved path).
  [[nodiscard]] static std::optional<Bundle> containing(const std::string& executablePath);

  // The bundle folder (without a trailing "/").
  [[nodiscard]] const std::string& path() const { return path_; }
  // A value of Contents/Info.plist, or nullopt when the key or a readable file is missing.
  [[nodiscard]] std::optional<Value> object(const std::string& key) const;

 private:
  explicit Bundle(std::string path, Dictionary info)
      : path_(std::move(path)), info_(std::move(info)) {}
  std::string path_;
  Dictionary info_;
};

}  // namespace quelt::platform
