// Random (version 4) UUIDs in the upper-case hyphenated text form:
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Any thread.
#pragma once

#include <string>

namespace quelt::platform {

// 36 characters from 122 random bits of the kernel's random source.
[[nodiscard]] std::string uuidString();

}  // namespace quelt::platform
