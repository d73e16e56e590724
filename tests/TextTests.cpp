// The text conventions of platform/Text.h: white space, equality, ordering, case
// mapping, characters, UTF-8/UTF-16 offsets and repair of ill-formed UTF-8.
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace text = quelt::text;

namespace {

// MARK: White space

struct TrimCase {
  const char* input;
  const char* trimmed;
  const char* trimmedHorizontal;
};

TEST(Text, Trimming) {
  const TrimCase cases[] = {
      {"", "", ""},
      {"a", "a", "a"},
      {"  a b  ", "a b", "a b"},
      {"\u00a0 a b\n", "a b", "a b\n"},         // NBSP is Zs
      {"\u3000a\u3000", "a", "a"},              // ideographic space is Zs
      {"\u2028a\u2029", "a", "\u2028a\u2029"},  // line / paragraph separators are not Zs
      {"\t\r\n a \r\n\t", "a", "\r\n a \r\n"},  // TAB is horizontal, CR/LF are not
      {"\n  a\n", "a", "\n  a\n"},
      {"\t a \t", "a", "a"},
      {"\u0085a\u000b\u000c", "a", "\u0085a\u000b\u000c"},  // NEL, VT, FF: white space, not Zs
      {"\u1680\u2000\u200a\u202f\u205f x", "x", "x"},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // ZERO WIDTH SPACE is not white space
      {"\ufeffx", "\ufeffx", "\ufeffx"},                    // neither is a BOM
      {" \u00a0\u3000 ", "", ""},
      {" \n ", "", "\n"},
      {" é ", "é", "é"},
      {" 🇫🇷 ", "🇫🇷", "🇫🇷"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trimmed(c.input), c.trimmed) << c.input;
    EXPECT_EQ(text::trimmedHorizontal(c.input), c.trimmedHorizontal) << c.input;
  }
}

TEST(Text, TrimmingKeepsInnerSpaceAndRepairsInvalidBytes) {
  EXPECT_EQ(text::trimmed(" a \u00a0\n b "), "a \u00a0\n b");
  EXPECT_EQ(text::trimmed(" \xff a \xc3 "), "\ufffd a \ufffd");
  EXPECT_EQ(text::trimmedHorizontal("\t\xe2\x82\t"), "\ufffd");
}

TEST(Text, Blank) {
  EXPECT_TRUE(text::isBlank(""));
  EXPECT_TRUE(text::isBlank(" \t\r\n\u00a0\u2028\u3000\u0085"));
  EXPECT_FALSE(text::isBlank(" a "));
  EXPECT_FALSE(text::isBlank("\u200b"));
  EXPECT_FALSE(text::isBlank(" \xff "));  // U+FFFD is not white space
}

TEST(Text, WhiteSpaceProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(text::isWhiteSpace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u200b', U'\u180e', U'\ufeff', U'\u0000', U'\U0001F600'}) {
    EXPECT_FALSE(text::isWhiteSpace(c)) << static_cast<unsigned>(c);
  }
}

// MARK: Equality and order

TEST(Text, CanonicalEquality) {
  EXPECT_TRUE(text::equal("é", "e\u0301"));
  EXPECT_TRUE(text::equal("e\u0301", "é"));
  EXPECT_TRUE(text::equal("", ""));
  EXPECT_TRUE(text::equal("\u212b", "\u00c5"));                // ANGSTROM SIGN ≡ Å
  EXPECT_TRUE(text::equal("q\u0307\u0323", "q\u0323\u0307"));  // combining marks reordered
  EXPECT_TRUE(text::equal("\u1100\u1161", "\uac00"));          // Hangul jamo ≡ syllable
  EXPECT_FALSE(text::equal("e", "é"));
  EXPECT_FALSE(text::equal("\ufb01", "fi"));  // compatibility, not canonical
  EXPECT_FALSE(text::equal("a", "A"));
  EXPECT_FALSE(text::equal("a", "a "));
  EXPECT_TRUE(text::equal("\xff", "\ufffd"));  // ill-formed bytes read as U+FFFD
}

TEST(Text, Nfc) {
  EXPECT_EQ(text::nfc("e\u0301"), "é");
  EXPECT_EQ(text::nfc("\u212b"), "\u00c5");
  EXPECT_EQ(text::nfc("\u1100\u1161\u11a8"), "\uac01");
  EXPECT_EQ(text::nfc("abc"), "abc");
  EXPECT_EQ(text::nfc(""), "");
  EXPECT_EQ(text::nfc("a\xc3"), "a\ufffd");
}

TEST(Text, Ordering) {
  EXPECT_EQ(text::compare("a", "a"), 0);
  EXPECT_LT(text::compare("a", "b"), 0);
  EXPECT_GT(text::compare("b", "a"), 0);
  EXPECT_LT(text::compare("", "a"), 0);
  EXPECT_LT(text::compare("a", "ab"), 0);
  EXPECT_LT(text::compare("Z", "a"), 0);  // scalar order, not a collation
  // Canonically equivalent texts order equal.
  EXPECT_EQ(text::compare("é", "e\u0301"), 0);
  EXPECT_EQ(text::compare("\u212b", "\u00c5"), 0);
  // NFC decides: "e\u0301" is é (U+00E9), after "f"; unnormalised it would sort before.
  EXPECT_GT(text::compare("e\u0301", "f"), 0);
  EXPECT_LT(text::compare("e\u0301", "\u00ea"), 0);  // é U+00E9 < ê U+00EA
  // ANGSTROM SIGN U+212B is Å U+00C5, which comes before U+0100.
  EXPECT_LT(text::compare("\u212b", "\u0100"), 0);
  // Scalar order, not UTF-16 order: U+FF21 < U+1F600 although its UTF-16 unit is larger.
  EXPECT_LT(text::compare("\uff21", "\U0001F600"), 0);
  EXPECT_GT(text::compare("\U0001F600", "\uff21"), 0);
  // Results are normalised to -1, 0, 1.
  EXPECT_EQ(text::compare("a", "z"), -1);
  EXPECT_EQ(text::compare("z", "a"), 1);
}

// MARK: Case mapping

struct CaseCase {
  const char* input;
  const char* lower;
  const char* upper;
};

TEST(Text, CaseMapping) {
  const CaseCase cases[] = {
      {"", "", ""},
      {"Hello, World", "hello, world", "HELLO, WORLD"},
      {"straße", "straße", "STRASSE"},
      {"ß", "ß", "SS"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},  // final sigma
      {"ΣΑΣ ΟΔΟΣ.", "σας οδος.", "ΣΑΣ ΟΔΟΣ."},
      {"Σ", "σ", "Σ"},                  // a lone sigma is not final
      {"\u0130", "i\u0307", "\u0130"},  // İ in the root locale
      {"I", "i", "I"},                  // never dotless ı
      {"\u0131", "\u0131", "I"},
      {"\ufb13", "\ufb13", "\u0544\u0546"},  // Armenian ligature ﬓ → ՄՆ
      {"\u0587", "\u0587", "\u0535\u0552"},  // և → ԵՒ
      {"\ufb01", "\ufb01", "FI"},
      {"\u01c5", "\u01c6", "\u01c4"},  // titlecase ǅ
      {"ŉ", "ŉ", "\u02bcN"},
      {"ǰ", "ǰ", "J\u030c"},
      {"Ǆ", "ǆ", "Ǆ"},
      {"𐐀", "𐐨", "𐐀"},  // Deseret, outside the BMP
      {"123 !?", "123 !?", "123 !?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lowercased(c.input), c.lower) << c.input;
    EXPECT_EQ(text::uppercased(c.input), c.upper) << c.input;
  }
  EXPECT_EQ(text::uppercased("a\xff"
                             "b"),
            "A\ufffdB");
}

TEST(Text, CaseMappingIgnoresTheDefaultLocale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale saved = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string lower = text::lowercased("I");
  const std::string upper = text::uppercased("i");
  const std::string lowerDotted = text::lowercased("\u0130");
  icu::Locale::setDefault(saved, status);
  EXPECT_EQ(lower, "i");
  EXPECT_EQ(upper, "I");
  EXPECT_EQ(lowerDotted, "i\u0307");
}

// MARK: Characters

struct CountCase {
  const char* input;
  std::size_t count;
};

TEST(Text, CharacterCount) {
  const CountCase cases[] = {
      {"", 0},
      {"abc", 3},
      {"e\u0301🇫🇷", 2},
      {"🇫🇷🇩🇪", 2},                    // two flags
      {"🇫🇷🇩", 2},                     // a lone regional indicator
      {"👨\u200d👩\u200d👧\u200d👦", 1},  // ZWJ family
      {"👍🏽", 1},                // skin tone modifier
      {"🏳\ufe0f\u200d🌈", 1},    // rainbow flag
      {"\u1100\u1161\u11a8", 1},      // Hangul jamo L V T
      {"\u1100\u1161\u11a8\u1100", 2},
      {"\uac00\u11a8", 1},  // LV + T
      {"\r\n", 1},          // CRLF is one character
      {"\n\r", 2},
      {"a\r\nb", 3},
      {"q\u0307\u0323", 1},
      {"\U0001F600", 1},
      {"\xff\xfe", 2},  // two ill-formed bytes, two U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::characterCount(c.input), c.count) << c.input;
  }
}

TEST(Text, Prefix) {
  EXPECT_EQ(text::prefix("", 3), "");
  EXPECT_EQ(text::prefix("abc", 0), "");
  EXPECT_EQ(text::prefix("abc", 2), "ab");
  EXPECT_EQ(text::prefix("abc", 3), "abc");
  EXPECT_EQ(text::prefix("abc", 10), "abc");
  EXPECT_EQ(text::prefix("e\u0301xy", 1), "e\u0301");
  EXPECT_EQ(text::prefix("e\u0301xy", 2), "e\u0301x");
  EXPECT_EQ(text::prefix("🇫🇷🇩🇪", 1), "🇫🇷");
  EXPECT_EQ(text::prefix("👨\u200d👩\u200d👧x", 1), "👨\u200d👩\u200d👧");
  EXPECT_EQ(text::prefix("\r\nx", 1), "\r\n");
  EXPECT_EQ(text::prefix("a\xff"
                         "b",
                         2),
            "a\ufffd");
}

TEST(Text, FirstAndLast) {
  EXPECT_EQ(text::first(""), std::nullopt);
  EXPECT_EQ(text::last(""), std::nullopt);
  EXPECT_EQ(text::first("abc"), "a");
  EXPECT_EQ(text::last("abc"), "c");
  EXPECT_EQ(text::first("e\u0301x"), "e\u0301");
  EXPECT_EQ(text::last("xe\u0301"), "e\u0301");
  EXPECT_EQ(text::first("🇫🇷🇩🇪"), "🇫🇷");
  EXPECT_EQ(text::last("🇫🇷🇩🇪"), "🇩🇪");
  EXPECT_EQ(text::last("ab\r\n"), "\r\n");
  EXPECT_EQ(text::first("👍🏽!"), "👍🏽");
  EXPECT_EQ(text::last("x👨\u200d👩\u200d👧"), "👨\u200d👩\u200d👧");
  EXPECT_EQ(text::first("x"), "x");
  EXPECT_EQ(text::last("x"), "x");
  EXPECT_EQ(text::last("a\xe2\x82"), "\ufffd");
}

struct AffixCase {
  const char* s;
  const char* affix;
  bool prefix;
  bool suffix;
};

TEST(Text, PrefixAndSuffixOverWholeCharacters) {
  const AffixCase cases[] = {
      {"", "", true, true},
      {"abc", "", true, true},
      {"", "a", false, false},
      {"abc", "ab", true, false},
      {"abc", "bc", false, true},
      {"abc", "abc", true, true},
      {"abc", "abcd", false, false},
      {"e\u0301x", "e", false, false},  // e is only part of the first character
      {"xe\u0301", "x", true, false},
      {"xe\u0301", "e\u0301", false, true},
      {"xe\u0301", "é", false, true},  // canonically equivalent last character
      {"xe\u0301", "e", false, false},
      {"é", "e\u0301", true, true},  // canonically equivalent
      {"e\u0301", "é", true, true},
      {"éa", "e\u0301", true, false},
      {"🇫🇷🇩🇪", "🇫🇷", true, false},
      {"🇫🇷🇩🇪", "🇩🇪", false, true},
      {"👨\u200d👩\u200d👧", "👨", false, false},  // part of a ZWJ sequence
      {"👨\u200d👩\u200d👧", "👧", false, false},
      {"a\r\n", "\r", false, false},  // CRLF is one character
      {"a\r\n", "\n", false, false},
      {"\uac00x", "\u1100\u1161", true, false},              // Hangul syllable ≡ jamo
      {"\u1100\u1161\u11a8", "\u1100\u1161", false, false},  // the T jamo belongs to it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::hasPrefix(c.s, c.affix), c.prefix) << c.s << " / " << c.affix;
    EXPECT_EQ(text::hasSuffix(c.s, c.affix), c.suffix) << c.s << " / " << c.affix;
  }
}

TEST(Text, Letters) {
  for (const char* c : {"a", "Z", "é", "e\u0301", "ß", "ж", "中", "ا", "\u00aa", "𐐀", "\u0345"}) {
    EXPECT_TRUE(text::isLetter(c)) << c;
  }
  for (const char* c : {"", "1", " ", "!", "\u0301", "🙂", "🇫🇷", "_", "\u00b2"}) {
    EXPECT_FALSE(text::isLetter(c)) << c;
  }
}

TEST(Text, Lowercase) {
  for (const char* c : {"a", "ß", "é", "e\u0301", "σ", "ς", "\u00aa", "\u1d43", "𐐨", "\u0131",
                        "\u0149", "a\u0308\u0301"}) {
    EXPECT_TRUE(text::isLowercase(c)) << c;
  }
  for (const char* c : {"", "A", "É", "E\u0301", "1", " ", "\u01c5", "中", "🙂", "Ǆ"}) {
    EXPECT_FALSE(text::isLowercase(c)) << c;
  }
}

// MARK: UTF-8 and UTF-16

TEST(Text, Utf16Lengths) {
  EXPECT_EQ(text::utf16Length(""), 0u);
  EXPECT_EQ(text::utf16Length("abc"), 3u);
  EXPECT_EQ(text::utf16Length("é"), 1u);
  EXPECT_EQ(text::utf16Length("€"), 1u);
  EXPECT_EQ(text::utf16Length("😀"), 2u);
  EXPECT_EQ(text::utf16Length("a😀b"), 4u);
  EXPECT_EQ(text::utf16Length("🇫🇷"), 4u);
  EXPECT_EQ(text::utf16Length("\xf0\x9f\x98"), 1u);  // one U+FFFD
  EXPECT_EQ(text::utf8Length("a😀b"), 6u);
}

TEST(Text, OffsetsWithEmoji) {
  // "a😀é€b": a(1 byte, 1 unit) 😀(4, 2) é(2, 1) €(3, 1) b(1, 1)
  const std::string s = "a😀é€b";
  const std::size_t bytes[] = {0, 1, 5, 7, 10, 11};
  const std::size_t units[] = {0, 1, 3, 4, 5, 6};
  for (std::size_t k = 0; k < std::size(bytes); ++k) {
    EXPECT_EQ(text::utf16Offset(s, bytes[k]), units[k]) << bytes[k];
    EXPECT_EQ(text::byteOffset(s, units[k]), bytes[k]) << units[k];
  }
  EXPECT_EQ(text::utf16Offset(s, 100), 6u);  // past the end: the end
  EXPECT_EQ(text::byteOffset(s, 100), 11u);
  EXPECT_EQ(text::utf16Offset("", 0), 0u);
  EXPECT_EQ(text::byteOffset("", 3), 0u);
  // Offsets inside a scalar round down to its start.
  EXPECT_EQ(text::utf16Offset(s, 3), 1u);
  EXPECT_EQ(text::byteOffset(s, 2), 1u);  // between the surrogates of 😀
  // The mapping agrees with toUtf16 for every scalar boundary.
  const std::u16string u = text::toUtf16(s);
  EXPECT_EQ(u.size(), text::utf16Length(s));
  EXPECT_EQ(text::toUtf8(u.substr(0, text::utf16Offset(s, 7))), "a😀é");
}

TEST(Text, OffsetsOverInvalidBytes) {
  // "a" + two ill-formed subsequences + "b": each one U+FFFD, one UTF-16 unit.
  const std::string s =
      "a\xe2\x82\xff"
      "b";
  EXPECT_EQ(text::toUtf16(s), u"a\ufffd\ufffdb");
  EXPECT_EQ(text::utf16Offset(s, 1), 1u);
  EXPECT_EQ(text::utf16Offset(s, 3), 2u);
  EXPECT_EQ(text::utf16Offset(s, 4), 3u);
  EXPECT_EQ(text::byteOffset(s, 2), 3u);
  EXPECT_EQ(text::byteOffset(s, 3), 4u);
  EXPECT_EQ(text::byteOffset(s, 4), 5u);
}

struct RepairCase {
  const char* name;
  std::string input;
  std::string repaired;
};

TEST(Text, RepairedUtf8) {
  const std::string r = "\ufffd";
  const RepairCase cases[] = {
      {"empty", "", ""},
      {"ascii", "abc", "abc"},
      {"valid", "é€😀", "é€😀"},
      {"a real U+FFFD", "\ufffd", "\ufffd"},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"two continuations", "\x80\xbf", r + r},
      {"truncated 2-byte at end", "a\xc3", "a" + r},
      {"truncated 3-byte at end", "a\xe2\x82", "a" + r},
      {"truncated 4-byte at end", "a\xf0\x9f\x98", "a" + r},
      {"truncated 4-byte before ASCII",
       "\xf0\x9f\x98"
       "A",
       r + "A"},
      {"truncated 3-byte before lead", "\xe2\x82\xc3\xa9", r + "é"},
      {"overlong 2-byte /", "\xc0\xaf", r + r},
      {"overlong 3-byte /", "\xe0\x80\xaf", r + r + r},
      {"overlong 4-byte /", "\xf0\x80\x80\xaf", r + r + r + r},
      {"overlong NUL", "\xc1\x80", r + r},
      {"surrogate D800", "\xed\xa0\x80", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"F5 lead", "\xf5\x80\x80\x80", r + r + r + r},
      {"FF", "\xff", r},
      {"FE FF", "\xfe\xff", r + r},
      {"maximal subpart then valid", "\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", r + r + r + r + "A"},
      {"U+10FFFF is valid", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"noncharacter is valid", "\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::repairedUtf8(c.input), c.repaired) << c.name;
    EXPECT_EQ(text::isValidUtf8(c.input), c.input == c.repaired) << c.name;
    EXPECT_TRUE(text::isValidUtf8(text::repairedUtf8(c.input))) << c.name;
    // Every other function reads the bytes the same way.
    EXPECT_EQ(text::toUtf8(text::toUtf16(c.input)), c.repaired) << c.name;
    EXPECT_EQ(text::utf16Length(c.input), text::toUtf16(c.repaired).size()) << c.name;
  }
}

TEST(Text, Utf16Conversions) {
  EXPECT_EQ(text::toUtf16(""), u"");
  EXPECT_EQ(text::toUtf16("a😀é"), u"a\U0001F600\u00e9");
  EXPECT_EQ(text::toUtf8(u"a\U0001F600\u00e9"), "a😀é");
  EXPECT_EQ(text::toUtf8(u""), "");
  // Lone surrogates become U+FFFD.
  EXPECT_EQ(text::toUtf8(std::u16string{u'a', 0xd800, u'b'}), "a\ufffdb");
  EXPECT_EQ(text::toUtf8(std::u16string{0xdc00}), "\ufffd");
  EXPECT_EQ(text::toUtf8(std::u16string{0xd83d}), "\ufffd");
  EXPECT_EQ(text::toUtf8(std::u16string{0xdc00, 0xd83d}), "\ufffd\ufffd");
  const std::string all =
      "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf";
  EXPECT_EQ(text::toUtf8(text::toUtf16(all)), all);
}

// Well-formed and malformed UTF-8 alike, as ICU's converter reads it with U+FFFD for each
// malformed part: every sequence of up to three bytes from a set that holds each kind of
// lead and continuation byte, random byte strings, and into a buffer that held more.
TEST(Text, Utf16OfAnyBytesAsIcuReadsThem) {
  auto icu = [](const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         &length, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                         &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
  };
  const std::vector<unsigned char> bytes = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x9F, 0xA0,
                                            0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                                            0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (unsigned char a : bytes) {
    for (unsigned char b : bytes) {
      for (unsigned char c : bytes) {
        for (const std::string& s : {std::string{char(a)}, std::string{char(a), char(b)},
                                     std::string{char(a), char(b), char(c)},
                                     std::string{char(a), char(b), char(c), 'x'}}) {
          ASSERT_EQ(text::toUtf16(s), icu(s));
        }
      }
    }
  }
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::u16string reused = u"left over from an earlier, longer text";
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (int k = round % 40; k > 0; --k) s += static_cast<char>(byte(random));
    // Long ASCII runs go sixteen bytes at a time.
    if (round % 3 == 0) s = "Your verification code is 482913, " + s + " valid for 10 min";
    ASSERT_EQ(text::toUtf16(s), icu(s));
    text::toUtf16(s, reused);
    ASSERT_EQ(reused, icu(s));
    // Into a plain buffer of as many units as bytes, which is never overrun.
    std::vector<char16_t> buffer(s.size() + 1, u'#');
    const std::size_t written = text::toUtf16(s, buffer.data());
    ASSERT_EQ(std::u16string(buffer.data(), written), icu(s));
    ASSERT_EQ(buffer[s.size()], u'#');
  }
}

TEST(Text, ConcurrentUse) {
  // Characters use one break iterator per thread; several threads at once must agree.
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int k = 0; k < 500; ++k) {
        if (text::characterCount("e\u0301🇫🇷👨\u200d👩\u200d👧\r\n") != 4) ++failures[t];
        if (!text::hasPrefix("é🇫🇷", "e\u0301")) ++failures[t];
        if (text::last("ab🇩🇪") != "🇩🇪") ++failures[t];
        if (text::lowercased("ΟΔΟΣ") != "οδος") ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
