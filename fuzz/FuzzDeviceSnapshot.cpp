// devices.json is written by another process: decode any bytes, and a snapshot that
// decodes must survive a round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "QueltShared/handoff/Handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto snapshot = quelt::DeviceSnapshot::decode(text);
  if (!snapshot) return 0;
  (void)snapshot->appearanceChoice();
  std::int64_t limit = quelt::Handoff::fileLimit(*snapshot);
  if (limit <= 0 || limit > quelt::Handoff::maxFileLimit) std::abort();
  auto again = quelt::DeviceSnapshot::decode(snapshot->encode());
  if (!again || !(*again == *snapshot)) std::abort();
  return 0;
}
