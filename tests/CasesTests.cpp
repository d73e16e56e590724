// What every stored choice does the same way: texts match exactly, anything else falls
// back, the choice survives the defaults store, and hashing follows the case.
#include "QueltShared/base/Cases.h"

#include <cctype>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "QueltShared/devices/TargetOrder.h"
#include "QueltShared/look/AppearanceChoice.h"
#include "QueltShared/preferences/LocalPreferences.h"

namespace quelt {
namespace {

// What the stored form must be: the key, the raw values in case order and the case an
// unknown text reads as. Written out here so that a change to the library's lists shows.
template <typename T>
struct Stored;
template <>
struct Stored<AppearanceChoice> {
  static constexpr std::string_view key = "appearance";
  static constexpr std::array<std::string_view, 3> raw = {"system", "light", "dark"};
  static constexpr AppearanceChoice fallback = AppearanceChoice::system;
};
template <>
struct Stored<TextSizeChoice> {
  static constexpr std::string_view key = "textSize";
  static constexpr std::array<std::string_view, 3> raw = {"default", "medium", "large"};
  static constexpr TextSizeChoice fallback = TextSizeChoice::default_;
};
template <>
struct Stored<TargetSort> {
  static constexpr std::string_view key = "targetSort";
  static constexpr std::array<std::string_view, 2> raw = {"recent", "name"};
  static constexpr TargetSort fallback = TargetSort::recent;
};

template <typename T>
class StoredChoiceTest : public testing::Test {};
using Choices = testing::Types<AppearanceChoice, TextSizeChoice, TargetSort>;
TYPED_TEST_SUITE(StoredChoiceTest, Choices);

TYPED_TEST(StoredChoiceTest, RawValuesInCaseOrder) {
  using T = TypeParam;
  using S = Stored<T>;
  EXPECT_EQ(T::key, S::key);
  ASSERT_EQ(T::allCases.size(), S::raw.size());
  for (std::size_t i = 0; i < S::raw.size(); ++i) {
    T c = T::allCases[i];
    EXPECT_EQ(c.rawValue(), S::raw[i]);
    EXPECT_EQ(T::fromRawValue(S::raw[i]), c);
    EXPECT_EQ(T::of(S::raw[i]), c);
  }
}

TYPED_TEST(StoredChoiceTest, OnlyExactTextsMatch) {
  using T = TypeParam;
  using S = Stored<T>;
  std::vector<std::string> near = {"", "unknown"};
  for (std::string_view raw : S::raw) {
    std::string capital(raw), upper(raw);
    capital[0] = static_cast<char>(std::toupper(capital[0]));
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    near.insert(near.end(), {capital, upper, " " + std::string(raw), std::string(raw) + " ",
                             std::string(raw) + '\0', std::string(raw).substr(1)});
  }
  for (const std::string& text : near) {
    EXPECT_FALSE(T::fromRawValue(text)) << testing::PrintToString(text);
    EXPECT_EQ(T::of(std::string_view(text)), S::fallback) << testing::PrintToString(text);
  }
  EXPECT_EQ(T::of(std::nullopt), S::fallback);
}

TYPED_TEST(StoredChoiceTest, SavedInTheDefaults) {
  using T = TypeParam;
  using S = Stored<T>;
  const std::string key(S::key);
  platform::MemoryDefaults defaults;
  EXPECT_EQ(T::saved(defaults), S::fallback);
  for (T c : T::allCases) {
    T::save(c, defaults);
    EXPECT_EQ(defaults.string(key), std::string(c.rawValue()));
    EXPECT_EQ(T::saved(defaults), c);
  }
  // Another type under the key, or a text no case has, reads as the fallback.
  const platform::Value others[] = {std::string(S::raw.back()) + "s", std::int64_t{1}, 1.3, true};
  for (const platform::Value& value : others) {
    platform::MemoryDefaults d;
    d.set(key, value);
    EXPECT_EQ(T::saved(d), S::fallback) << testing::PrintToString(value.v.index());
  }
}

TYPED_TEST(StoredChoiceTest, HashesByCase) {
  using T = TypeParam;
  std::unordered_set<T> seen(T::allCases.begin(), T::allCases.end());
  EXPECT_EQ(seen.size(), T::allCases.size());
  for (T c : T::allCases) {
    EXPECT_EQ(seen.count(T::of(c.rawValue())), 1u);
    EXPECT_EQ(std::hash<T>()(c), std::hash<T>()(*T::fromRawValue(c.rawValue())));
  }
}

}  // namespace
}  // namespace quelt
