#include "QueltShared/look/Palette.h"

#include <cstdint>

namespace quelt::Palette {

namespace {

using platform::AppearanceName;
using platform::Color;
using platform::Rgba;

// A colour that takes `dark` wherever isDark holds for the appearance being drawn.
Color lightDark(std::uint32_t light, Rgba dark) {
  Rgba lightValue = Color::hex(light).resolved(AppearanceName::aqua);
  return Color::dynamic(
      [lightValue, dark](AppearanceName a) { return isDark(a) ? dark : lightValue; });
}

Color lightDark(std::uint32_t light, std::uint32_t dark) {
  return lightDark(light, Color::hex(dark).resolved(AppearanceName::darkAqua));
}

// Dark appearances take the desktop's secondary label colour as it resolves in them.
Color lightOrSecondaryLabel(std::uint32_t light) {
  Rgba lightValue = Color::hex(light).resolved(AppearanceName::aqua);
  return Color::dynamic([lightValue](AppearanceName a) {
    return isDark(a) ? Color::secondaryLabel().resolved(a) : lightValue;
  });
}

}  // namespace

const Color& red() {
  static const Color c = lightDark(0xC4262E, 0xFF8589);
  return c;
}

const Color& sub() {
  static const Color c = lightOrSecondaryLabel(0x5F5F66);
  return c;
}

const Color& dim() {
  static const Color c = lightOrSecondaryLabel(0x636369);
  return c;
}

const Color& accent() {
  static const Color c = lightDark(0x111113, 0xF2F2F3);
  return c;
}

const Color& controlTint() {
  static const Color c = lightDark(0x111113, 0x8E8E93);
  return c;
}

const Color& onAccent() {
  static const Color c = lightDark(0xFFFFFF, 0x0D0D0E);
  return c;
}

bool isDark(platform::AppearanceName appearance) {
  // Every named appearance is its own best match among the four.
  switch (appearance) {
    case AppearanceName::darkAqua:
    case AppearanceName::highContrastDarkAqua:
      return true;
    case AppearanceName::aqua:
    case AppearanceName::highContrastAqua:
      return false;
  }
  return false;
}

}  // namespace quelt::Palette
