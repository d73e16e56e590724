// The code finder's scanners against the regular expressions they stand for: every
// scanner yields exactly its pattern's matches (groups included) on every character in
// the probes that decide sets, case folding and word boundaries, on random texts built
// from tricky pieces, and on the real notifications cut at every position; and the whole
// finder run on scanners answers exactly as the finder run on the patterns alone.
#include "QueltShared/codes/CodeScan.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QueltShared/codes/OneTimeCode.h"
#include "platform/Regex.h"
#include "platform/Text.h"
#include "tests/OtpCorpus.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using codescan::Span;
using OneTimeCode::detail::Pattern;
using OneTimeCode::detail::pattern;
using View = std::u16string_view;

// What a scanner and its pattern are compared on: the whole matches with their groups,
// flattened, or whether there is a match.
using Result = std::vector<Span>;

// Checks hand-written scanners by running each beside the regular expression it must equal. The
// table in scanners() ties a scan function to its Pattern, and agrees() turns both answers into a
// flat list of spans and compares them; the tests differ in where their texts come from.
// findsAsTheFinderCallsThem() then checks the variants that take runs or piece positions worked
// out beforehand against the plain ones. The last two tests compare complete answers, find()
// against findByPatterns(), so they also cover how the parts are combined.
struct Scanner {
  // Used only to name the scanner in a failure message.
  const char* name;
  // Selects the reference expression in byPattern() and is the key by which tests look a scanner
  // up.
  Pattern which;
  // Has to list spans in the order byPattern() does, the whole match first and then its groups, or
  // equal matches would compare as different.
  std::function<Result(View)> scan;
};

// The list passes through unchanged: a scanner without groups already returns whole matches in the
// form of a Result.
Result spans(const std::vector<Span>& v) {
  return v;
}
// A yes becomes one dummy span [0,0) and a no an empty list, so that yes-or-no scanners go through
// the same comparison as the others. The dummy says nothing about where the match lies.
Result found(bool b) {
  return b ? Result{{0, 0}} : Result{};
}

// Built once and kept for the whole run, so pointers to its elements stay valid in the tests. An
// entry that goes through found() must also be listed in isFoundOnly(); otherwise its dummy span
// would be compared with real positions.
const std::vector<Scanner>& scanners() {
  static const std::vector<Scanner> all = {
      {"emailAddress", Pattern::emailAddress,
       [](View s) { return spans(codescan::emailAddresses(s)); }},
      {"webAddress", Pattern::webAddress, [](View s) { return spans(codescan::webAddresses(s)); }},
      {"nonCodePhrase", Pattern::nonCodePhrase,
       [](View s) { return spans(codescan::nonCodePhrases(s)); }},
      {"keywordAnywhere", Pattern::keywordAnywhere,
       [](View s) { return found(codescan::keywordAnywhere(s)); }},
      {"keywordBefore", Pattern::keywordBefore,
       [](View s) { return found(codescan::keywordBefore(s)); }},
      {"isYourCodeAfter", Pattern::isYourCodeAfter,
       [](View s) { return found(codescan::isYourCodeAfter(s)); }},
      {"useEnterBefore", Pattern::useEnterBefore,
       [](View s) { return found(codescan::useEnterBefore(s)); }},
      {"promotion", Pattern::promotion, [](View s) { return found(codescan::promotion(s)); }},
      {"accountMovement", Pattern::accountMovement,
       [](View s) { return found(codescan::accountMovement(s)); }},
      {"letterPrefixed", Pattern::letterPrefixed,
       [](View s) {
         // Flattens each match to two spans, the whole and then the digits, as the expression's
         // single group follows its match in byPattern().
         Result r;
         for (const auto& m : codescan::letterPrefixed(s)) {
           r.push_back(m.whole);
           r.push_back(m.digits);
         }
         return r;
       }},
      {"splitPair", Pattern::splitPair,
       [](View s) {
         // Three spans per match: if a pair covers "123 456" from the start, they are [0,7), [0,3)
         // and [4,7).
         Result r;
         for (const auto& m : codescan::splitPairs(s)) {
           r.push_back(m.whole);
           r.push_back(m.first);
           r.push_back(m.second);
         }
         return r;
       }},
      {"token", Pattern::token, [](View s) { return spans(codescan::tokens(s)); }},
      {"currencyBefore", Pattern::currencyBefore,
       [](View s) { return found(codescan::currencyBefore(s)); }},
      {"unitAfter", Pattern::unitAfter, [](View s) { return found(codescan::unitAfter(s)); }},
      {"monthBefore", Pattern::monthBefore, [](View s) { return found(codescan::monthBefore(s)); }},
      {"monthAfter", Pattern::monthAfter, [](View s) { return found(codescan::monthAfter(s)); }},
      {"phonePrefixBefore", Pattern::phonePrefixBefore,
       [](View s) { return found(codescan::phonePrefixBefore(s)); }},
      {"phoneWordBefore", Pattern::phoneWordBefore,
       [](View s) { return found(codescan::phoneWordBefore(s)); }},
      {"referenceBefore", Pattern::referenceBefore,
       [](View s) { return found(codescan::referenceBefore(s)); }},
      {"maskedNumber", Pattern::maskedNumber,
       [](View s) { return found(codescan::maskedNumber(s)); }},
  };
  return all;
}

