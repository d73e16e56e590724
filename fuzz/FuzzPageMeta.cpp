// Any page, loaded from the address on its first line when that parses: parsing is
// stable, and only https addresses come out for the image and the icons.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QueltShared/links/PageMeta.h"
#include "platform/Url.h"

namespace {
bool isHttps(const quelt::platform::Url& url) {
  auto scheme = url.scheme();
  if (!scheme || scheme->size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (((*scheme)[i] | 0x20) != "https"[i]) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  auto page = quelt::platform::Url::parse(input.substr(0, newline));
  if (!page) page = quelt::platform::Url::parse("https://example.com/a/b");
  const std::string_view html =
      newline == std::string_view::npos ? input : input.substr(newline + 1);
  const quelt::PageMeta meta = quelt::PageMeta::parse(html, *page);
  if (!(meta == quelt::PageMeta::parse(html, *page))) std::abort();
  if (meta.image && !isHttps(*meta.image)) std::abort();
  for (const auto& icon : meta.icons) {
    if (!isHttps(icon)) std::abort();
  }
  if (meta.title && meta.title->empty()) std::abort();
  if (meta.description && meta.description->empty()) std::abort();
  return 0;
}
