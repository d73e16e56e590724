/*
 * Parses JSON text and reads typed values out of it, with an error that names the place for each
 * mismatch. parse and the readers report differently: parse returns its Error, while the readers
 * throw it inside a DecodeFailure through fail, for the calling decoder to catch. Paths are passed
 * along only to build those messages.
 */
#include "QueltShared/base/Json.h"

#include <limits>

namespace quelt::json {
namespace {

[[noreturn]] void fail(std::int64_t code, std::string message) {
  throw DecodeFailure{decodingError(code, std::move(message))};
}

std::string where(const std::string& path) {
  return path.empty() ? "the top level" : path;
}

const char* typeName(const Json& v) {
  // Integers must be tested first, because is_number is true for them as well.
  if (v.is_number_integer()) return "an integer";
  if (v.is_number()) return "a number with a fraction or exponent";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a Boolean";
  if (v.is_object()) return "an object";
  if (v.is_array()) return "an array";
  return "null";
}

[[noreturn]] void mismatch(const char* expected, const Json& found, const std::string& path) {
  fail(platform::coderValueNotFound, std::string("Expected ") + expected + " at " + where(path) +
                                         " but found " + typeName(found) + ".");
}

}  // namespace

platform::Error decodingError(std::int64_t code, std::string message) {
  return platform::Error{"DecodingError", platform::cocoaErrorDomain, code, 0, std::move(message)};
}

platform::Expected<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return decodingError(platform::coderReadCorrupt,
                         std::string("The data is not valid JSON: ") + e.what());
  }
}

std::string dump(const OrderedJson& value) {
  // An indent of -1 puts everything on one line. The library's default error handler would throw
  // on invalid UTF-8 instead of replacing it.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string member(const std::string& path, const char* key) {
  // For example, "items[2]" and "id" give "items[2].id".
  return path.empty() ? std::string(key) : path + "." + key;
}

const Json& object(const Json& value, const std::string& path) {
  if (!value.is_object()) mismatch("an object", value, path);
  // This is the caller's own value, not a copy, so the reference lasts only as long as that value.
  return value;
}

const Json& array(const Json& value, const std::string& path) {
  if (!value.is_array()) mismatch("an array", value, path);
  return value;
}

const Json& required(const Json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    fail(platform::coderValueNotFound,
         std::string("No value for key \"") + key + "\" at " + where(path) + ".");
  }
  // Null gets its own message, so a reader can tell it from a missing key; the code is the same.
  if (it->is_null()) {
    fail(platform::coderValueNotFound,
         std::string("Key \"") + key + "\" at " + where(path) + " is null.");
  }
  return *it;
}

std::string string(const Json& value, const std::string& path) {
  if (!value.is_string()) mismatch("a string", value, path);
  return value.get<std::string>();
}

std::int64_t int64(const Json& value, const std::string& path) {
  // The parser stores non-negative integers as unsigned, so the upper bound is checked before the
  // cast: 9223372036854775808 fails here, while -5 goes on to the signed read below.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(platform::coderReadCorrupt, "The number at " + where(path) + " does not fit in Int64.");
    }
    return static_cast<std::int64_t>(u);
  }
  // 1.0 is refused too, since the parser stores it as a floating-point number.
  if (!value.is_number_integer()) mismatch("an integer", value, path);
  return value.get<std::int64_t>();
}

bool boolean(const Json& value, const std::string& path) {
  if (!value.is_boolean()) mismatch("a Boolean", value, path);
  return value.get<bool>();
}

std::optional<std::string> optionalString(const Json& obj, const char* key,
                                          const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  // Only absence and null are forgiven; a value of another type still throws, under the member's
  // full path.
  return string(*it, member(path, key));
}

std::optional<std::int64_t> optionalInt64(const Json& obj, const char* key,
                                          const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return int64(*it, member(path, key));
}

bool nestedDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote doesn't end the string and
      // brackets after it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With limit 1, "[[1]]" returns true at the second bracket; with limit 2 it returns false.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth above zero keeps a stray closing bracket from wrapping the unsigned
      // count.
      --depth;
    }
  }
  return false;
}

}  // namespace quelt::json
