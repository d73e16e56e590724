/*
 * Joins the site setting and the path as plain text, inserting nothing between them, and parses
 * the result into a URL.
 */
#include "QueltShared/setup/WebSite.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quelt/Settings.h"

namespace quelt::WebSite {

platform::Url url(const char* path) {
  std::string text = std::string(settings::webSite) + path;
  auto parsed = platform::Url::parse(text);
  if (!parsed) {
    std::fprintf(stderr, "quelt: the web site setting gives no URL: %s\n", text.c_str());
    std::abort();
  }
  return *parsed;
}

}  // namespace quelt::WebSite
