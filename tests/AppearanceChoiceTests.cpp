#include "QueltShared/AppearanceChoice.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(AppearanceChoiceTest, Cases) {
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
    EXPECT_EQ(AppearanceChoice::fromRawValue(r.raw), r.choice);
  }
  EXPECT_EQ(platform::name(platform::AppearanceName::darkAqua), "NSAppearanceNameDarkAqua");
  EXPECT_EQ(AppearanceChoice::key, "appearance");
}

TEST(AppearanceChoiceTest, TextsMapExactly) {
  EXPECT_FALSE(AppearanceChoice::fromRawValue("Dark"));
  EXPECT_FALSE(AppearanceChoice::fromRawValue(" dark"));
  EXPECT_EQ(AppearanceChoice::of(std::string_view("Dark")), AppearanceChoice::system);
  EXPECT_EQ(AppearanceChoice::of(std::string_view("dark")), AppearanceChoice::dark);
  EXPECT_EQ(AppearanceChoice::of(std::string_view("")), AppearanceChoice::system);
  EXPECT_EQ(AppearanceChoice::of(std::nullopt), AppearanceChoice::system);
}

TEST(AppearanceChoiceTest, SavedInTheDefaults) {
  platform::MemoryDefaults defaults;
  EXPECT_EQ(AppearanceChoice::saved(defaults), AppearanceChoice::system);
  AppearanceChoice::save(AppearanceChoice::dark, defaults);
  EXPECT_EQ(defaults.string("appearance"), "dark");
  EXPECT_EQ(AppearanceChoice::saved(defaults), AppearanceChoice::dark);
  AppearanceChoice::save(AppearanceChoice::system, defaults);
  EXPECT_EQ(AppearanceChoice::saved(defaults), AppearanceChoice::system);

  struct Stored {
    platform::Value value;
    AppearanceChoice expected;
    const char* why;
  } stored[] = {
      {"Dark", AppearanceChoice::system, "capital D"},
      {"light", AppearanceChoice::light, "exact"},
      {std::int64_t{2}, AppearanceChoice::system, "wrong type"},
      {true, AppearanceChoice::system, "wrong type"},
  };
  for (const auto& s : stored) {
    platform::MemoryDefaults d;
    d.set("appearance", s.value);
    EXPECT_EQ(AppearanceChoice::saved(d), s.expected) << s.why;
  }
}

}  // namespace
}  // namespace quelt
