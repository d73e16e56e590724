/*
 * Builds the download links from the configured web site and works out which platforms to suggest.
 * url looks a platform up in pages and falls back to page; missing compares a caller's platforms
 * with a list of suggestions such as macSuggestions. The URLs are built on first use and then
 * kept, so a bad site setting stops the program at the first call that needs one.
 */
#include "QueltShared/GetQuelt.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Text.h"
#include "quelt/Settings.h"

namespace quelt::GetQuelt {
namespace {

// The web site is fixed when the build is configured; a value that is not a URL is a
// broken build, not a condition to recover from.
platform::Url onSite(const char* path) {
  std::string text = std::string(settings::webSite) + path;
  auto url = platform::Url::parse(text);
  if (!url) {
    std::fprintf(stderr, "quelt: the web site setting gives no URL: %s\n", text.c_str());
    std::abort();
  }
  return *url;
}

}  // namespace

const platform::Url& page() {
  static const platform::Url value = onSite("/download/");
  return value;
}

const std::map<std::string, platform::Url, std::less<>>& pages() {
  static const std::map<std::string, platform::Url, std::less<>> value = {
      {"chromium", onSite("/download/#chrome")},
      {"macos", onSite("/download/#macos")},
      {"android", onSite("/download/#android")},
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
  return it == all.end() ? page() : it->second;
}

std::vector<std::string> missing(const std::vector<std::string>& platforms, std::int64_t limit,
                                 const std::vector<std::string>& suggesting) {
  // A full list gets no suggestions: 3 platforms with a limit of 3 give none. With a limit of 5,
  // macos and chromium against macSuggestions leave android.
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
