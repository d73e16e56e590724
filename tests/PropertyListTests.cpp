/*
 * Checks the reading and writing of property lists: values go out through plist::xml and come back
 * through plist::parse, which also has to read binary lists and hand-written XML. The binary input
 * is made with libplist, since the writer tested here produces XML. One sample dictionary with an
 * entry for each kind of value serves both the XML and the binary round trip. Input that cannot be
 * read faithfully must give an empty optional.
 */
#include "platform/PropertyList.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quelt::platform {
namespace {

// Puts a fragment into the smallest document needed, without a DOCTYPE, so a test can supply
// element text that the writer would not produce, such as hexadecimal or malformed integers.
std::string wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</plist>\n";
}

// A binary list of what libplist reads from the XML, as another writer would produce it.
std::string binaryFromXml(const std::string& xmlText) {
  plist_t node = nullptr;
  plist_from_xml(xmlText.data(), static_cast<std::uint32_t>(xmlText.size()), &node);
  // libplist leaves the node null when it cannot read the XML. The empty string returned then is
  // what callers check for.
  if (!node) return {};
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  plist_free(node);
  // The length is passed explicitly because binary lists contain zero bytes, at which a plain C
  // string would end.
  std::string out(bin, length);
  plist_to_bin_free(bin);
  return out;
}

// Takes ownership of the node and frees it, so callers can pass a newly created one directly and
// must not use it afterwards.
std::string binaryOf(plist_t node) {
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  plist_free(node);
  std::string out(bin, length);
  plist_to_bin_free(bin);
  return out;
}

// The entries are chosen for what a round trip can lose: markup characters and a carriage return
// in text, an empty key, both ends of the signed 64-bit range, fractions that need all their
// digits, the smallest positive double, and zero bytes at either end of the data.
Value everyKind() {
  return Dictionary{
      {"text", "héllo ☺ <&> \"quoted\" 'single'"},
      {"empty text", ""},
      {"lines", "one\ntwo\r\nthree\ttab"},
      {"", "empty key"},
      {"clé ☺", "non-ASCII key"},
      {"yes", true},
      {"no", false},
      {"zero", 0},
      {"negative", std::int64_t{-42}},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"max", std::numeric_limits<std::int64_t>::max()},
      {"tenth", 0.1},
      {"huge", 1e300},
      {"tiny", 5e-324},
      {"third", 1.0 / 3},
      {"whole floating", 3.0},
      {"bytes", Bytes{0, 1, 0, 255, 0}},
      {"no bytes", Bytes{}},
      {"empty array", Array{}},
      {"empty dictionary", Dictionary{}},
      {"nested", Array{Dictionary{{"inner", Array{1, "two", Array{3.5}}}}, Bytes{0}, false}},
  };
}

TEST(PropertyList, XmlRoundTripKeepsEveryKindAndValue) {
  const Value original = everyKind();
  auto back = plist::parse(plist::xml(original));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, original);
  // Compared one by one too, so a failure names the entry that changed.
  for (const auto& [key, value] : *original.as<Dictionary>()) {
    EXPECT_EQ(back->as<Dictionary>()->at(key), value) << "key \"" << key << "\"";
  }
}

TEST(PropertyList, AnyValueCanBeTheRoot) {
  for (const Value& v : std::vector<Value>{"text", true, std::int64_t{-7}, 2.5, Bytes{0, 9},
                                           Array{1, 2}, Dictionary{}}) {
    // A failed parse gives an empty optional, which equals no value, so it fails here without a
    // separate check.
    EXPECT_EQ(plist::parse(plist::xml(v)), v) << plist::xml(v);
  }
}

