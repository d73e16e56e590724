// The user's choice between following the desktop's light or dark look and forcing one.
// Stored as text under "appearance" in the user defaults and copied into the device
// snapshot, so the share sheet shows the companion app's look. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "QueltShared/base/Cases.h"
#include "platform/Appearance.h"

namespace quelt {

struct AppearanceCases {
  enum Case : std::uint8_t { system, light, dark };
};

class AppearanceChoice : public StoredChoice<AppearanceChoice, AppearanceCases, 3> {
 public:
  using StoredChoice::StoredChoice;

  static constexpr std::string_view key = "appearance";
  static constexpr Case fallback = system;
  static constexpr Texts rawValues = {"system", "light", "dark"};
  static constexpr Texts labels = {"System", "Light", "Dark"};

  // The appearance to force; nullopt for system, which follows the desktop.
  [[nodiscard]] std::optional<platform::AppearanceName> nsAppearance() const;
};

}  // namespace quelt
