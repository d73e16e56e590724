/*
 * Builds each download link and suggestion list once, on first use, and hands out references to
 * those shared constants. Platform lookups go through the link map, while the filter for missing
 * platforms keeps no state.
 */
#include "QueltShared/setup/GetQuelt.h"

#include "QueltShared/setup/WebSite.h"
#include "platform/Text.h"

namespace quelt::GetQuelt {

const platform::Url& page() {
  static const platform::Url value = WebSite::url("/download/");
  return value;
}

const std::map<std::string, platform::Url, std::less<>>& pages() {
  static const std::map<std::string, platform::Url, std::less<>> value = {
      {"chromium", WebSite::url("/download/#chrome")},
      {"macos", WebSite::url("/download/#macos")},
      {"android", WebSite::url("/download/#android")},
  };
  return value;
}

const std::vector<std::string>& macSuggestions() {
  static const std::vector<std::string> value = {"chromium", "android"};
  return value;
}

const platform::Url& url(std::string_view platform) {
  const auto& all = pages();
  auto it = all.find(platform);
  // Both branches refer to function statics, so the returned reference never points at a
  // temporary.
  return it == all.end() ? page() : it->second;
}

std::vector<std::string> missing(const std::vector<std::string>& platforms, std::int64_t limit,
                                 const std::vector<std::string>& suggesting) {
  // Counts devices, not distinct platforms: with a limit of 5, five "macos" entries already give
  // an empty list. Comparing signed values makes a zero or negative limit do the same.
  if (static_cast<std::int64_t>(platforms.size()) >= limit) return {};
  std::vector<std::string> out;
  for (const std::string& suggested : suggesting) {
    bool held = false;
    for (const std::string& p : platforms) {
      if (text::equal(p, suggested)) {
        held = true;
        break;
      }
    }
    if (!held) out.push_back(suggested);
  }
  return out;
}

}  // namespace quelt::GetQuelt