TEST(PropertyList, NonFiniteFloatingRoundTrips) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(plist::parse(plist::xml(inf)), Value(inf));
  EXPECT_EQ(plist::parse(plist::xml(-inf)), Value(-inf));
  // NaN is unequal even to itself, so it is unwrapped and tested with isnan instead of being
  // compared.
  auto nan = plist::parse(plist::xml(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(nan && nan->as<double>());
  EXPECT_TRUE(std::isnan(*nan->as<double>()));
}

TEST(PropertyList, XmlHasThePropertyListPrologAndSignedIntegers) {
  const std::string text = plist::xml(Dictionary{{"n", std::int64_t{-5}}});
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
  EXPECT_NE(text.find("<!DOCTYPE plist"), std::string::npos) << text;
  EXPECT_NE(text.find("<plist version=\"1.0\">"), std::string::npos) << text;
  // The sign must be written out. Printed as an unsigned 64-bit number, -5 would read
  // 18446744073709551611.
  EXPECT_NE(text.find("<integer>-5</integer>"), std::string::npos) << text;
}

TEST(PropertyList, ReadsBinaryLists) {
  const Value original = everyKind();
  const std::string bin = binaryFromXml(plist::xml(original));
  // Makes sure that the binary reader is really what gets tested. It also stops here if libplist
  // could not read our XML, since the string is then empty.
  ASSERT_EQ(bin.rfind("bplist00", 0), 0u);
  EXPECT_EQ(plist::parse(bin), original);
}

// Dates have no kind of their own among the values: they arrive as a double counting from 1970,
// negative for earlier moments.
TEST(PropertyList, DatesReadAsSecondsSince1970) {
  struct Case {
    const char* date;
    double seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},           // our epoch
      {"2001-01-01T00:00:00Z", 978307200},   // libplist's own epoch
      {"2024-02-29T12:34:56Z", 1709210096},  // leap day
      {"1969-07-20T20:17:40Z", -14182940},   // before either epoch
  };
  for (const auto& c : cases) {
    auto v = plist::parse(wrap(std::string("<date>") + c.date + "</date>"));
    ASSERT_TRUE(v.has_value()) << c.date;
    ASSERT_NE(v->as<double>(), nullptr) << c.date;
    EXPECT_DOUBLE_EQ(*v->as<double>(), c.seconds) << c.date;
  }
  // Binary dates carry fractions of a second.
  auto fraction = plist::parse(binaryOf(plist_new_date(1, 500000)));
  ASSERT_TRUE(fraction && fraction->as<double>());
  EXPECT_DOUBLE_EQ(*fraction->as<double>(), 978307201.5);
}

TEST(PropertyList, IntegersAtTheEdgesOfTheSignedRange) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-1", -1},
      {"\n  42\n", 42},  // whitespace around the number, as pretty printers leave it
      {"0x10", 16},
  };
  for (const auto& c : cases) {
    auto v = plist::parse(wrap(std::string("<integer>") + c.text + "</integer>"));
    EXPECT_EQ(v, Value(c.value)) << c.text;
  }
  // Binary lists keep negative numbers as 8-byte integers.
  EXPECT_EQ(plist::parse(binaryOf(plist_new_uint(static_cast<std::uint64_t>(-1)))),
            Value(std::int64_t{-1}));
}

// Numbers outside the signed range must be refused, not wrapped or clamped. Reduced to 64 bits,
// 18446744073709551615 and -18446744073709551617 would both turn into a plausible -1.
TEST(PropertyList, UnreadableInputs) {
  // 2^64-1 as libplist keeps it: unsigned, written to binary as a 16-byte integer.
  const std::string unsignedBinary =
      binaryFromXml(wrap("<dict><key>n</key><integer>18446744073709551615</integer></dict>"));
  // An empty input is refused as well, so without this check the binary integer case could pass
  // for the wrong reason.
  ASSERT_FALSE(unsignedBinary.empty());
  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"", "nothing"},
      {"just some text", "not a list at all"},
      {"bplist00 but not really", "a binary signature over junk"},
      {wrap("<dict><key>a</key><string>x</string>"), "an unclosed dictionary"},
      {wrap("<integer>9223372036854775808</integer>"), "one past the signed maximum"},
      {wrap("<integer>18446744073709551615</integer>"), "the unsigned maximum"},
      {wrap("<integer>99999999999999999999</integer>"), "beyond 64 bits"},
      {wrap("<integer>-9223372036854775809</integer>"), "one below the signed minimum"},
      {wrap("<integer>-18446744073709551617</integer>"), "far below the minimum"},
      {wrap("<array><integer>12abc</integer></array>"), "trailing junk after digits"},
      {wrap("<integer>abc</integer>"), "no digits"},
      {wrap("<integer></integer>"), "empty integer"},
      {wrap("<integer/>"), "self-closed integer"},
      {unsignedBinary, "a binary integer beyond the signed range"},
      {binaryOf(plist_new_uid(3)), "a UID"},
  };
  for (const auto& c : cases) EXPECT_FALSE(plist::parse(c.bytes).has_value()) << c.why;
}

TEST(PropertyList, ReadsRealsWhateverTheNumericLocale) {
  // Copied into a string because later setlocale calls may overwrite the text the pointer refers
  // to.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  bool comma = false;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "nl_NL.UTF-8"}) {
    // A locale that is not installed makes setlocale return null and changes nothing. The decimal
    // point is checked too, as the name alone does not prove that a comma is in use.
    if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',') {
      comma = true;
      break;
    }
  }
  if (!comma) {
    // Needed even though no locale matched: one without a comma may have been set on the way, and
    // the skip below leaves the test at once.
    std::setlocale(LC_NUMERIC, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  auto v = plist::parse(plist::xml(Array{0.25, 1e300}));
  // The locale belongs to the whole process, so it is put back before the check and later tests do
  // not inherit the comma. A locale-dependent conversion would have stopped at the point and read
  // 0.25 as 0.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(v, Value(Array{0.25, 1e300}));
}

}  // namespace
}  // namespace quelt::platform
