/*
 * Checks the three appearance choices against a table of their stored text, label and platform
 * appearance, in the order the list of choices has them.
 */
#include "QueltShared/look/AppearanceChoice.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(AppearanceChoiceTest, Cases) {
  // Fatal on failure, because the loop below indexes three entries.
  ASSERT_EQ(AppearanceChoice::allCases.size(), 3u);
  struct Row {
    AppearanceChoice choice;
    const char* raw;
    const char* label;
    std::optional<platform::AppearanceName> appearance;
  } rows[] = {
      {AppearanceChoice::system, "system", "System", std::nullopt},
      {AppearanceChoice::light, "light", "Light", platform::AppearanceName::aqua},
      {AppearanceChoice::dark, "dark", "Dark", platform::AppearanceName::darkAqua},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(AppearanceChoice::allCases[i], r.choice);
    EXPECT_EQ(r.choice.rawValue(), r.raw);
    EXPECT_EQ(r.choice.label(), r.label);
    EXPECT_EQ(r.choice.nsAppearance(), r.appearance);
    // Closes the round trip: the stored text must lead back to the same choice.
    EXPECT_EQ(AppearanceChoice::fromRawValue(r.raw), r.choice);
  }
  EXPECT_EQ(platform::name(platform::AppearanceName::darkAqua), "NSAppearanceNameDarkAqua");
  EXPECT_EQ(AppearanceChoice::key, "appearance");
}

}  // namespace
}  // namespace quelt