// Tells byPattern() which expressions are only asked whether they match. The cases are the same
// patterns whose entries in scanners() use found(); a new pattern falls to the default and is
// compared by its spans.
bool isFoundOnly(Pattern p) {
  switch (p) {
    case Pattern::keywordAnywhere:
    case Pattern::keywordBefore:
    case Pattern::isYourCodeAfter:
    case Pattern::useEnterBefore:
    case Pattern::promotion:
    case Pattern::accountMovement:
    case Pattern::currencyBefore:
    case Pattern::unitAfter:
    case Pattern::monthBefore:
    case Pattern::monthAfter:
    case Pattern::phonePrefixBefore:
    case Pattern::phoneWordBefore:
    case Pattern::referenceBefore:
    case Pattern::maskedNumber:
      return true;
    default:
      return false;
  }
}

Result byPattern(Pattern p, View s) {
  const text::Regex& regex = pattern(p);
  // Must come before the spans are collected, because the scanner's side holds just the dummy
  // span.
  if (isFoundOnly(p)) return found(regex.found(s));
  Result r;
  for (const auto& m : regex.matches(s)) {
    r.push_back({m.range.start, m.range.end});
    for (const auto& g : m.groups) {
      // A group that took no part in the match has no range and is left out, not recorded as an
      // empty span.
      if (g) r.push_back({g->start, g->end});
    }
  }
  return r;
}

