// links.json is written by the companion, but the panel reads whatever the file holds:
// decode any bytes, and what decodes keeps its promises (every device named and
// identified; signed in only with a running link and a paired device).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/companion/panel/LinksFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto links = quelt::panel::LinksFile::parse(text);
  if (!links) return 0;
  bool anyPaired = false;
  for (const auto& device : links->devices) {
    if (device.id.empty() || device.name.empty()) std::abort();
    anyPaired = anyPaired || device.paired;
  }
  for (const auto& link : links->links) {
    if (link.empty()) std::abort();
  }
  if (links->signedIn() != (!links->links.empty() && anyPaired)) std::abort();
  for (const auto& device : links->paired()) {
    if (!device.paired) std::abort();
  }
  return 0;
}
