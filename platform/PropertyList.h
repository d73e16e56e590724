// Property lists (XML and binary) over libplist, to and from platform Values.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Defaults.h"

namespace quelt::platform::plist {

// Parses an XML or binary property list; nullopt when the bytes are neither.
// Dates read as floating seconds since 1970; unsigned integers beyond the signed range,
// UIDs and other types with no Value counterpart make the whole list unreadable.
[[nodiscard]] std::optional<Value> parse(std::string_view bytes);
// An XML property list of the value.
[[nodiscard]] std::string xml(const Value& value);

}  // namespace quelt::platform::plist