std::string shown(View s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // A unit takes at most four hex digits, so the text needs seven bytes with its terminator.
      char buffer[12];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

// Compares one scanner on one text; a failure names both.
::testing::AssertionResult agrees(const Scanner& scanner, View s) {
  const Result expected = byPattern(scanner.which, s);
  const Result actual = scanner.scan(s);
  // Returns before any text is built, which matters because this runs millions of times and nearly
  // all the cost of a message would be wasted.
  if (expected == actual) return ::testing::AssertionSuccess();
  auto list = [](const Result& r) {
    std::string out;
    for (const Span& x : r)
      out += "[" + std::to_string(x.start) + "," + std::to_string(x.end) + ")";
    return out;
  };
  return ::testing::AssertionFailure() << scanner.name << " on \"" << shown(s) << "\": pattern "
                                       << list(expected) << ", scanner " << list(actual);
}

// Puts the character in place of each "#" in the probe. One beyond the BMP takes two units, so
// what follows it moves by one: "a#@b.c" grows from six units to seven.
std::u16string withCodePoint(std::u16string_view probe, char32_t c) {
  const std::u16string unit = testing::utf16Of(c);
  std::u16string out;
  for (char16_t p : probe) {
    if (p == u'#') {
      out += unit;
    } else {
      out += p;
    }
  }
  return out;
}

// Each probe puts one character ("#") where a set, a folded literal or a word boundary
// decides the result; every character of the BMP and the supplementary letters and digits
// is tried in each.
TEST(CodeScan, EveryCharacterWhereItDecides) {
  // Some probes leave a gap for a character that folds to more than one letter: U+00DF folds to
  // "ss" and can fill "pa#word", U+FB00 folds to "ff" and can fill "5% o#". Others take a
  // character that folds to a single ASCII letter, as U+017F does to "s" in "u#e code". The
  // placeholder itself is among the characters tried, so "#" is covered as well.
  const std::vector<std::pair<Pattern, std::vector<std::u16string_view>>> probes = {
      {Pattern::token, {u"#1234", u"1234#", u"#234"}},
      {Pattern::splitPair, {u"#123 456", u"123 456#", u"123 45#", u"123#456", u"123 456:#"}},
      {Pattern::letterPrefixed, {u"#G-1234", u"G-1234#", u"#-1234", u"G-123#5"}},
      {Pattern::keywordAnywhere,
       {u"#code", u"code#", u"#ode", u"pa#word", u"v#rification", u"        #od 4829 is the one"}},
      {Pattern::keywordBefore, {u"#pin", u"pin#", u"code #", u"code e#", u"code#: "}},
      {Pattern::isYourCodeAfter, {u" is your#code", u" is you# code", u"#is the code"}},
      {Pattern::useEnterBefore, {u"#use ", u"use#", u"u#e code"}},
      // Long enough to be read eight units at a time.
      {Pattern::promotion,
       {u"1#%off", u"#sale", u"sale#", u"5% o#", u"off#your", u"        o# your", u"          #ale",
        u"        di#count"}},
      {Pattern::accountMovement, {u"#paid", u"paid#"}},
      {Pattern::nonCodePhrase, {u"#zip code", u"zip code#", u"zip#code", u"pin code#"}},
      {Pattern::emailAddress, {u"a#@b.c", u"a@b#.c", u"a@b.#"}},
      {Pattern::webAddress, {u"#ab.com", u"a#.com", u"ab.c#m/x", u"ww#.a", u"ab.co#"}},
      {Pattern::currencyBefore, {u"#", u"r#"}},
      {Pattern::unitAfter, {u"#%", u" km#"}},
      {Pattern::monthBefore, {u"jan#", u"jan 1#"}},
      {Pattern::monthAfter, {u"jan#"}},
      {Pattern::phonePrefixBefore, {u"+1#"}},
      {Pattern::phoneWordBefore, {u"no#"}},
      {Pattern::referenceBefore, {u"#id", u"id no#"}},
      {Pattern::maskedNumber, {u"x#1", u"XX1#"}},
  };
  std::vector<char32_t> characters;
  // The range is unbroken, so the surrogate values D800 to DFFF are tried as single characters
  // too.
  for (char32_t c = 0; c <= 0xFFFF; ++c) characters.push_back(c);
  // Beyond the BMP, letters, digits, other numbers and cased characters are all taken, since these
  // can matter to sets, folding and word boundaries. Of the remaining ones, only code points
  // divisible by 97 are kept, as a sample that holds the running time down.
  for (char32_t c = 0x10000; c <= 0x10FFFF; ++c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    if (u_isalpha(static_cast<UChar32>(c)) || type == U_DECIMAL_DIGIT_NUMBER ||
        type == U_OTHER_NUMBER || type == U_LETTER_NUMBER ||
        u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) || c % 97 == 0) {
      characters.push_back(c);
    }
  }
  for (const auto& [which, texts] : probes) {
    // A probe list whose pattern has no entry in scanners() leaves this null and stops the test
    // below.
    const Scanner* scanner = nullptr;
    for (const auto& s : scanners()) {
      if (s.which == which) scanner = &s;
    }
    ASSERT_NE(scanner, nullptr);
    // Counted over all probes of one pattern, not per probe.
    int failures = 0;
    for (std::u16string_view probe : texts) {
      for (char32_t c : characters) {
        const auto result = agrees(*scanner, withCodePoint(probe, c));
        EXPECT_TRUE(result);
        // Leaves the character loop at the 21st disagreement, so one broken set does not print
        // thousands of lines. The count is not reset, so each later probe of the pattern stops at
        // its first failure.
        if (!result && ++failures > 20) break;
      }
    }
  }
}

