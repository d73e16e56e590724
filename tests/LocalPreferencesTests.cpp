/*
 * Checks the preferences kept in a key-value store, plus the text scale derived from one of them.
 * The store-backed tests start from fresh in-memory stores, so nothing carries over between them;
 * the one shared state is the global TextScale::current, which its test puts back. Key names are
 * written out as literals, so a renamed key fails here instead of silently losing what was stored
 * under the old name.
 */
#include "QueltShared/preferences/LocalPreferences.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(TextSizeChoiceTest, Cases) {
  struct Row {
    TextSizeChoice choice;
    const char* raw;
    const char* label;
    double scale;
  } rows[] = {
      {TextSizeChoice::default_, "default", "Default", 1.0},
      {TextSizeChoice::medium, "medium", "Medium", 1.15},
      {TextSizeChoice::large, "large", "Large", 1.3},
  };
  // Has to be fatal: the loop indexes allCases by row number, so a shorter list would be read past
  // its end.
  ASSERT_EQ(TextSizeChoice::allCases.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(TextSizeChoice::allCases[i], r.choice);
    EXPECT_EQ(r.choice.rawValue(), r.raw);
    EXPECT_EQ(r.choice.label(), r.label);
    EXPECT_EQ(r.choice.scale(), r.scale);
    EXPECT_EQ(TextSizeChoice::fromRawValue(r.raw), r.choice);
    EXPECT_EQ(TextSizeChoice::of(std::string_view(r.raw)), r.choice);
  }
  EXPECT_EQ(TextSizeChoice::key, "textSize");
}

TEST(TapOpensLinksTest, OnlyAStoredBooleanCounts) {
  EXPECT_EQ(TapOpensLinks::key, "tapOpensLinks");
  struct Stored {
    // nullopt leaves the key unset. Only a stored Boolean false gives false; the integer 0 and the
    // text "false" both fall back to true.
    std::optional<platform::Value> value;
    bool expected;
    const char* why;
  } stored[] = {
      {std::nullopt, true, "nothing stored"},
      {platform::Value("false"), true, "a text is not a Boolean"},
      {platform::Value(std::int64_t{0}), true, "an integer is not a Boolean"},
      {platform::Value(false), false, "Boolean false"},
      {platform::Value(true), true, "Boolean true"},
  };
  for (const auto& s : stored) {
    platform::MemoryDefaults d;
    if (s.value) d.set("tapOpensLinks", *s.value);
    EXPECT_EQ(TapOpensLinks::saved(d), s.expected) << s.why;
  }

  platform::MemoryDefaults d;
  TapOpensLinks::save(false, d);
  // The stored type matters: an integer 0 would read back as true, as the table above shows.
  EXPECT_EQ(d.object("tapOpensLinks"), platform::Value(false));
  EXPECT_FALSE(TapOpensLinks::saved(d));
}

// Remembers the order of removals; otherwise a plain in-memory store.
class RecordingDefaults final : public platform::Defaults {
 public:
  std::optional<platform::Value> object(const std::string& key) const override {
    return store.object(key);
  }
  void set(const std::string& key, platform::Value value) override { store.set(key, value); }
  void remove(const std::string& key) override {
    removed.push_back(key);
    store.remove(key);
  }
  platform::Dictionary all() const override { return store.all(); }

  platform::MemoryDefaults store;
  std::vector<std::string> removed;
};

TEST(LocalPreferencesTest, EraseRemovesTheLeaveKeysInOrder) {
  const std::vector<std::string> leaving = {"downloadFolder",        "autoSave", "autoSaveSince",
                                            "tapOpensLinks",         "kept",     "defaultDevice",
                                            "defaultDeviceExplained"};
  const platform::Dictionary staying = {
      {"appearance", "dark"},
      {"textSize", "large"},
      {"clipboardShortcut", platform::Bytes{'{', '}'}},
      {"clipboardShortcutOff", true},
      {"openPanelShortcut", platform::Bytes{'{', '}'}},
      {"openPanelShortcutOff", false},
      {"targetSort", "name"},
  };
  EXPECT_EQ(std::vector<std::string>(LocalPreferences::erasedOnLeave.begin(),
                                     LocalPreferences::erasedOnLeave.end()),
            leaving);

  RecordingDefaults d;
  for (const auto& [key, value] : staying) d.set(key, value);
  // One dummy integer serves for all these keys, since erase is expected to go by name and not by
  // value.
  for (const auto& key : leaving) d.set(key, std::int64_t{1});
  LocalPreferences::erase(d);
  // Comparing the whole store catches both a leave key left behind and a staying key lost.
  EXPECT_EQ(d.all(), staying);
  EXPECT_EQ(d.removed, leaving);

  platform::MemoryDefaults empty;
  LocalPreferences::erase(empty);
  EXPECT_TRUE(empty.all().empty());
}

TEST(TextScaleTest, SizeScalesByTheCurrentFactor) {
  struct Restore {
    // Runs on each way out of the test, so a changed global factor cannot leak into later tests.
    ~Restore() { TextScale::current = 1.0; }
  } restore;
  EXPECT_EQ(TextScale::size(13), 13);
  TextScale::current = TextSizeChoice(TextSizeChoice::medium).scale();
  // 13 × 1.15 = 14.95, compared with a tolerance because a product of doubles may differ in its
  // last digits.
  EXPECT_NEAR(TextScale::size(13), 14.95, 1e-12);
  TextScale::current = 1.3;
  EXPECT_NEAR(TextScale::size(10), 13, 1e-12);
}

}  // namespace
}  // namespace quelt
