/*
 * Checks the shared palette by resolving its colours under normal and high-contrast, light and
 * dark appearances and comparing them with fixed channel values. The two appearance lists drive
 * the loops, so both members of a family must give the same answer wherever a fixed value is
 * expected. Other tests pin which colours coincide in which family, that repeated calls return one
 * object, and how hex colours treat their top byte.
 */
#include "QueltShared/look/Palette.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using platform::AppearanceName;
using platform::Color;
using platform::Rgba;

constexpr AppearanceName kLight[] = {AppearanceName::aqua, AppearanceName::highContrastAqua};
constexpr AppearanceName kDark[] = {AppearanceName::darkAqua, AppearanceName::highContrastDarkAqua};

// Dividing by 255.0 keeps this out of integer division, where 196 / 255 would give 0. Opacity is
// fixed at 1.
Rgba bytes(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0, 1.0};
}

TEST(PaletteTest, EachColourResolvesPerAppearance) {
  struct Row {
    const char* name;
    const Color& color;
    Rgba light;
    std::optional<Rgba> dark;  // nullopt: the desktop's secondary label colour
  } rows[] = {
      {"red", Palette::red(), bytes(0xC4, 0x26, 0x2E), bytes(255, 133, 137)},
      {"sub", Palette::sub(), bytes(0x5F, 0x5F, 0x66), std::nullopt},
      {"dim", Palette::dim(), bytes(0x63, 0x63, 0x69), std::nullopt},
      {"accent", Palette::accent(), bytes(0x11, 0x11, 0x13), bytes(242, 242, 243)},
      {"controlTint", Palette::controlTint(), bytes(0x11, 0x11, 0x13), bytes(142, 142, 147)},
      {"onAccent", Palette::onAccent(), bytes(0xFF, 0xFF, 0xFF), bytes(13, 13, 14)},
  };
  for (const Row& r : rows) {
    // High-contrast appearances take the value of their light or dark family.
    for (AppearanceName a : kLight) {
      EXPECT_EQ(r.color.resolved(a), r.light) << r.name << " in " << platform::name(a);
    }
    for (AppearanceName a : kDark) {
      // The fallback is resolved for the same appearance as the colour under test, so a secondary
      // label that differs under high contrast still matches.
      Rgba dark = r.dark.value_or(Color::secondaryLabel().resolved(a));
      EXPECT_EQ(r.color.resolved(a), dark) << r.name << " in " << platform::name(a);
    }
  }
}

TEST(PaletteTest, SharedValuesFollowTheTable) {
  for (AppearanceName a : kLight) {
    EXPECT_NE(Palette::sub().resolved(a), Palette::dim().resolved(a));
    EXPECT_EQ(Palette::accent().resolved(a), Palette::controlTint().resolved(a));
  }
  // In the dark family the relations swap: sub and dim both become the secondary label, while
  // accent (242) and controlTint (142) part.
  for (AppearanceName a : kDark) {
    EXPECT_EQ(Palette::sub().resolved(a), Palette::dim().resolved(a));
    EXPECT_NE(Palette::accent().resolved(a), Palette::controlTint().resolved(a));
  }
}

TEST(PaletteTest, EveryCallHandsOutTheSameColour) {
  const Color& (*colours[])() = {Palette::red,    Palette::sub,         Palette::dim,
                                 Palette::accent, Palette::controlTint, Palette::onAccent};
  for (auto colour : colours) EXPECT_TRUE(colour().sameObject(colour()));
  EXPECT_FALSE(Palette::red().sameObject(Palette::onAccent()));
}

TEST(PaletteTest, IsDark) {
  EXPECT_FALSE(Palette::isDark(AppearanceName::aqua));
  EXPECT_TRUE(Palette::isDark(AppearanceName::darkAqua));
  EXPECT_FALSE(Palette::isDark(AppearanceName::highContrastAqua));
  EXPECT_TRUE(Palette::isDark(AppearanceName::highContrastDarkAqua));
}

TEST(PaletteTest, HexIgnoresTheTopByte) {
  EXPECT_EQ(Color::hex(0xC4262E).resolved(AppearanceName::aqua), bytes(0xC4, 0x26, 0x2E));
  // With the top byte set, 0xFFC4262E must resolve like 0xC4262E, so that byte is not read as an
  // opacity.
  for (std::uint32_t top : {0x01000000u, 0x80000000u, 0xFF000000u}) {
    for (std::uint32_t value : {0xC4262Eu, 0x000000u, 0xFFFFFFu}) {
      EXPECT_EQ(Color::hex(top | value).resolved(AppearanceName::darkAqua),
                Color::hex(value).resolved(AppearanceName::darkAqua))
          << std::hex << (top | value);
    }
  }
}

}  // namespace
}  // namespace quelt
