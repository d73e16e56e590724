// Names in the outbox are made by anyone who can write there: classify whatever bytes
// arrive. A name taken as a request's must be the name that request's rule makes, and
// its id must be a safe name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QueltShared/handoff/OutboxNames.h"
#include "QueltShared/handoff/OutboxRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto found = OutboxNames::classify(name);
  if (!found) {
    if (OutboxNames::stagedFor(name, "")) std::abort();
    return 0;
  }
  if (!OutboxRequest::safeName(found->id)) std::abort();
  switch (found->role) {
    case OutboxNames::Role::request:
      if (OutboxNames::request(found->id) != name) std::abort();
      break;
    case OutboxNames::Role::transient:
      if (OutboxNames::transient(found->id) != name) std::abort();
      break;
    case OutboxNames::Role::payload:
      if (!name.starts_with(found->id + "-") || !OutboxNames::stagedFor(name, found->id)) {
        std::abort();
      }
      break;
  }
  return 0;
}
