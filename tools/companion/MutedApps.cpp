/*
 * Looks an app up in the stored list of muted names; without a list, nothing is muted.
 */
#include "tools/companion/MutedApps.h"

#include <string>

#include "tools/companion/SettingsKeys.h"

namespace quelt::companion {

bool isMuted(platform::Defaults& settings, std::string_view app) {
  if (auto* file = dynamic_cast<platform::FileDefaults*>(&settings)) file->reload();
  auto muted = settings.array(keys::mutedApps);
  if (!muted) return false;
  for (const auto& value : *muted) {
    const auto* name = value.as<std::string>();
    // The whole name must match, case included: "chat" doesn't mute "Chat".
    if (name && *name == app) return true;
  }
  return false;
}

}  // namespace quelt::companion