std::vector<std::u16string> pieces() {
  std::vector<std::u16string> out = {u"code",
                                     u"CODE",
                                     u"Code",
                                     u"codes",
                                     u"cod",
                                     u"ode",
                                     u"verification",
                                     u"Verification Code",
                                     u"one-time password",
                                     u"one time  passcode",
                                     u"pa\u00dfword",
                                     u"log-in code",
                                     u"login code",
                                     u"sign in code",
                                     u"security \t code",
                                     u"passcode",
                                     u"OTP",
                                     u"2FA",
                                     u"PIN",
                                     u"pin code",
                                     u"pincode",
                                     u"zip code",
                                     u"promo code",
                                     u"promotional code",
                                     u"wi-fi code",
                                     u"key box code",
                                     u"barcode",
                                     u"c\u00f3digo",
                                     u"C\u00d3DIGO",
                                     u"codigo",
                                     u"code de v\u00e9rification",
                                     u"code de verification",
                                     u"Best\u00e4tigungscode",
                                     u"bestatigungscode",
                                     u"Sicherheitscode",
                                     u"kod",
                                     u"kodu",
                                     u"verify",
                                     u"authenticate",
                                     u"authentication code",
                                     u"access code",
                                     u"confirmation code",
                                     u"\u9A8C\u8BC1\u7801",
                                     u"\u9A57\u8B49\u78BC",
                                     u"\u8A8D\u8A3C\u30B3\u30FC\u30C9",
                                     u"\u78BA\u8A8D\u30B3\u30FC\u30C9",
                                     u"\u306F",
                                     u"\u4E3A",
                                     u"\u662F",
                                     u"\uFF1A",
                                     u":",
                                     u"=",
                                     u"#",
                                     u"-",
                                     u"(",
                                     u")",
                                     u"(SMS)",
                                     u"is",
                                     u"IS",
                                     u"es",
                                     u"est",
                                     u"e\uFB06",
                                     u"ist",
                                     u"lautet",
                                     u"wynosi",
                                     u"your",
                                     u"the",
                                     u"votre",
                                     u"tw\u00f3j",
                                     u"use",
                                     u"enter",
                                     u"Enter the code:",
                                     u"usa",
                                     u"482913",
                                     u"4829",
                                     u"48291300",
                                     u"482 913",
                                     u"482-913",
                                     u"ABC-123",
                                     u"G-412157",
                                     u"ab12",
                                     u"XX4829",
                                     u"\u0663\u0664\u0665\u0666",
                                     u"\U0001D7CE",
                                     u"1",
                                     u"12",
                                     u"%",
                                     u"20% off",
                                     u"off your",
                                     u"o\uFB00",
                                     u"promo",
                                     u"sale",
                                     u"deal",
                                     u"coupon",
                                     u"paid",
                                     u"debited",
                                     u"refunded",
                                     u"balance",
                                     u" ",
                                     u"  ",
                                     u"\t",
                                     u"\u00a0",
                                     u"\u3000",
                                     u"\n",
                                     u"\r\n",
                                     u"\r",
                                     u"\u2028",
                                     u"\u0085",
                                     u"\v",
                                     u".",
                                     u",",
                                     u"/",
                                     u"!",
                                     u"?",
                                     u"\u3002",
                                     u"@",
                                     u"a@b.com",
                                     u"x.y",
                                     u"mail.example.org",
                                     u"https://ex.com/c/1",
                                     u"HTTP://",
                                     u"www.",
                                     u"track.example.com/4829",
                                     u".com",
                                     u".co",
                                     u".uk",
                                     u".link",
                                     u"example",
                                     u"_",
                                     u"+",
                                     u"~",
                                     u"\u017F",
                                     u"\u212A",
                                     u"\u0130",
                                     u"\u0131",
                                     u"\u00DF",
                                     u"\u1E9E",
                                     u"\uFB01",
                                     u"\u0301",
                                     u"\u200D",
                                     u"\u200B",
                                     u"\u00AD",
                                     u"\u00B5",
                                     u"\u0345",
                                     u"\u00e9",
                                     u"\u00c9",
                                     u"\u00e4",
                                     u"\u03A9",
                                     u"\u0416",
                                     u"\U0001F600",
                                     u"\U00010400",
                                     u"X",
                                     u"a",
                                     u"Z9",
                                     u"Rs",
                                     u"USD",
                                     u"$",
                                     u"\u20AC",
                                     u"r$",
                                     u"kr.",
                                     u"km",
                                     u"mins",
                                     u"points",
                                     u"Jan",
                                     u"Sept.",
                                     u"March",
                                     u"1st",
                                     u"22nd",
                                     u"\uFB06",
                                     u"(555)",
                                     u"+44",
                                     u"call",
                                     u"No.",
                                     u"toll-free",
                                     u"order",
                                     u"a/c",
                                     u"ref",
                                     u"with",
                                     u"in",
                                     u"XX",
                                     u"x"};
  out.push_back(std::u16string(1, char16_t(0xD800)));  // lone surrogates
  out.push_back(std::u16string(1, char16_t(0xDC00)));
  return out;
}

// Joins between 0 and most pieces, so the limit counts pieces and not units, and the text may be
// empty. The alphabet must not be empty, or size() - 1 would wrap around. The generator is taken
// by reference so that each call goes on from where the last one stopped.
std::u16string randomText(std::mt19937& random, const std::vector<std::u16string>& alphabet,
                          int most) {
  std::uniform_int_distribution<int> length(0, most);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::u16string s;
  for (int k = length(random); k > 0; --k) s += alphabet[pick(random)];
  return s;
}

TEST(CodeScan, RandomTextsOfTrickyPieces) {
  const auto alphabet = pieces();
  // The fixed seed gives the same texts on every run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 6000; ++round) {
    const std::u16string s = randomText(random, alphabet, 14);
    // ASSERT ends the test at the first disagreement; texts after it would add little but noise.
    for (const Scanner& scanner : scanners()) ASSERT_TRUE(agrees(scanner, s));
  }
}

