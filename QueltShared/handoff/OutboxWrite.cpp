#include "QueltShared/handoff/OutboxWrite.h"

#include <string>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxNames.h"
#include "platform/Url.h"
#include "platform/Workspace.h"

namespace quelt::OutboxWrite {

platform::Failure place(const platform::Folder& outbox, const OutboxRequest& request) {
  const std::string transient = OutboxNames::transient(request.id);
  if (auto e = outbox.create(transient, request.encode(), true)) return e;
  if (auto e = outbox.move(transient, outbox, OutboxNames::request(request.id))) return e;
  // From here on the request is the companion app's. The folder is flushed so the new
  // name survives a power cut; the request is in place either way.
  (void)outbox.sync();
  return {};
}

void announce(std::string_view environment) {
  Handoff::post(environment);
  if (auto wake = platform::Url::parse(std::string(Handoff::urlScheme) + "://outbox")) {
    platform::workspace::open(*wake);
  }
}

}  // namespace quelt::OutboxWrite
