/*
 * Holds the in-memory and the file-backed Defaults to the same strict typed reads, then covers
 * what only the file brings. One table of stored values and expected reads serves both stores, the
 * second time after a trip through disk. The FileDefaults tests then follow a change from set() or
 * remove() into the property list and back through a new object, reload() or the parser. They also
 * cover two stores sharing a file, unreadable content, failed writes and the choice of the
 * standard path.
 */
#include "platform/Defaults.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "platform/PropertyList.h"
#include "tests/TestSupport.h"

namespace quelt::platform {
namespace {

using quelt::testing::ScopedEnv;
using quelt::testing::TempDir;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// What each typed read gives for one stored value; unset members must read as nullopt.
struct Reads {
  std::optional<std::string> string = std::nullopt;
  std::optional<bool> boolean = std::nullopt;
  std::optional<std::int64_t> integer = std::nullopt;
  std::optional<double> floating = std::nullopt;
  std::optional<Bytes> data = std::nullopt;
  std::optional<Array> array = std::nullopt;
  std::optional<Dictionary> dictionary = std::nullopt;
};

// The key also serves as the trace label on failure, and it has to be unique because all rows
// share one store. A row whose stored value is nullopt is never written and stands for a missing
// key.
struct StrictCase {
  const char* key;
  std::optional<Value> stored;
  Reads reads;
};

// Each row lists only the reads that should succeed. Integer to floating is the single conversion
// allowed, and it may round: 9223372036854775807 has no exact double, so the expected value is the
// nearest one, 2 to the power 63.
const StrictCase strictCases[] = {
    {"false text", "false", {.string = "false"}},  // a text is never a Boolean
    {"digit text", "1", {.string = "1"}},          // nor an integer
    {"empty text", "", {.string = ""}},
    {"Boolean", true, {.boolean = true}},         // a Boolean is not the integer 1
    {"one", 1, {.integer = 1, .floating = 1.0}},  // integers also read as floating
    {"largest", int64Max, {.integer = int64Max, .floating = 9223372036854775807.0}},
    {"whole floating", 3.0, {.floating = 3.0}},         // a floating 3.0 is not an integer
    {"bytes", Bytes{0, 'a'}, {.data = Bytes{0, 'a'}}},  // bytes are not a text
    {"array", Array{"a"}, {.array = Array{"a"}}},
    {"dictionary", Dictionary{{"k", 1}}, {.dictionary = Dictionary{{"k", 1}}}},
    {"missing", std::nullopt, {}},
};

Dictionary strictValues() {
  Dictionary d;
  for (const auto& c : strictCases) {
    if (c.stored) d.emplace(c.key, *c.stored);
  }
  return d;
}

// Asks every typed getter about every row, so a value that leaks through a getter of the wrong
// type fails here. object() is the untyped read and must return exactly what was stored.
void expectStrictReads(const Defaults& defaults) {
  for (const auto& c : strictCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaults.string(c.key), c.reads.string);
    EXPECT_EQ(defaults.boolean(c.key), c.reads.boolean);
    EXPECT_EQ(defaults.integer(c.key), c.reads.integer);
    EXPECT_EQ(defaults.floating(c.key), c.reads.floating);
    EXPECT_EQ(defaults.data(c.key), c.reads.data);
    EXPECT_EQ(defaults.array(c.key), c.reads.array);
    EXPECT_EQ(defaults.dictionary(c.key), c.reads.dictionary);
    EXPECT_EQ(defaults.object(c.key), c.stored);
  }
}

TEST(Defaults, TypedReadsAreStrict) {
  expectStrictReads(MemoryDefaults(strictValues()));
}

// Repeats the same table through a file, where a Boolean, an integer and a whole floating value
// must still come back as different types.
TEST(Defaults, TypedReadsStayStrictAfterAFileRoundTrip) {
  TempDir dir;
  {
    FileDefaults writer(dir / "defaults.plist");
    for (const auto& [key, value] : strictValues()) writer.set(key, value);
    // lastWrite() holds the error of the latest write, so nullopt means that it succeeded.
    ASSERT_EQ(writer.lastWrite(), std::nullopt);
  }
  expectStrictReads(FileDefaults(dir / "defaults.plist"));
}

// A later set() replaces the type along with the value: once "k" holds a text, its integer read is
// empty. Removing a key that was never set is harmless.
TEST(Defaults, MemorySetReplacesAndRemoveForgets) {
  MemoryDefaults d;
  d.set("k", 1);
  d.set("k", "now text");
  EXPECT_EQ(d.integer("k"), std::nullopt);
  EXPECT_EQ(d.string("k"), "now text");
  d.remove("k");
  d.remove("never there");
  EXPECT_EQ(d.object("k"), std::nullopt);
  EXPECT_TRUE(d.all().empty());
}

// Values that are easily lost in a file: both ends of the signed 64-bit range, zero bytes inside
// data, empty containers, nesting, text beyond ASCII, and 0.1, which has no exact binary form and
// so needs enough digits written to read back equal.
Dictionary everyKind() {
  return Dictionary{
      {"text", "héllo ☺"},
      {"empty", ""},
      {"flag", false},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"max", int64Max},
      {"tenth", 0.1},
      {"bytes", Bytes{0, 255, 0}},
      {"list", Array{1, "two", Array{}, Dictionary{{"deep", true}}}},
      {"map", Dictionary{{"a", 2.5}, {"b", Bytes{}}}},
  };
}

