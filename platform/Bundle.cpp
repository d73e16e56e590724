/*
 * Finds the bundle from the executable's own path by checking the two folder names above it, then
 * reads its property list once, so later lookups touch no file.
 */
#include "platform/Bundle.h"

#include <unistd.h>

#include <climits>

#include "platform/Files.h"
#include "platform/PropertyList.h"

namespace quelt::platform {

std::optional<Bundle> Bundle::main() {
  char buf[PATH_MAX];
  // readlink() writes no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return containing(std::string(buf, static_cast<std::size_t>(n)));
}

std::optional<Bundle> Bundle::containing(const std::string& executablePath) {
  std::string macos = files::parent(executablePath);
  std::string contents = files::parent(macos);
  if (files::lastComponent(macos) != "MacOS" || files::lastComponent(contents) != "Contents") {
    return std::nullopt;
  }
  // An unreadable or malformed list still gives a bundle, with every lookup answering nullopt.
  Dictionary info;
  if (auto bytes = files::read(contents + "/Info.plist")) {
    if (auto root = plist::parse(*bytes)) {
      if (auto* dict = std::get_if<Dictionary>(&root->v)) info = std::move(*dict);
    }
  }
  return Bundle(files::parent(contents), std::move(info));
}

std::optional<Value> Bundle::object(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quelt::platform
