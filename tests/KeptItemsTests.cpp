/*
 * Checks a short, ordered list of kept identifiers from construction, where it is cleaned and cut
 * to ten, through keeping and forgetting, to saving and loading under the key "kept" in a memory
 * or file store. A table then tries the auto-save decision, which depends on its arguments alone.
 * The tests build their own lists and stores, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "QueltShared/items/KeptItems.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using Ids = std::vector<std::string>;
using platform::Array;
using platform::Value;

// Both ends are included: numbered(4, 12) gives nine names, and a from above to gives none.
Ids numbered(int from, int to) {
  Ids out;
  for (int i = from; i <= to; ++i) out.push_back("id" + std::to_string(i));
  return out;
}

// Blanks and repeats go before the cut to ten. The 14 entries here hold 12 distinct names, of
// which id1 to id10 stay; cutting first would have ended the list at id8.
TEST(KeptItemsTest, NormalisesToTenDistinctNonEmpty) {
  Ids stored = {"id1", "", "id2", "id1", "id3"};
  for (const auto& id : numbered(4, 12)) stored.push_back(id);
  EXPECT_EQ(KeptItems(stored).ids, numbered(1, 10));
  EXPECT_EQ(KeptItems(Ids{"", "", ""}).ids, Ids{});
  EXPECT_EQ(KeptItems().ids, Ids{});
  // Canonically equal texts are one identifier: the first spelling stays.
  EXPECT_EQ(KeptItems(Ids{"caf\u00e9", "cafe\u0301", "x"}).ids, (Ids{"caf\u00e9", "x"}));
}

TEST(KeptItemsTest, KeepAndForget) {
  KeptItems kept;
  EXPECT_EQ(kept.keep("a"), KeptItems::Result::kept);
  EXPECT_EQ(kept.keep("a"), KeptItems::Result::alreadyKept);
  EXPECT_EQ(kept.keep("b"), KeptItems::Result::kept);
  EXPECT_TRUE(kept.isKept("a"));
  EXPECT_FALSE(kept.isKept("c"));
  EXPECT_EQ(kept.ids, (Ids{"a", "b"}));

  // The result tells whether something was removed, so forgetting the same identifier twice gives
  // true, then false.
  EXPECT_TRUE(kept.forget("a"));
  EXPECT_FALSE(kept.forget("a"));
  EXPECT_FALSE(kept.isKept("a"));
  EXPECT_EQ(kept.ids, (Ids{"b"}));
  // keep does not refuse an empty identifier; only loading drops them.
  EXPECT_EQ(kept.keep(""), KeptItems::Result::kept);
  EXPECT_EQ(kept.ids, (Ids{"b", ""}));
}

TEST(KeptItemsTest, FullListRefusesNewButKnowsKept) {
  KeptItems kept(numbered(1, 10));
  const Ids before = kept.ids;
  // A refused identifier must not push out an older one: the list stays exactly as it was.
  EXPECT_EQ(kept.keep("id11"), KeptItems::Result::full);
  EXPECT_EQ(kept.ids, before);
  // Being kept already counts before being full, so id5 is not answered with full.
  EXPECT_EQ(kept.keep("id5"), KeptItems::Result::alreadyKept);
  EXPECT_EQ(KeptItems::fullMessage(), "10 kept already. Click Done on one to keep this.");
  EXPECT_TRUE(kept.forget("id1"));
  // The freed place is at the end: id11 is appended, not put where id1 stood.
  EXPECT_EQ(kept.keep("id11"), KeptItems::Result::kept);
  EXPECT_EQ(kept.ids.back(), "id11");
}

TEST(KeptItemsTest, NotShowing) {
  KeptItems kept(Ids{"a", "b", "c"});
  EXPECT_EQ(kept.notShowing({}), (Ids{"a", "b", "c"}));
  // The argument holds the identifiers that are showing. The unknown z is ignored, and the rest
  // keep the list's order.
  EXPECT_EQ(kept.notShowing({"b", "z"}), (Ids{"a", "c"}));
  EXPECT_EQ(kept.notShowing({"a", "b", "c"}), Ids{});
}

TEST(KeptItemsTest, LoadAndSave) {
  platform::MemoryDefaults defaults;
  EXPECT_EQ(KeptItems::load(defaults).ids, Ids{});

  Array stored = {Value("x"), Value(""), Value("y"), Value("x")};
  defaults.set("kept", stored);
  KeptItems kept = KeptItems::load(defaults);
  EXPECT_EQ(kept.ids, (Ids{"x", "y"}));

  kept.keep("z");
  kept.save(defaults);
  // Saving replaces the whole array, so the blank and the repeat that loading skipped are now gone
  // from the store too.
  EXPECT_EQ(defaults.object("kept"), Value(Array{Value("x"), Value("y"), Value("z")}));

  KeptItems().save(defaults);
  EXPECT_FALSE(defaults.object("kept")) << "an empty list removes the key";
  EXPECT_EQ(KeptItems::load(defaults).ids, Ids{});

  // A value of the wrong type loads as an empty list. One number spoils the whole array: the valid
  // "x" beside it is not rescued.
  struct Bad {
    Value value;
    const char* why;
  } bad[] = {
      {Value("x"), "a text, not an array"},
      {Value(Array{Value("x"), Value(std::int64_t{3})}), "an array with a number in it"},
      {Value(platform::Bytes{'x'}), "bytes"},
  };
  // A new store for each case keeps one bad value from hiding another. The second check shows that
  // loading neither removes nor rewrites what it cannot read.
  for (const Bad& b : bad) {
    platform::MemoryDefaults d;
    d.set("kept", b.value);
    EXPECT_EQ(KeptItems::load(d).ids, Ids{}) << b.why;
    EXPECT_EQ(d.object("kept"), b.value) << "left in place: " << b.why;
  }
}

// The inner block destroys the first store before the path is opened again, so the identifiers can
// only come from the file.
TEST(KeptItemsTest, SurvivesARestart) {
  testing::TempDir dir;
  const std::string path = dir / "defaults.plist";
  {
    platform::FileDefaults defaults(path);
    KeptItems kept(Ids{"first", "second"});
    kept.save(defaults);
  }
  platform::FileDefaults reopened(path);
  EXPECT_EQ(KeptItems::load(reopened).ids, (Ids{"first", "second"}));
}

TEST(AutoSaveTest, SavesOnlyOwnFilesFromOthersSinceSwitchedOn) {
  using Opt = std::optional<std::string>;
  // The fields follow the order of the arguments of saves, then come the expected result and the
  // reason. Most refused rows differ from a saving row in one field, so a failure points at one
  // condition. The time limit is inclusive: with since at 100, an item received at 100 is saved
  // and one at 99 is not.
  struct Row {
    bool on;
    std::int64_t since;
    const char* kind;
    const char* sender;
    Opt recipient, me;
    bool unsupported, deleted;
    std::int64_t receivedAt;
    bool saves;
    const char* why;
  } rows[] = {
      {true, 100, "file", "phone", "mac", "mac", false, false, 100, true,
       "received exactly at since"},
      {true, 100, "file", "phone", "mac", "mac", false, false, 500, true, "received later"},
      {true, 100, "file", "phone", "mac", std::nullopt, false, false, 500, false, "me absent"},
      {false, 100, "file", "phone", "mac", "mac", false, false, 500, false, "switched off"},
      {true, 100, "text", "phone", "mac", "mac", false, false, 500, false, "a text item"},
      {true, 100, "File", "phone", "mac", "mac", false, false, 500, false, "kind is exact"},
      {true, 100, "file", "phone", std::nullopt, "mac", false, false, 500, false,
       "sent to all devices"},
      {true, 100, "file", "phone", "laptop", "mac", false, false, 500, false,
       "addressed to another device"},
      {true, 100, "file", "mac", "mac", "mac", false, false, 500, false, "sent by this desktop"},
      {true, 100, "file", "phone", "mac", "mac", true, false, 500, false, "unsupported here"},
      {true, 100, "file", "phone", "mac", "mac", false, false, 99, false,
       "one unit before switching on"},
      {true, 100, "file", "phone", "mac", "mac", false, true, 500, false, "deleted"},
      {true, INT64_MIN, "file", "phone", "mac", "mac", false, false, INT64_MIN, true,
       "extreme clock values"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(AutoSave::saves(r.on, r.since, r.kind, r.sender, r.recipient, r.me, r.unsupported,
                              r.deleted, r.receivedAt),
              r.saves)
        << r.why;
  }
}

}  // namespace
}  // namespace quelt