// Every ending of a bare domain name, in either case and with the characters that fold
// to its letters, alone in its run and among other runs with dots.
TEST(CodeScan, EveryEndingOfAWebAddress) {
  // Points into the static table, so it stays valid after the loop.
  const Scanner* web = nullptr;
  for (const auto& s : scanners()) {
    if (s.which == Pattern::webAddress) web = &s;
  }
  ASSERT_NE(web, nullptr);
  for (std::u16string ending : {u"com", u"net", u"org", u"io", u"co", u"in", u"app", u"me", u"ly",
                                u"gl", u"link", u"us", u"uk", u"de", u"fr"}) {
    std::u16string upper = ending, folded = ending;
    // Subtracting 32 gives the capital only for the letters a to z, so the endings in the list
    // must be lowercase ASCII.
    for (char16_t& c : upper) c = static_cast<char16_t>(c - 32);
    // U+017F folds to "s" and U+212A to "k", so "us", "uk" and "link" get a second spelling here.
    // The other endings come out unchanged and are simply compared twice.
    for (char16_t& c : folded) {
      if (c == u's') c = u'\u017F';
      if (c == u'k') c = u'\u212A';
    }
    for (const std::u16string& e : {ending, upper, folded}) {
      // The ending is tried before a path, at the end of the text, between other dotted runs, and
      // with one more letter after it, where it no longer ends the run: "shop.com" against
      // "shop.comx".
      for (const std::u16string& text :
           {u"Code 4829. Visit shop." + e + u"/r/4829 now.", u"shop." + e,
            u"a.b shop." + e + u" x.y", u"shop." + e + u"x"}) {
        EXPECT_TRUE(agrees(*web, text));
      }
      // The "." before the ending marks where an address may be.
      EXPECT_TRUE(codescan::webAddressMark(u"shop." + e, 4));
    }
  }
  // The other marks, and units that are not one.
  EXPECT_TRUE(codescan::webAddressMark(u"https://x", 5));
  EXPECT_TRUE(codescan::webAddressMark(u"WwW.x", 3));
  // In turn: a colon followed by one slash, the same with the text ending there, two w's instead
  // of three, letters that are no known ending, an ending cut short, and a position on a letter
  // where the dot would have been the mark.
  for (auto [text, at] : {std::pair<std::u16string_view, std::size_t>{u"a:/b", 1},
                          {u"a:/", 1},
                          {u"ww.x", 2},
                          {u"shop.xy", 4},
                          {u"shop.c", 4},
                          {u"shop.com", 0}}) {
    EXPECT_FALSE(codescan::webAddressMark(text, at)) << std::string(text.begin(), text.end());
  }
}

// Long runs where a backtracking search or a rescan from every start would go wrong.
TEST(CodeScan, LongRunsAndChains) {
  // Several texts come in pairs that differ by one step, to stand on either side of a repeat
  // limit: 20 or 21 letters in the parentheses, eight or nine words between "code" and "is", 60 or
  // 61 letters before the last "code". No result is written down here; the expression decides it.
  // Digits beyond ASCII are mixed in so that counting only ASCII digits would give another length.
  const std::vector<std::u16string> texts = {
      std::u16string(300, u'a') + u".com",
      u"a-" + std::u16string(200, u'b') + u"-c.d.e.f.g.h.uk",
      [] {
        // Makes 200 dots with a label on each side of them, 601 units in all, so there are many
        // places where an address could begin or end.
        std::u16string s;
        for (int i = 0; i < 200; ++i) s += u"ab.";
        return s + u"x";
      }(),
      u"code" + std::u16string(40, u' ') + u"(" + std::u16string(20, u'x') + u") is: ",
      u"code (" + std::u16string(21, u'x') + u"): ",
      u"code a b c d e f g h is ",
      u"code a b c d e f g h i is ",
      u" is your " + std::u16string(60, u'x') + u"code",
      u" is your " + std::u16string(61, u'x') + u"code",
      u"G-" + std::u16string(12, u'1'),
      u"G-1234\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
      u"G-12345678901",
      u"G-1234567\u0663\u0664\u0665x",
      // The widest matches of the patterns that end at $, after many other words.
      u"a b c d e f g h i j k l m n o p one time  password ( a b c d e f g h i ) a b c d e f g h "
      u"is : ",
      u"a b c d e f g h i j k l m n o p one time password (a b c d e f g h i j) a b c d e f g h i "
      u"is : ",
      u"a b c d e f g h i j k use the code : ",
      u"a b c d e f g h i j k ja. Jan. , 1st , ",
      u"a b c d e f g h i j k order. no. in ",
      u"a b c d e f g h i j k order. no. in in ",
  };
  for (const auto& s : texts) {
    // EXPECT lets all the texts and scanners run, so a failure shows which lengths are affected.
    for (const Scanner& scanner : scanners()) EXPECT_TRUE(agrees(scanner, s));
  }
}

using Message = testing::OtpMessage;
// Names the loader without calling it, so messages are fetched when a test calls corpus() and not
// while the program starts.
const auto corpus = testing::otpCorpus;

