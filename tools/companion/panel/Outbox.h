// Sending from the panel: items handed to a device through the outbox, as the share
// extension hands them over. Main thread; copies files before it returns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QueltShared/handoff/OutboxRequest.h"

namespace quelt::panel {

// Stages and hands over `items` for `device` (nullopt: all devices). A file item's `file`
// names the file to send (its path); it is copied into the outbox under the staged name.
// Nothing is written for a request the companion would refuse, and nothing is left behind
// when a step fails. Answers nothing when the request was written, else what went wrong
// ("title is 5000 bytes; at most 4096", or the file error's message).
[[nodiscard]] std::optional<std::string> sendThroughOutbox(const std::string& environment,
                                                           std::vector<OutboxRequest::Item> items,
                                                           std::optional<std::string> device);

}  // namespace quelt::panel