TEST(FileDefaults, ChangesPersistAcrossAReopen) {
  TempDir dir;
  // Missing folders on the way are created on the first write.
  const std::string path = dir / "a/b/defaults.plist";
  {
    FileDefaults d(path);
    EXPECT_TRUE(d.all().empty());
    for (const auto& [key, value] : everyKind()) d.set(key, value);
    EXPECT_EQ(d.lastWrite(), std::nullopt);
  }
  {
    FileDefaults d(path);
    EXPECT_EQ(d.all(), everyKind());
    d.remove("text");
    // Changes the type under an existing key, from a Boolean to an integer, so the file must take
    // the new type too.
    d.set("flag", 7);
  }
  Dictionary expected = everyKind();
  expected.erase("text");
  expected["flag"] = 7;
  EXPECT_EQ(FileDefaults(path).all(), expected);
}

// Each write carries over what is in the file, not just what the writing store remembers. The
// panel store never saw "targetUsed", yet its later write of "appearance" leaves that key in
// place.
TEST(FileDefaults, TwoStoresOnOneFileKeepEachOthersChanges) {
  TempDir dir;
  const std::string path = dir / "defaults.plist";
  FileDefaults panel(path);
  FileDefaults companion(path);
  panel.set("textSize", "large");
  companion.set("targetUsed", 5);
  panel.remove("absent");
  panel.set("appearance", "dark");
  EXPECT_EQ(FileDefaults(path).all(),
            (Dictionary{{"textSize", "large"}, {"targetUsed", 5}, {"appearance", "dark"}}));
  // A store sees changes made through another one only after reload(), since its reads come from
  // its own memory. Reloading once the file has been deleted empties it.
  EXPECT_EQ(companion.string("appearance"), std::nullopt);
  companion.reload();
  EXPECT_EQ(companion.string("appearance"), "dark");
  std::filesystem::remove(path);
  companion.reload();
  EXPECT_TRUE(companion.all().empty());
}

TEST(FileDefaults, TheFileIsAnXmlPropertyListOfTheStore) {
  TempDir dir;
  FileDefaults d(dir / "defaults.plist");
  d.set("name", "value");
  d.set("count", 3);
  const std::string text = quelt::testing::readFile(dir / "defaults.plist");
  // rfind with position 0 can match only at the very start, so this is a test for the prefix.
  EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
  EXPECT_NE(text.find("<plist version=\"1.0\">"), std::string::npos) << text;
  EXPECT_EQ(plist::parse(text), Value(Dictionary{{"name", "value"}, {"count", 3}})) << text;
}

