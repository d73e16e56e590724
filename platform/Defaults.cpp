/*
 * Answers typed questions about stored values and keeps those values either in memory alone or in
 * step with a file. Each typed read calls the virtual object() and then checks which alternative
 * the Value holds, so both stores follow one rule for types. The file store keeps the whole
 * dictionary in memory: a read never touches the disk, while a change reloads the file, edits the
 * dictionary and writes it all back. The outcome of the last write steers the next change, because
 * after a failure memory is ahead of the file.
 */
#include "platform/Defaults.h"

#include <cstdlib>
#include <utility>

#include "platform/Files.h"
#include "platform/PropertyList.h"

namespace quelt::platform {
namespace {

template <class T>
std::optional<T> typed(const Defaults& defaults, const std::string& key) {
  auto value = defaults.object(key);
  if (!value) return std::nullopt;
  // object() hands back a value of our own, so its content can be moved out without disturbing the
  // store.
  if (T* x = std::get_if<T>(&value->v)) return std::move(*x);
  return std::nullopt;
}

std::optional<Value> find(const Dictionary& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> Defaults::string(const std::string& key) const {
  return typed<std::string>(*this, key);
}

std::optional<bool> Defaults::boolean(const std::string& key) const {
  return typed<bool>(*this, key);
}

std::optional<std::int64_t> Defaults::integer(const std::string& key) const {
  return typed<std::int64_t>(*this, key);
}

std::optional<double> Defaults::floating(const std::string& key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (const double* d = value->as<double>()) return *d;
  // A stored integer 3 reads as 3.0, while a text "3" gives nothing. Integers beyond 2^53 may be
  // rounded to the nearest double.
  if (const std::int64_t* i = value->as<std::int64_t>()) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<Bytes> Defaults::data(const std::string& key) const {
  return typed<Bytes>(*this, key);
}

std::optional<Array> Defaults::array(const std::string& key) const {
  return typed<Array>(*this, key);
}

std::optional<Dictionary> Defaults::dictionary(const std::string& key) const {
  return typed<Dictionary>(*this, key);
}

std::optional<Value> MemoryDefaults::object(const std::string& key) const {
  return find(values_, key);
}

void MemoryDefaults::set(const std::string& key, Value value) {
  values_.insert_or_assign(key, std::move(value));
}

void MemoryDefaults::remove(const std::string& key) {
  values_.erase(key);
}

FileDefaults::FileDefaults(std::string path) : path_(std::move(path)) {
  reload();
}

void FileDefaults::reload() {
  auto bytes = files::read(path_);
  if (!bytes) {
    // Gone: another program erased it. A failed read of a file that is there keeps what
    // is known.
    if (!files::exists(path_)) values_.clear();
    return;
  }
  auto root = plist::parse(*bytes);
  // Content that does not parse, or whose root is not a dictionary, leaves values_ alone; during
  // construction that means empty.
  if (!root) return;
  if (auto* dict = std::get_if<Dictionary>(&root->v)) values_ = std::move(*dict);
}

std::optional<std::string> FileDefaults::standardPath(std::string_view appId) {
  const std::string name = std::string(appId) + ".plist";
  // The base directory specification ignores a relative XDG_CONFIG_HOME.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/" + name;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/" + name;
  return std::nullopt;
}

std::optional<Value> FileDefaults::object(const std::string& key) const {
  return find(values_, key);
}

void FileDefaults::set(const std::string& key, Value value) {
  // After a failed write the file is behind what is held: keep what is held.
  if (!lastWrite_) reload();
  values_.insert_or_assign(key, std::move(value));
  save();
}

void FileDefaults::remove(const std::string& key) {
  // Removing what is not there is no change: a malformed file stays untouched.
  if (!lastWrite_) reload();
  if (values_.erase(key) == 0) return;
  save();
}

void FileDefaults::save() {
  // The folder comes first, because the atomic write puts its temporary file beside the target.
  // Success of both steps clears lastWrite_, which lets the next change reload again.
  lastWrite_ = files::createDirectories(files::parent(path_));
  if (lastWrite_) return;
  lastWrite_ = files::writeAtomically(path_, plist::xml(Value(values_)));
}

}  // namespace quelt::platform
