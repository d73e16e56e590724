// What KDE Connect's daemon says a device sent (the `shareReceived` text, a D-Bus string:
// no NUL), read as untrusted: whatever it names keeps to its kind's form, and the name
// shown for a file is valid UTF-8 without control or direction-changing characters.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/companion/Receiving.h"
#include "tools/companion/links/KdeConnect.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const std::string text(bytes, strnlen(bytes, size));
  using quelt::companion::links::KdeConnect;
  using Kind = quelt::companion::links::Received::Kind;
  const auto item = KdeConnect::readShared("dev", text);
  if (item) {
    check(item->deviceId == "dev");
    switch (item->kind) {
      case Kind::file:
        check(!item->value.empty() && item->value[0] == '/');
        check(item->value.find('\0') == std::string::npos);
        break;
      case Kind::text:
        check(item->value == text && text[0] == '/');
        break;
      case Kind::link:
        check(item->value == text);
        break;
    }
  } else {
    check(g_ascii_strncasecmp(text.c_str(), "file://", 7) == 0);
  }
  const std::string shown = quelt::companion::Receiving::displayName(text);
  check(!shown.empty());
  check(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
  check(shown.find('/') == std::string::npos);
  for (const gchar* p = shown.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    check(c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0x202A && c <= 0x202E) &&
          !(c >= 0x2066 && c <= 0x2069));
  }
  return 0;
}
