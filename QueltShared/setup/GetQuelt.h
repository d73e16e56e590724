// Where the product's other clients are installed: the download page per device
// platform, and which suggested platforms the user has no device on yet.
// Platforms are the texts of a device's `platform` field ("macos", "chromium", "android").
// The links hang below the product's web site, a build setting. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Url.h"

namespace quelt::GetQuelt {

// The site followed by "/download/".
[[nodiscard]] const platform::Url& page();
// Platform to its place on the download page. The browser extension is "chromium" but
// its fragment is "#chrome".
[[nodiscard]] const std::map<std::string, platform::Url, std::less<>>& pages();
// What a user on this desktop is offered: "chromium", then "android".
[[nodiscard]] const std::vector<std::string>& macSuggestions();

// The download link of a platform; `page()` for one that has no place of its own.
//   url("macos").absoluteString() == "https://quelt.example/download/#macos"
[[nodiscard]] const platform::Url& url(std::string_view platform);

// The suggested platforms the user has no device on, in the order suggested (repeats
// stay). Platform names match exactly (case counts; canonically equal spellings are
// one name). Empty once the user has `limit` devices or more.
//   missing({"macos", "android"}, 5, macSuggestions()) == {"chromium"}
[[nodiscard]] std::vector<std::string> missing(const std::vector<std::string>& platforms,
                                               std::int64_t limit,
                                               const std::vector<std::string>& suggesting);

}  // namespace quelt::GetQuelt
