// Opening a URL with the desktop's handler for its scheme (x-scheme-handler/<scheme>).
#pragma once

#include <functional>

#include "platform/Url.h"

namespace quelt::platform::workspace {

// Hands the URL to the default handler of its scheme without asking the desktop to
// raise it (no startup notification or activation token is passed). The outcome is not
// reported: a missing handler or a failed launch is ignored.
void open(const Url& url);

// Test seam: while set, open() calls this instead of the desktop. Pass nullptr to reset.
void setOpenerForTesting(std::function<void(const Url&)> opener);

}  // namespace quelt::platform::workspace
