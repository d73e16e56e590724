/*
 * Pins down how a default target is chosen, stored, shown and explained, through calls to the free
 * functions of DefaultTarget. Most tests walk a table of rows whose last field says why the result
 * holds and is printed on failure. The choosing functions get every input as an argument, while
 * those that save, read or clear the default work on a Defaults store passed in. That store is in
 * memory except in the last test, which writes a real file and opens it again.
 */
#include "QueltShared/devices/DefaultTarget.h"

#include <map>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace quelt {
namespace {

namespace D = DefaultTarget;
using Id = D::Id;
using Ids = D::Ids;
// Typed as Id so that table rows and calls can pass an absent target without spelling out
// std::nullopt.
const Id none = std::nullopt;

// An id is offered when the list holds it. "all" also passes without being listed once there are
// two targets, so it fails for {"A"} and passes for {"A", "B"}. Comparison follows Unicode
// canonical equivalence: "e" plus U+0301 matches U+00E9 although the bytes differ, yet "a" does
// not match "A".
TEST(DefaultTargetTest, Offered) {
  struct Row {
    Id id;
    Ids among;
    bool expected;
    const char* why;
  } rows[] = {
      {"A", {"A", "B"}, true, "listed"},
      {"C", {"A", "B"}, false, "not listed"},
      {"all", {"A"}, false, "all needs two targets"},
      {"all", {"A", "B"}, true, "all among two"},
      {"all", {"all"}, true, "listed as such"},
      {none, {"A", "B"}, false, "absent"},
      {"A", {}, false, "no targets"},
      {"Jose\u0301", {"Jos\u00e9"}, true, "canonically equal"},
      {"a", {"A"}, false, "case matters"},
  };
  for (const Row& r : rows) EXPECT_EQ(D::offered(r.id, r.among), r.expected) << r.why;
}

// Both functions try the default first, then the last target, then a sole target. They part only
// when nothing fits and several targets remain: for {"A", "B"} with no default and last "C",
// settled gives none while starting gives "all". With no targets at all both give none.
TEST(DefaultTargetTest, SettledStartingAndAfterSend) {
  struct Row {
    Ids among;
    Id defaultTarget, last;
    Id settled, starting;
    const char* why;
  } rows[] = {
      {{"A", "B"}, "B", "A", "B", "B", "the default first"},
      {{"A", "B"}, "C", "A", "A", "A", "a default that left: the last target"},
      {{"A", "B"}, none, "C", none, "all", "last target left"},
      {{"A"}, none, "C", "A", "A", "the only target"},
      {{"A"}, "all", none, "A", "A", "all is no default among one"},
      {{"A", "B"}, "all", "A", "all", "all", "all as default among two"},
      {{}, "A", "A", none, none, "no targets"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(D::settled(r.among, r.defaultTarget, r.last), r.settled) << r.why;
    EXPECT_EQ(D::starting(r.among, r.defaultTarget, r.last), r.starting) << r.why;
  }

  // The third argument is what was just sent to. An offered default wins over it, so "B" comes
  // back after a send to "A". Without such a default it is returned unchecked, which is why "Z"
  // passes though it is not in the list.
  EXPECT_EQ(D::settledAfterSend({"A", "B"}, "B", "A"), "B");
  EXPECT_EQ(D::settledAfterSend({"A", "B"}, none, "A"), "A");
  EXPECT_EQ(D::settledAfterSend({"A", "B"}, none, none), "all");
  EXPECT_EQ(D::settledAfterSend({"A", "B"}, "C", "Z"), "Z") << "what was sent to is not tested";
  EXPECT_EQ(D::settledAfterSend({"A"}, "all", none), "all") << "falls through to all";
}

// The candidates are tried in the order held, default, settled, then a fresh settling from last,
// and a candidate that is not offered is skipped. In the third row "C" and "D" are not among the
// targets, so the carried "A" is the result. With an empty list the result is none even when every
// candidate names "A".
TEST(DefaultTargetTest, Chip) {
  struct Row {
    Ids among;
    Id held, defaultTarget, settled, last;
    Id expected;
    const char* why;
  } rows[] = {
      {{"A", "B"}, "A", "B", none, none, "A", "a held pick wins over the default"},
      {{"A", "B"}, "C", "B", none, none, "B", "a gone pick falls to the default"},
      {{"A", "B"}, "C", "D", "A", none, "A", "then to the carried settling"},
      {{"A", "B"}, none, none, "D", "B", "B", "then settled afresh"},
      {{"A", "B"}, none, none, "D", "D", "all", "then all"},
      {{"A"}, "all", none, none, none, "A", "all is no pick among one"},
      {{"A", "B"}, "all", "A", none, none, "all", "all among two"},
      {{}, "A", "A", "A", "A", none, "no targets, no chip"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(D::chip(r.among, r.held, r.defaultTarget, r.settled, r.last), r.expected) << r.why;
  }
}

// Only a non-empty text other than "all" counts as a saved default. A single space is kept as it
// stands, so nothing is trimmed, and the integer 3 is not turned into a text.
TEST(DefaultTargetTest, StoredDefault) {
  struct Row {
    std::optional<platform::Value> stored;
    Id expected;
    const char* why;
  } rows[] = {
      {std::nullopt, none, "missing"},           {"", none, "empty"},
      {"all", none, "all is no default"},        {"A", "A", "a device"},
      {" ", " ", "only the empty text is none"}, {std::int64_t{3}, none, "not a text"},
  };
  for (const Row& r : rows) {
    platform::MemoryDefaults d;
    // The row without a value leaves the key unset, which is a different case from storing an
    // empty text.
    if (r.stored) d.set("defaultDevice", *r.stored);
    EXPECT_EQ(D::saved(d), r.expected) << r.why;
  }

  platform::MemoryDefaults d;
  // The acknowledgement has its own key, apart from the default, and is read strictly as a
  // Boolean: the text "true" does not count.
  EXPECT_FALSE(D::explained(d));
  d.set("defaultDeviceExplained", "true");
  EXPECT_FALSE(D::explained(d)) << "a text is not a Boolean";
  D::save("A", d);
  D::markExplained(d);
  EXPECT_EQ(d.boolean("defaultDeviceExplained"), true);
  EXPECT_EQ(D::saved(d), "A");
  // Saving none removes the key instead of storing an empty text, so object() finds nothing
  // afterwards.
  D::save(none, d);
  EXPECT_FALSE(d.object("defaultDevice"));
  EXPECT_TRUE(D::explained(d)) << "clearing the default keeps the acknowledgement";
}

// A device counts as gone only if the report includes this desktop, the third argument. Without it
// the list may be incomplete, so an absent "A" proves nothing and the stored default has to
// survive.
TEST(DefaultTargetTest, DevicesThatLeave) {
  EXPECT_TRUE(D::isGone("A", {"B"}, true));
  EXPECT_FALSE(D::isGone("A", {"A", "B"}, true));
  EXPECT_FALSE(D::isGone("A", {"B"}, false)) << "nothing is final without this desktop";
  EXPECT_FALSE(D::isGone(none, {}, true));

  struct Row {
    platform::Value stored;
    Ids others;
    bool hasSelf;
    bool kept;
    const char* why;
  } rows[] = {
      {"A", {"B"}, true, false, "left"},
      {"A", {"B"}, false, true, "report without this desktop"},
      {"A", {}, false, true, "empty report without this desktop"},
      {"A", {"A"}, true, true, "still there"},
      {"all", {"B"}, true, true, "all is never dropped"},
      {"", {"B"}, true, true, "an empty default is no default"},
  };
  for (const Row& r : rows) {
    platform::MemoryDefaults d({{"defaultDevice", r.stored}});
    D::clearIfGone(r.others, r.hasSelf, d);
    // Looks at the raw stored object, not at saved(), because saved() gives none for "all" and for
    // the empty text as well and could not tell kept from removed.
    EXPECT_EQ(d.object("defaultDevice").has_value(), r.kept) << r.why;
  }
}

// The number in each pair marks its starting position, so the two "B" entries can be told apart.
// With "B" as default, 0 1 2 3 becomes 2 0 1 3: only the first match moves.
TEST(DefaultTargetTest, DefaultFirstAndValue) {
  const std::vector<std::pair<std::string, int>> items = {{"C", 0}, {"A", 1}, {"B", 2}, {"B", 3}};
  auto ids = [&](const Id& def) {
    std::vector<int> out;
    for (const auto& item : D::defaultFirst(items, def, [](const auto& i) { return i.first; })) {
      out.push_back(item.second);
    }
    return out;
  };
  EXPECT_EQ(ids("B"), (std::vector<int>{2, 0, 1, 3})) << "the first B moves, the rest keep order";
  EXPECT_EQ(ids("C"), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ids("Z"), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ids(none), (std::vector<int>{0, 1, 2, 3}));

  std::map<std::string, std::string> names = {{"A", "Anna’s phone"}, {"Z", "Zed"}, {"all", "All"}};
  // Knows "Z" and "all" but not "B", so the calls below can fail on the target list and on the
  // name separately. Either failure gives "None".
  auto name = [&](const std::string& id) -> std::optional<std::string> {
    auto it = names.find(id);
    if (it == names.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(D::value({"A", "B"}, "A", name), "Anna’s phone");
  EXPECT_EQ(D::value({"A", "B"}, "Z", name), "None") << "known by name, but not a target";
  EXPECT_EQ(D::value({"A", "B"}, "B", name), "None") << "a target without a name";
  EXPECT_EQ(D::value({"A", "B"}, "all", name), "None") << "plain containment";
  EXPECT_EQ(D::value({"A", "B"}, none, name), "None");
}

// The note is due only while it has not been explained and a default exists; the first argument is
// the explained flag.
TEST(DefaultTargetTest, Note) {
  EXPECT_TRUE(D::noteDue(false, "A"));
  EXPECT_FALSE(D::noteDue(true, "A"));
  EXPECT_FALSE(D::noteDue(false, none));
  EXPECT_EQ(D::noteTitle("Pixel"), "Sending to Pixel from now on");
  EXPECT_EQ(D::noteTitle(std::nullopt), "Your default device");
  EXPECT_EQ(D::noteAction, "Got it");
  EXPECT_EQ(D::noteBody("Pixel"),
            "Everything you send from this Mac goes to Pixel, including from shortcuts. To send "
            "one thing elsewhere, pick another device in To, and quelt comes back to Pixel after "
            "you send. Change or clear it under Default device in the Send to list, or from the "
            "\u22ef menu in Devices.");
  // Compares just the first 65 bytes, which end after the "in" of the following word; the text up
  // to there is plain ASCII, so the cut splits no character.
  EXPECT_EQ(D::noteBody(std::nullopt).substr(0, 65),
            "Everything you send from this Mac goes to your default device, in");
}

// The first store is gone before the second opens the same path, so both values can only have come
// from the file.
TEST(DefaultTargetTest, SurvivesARestart) {
  testing::TempDir dir;
  const std::string path = dir / "defaults.plist";
  {
    platform::FileDefaults defaults(path);
    D::save("Pixel", defaults);
    D::markExplained(defaults);
  }
  platform::FileDefaults reopened(path);
  EXPECT_EQ(D::saved(reopened), "Pixel");
  EXPECT_TRUE(D::explained(reopened));
}

}  // namespace
}  // namespace quelt
