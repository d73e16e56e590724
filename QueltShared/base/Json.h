// Strict JSON reading and compact writing for the library's records (the hand-off's,
// the keyboard shortcuts').
//
// Reading: a required key must be present and not null; an optional key holding null
// counts as absent; unknown keys are ignored. An integer accepts only a number written
// without fraction or exponent that fits a signed 64-bit value; a Boolean only true or
// false; a text only a string. Failures carry the Cocoa decoding codes (4864 for data
// that is not JSON, 4865 for a missing or mistyped value) and a message naming the key
// path. Writing is compact, with invalid UTF-8 written as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Error.h"

namespace quelt::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses a whole document; a decoding Error when the bytes are not JSON.
[[nodiscard]] platform::Expected<Json> parse(std::string_view text);
[[nodiscard]] std::string dump(const OrderedJson& value);

// Whether arrays and objects outside strings nest deeper than `limit` anywhere in the
// text: a bound to check before parsing outside input. Unbalanced text is left to the
// parser to refuse.
[[nodiscard]] bool nestedDeeperThan(std::string_view text, std::size_t limit);

// Thrown inside a decoder and turned into its Error at the decoder's boundary.
struct DecodeFailure {
  platform::Error error;
};
[[nodiscard]] platform::Error decodingError(std::int64_t code, std::string message);

// Readers of one member of an object; `path` names the object for messages ("items[2]").
// They throw DecodeFailure; call them only inside a decoder that catches it.
const Json& object(const Json& value, const std::string& path);
const Json& array(const Json& value, const std::string& path);
const Json& required(const Json& obj, const char* key, const std::string& path);
std::string string(const Json& value, const std::string& path);
std::int64_t int64(const Json& value, const std::string& path);
bool boolean(const Json& value, const std::string& path);
std::optional<std::string> optionalString(const Json& obj, const char* key,
                                          const std::string& path);
std::optional<std::int64_t> optionalInt64(const Json& obj, const char* key,
                                          const std::string& path);
// "path.key", or "key" for the top level.
std::string member(const std::string& path, const char* key);

}  // namespace quelt::json
