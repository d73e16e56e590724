// Named appearances of the desktop look: light and dark, and their high-contrast forms.
// The names are the ones the companion app's platform uses, so they can travel in files.
#pragma once

#include <string_view>

namespace quelt::platform {

enum class AppearanceName { aqua, darkAqua, highContrastAqua, highContrastDarkAqua };

[[nodiscard]] constexpr std::string_view name(AppearanceName a) {
  switch (a) {
    case AppearanceName::aqua:
      return "NSAppearanceNameAqua";
    case AppearanceName::darkAqua:
      return "NSAppearanceNameDarkAqua";
    case AppearanceName::highContrastAqua:
      return "NSAppearanceNameAccessibilityHighContrastAqua";
    case AppearanceName::highContrastDarkAqua:
      return "NSAppearanceNameAccessibilityHighContrastDarkAqua";
  }
  return "";
}

}  // namespace quelt::platform