// Which sides of a cut a found-only pattern is looked at on: the context patterns only on
// the side the finder gives them, the keyword patterns on both.
enum class Sides { none, before, after, both };
// A pattern under the default is compared on whole lines only. That holds for those that return
// spans and also for accountMovement and maskedNumber, though these two are found-only.
Sides cutSides(Pattern p) {
  switch (p) {
    case Pattern::keywordAnywhere:
    case Pattern::keywordBefore:
    case Pattern::isYourCodeAfter:
    case Pattern::useEnterBefore:
    case Pattern::promotion:
      return Sides::both;
    case Pattern::currencyBefore:
    case Pattern::monthBefore:
    case Pattern::phonePrefixBefore:
    case Pattern::phoneWordBefore:
    case Pattern::referenceBefore:
      return Sides::before;
    case Pattern::unitAfter:
    case Pattern::monthAfter:
      return Sides::after;
    default:
      return Sides::none;
  }
}

// Every line of every notification, and every cut of it the finder looks at: the text
// before a position and the text after it, masked and not. A text seen before (a title
// repeated, a line with nothing masked) is not compared again.
TEST(CodeScan, CorpusLinesAtEveryCut) {
  QUELT_NEEDS_CORPUS();
  const auto messages = corpus();
  ASSERT_FALSE(messages.empty());
  // Shared by all messages, titles and texts alike. Each new string is compared at every cut, so
  // the work grows with the square of its length and skipping repeats saves much of it.
  std::set<std::u16string> seen;
  for (const auto& m : messages) {
    for (const std::string* part : {&m.title, &m.text}) {
      // Must outlive the loop below, whose lines are views into it.
      const std::u16string whole = text::toUtf16(*part);
      for (View line : OneTimeCode::detail::splitLines(whole)) {
        const std::u16string masked = OneTimeCode::detail::maskNonCodes(line);
        for (const std::u16string& s : {std::u16string(line), masked}) {
          // insert() reports whether the string was new. A line in which nothing was masked equals
          // its masked form, so its second turn ends here.
          if (!seen.insert(s).second) continue;
          for (const Scanner& scanner : scanners()) ASSERT_TRUE(agrees(scanner, s)) << m.id;
          // Runs up to and including the size, so that the empty text and the whole one are both
          // tried on each side. Cuts fall between units and may part a surrogate pair.
          for (std::size_t cut = 0; cut <= s.size(); ++cut) {
            for (const Scanner& scanner : scanners()) {
              const Sides sides = cutSides(scanner.which);
              if (sides == Sides::before || sides == Sides::both) {
                ASSERT_TRUE(agrees(scanner, View(s).substr(0, cut))) << m.id;
              }
              if (sides == Sides::after || sides == Sides::both) {
                ASSERT_TRUE(agrees(scanner, View(s).substr(cut))) << m.id;
              }
            }
          }
        }
      }
    }
  }
}

