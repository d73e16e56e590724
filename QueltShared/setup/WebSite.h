// Addresses on the product's public web site, whose scheme and host are a build setting.
#pragma once

#include "platform/Url.h"

namespace quelt::WebSite {

// The site's address with `path` appended ("/download/", "/security/#recovery").
// The setting is part of the build: one that gives no URL stops the process, naming it.
[[nodiscard]] platform::Url url(const char* path);

}  // namespace quelt::WebSite
