/*
 * Checks a selection of rows kept as a set of identifiers, and the message for a deletion.
 * Toggling adds or removes an identifier, and the selection is active while one remains. Emptied
 * either way, it equals a new one.
 */
#include <gtest/gtest.h>

#include "QueltShared/items/RowPicks.h"

namespace quelt {
namespace {

TEST(RowPicksTest, ToggleAndClear) {
  RowPicks picks;
  EXPECT_FALSE(picks.active());
  picks.clear();
  EXPECT_EQ(picks, RowPicks());

  picks.toggle("a");
  EXPECT_TRUE(picks.active());
  picks.toggle("b");
  picks.toggle("a");
  EXPECT_TRUE(picks.active());
  EXPECT_EQ(picks.ids.size(), 1u);
  EXPECT_EQ(picks.ids.count("b"), 1u);
  picks.toggle("b");
  EXPECT_FALSE(picks.active());
  EXPECT_EQ(picks, RowPicks());

  picks.toggle("x");
  picks.toggle("y");
  picks.clear();
  EXPECT_FALSE(picks.active());
}

TEST(RowPicksTest, CanonicallyEqualIdentifiersAreOneRow) {
  RowPicks picks;
  // One precomposed character against "e" plus a combining accent: the second toggle removes what
  // the first added.
  picks.toggle("caf\u00e9");
  picks.toggle("cafe\u0301");
  EXPECT_FALSE(picks.active());

  RowPicks a, b;
  a.toggle("caf\u00e9");
  b.toggle("cafe\u0301");
  EXPECT_EQ(a, b);
  b.toggle("other");
  EXPECT_NE(a, b);
}

TEST(RowPicksTest, DeletedMessage) {
  struct Row {
    std::int64_t count;
    bool allCanceled;
    const char* text;
  } rows[] = {
      {1, true, "Send canceled"},        {1, false, "Deleted"},
      {3, true, "Deleted 3 forwards"},   {3, false, "Deleted 3 forwards"},
      {0, false, "Deleted 0 forwards"},  {2, true, "Deleted 2 forwards"},
      {-1, true, "Deleted -1 forwards"},
  };
  // Only a count of 1 looks at allCanceled; zero and negative counts take the plural form.
  for (const Row& r : rows) {
    EXPECT_EQ(RowPicks::deletedMessage(r.count, r.allCanceled), r.text)
        << r.count << " " << r.allCanceled;
  }
}

}  // namespace
}  // namespace quelt
