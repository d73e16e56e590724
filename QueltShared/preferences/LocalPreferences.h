// Choices that live on this computer only: the text size, whether tapping a link opens it, and
// the keys wiped when the user leaves. Each reads or writes the user-defaults store it is
// given, once, and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "QueltShared/base/Cases.h"
#include "platform/Defaults.h"

namespace quelt {

// `default_`: the stored text is "default", a word C++ keeps for itself.
struct TextSizeCases {
  enum Case : std::uint8_t { default_, medium, large };
};

class TextSizeChoice : public StoredChoice<TextSizeChoice, TextSizeCases, 3> {
 public:
  using StoredChoice::StoredChoice;

  static constexpr std::string_view key = "textSize";
  static constexpr Case fallback = default_;
  static constexpr Texts rawValues = {"default", "medium", "large"};
  static constexpr Texts labels = {"Default", "Medium", "Large"};

  // The factor the interface's text sizes are multiplied by.
  [[nodiscard]] double scale() const;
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