// The forms the finder calls: tokens and split pairs found from their digits are those
// that hold one; the runs are those read one unit at a time; the pieces list every place a piece
// starts; and the keyword patterns given the pieces of a longer text (the line a text was cut from
// or masked from), and the non-code phrases given them, answer as on the text alone.
::testing::AssertionResult findsAsTheFinderCallsThem(View s) {
  // fromDigits comes from the variant that starts at digits; withDigit is the full token list cut
  // down to what that variant must return.
  std::vector<Span> fromDigits, withDigit;
  codescan::digitTokens(s, fromDigits);
  for (const Span& t : codescan::tokens(s)) {
    // Only ASCII digits count here: a token whose digits are all from another script is not
    // expected from digitTokens().
    if (s.substr(t.start, t.end - t.start).find_first_of(u"0123456789") != View::npos)
      withDigit.push_back(t);
  }
  if (fromDigits != withDigit)
    return ::testing::AssertionFailure() << "digit tokens on \"" << shown(s) << "\"";
  // The runs, one unit at a time.
  std::vector<codescan::Run> runs, oneByOne;
  // These runs are checked first and then used as the reference and the input of the checks below.
  codescan::alnumRuns(s, runs);
  // Besides ASCII letters and digits, a run takes in U+017F and U+212A, which fold to "s" and "k".
  // The test for c < 0x80 must come first, because std::isalnum is undefined for values that do
  // not fit an unsigned char.
  auto alnum = [](char16_t c) {
    return (c < 0x80 && std::isalnum(c)) || c == u'\u017F' || c == u'\u212A';
  };
  for (std::size_t i = 0; i < s.size();) {
    if (!alnum(s[i])) {
      ++i;
      continue;
    }
    codescan::Run r;
    r.span.start = i;
    // The flag is set once any unit of the run is an ASCII digit. For "ab 12" the loop yields
    // [0,2) without a digit and [3,5) with one.
    for (; i < s.size() && alnum(s[i]); ++i) r.digit |= s[i] >= u'0' && s[i] <= u'9';
    r.span.end = i;
    oneByOne.push_back(r);
  }
  auto same = [](const codescan::Run& a, const codescan::Run& b) {
    return a.span == b.span && a.digit == b.digit;
  };
  // With both ends given, std::equal also returns false when the lists differ in length, so a
  // missing last run is noticed.
  if (!std::equal(runs.begin(), runs.end(), oneByOne.begin(), oneByOne.end(), same))
    return ::testing::AssertionFailure() << "runs on \"" << shown(s) << "\"";
  std::vector<codescan::PairMatch> pairs, withDigits;
  // The runs must be those of the same text, because their spans are positions in it.
  codescan::digitPairs(s, runs, pairs);
  for (const auto& m : codescan::splitPairs(s)) {
    if (s.substr(m.whole.start, m.whole.end - m.whole.start).find_first_of(u"0123456789") !=
        View::npos) {
      withDigits.push_back(m);
    }
  }
  if (pairs != withDigits)
    return ::testing::AssertionFailure() << "digit pairs on \"" << shown(s) << "\"";
  // The fewer runs serve as well: every one of them is a run, in order, and the forms find
  // the same codes holding an ASCII digit.
  std::vector<codescan::Run> fewer;
  codescan::candidateRuns(s, fewer);
  auto isRun = [&runs, &same](const codescan::Run& r) {
    return std::any_of(runs.begin(), runs.end(),
                       [&](const codescan::Run& x) { return same(r, x); });
  };
  // Runs may touch but not overlap: [0,3) may come before [3,5), not before [2,5).
  auto before = [](const codescan::Run& a, const codescan::Run& b) {
    return a.span.end <= b.span.start;
  };
  if (!std::all_of(fewer.begin(), fewer.end(), isRun) ||
      std::adjacent_find(fewer.begin(), fewer.end(), [&](const auto& a, const auto& b) {
        // Negated, so the search stops at the first two neighbours that are out of order; reaching
        // the end means the whole list is in order.
        return !before(a, b);
      }) != fewer.end()) {
    return ::testing::AssertionFailure() << "candidate runs on \"" << shown(s) << "\"";
  }
  std::vector<Span> tokensOfFewer;
  codescan::digitTokens(s, fewer, tokensOfFewer);
  std::vector<codescan::PairMatch> pairsOfFewer;
  codescan::digitPairs(s, fewer, pairsOfFewer);
  // Takes its list by value and returns the trimmed copy. It is applied to both sides below,
  // because with the fewer runs the tagged codes need to agree only where their digits include an
  // ASCII one.
  auto withAsciiDigit = [s](std::vector<codescan::TaggedMatch> all) {
    std::erase_if(all, [s](const codescan::TaggedMatch& m) {
      return s.substr(m.digits.start, m.digits.end - m.digits.start).find_first_of(u"0123456789") ==
             View::npos;
    });
    return all;
  };
  std::vector<codescan::TaggedMatch> taggedOfFewer;
  codescan::letterPrefixed(s, fewer, taggedOfFewer);
  // Tokens and pairs are compared unfiltered, since both variants are already limited to those
  // with an ASCII digit.
  if (tokensOfFewer != fromDigits || pairsOfFewer != withDigits ||
      withAsciiDigit(taggedOfFewer) != withAsciiDigit(codescan::letterPrefixed(s))) {
    return ::testing::AssertionFailure() << "forms given candidate runs on \"" << shown(s) << "\"";
  }
  std::vector<std::size_t> pieces, expected;
  codescan::keywordPieces(s, pieces);
  // Starts each search one unit after the last hit, so pieces that overlap are listed too, in
  // rising order and without repeats.
  for (std::size_t i = codescan::keywordPiece(s); i != View::npos;
       i = codescan::keywordPiece(s, i + 1)) {
    expected.push_back(i);
  }
  if (pieces != expected)
    return ::testing::AssertionFailure() << "pieces on \"" << shown(s) << "\"";
  const std::u16string masked = OneTimeCode::detail::maskNonCodes(s);
  // The positions were found in s and are applied to its masked form. Both answers have to be
  // equal even where masking has removed the word a position pointed at.
  if (codescan::keywordAnywhere(masked, pieces) != codescan::keywordAnywhere(masked) ||
      codescan::keywordBefore(masked, pieces) != codescan::keywordBefore(masked)) {
    return ::testing::AssertionFailure() << "keywords given pieces on \"" << shown(masked) << "\"";
  }
  for (std::size_t cut = 0; cut <= s.size(); ++cut) {
    // cut goes up to s.size(), so the masked text may not be shorter than s; substr() would throw.
    // The list is not trimmed to the cut, so positions past the end of the shortened text must do
    // no harm.
    const View before = View(masked).substr(0, cut);
    if (codescan::keywordBefore(before, pieces) != codescan::keywordBefore(before)) {
      return ::testing::AssertionFailure()
             << "keyword before, given pieces, on \"" << shown(before) << "\"";
    }
    // Taken from s and not from the masked text, since these phrases are looked for before
    // masking.
    const View start = s.substr(0, cut);
    if (codescan::nonCodePhrases(start, pieces) != codescan::nonCodePhrases(start)) {
      return ::testing::AssertionFailure()
             << "non-code phrases, given pieces, on \"" << shown(start) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(CodeScan, FormsTheFinderCalls) {
  for (const auto& m : corpus()) {
    for (const std::string* part : {&m.title, &m.text}) {
      const std::u16string whole = text::toUtf16(*part);
      for (View line : OneTimeCode::detail::splitLines(whole)) {
        // Lines are passed unmasked; the masked form is made inside the check.
        ASSERT_TRUE(findsAsTheFinderCallsThem(line)) << m.id;
      }
    }
  }
  // Chains of split-pair halves, and tagged codes whose digits start beyond ASCII.
  for (View s : {u"ABC DEF 123", u"ABC DEF 1234 GHI", u"AB CDE-FGH 4829-XYZW 12",
                 u"1 ABCD EFGH 4829", u"ABCDEF-GHI 4829", u"AB-\u0663\u0664\u06655",
                 u"ABC-\u0663\u0664\u06655", u"XY ABC-\u0663\u0664\u06655 XYZ", u"AB-\U0001D7CE123",
                 u"AB-\u0663\U0001D7CE\u06645", u"A-B-1234", u"ABC-DEF-1234-GHI"}) {
    ASSERT_TRUE(findsAsTheFinderCallsThem(s));
  }
  const auto alphabet = pieces();
  // Another seed than in the scanner test above, so the texts differ from those.
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    // The view refers to a temporary string that lives until the check has returned, and a failure
    // message keeps its own copy of the text.
    ASSERT_TRUE(findsAsTheFinderCallsThem(randomText(random, alphabet, 14)));
  }
}

// MARK: The whole finder

TEST(CodeScanFinder, SameAnswersAsThePatternsOnTheCorpus) {
  QUELT_NEEDS_CORPUS();
  const auto messages = corpus();
  ASSERT_FALSE(messages.empty());
  for (const auto& m : messages) {
    // Both ways of calling the finder are compared, with the title here and with the text alone
    // below.
    EXPECT_EQ(OneTimeCode::find(m.title, m.text),
              OneTimeCode::detail::findByPatterns(m.title, m.text))
        << m.id;
    EXPECT_EQ(OneTimeCode::find(m.text), OneTimeCode::detail::findByPatterns(m.text)) << m.id;
    // Every suffix: cuts inside words, codes and multi-unit characters.
    for (std::size_t i = 1; i < m.text.size(); ++i) {
      // Skips UTF-8 continuation bytes, whose top two bits are 10, so that each suffix starts on a
      // whole character. In U+00E9, stored as C3 A9, the cut before A9 is left out.
      if ((static_cast<unsigned char>(m.text[i]) & 0xC0) == 0x80) continue;
      const std::string suffix = m.text.substr(i);
      // The title stays whole while the text shrinks, so a keyword in the title can still count
      // after the text has lost its own.
      ASSERT_EQ(OneTimeCode::find(m.title, suffix),
                OneTimeCode::detail::findByPatterns(m.title, suffix))
          << m.id << " from " << i;
    }
  }
}

TEST(CodeScanFinder, SameAnswersAsThePatternsOnRandomMessages) {
  auto alphabet = pieces();
  // Relies on pieces() adding its two surrogates last; an entry placed after them would be removed
  // in their stead.
  alphabet.pop_back();  // UTF-8 messages hold no lone surrogates
  alphabet.pop_back();
  std::mt19937 random(29);
  for (int round = 0; round < 4000; ++round) {
    // Three rounds in four have an empty title, as a limit of 0 allows no pieces; the others get
    // up to three. Title and body are drawn in separate statements, which fixes the order in which
    // they use the generator.
    const std::string title = text::toUtf8(randomText(random, alphabet, round % 4 == 0 ? 3 : 0));
    const std::string body = text::toUtf8(randomText(random, alphabet, 16));
    ASSERT_EQ(OneTimeCode::find(title, body), OneTimeCode::detail::findByPatterns(title, body))
        << "title: " << title << "\ntext: " << body;
  }
}

}  // namespace
}  // namespace quelt
