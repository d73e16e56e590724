// The phone apps the user muted: their notices are neither shown on the desktop nor kept
// for the panel. The list lives under keys::mutedApps in the settings the companion and
// the panel share.
#pragma once

#include <string_view>

#include "platform/Defaults.h"

namespace quelt::companion {

// Whether `app` is listed as muted. A settings file is read again first, so that the
// panel's last change counts; entries of another type than text are passed over.
[[nodiscard]] bool isMuted(platform::Defaults& settings, std::string_view app);

}  // namespace quelt::companion
