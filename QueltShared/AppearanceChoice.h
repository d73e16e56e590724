// The user's choice between following the desktop's light or dark look and forcing one.
// Stored as text under "appearance" in the user defaults and copied into the device
// snapshot, so the share sheet shows the companion app's look. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Appearance.h"
#include "platform/Defaults.h"

namespace quelt {

class AppearanceChoice {
 public:
  enum Case : std::uint8_t { system, light, dark };

  constexpr AppearanceChoice(Case c) : case_(c) {}   // NOLINT(google-explicit-constructor)
  constexpr operator Case() const { return case_; }  // NOLINT(google-explicit-constructor)

  static constexpr std::string_view key = "appearance";
  static constexpr std::array<Case, 3> allCases = {system, light, dark};

  // The case whose raw value is exactly `raw`; nullopt otherwise ("Dark" is none).
  [[nodiscard]] static std::optional<AppearanceChoice> fromRawValue(std::string_view raw);
  // Like fromRawValue, falling back to system for no text or an unknown one.
  [[nodiscard]] static AppearanceChoice of(std::optional<std::string_view> raw);
  // The stored choice; a missing value, a non-text or an unknown text gives system.
  [[nodiscard]] static AppearanceChoice saved(const platform::Defaults& defaults);
  static void save(AppearanceChoice choice, platform::Defaults& defaults);

  [[nodiscard]] std::string_view rawValue() const;
  [[nodiscard]] std::string_view label() const;
  // The appearance to force; nullopt for system, which follows the desktop.
  [[nodiscard]] std::optional<platform::AppearanceName> nsAppearance() const;

 private:
  Case case_;
};

}  // namespace quelt
