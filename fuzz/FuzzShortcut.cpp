// Stored shortcuts are bytes in a defaults file anyone can edit: decode any bytes; a
// shortcut that decodes must survive a round trip, and reading it back through the store
// must give it unless the bytes are refused. Display texts then go through the key-cap
// splitter, which must keep every byte of a text without spaces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QueltShared/preferences/Shortcut.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  platform::MemoryDefaults defaults;
  defaults.set("openPanelShortcut", platform::Bytes(data, data + size));
  auto stored = Shortcut::saved(ShortcutAction::openPanel, defaults);

  auto decoded = Shortcut::decode(bytes);
  if (decoded.ok() != stored.has_value()) std::abort();
  if (decoded) {
    if (!(*stored == *decoded)) std::abort();
    auto again = Shortcut::decode(decoded->encode());
    if (!again) std::abort();
    // Invalid UTF-8 cannot come out of a JSON text, so the round trip is exact.
    if (!(*again == *decoded)) std::abort();
    (void)keycaps(decoded->display());
  }

  std::vector<std::string> caps = keycaps(bytes);
  if (bytes.find(' ') == std::string_view::npos && text::isValidUtf8(bytes)) {
    std::string joined;
    for (const auto& c : caps) joined += c;
    if (joined != bytes) std::abort();
  }
  for (const auto& c : caps) {
    if (c.empty()) std::abort();
  }
  return 0;
}
