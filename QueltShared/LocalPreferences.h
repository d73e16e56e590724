// Choices that live on this computer only: the text size, whether tapping a link opens it, and
// the keys wiped when the user leaves. Each reads or writes the user-defaults store it is
// given, once, and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Defaults.h"

namespace quelt {

class TextSizeChoice {
 public:
  // `default_`: the stored text is "default", a word C++ keeps for itself.
  enum Case : std::uint8_t { default_, medium, large };

  constexpr TextSizeChoice(Case c) : case_(c) {}     // NOLINT(google-explicit-constructor)
  constexpr operator Case() const { return case_; }  // NOLINT(google-explicit-constructor)

  static constexpr std::string_view key = "textSize";
  static constexpr std::array<Case, 3> allCases = {default_, medium, large};

  // The case whose raw value is exactly `raw`; nullopt otherwise ("Large" is none).
  [[nodiscard]] static std::optional<TextSizeChoice> fromRawValue(std::string_view raw);
  // Like fromRawValue, falling back to default_ for no text or an unknown one.
  [[nodiscard]] static TextSizeChoice of(std::optional<std::string_view> raw);
  // The stored choice; a missing value, a non-text or an unknown text gives default_.
  [[nodiscard]] static TextSizeChoice saved(const platform::Defaults& defaults);
  static void save(TextSizeChoice choice, platform::Defaults& defaults);

  [[nodiscard]] std::string_view rawValue() const;
  [[nodiscard]] std::string_view label() const;
  // The factor the interface's text sizes are multiplied by.
  [[nodiscard]] double scale() const;

 private:
  Case case_;
};

// The text scale factor of the running process. The library only holds it; the app sets
// it from the saved choice. Read and written on the interface thread, without a lock.
namespace TextScale {
inline double current = 1.0;
[[nodiscard]] inline double size(double points) {
  return points * current;
}
}  // namespace TextScale

namespace TapOpensLinks {
inline constexpr std::string_view key = "tapOpensLinks";
// True unless a Boolean false is stored; a text such as "false" is not a Boolean.
[[nodiscard]] bool saved(const platform::Defaults& defaults);
void save(bool value, platform::Defaults& defaults);
}  // namespace TapOpensLinks

namespace LocalPreferences {
// Removed when the user leaves; the appearance, text size, shortcuts and target sort stay.
inline constexpr std::array<std::string_view, 7> erasedOnLeave = {
    "downloadFolder", "autoSave",      "autoSaveSince",         "tapOpensLinks",
    "kept",           "defaultDevice", "defaultDeviceExplained"};
void erase(platform::Defaults& defaults);
}  // namespace LocalPreferences

}  // namespace quelt
