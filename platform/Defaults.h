// The user-defaults store: typed values under text keys.
//
// Values are typed and reads are strict: only a stored text is a text, only a stored
// Boolean is a Boolean (a text "false" is not), only a stored integer is an integer.
// Two stores: MemoryDefaults for tests and tools, and FileDefaults, a property-list file
// (XML on write, XML or binary on read) written atomically on every change.
// A store is used from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Error.h"

namespace quelt::platform {

struct Value;
using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

// One stored value: text, Boolean, integer, floating, bytes, array or dictionary.
struct Value {
  std::variant<std::string, bool, std::int64_t, double, Bytes, Array, Dictionary> v;

  Value() : v(std::string()) {}
  template <class T>
  Value(T x) : v(std::move(x)) {}              // NOLINT(google-explicit-constructor)
  Value(const char* s) : v(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(int i) : v(std::int64_t{i}) {}         // NOLINT(google-explicit-constructor)

  template <class T>
  [[nodiscard]] const T* as() const {
    return std::get_if<T>(&v);
  }
  bool operator==(const Value& other) const { return v == other.v; }
};

class Defaults {
 public:
  virtual ~Defaults() = default;
  [[nodiscard]] virtual std::optional<Value> object(const std::string& key) const = 0;
  virtual void set(const std::string& key, Value value) = 0;
  virtual void remove(const std::string& key) = 0;
  [[nodiscard]] virtual Dictionary all() const = 0;

  // Typed reads: nullopt when the key is missing or holds another type.
  [[nodiscard]] std::optional<std::string> string(const std::string& key) const;
  [[nodiscard]] std::optional<bool> boolean(const std::string& key) const;
  [[nodiscard]] std::optional<std::int64_t> integer(const std::string& key) const;
  // A floating value, or an integer read as floating.
  [[nodiscard]] std::optional<double> floating(const std::string& key) const;
  [[nodiscard]] std::optional<Bytes> data(const std::string& key) const;
  [[nodiscard]] std::optional<Array> array(const std::string& key) const;
  [[nodiscard]] std::optional<Dictionary> dictionary(const std::string& key) const;
};

class MemoryDefaults final : public Defaults {
 public:
  MemoryDefaults() = default;
  explicit MemoryDefaults(Dictionary values) : values_(std::move(values)) {}
  std::optional<Value> object(const std::string& key) const override;
  void set(const std::string& key, Value value) override;
  void remove(const std::string& key) override;
  Dictionary all() const override { return values_; }

 private:
  Dictionary values_;
};

// Backed by a property-list file. The file is read when the store opens; a missing or
// malformed file opens as an empty store (a malformed one is left in place until the
// first change replaces it). Every change reads the file again, applies itself and
// rewrites the file atomically, so two programs sharing the file keep each other's
// changes; a failed write keeps the value in memory and the old file on disk.
class FileDefaults final : public Defaults {
 public:
  explicit FileDefaults(std::string path);
  // $XDG_CONFIG_HOME/<appId>.plist (XDG default ~/.config); nullopt when neither
  // XDG_CONFIG_HOME nor HOME gives a base.
  [[nodiscard]] static std::optional<std::string> standardPath(std::string_view appId);

  std::optional<Value> object(const std::string& key) const override;
  void set(const std::string& key, Value value) override;
  void remove(const std::string& key) override;
  Dictionary all() const override { return values_; }
  // Reads the file again (another program changed it). A missing file reads as empty; a
  // malformed or unreadable one keeps what was read before.
  void reload();
  // The last write's failure, if the last change could not be saved.
  [[nodiscard]] const Failure& lastWrite() const { return lastWrite_; }

 private:
  void save();
  std::string path_;
  Dictionary values_;
  Failure lastWrite_;
};

}  // namespace quelt::platform
