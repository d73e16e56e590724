// Outbox request files come from another process: decode, validate and re-encode
// whatever bytes arrive. A request that decodes must survive a round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QueltShared/handoff/OutboxRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = quelt::OutboxRequest::decode(text);
  if (!request) return 0;
  (void)request->validated();
  for (const auto& item : request->items) {
    if (auto* file = std::get_if<quelt::OutboxRequest::File>(&item.value)) {
      (void)quelt::OutboxRequest::safeName(file->file);
    }
  }
  auto again = quelt::OutboxRequest::decode(request->encode());
  // Strings with invalid UTF-8 cannot come out of the decoder, so the round trip is exact.
  if (!again || !(*again == *request)) std::abort();
  return 0;
}