TEST(FileDefaults, AMissingFileIsNotCreatedUntilAChange) {
  TempDir dir;
  const std::string path = dir / "defaults.plist";
  FileDefaults d(path);
  EXPECT_TRUE(d.all().empty());
  // Removing an absent key changes nothing and so must not create the file; the first real change
  // does.
  d.remove("absent");
  EXPECT_FALSE(std::filesystem::exists(path));
  d.set("k", true);
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Content that cannot be used reads as an empty store, but the file is left byte for byte until
// something changes. The first set() then replaces it whole. The integer in the last row is 2 to
// the power 63, one more than int64Max.
TEST(FileDefaults, AnUnreadableFileOpensEmptyAndStaysUntilAChange) {
  struct Case {
    std::string content;
    const char* why;
  } cases[] = {
      {"not a property list", "malformed"},
      {"", "empty file"},
      {plist::xml(Array{1, 2}), "the root is not a dictionary"},
      {"<plist><dict><key>n</key><integer>9223372036854775808</integer></dict></plist>",
       "an integer beyond the signed range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const std::string path = dir / "defaults.plist";
    quelt::testing::writeFile(path, c.content);
    FileDefaults d(path);
    EXPECT_TRUE(d.all().empty());
    d.remove("absent");
    EXPECT_EQ(quelt::testing::readFile(path), c.content);
    d.set("new", 1);
    EXPECT_EQ(d.lastWrite(), std::nullopt);
    EXPECT_EQ(plist::parse(quelt::testing::readFile(path)), Value(Dictionary{{"new", 1}}));
  }
}

// libplist converts the XML form to binary, so the reader is shown to accept a format that these
// stores do not write themselves.
TEST(FileDefaults, ReadsABinaryFile) {
  TempDir dir;
  const std::string path = dir / "defaults.plist";
  const std::string xmlText = plist::xml(Value(everyKind()));
  // Starts as null so that a failed parse shows up in the ASSERT below.
  plist_t node = nullptr;
  plist_from_xml(xmlText.data(), static_cast<std::uint32_t>(xmlText.size()), &node);
  ASSERT_NE(node, nullptr);
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  plist_free(node);
  // The length has to be passed because binary data can contain zero bytes, at which a plain C
  // string would end.
  quelt::testing::writeFile(path, std::string(bin, length));
  plist_to_bin_free(bin);
  EXPECT_EQ(FileDefaults(path).all(), everyKind());
}

TEST(FileDefaults, AFailedWriteKeepsTheValueAndReportsIt) {
  TempDir dir;
  // Permission bits do not stop root, so the parent is made a regular file instead.
  const std::string blocker = dir / "blocker";
  quelt::testing::writeFile(blocker, "x");
  const std::string path = blocker + "/defaults.plist";
  FileDefaults d(path);
  d.set("kept", "in memory");
  // The write fails because a path cannot continue below a regular file. The change stays readable
  // in memory, the error carries a message, and the blocking file is not touched.
  ASSERT_TRUE(d.lastWrite().has_value());
  EXPECT_FALSE(d.lastWrite()->message.empty());
  EXPECT_EQ(d.string("kept"), "in memory");
  EXPECT_EQ(quelt::testing::readFile(blocker), "x");

  // Once writing works again the next change saves what was kept too.
  std::filesystem::remove(blocker);
  d.set("later", 2);
  EXPECT_EQ(d.lastWrite(), std::nullopt);
  EXPECT_EQ(FileDefaults(path).all(), (Dictionary{{"kept", "in memory"}, {"later", 2}}));
}

TEST(FileDefaults, StandardPath) {
  const std::string file = "org.example.App.plist";
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;
    const char* why;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/" + file, "an absolute XDG_CONFIG_HOME wins"},
      {"/cfg", std::nullopt, "/cfg/" + file, "XDG_CONFIG_HOME needs no HOME"},
      {"rel/cfg", "/home/u", "/home/u/.config/" + file, "a relative one is ignored"},
      {"", "/home/u", "/home/u/.config/" + file, "an empty one is ignored"},
      {std::nullopt, "/home/u", "/home/u/.config/" + file, "unset falls back to HOME"},
      {std::nullopt, std::nullopt, std::nullopt, "neither gives a base"},
      {"rel/cfg", std::nullopt, std::nullopt, "only a relative XDG_CONFIG_HOME"},
      {std::nullopt, "", std::nullopt, "an empty HOME"},
      {std::nullopt, "rel/home", std::nullopt, "a relative HOME gives no base either"},
  };
  for (const auto& c : cases) {
    // Both variables are set for every row, nullopt standing for unset, so the environment the
    // tests run in cannot affect the result.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(FileDefaults::standardPath("org.example.App"), c.expected) << c.why;
  }
}

}  // namespace
}  // namespace quelt::platform
