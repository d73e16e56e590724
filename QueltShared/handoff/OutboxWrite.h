// The last step of a hand-off, shared by every sender: the request written under its
// transient name, moved into place in one step once its payloads are staged, the outbox
// flushed, and the companion app told. Callers stage the payloads themselves.
#pragma once

#include <string_view>

#include "QueltShared/handoff/OutboxRequest.h"
#include "platform/Error.h"
#include "platform/Folder.h"

namespace quelt::OutboxWrite {

// Writes `request` as OutboxNames::request(request.id) in the outbox: first under the
// transient name, then moved into place, then the folder synced (a failed sync is not a
// failure: the request is in place). The first error of the write or the move.
[[nodiscard]] platform::Failure place(const platform::Folder& outbox, const OutboxRequest& request);

// Posts the outbox signal of the environment and opens quelt://outbox, which wakes a
// companion app that does not listen for the signal.
void announce(std::string_view environment);

}  // namespace quelt::OutboxWrite
