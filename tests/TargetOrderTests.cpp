/*
 * Checks the order in which share targets are offered and the store that remembers the chosen sort
 * and the last use of each target. TargetOrder::order is a pure function of the items, the sort,
 * the use times and the last target, so its tests pass these directly. TargetOrderStore supplies
 * the sort and the times from a defaults store, under "targetSort" and "targetUsed", and sentTo
 * records a use. Its tests look at both the values it returns and the raw entries left behind.
 */
#include "QueltShared/devices/TargetOrder.h"

#include <set>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace quelt {
namespace {

// The ordering reads the identifier and name through the two functions passed to it, so a plain
// struct is enough here.
struct Item {
  std::string id;
  std::string name;
};

using Used = std::map<std::string, std::int64_t>;

// The identifiers of the ordered items.
std::vector<std::string> ordered(const std::vector<Item>& items, TargetSort sort, const Used& used,
                                 std::optional<std::string> last) {
  auto out = TargetOrder::order(
      items, sort, used, last, [](const Item& i) { return i.id; },
      [](const Item& i) { return i.name; });
  std::vector<std::string> ids;
  for (const Item& i : out) ids.push_back(i.id);
  return ids;
}

using Ids = std::vector<std::string>;

TEST(TargetSortTest, Labels) {
  EXPECT_EQ(TargetSort(TargetSort::recent).label(), "Recent");
  EXPECT_EQ(TargetSort(TargetSort::name).label(), "Name");
}

// Later use comes first, and a target never used ranks as time -1. The last target only breaks
// ties: with A at 5, B at 9 and C last, C still follows both. With all three at 3 and B last, B
// leads and A and C keep the input order.
TEST(TargetOrderTest, Recent) {
  const std::vector<Item> abc = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  struct Row {
    Used used;
    std::optional<std::string> last;
    Ids expected;
    const char* why;
  } rows[] = {
      {{}, std::nullopt, {"A", "B", "C"}, "nothing used keeps the input order"},
      {{{"A", 5}, {"B", 9}}, std::nullopt, {"B", "A", "C"}, "most recent first, unused last"},
      {{{"A", 5}, {"B", 9}}, "C", {"B", "A", "C"}, "the last target wins only among equals"},
      {{}, "C", {"C", "A", "B"}, "the last target leads the unused"},
      {{{"A", 3}, {"B", 3}, {"C", 3}}, "B", {"B", "A", "C"}, "equal times"},
      {{{"C", 0}}, std::nullopt, {"C", "A", "B"}, "zero is later than never"},
      {{{"A", -1}}, "A", {"A", "B", "C"}, "-1 is the same as never"},
      {{{"Z", 100}}, "Q", {"A", "B", "C"}, "entries for other devices"},
      {{{"a", 5}}, std::nullopt, {"A", "B", "C"}, "identifiers are case-sensitive"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ordered(abc, TargetSort::recent, r.used, r.last), r.expected) << r.why;
  }
}

// Names are lower-cased and normalized to NFC, then compared by code point; equal names fall back
// to the identifier, then to input order. For example "strasse" precedes "straße" because s is
// U+0073 and ß is U+00DF.
TEST(TargetOrderTest, ByName) {
  struct Row {
    std::vector<Item> items;
    Ids expected;
    const char* why;
  } rows[] = {
      {{{"3", "beta"}, {"2", "Alpha"}, {"1", "alpha"}},
       {"1", "2", "3"},
       "case-folded names tie, decided by identifier"},
      {{{"x", "beta"}, {"y", "Alpha"}, {"x", "alpha"}},
       {"x", "y", "x"},
       "identifiers tie too: input order"},
      {{{"b", "Same"}, {"a", "same"}, {"B", "SAME"}},
       {"B", "a", "b"},
       "identifiers compare case-sensitively"},
      {{{"1", "\u00c9mile"}, {"2", "Zoe"}, {"3", "emile"}},
       {"3", "2", "1"},
       "scalar order: e before z before \u00e9"},
      {{{"1", "Emile\u0301"}, {"2", "\u00e9mile"}, {"3", "zed"}},
       {"1", "3", "2"},
       "NFC before ordering, decomposed or not alike"},
      {{{"1", "\u00c9"}, {"2", "e\u0301"}}, {"1", "2"}, "canonically equal names tie"},
      {{{"2", "STRASSE"}, {"1", "stra\u00dfe"}},
       {"2", "1"},
       "lower-casing, not case folding: \u00df stays"},
      {{{"1", "\u0130"}, {"2", "ia"}},
       {"2", "1"},
       "full lower-casing of \u0130 is i and a combining dot"},
  };
  for (const Row& r : rows) {
    // A recent use and a last target are passed for "3" in every row to show that sorting by name
    // ignores them: in the first row "3" still comes last.
    EXPECT_EQ(ordered(r.items, TargetSort::name, {{"3", 99}}, "3"), r.expected) << r.why;
  }
}

TEST(TargetOrderTest, KeepsEveryItem) {
  std::vector<Item> items;
  // 200 items share 37 identifiers, so each occurs five or six times, and the names take only two
  // values. This gives the sort many ties.
  for (int i = 0; i < 200; ++i) items.push_back({std::to_string(i % 37), i % 3 ? "x" : "Y"});
  Used used;
  // Only even identifiers get a time, between 0 and 4, which mixes equal times with targets never
  // used.
  for (int i = 0; i < 37; i += 2) used[std::to_string(i)] = i % 5;
  for (TargetSort sort : TargetSort::allCases) {
    auto ids = ordered(items, sort, used, "4");
    ASSERT_EQ(ids.size(), items.size());
    // Multisets count repeats; plain sets would not notice one of several equal identifiers being
    // lost.
    std::multiset<std::string> before, after(ids.begin(), ids.end());
    for (const Item& i : items) before.insert(i.id);
    EXPECT_EQ(before, after);
  }
}

TEST(TargetOrderStoreTest, SortAndUse) {
  platform::MemoryDefaults defaults;
  TargetOrderStore store(defaults);
  EXPECT_EQ(store.sort(), TargetSort::recent);
  EXPECT_TRUE(store.used().empty());

  store.setSort(TargetSort::name);
  EXPECT_EQ(defaults.string("targetSort"), "name");
  EXPECT_EQ(store.sort(), TargetSort::name);

  store.sentTo("A", 10);
  store.sentTo("B", 20);
  store.sentTo("A", 5);  // the later call wins even with a smaller number
  EXPECT_EQ(store.used(), (Used{{"A", 5}, {"B", 20}}));

  // Comparing the whole store shows that sending to "all" or to no target writes nothing, not even
  // an empty entry.
  const auto before = defaults.all();
  store.sentTo(std::string("all"), 99);
  store.sentTo(std::nullopt, 99);
  EXPECT_EQ(defaults.all(), before);

  store.sentTo("Jose\u0301", 1);
  store.sentTo("Jos\u00e9", 2);  // one device spelled two ways
  // The identifier is stored in its composed form, so both spellings hit one entry and the later
  // time, 2, replaces 1.
  EXPECT_EQ(store.used(), (Used{{"A", 5}, {"B", 20}, {"Jos\u00e9", 2}}));

  store.reset();
  EXPECT_FALSE(defaults.object("targetSort"));
  EXPECT_FALSE(defaults.object("targetUsed"));
  EXPECT_EQ(store.sort(), TargetSort::recent);
}

TEST(TargetOrderStoreTest, ForeignStoredValues) {
  struct Row {
    platform::Value sort;
    TargetSort expected;
    const char* why;
  } sorts[] = {
      {"Name", TargetSort::recent, "case differs"},
      {"name ", TargetSort::recent, "trailing space"},
      {std::int64_t{1}, TargetSort::recent, "not a text"},
      {"name", TargetSort::name, "exact"},
  };
  // Only the exact stored text selects a sort; anything else reads as the default, recent.
  for (const Row& r : sorts) {
    platform::MemoryDefaults d({{"targetSort", r.sort}});
    EXPECT_EQ(TargetOrderStore(d).sort(), r.expected) << r.why;
  }

  platform::Dictionary used = {{"A", std::int64_t{7}},
                               {"B", "9"},    // a text is not a time
                               {"C", 2.5},    // nor is a fraction
                               {"D", true}};  // nor a Boolean
  platform::MemoryDefaults d({{"targetUsed", used}});
  TargetOrderStore store(d);
  // Just the integer entry is read as a time; the others are passed over without spoiling the
  // result.
  EXPECT_EQ(store.used(), (Used{{"A", 7}}));
  // A new use is added to the stored dictionary itself. Rebuilding it from used() would lose B, C
  // and D, which that method leaves out.
  store.sentTo("E", 1);
  platform::Dictionary expected = used;
  expected["E"] = std::int64_t{1};
  EXPECT_EQ(d.dictionary("targetUsed"), expected) << "unreadable entries are kept";

  platform::MemoryDefaults notADictionary(platform::Dictionary{{"targetUsed", "A=1"}});
  TargetOrderStore other(notADictionary);
  EXPECT_TRUE(other.used().empty());
  EXPECT_EQ(notADictionary.string("targetUsed"), "A=1") << "reading leaves it in place";
  // A stored value that is no dictionary cannot be added to, so the first write replaces it.
  other.sentTo("A", 3);
  EXPECT_EQ(other.used(), (Used{{"A", 3}}));
}

TEST(TargetOrderStoreTest, SurvivesARestart) {
  testing::TempDir dir;
  const std::string path = dir / "defaults.plist";
  {
    platform::FileDefaults defaults(path);
    TargetOrderStore store(defaults);
    store.setSort(TargetSort::name);
    // This time does not fit in 32 bits, and the next one is negative, so a narrower or unsigned
    // stored type would change them.
    store.sentTo("A", 1700000000123);
    store.sentTo("B", -4);
  }
  platform::FileDefaults reopened(path);
  TargetOrderStore store(reopened);
  EXPECT_EQ(store.sort(), TargetSort::name);
  EXPECT_EQ(store.used(), (Used{{"A", 1700000000123}, {"B", -4}}));
}

}  // namespace
}  // namespace quelt
