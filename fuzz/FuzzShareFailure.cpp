// Failure records are read back from a folder another process writes: decode any bytes,
// and a record that decodes must survive a round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QueltShared/handoff/ShareFailure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = quelt::ShareFailure::decode(text);
  if (!record) return 0;
  auto again = quelt::ShareFailure::decode(record->encode());
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
