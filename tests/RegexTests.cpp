// Fixed regular expressions (platform/Regex.h): ICU syntax, UTF-16 ranges, capture
// groups, flags, empty matches, sharing between threads and the abort on a bad pattern.
#include "platform/Regex.h"

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <unicode/uregex.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace text = quelt::text;
using quelt::text::Match;
using quelt::text::Range;
using quelt::text::Regex;

namespace {

// Drops the capture groups, so a test can compare positions alone. Ranges are half-open and count
// UTF-16 units.
std::vector<Range> rangesOf(const std::vector<Match>& matches) {
  std::vector<Range> out;
  for (const auto& m : matches) out.push_back(m.range);
  return out;
}

// The macro supplies the whole body, including the return. The pattern compiles once, on the first
// call, and later calls return the same object.
const Regex& digitsRegex() {
  QUELT_REGEX("digits", "[0-9]+", 0);
}

// The look-arounds consume nothing, so a match covers just the six digits. In "1234567" both
// six-digit windows touch a seventh digit, so neither matches.
const Regex& oneTimeCode() {
  // Six ASCII digits standing alone, the way a code finder looks for them.
  QUELT_REGEX("one-time code", "(?<![0-9])[0-9]{6}(?![0-9])", 0);
}

// Compilation waits for the first call, so the abort happens inside the death test's child process
// and not when the test program starts.
const Regex& badClass() {
  QUELT_REGEX("bad class", "[a-", 0);
}

// MARK: The abort

TEST(RegexDeathTest, BadPatternAbortsNamingIt) {
  // Must be set before the first EXPECT_DEATH: this style runs the test binary afresh for each
  // child instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second argument is itself a regular expression, searched for in what the child writes to
  // stderr, so it may be just part of the message.
  EXPECT_DEATH(Regex("broken group", "(unclosed", 0),
               "quelt: fixed pattern broken group does not compile: U_REGEX_MISMATCHED_PAREN");
  // Stops at the common prefix of ICU's error names, so the test does not depend on which syntax
  // error ICU picks.
  EXPECT_DEATH((void)badClass(), "quelt: fixed pattern bad class does not compile: U_REGEX_");
  EXPECT_DEATH(Regex("bad property", "\\p{NoSuchProperty}", 0),
               "quelt: fixed pattern bad property does not compile: U_REGEX_PROPERTY_SYNTAX");
  EXPECT_DEATH(Regex("bad flags", "a", 0x80000000u),
               "quelt: fixed pattern bad flags does not compile: U_REGEX_INVALID_FLAG");
}

// MARK: Matching

TEST(Regex, AllMatchesLeftToRight) {
  const Regex& re = digitsRegex();
  EXPECT_STREQ(re.name(), "digits");
  EXPECT_EQ(&re, &digitsRegex());  // one instance
  const auto ms = re.matches(std::u16string_view(u"a1 22 333x"));
  // "1" is at 1, "22" at 3 and 4, "333" at 6 to 8; each end is one past the last digit.
  EXPECT_EQ(rangesOf(ms), (std::vector<Range>{{1, 2}, {3, 5}, {6, 9}}));
  // Groups hold only the parenthesised parts, not the whole match, so a pattern without
  // parentheses gives an empty list.
  for (const auto& m : ms) EXPECT_TRUE(m.groups.empty());
  EXPECT_TRUE(re.matches(std::u16string_view(u"none")).empty());
  EXPECT_TRUE(re.matches(std::u16string_view(u"")).empty());
}

TEST(Regex, NonOverlapping) {
  // The search resumes where the last match ended: 0-2, then 2-4, and the single "a" left at 4 is
  // too short.
  const Regex re("aa", "aa", 0);
  EXPECT_EQ(rangesOf(re.matches(std::u16string_view(u"aaaaa"))),
            (std::vector<Range>{{0, 2}, {2, 4}}));
}

TEST(Regex, CaptureGroups) {
  const Regex re("key=value", "(\\w+)=(\\w*)", 0);
  // The matches start at 0, 5 and 10. In "bb=," the "=" is at 7, so the empty value sits at 8,
  // just before the comma.
  const auto ms = re.matches(std::u16string_view(u"a=1, bb=, c=33"));
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].range, (Range{0, 3}));
  ASSERT_EQ(ms[0].groups.size(), 2u);
  EXPECT_EQ(ms[0].groups[0], (Range{0, 1}));
  EXPECT_EQ(ms[0].groups[1], (Range{2, 3}));
  // A group that matched the empty text took part: an empty range, not nullopt.
  EXPECT_EQ(ms[1].groups[1], (Range{8, 8}));
  EXPECT_EQ(ms[2].groups[1], (Range{12, 14}));
  EXPECT_EQ(ms[2].range.length(), 4u);
}

TEST(Regex, NonParticipatingGroupIsNullopt) {
  const Regex re("either", "(a)|(b)", 0);
  const auto ms = re.matches(std::u16string_view(u"ab"));
  ASSERT_EQ(ms.size(), 2u);
  // The list has one entry for each group in the pattern, whether or not it took part, so an index
  // means the same group in every match.
  ASSERT_EQ(ms[0].groups.size(), 2u);
  EXPECT_EQ(ms[0].groups[0], (Range{0, 1}));
  EXPECT_EQ(ms[0].groups[1], std::nullopt);
  EXPECT_EQ(ms[1].groups[0], std::nullopt);
  EXPECT_EQ(ms[1].groups[1], (Range{1, 2}));

  const Regex optional("optional", "(x)?y", 0);
  const auto m = optional.firstMatch(u"y");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->groups.size(), 1u);
  EXPECT_EQ(m->groups[0], std::nullopt);
}

TEST(Regex, EmptyMatchesEnd) {
  const Regex star("a*", "a*", 0);
  // At 0 the "b" allows only an empty match. After "aa" ends at 3, the empty match at the end of
  // the text is reported as well.
  EXPECT_EQ(rangesOf(star.matches(std::u16string_view(u"baa"))),
            (std::vector<Range>{{0, 0}, {1, 3}, {3, 3}}));
  const Regex empty("empty", "", 0);
  EXPECT_EQ(rangesOf(empty.matches(std::u16string_view(u"ab"))),
            (std::vector<Range>{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(rangesOf(empty.matches(std::u16string_view(u""))), (std::vector<Range>{{0, 0}}));
  // After an empty match ICU moves on by a whole code point, never into a surrogate pair.
  EXPECT_EQ(rangesOf(empty.matches(std::u16string_view(u"x😀"))),
            (std::vector<Range>{{0, 0}, {1, 1}, {3, 3}}));
  const Regex boundary("word boundary", "\\b", 0);
  EXPECT_EQ(rangesOf(boundary.matches(std::u16string_view(u"ab cd"))),
            (std::vector<Range>{{0, 0}, {2, 2}, {3, 3}, {5, 5}}));
}

TEST(Regex, CaseInsensitive) {
  const Regex re("hello", "hello wörld", UREGEX_CASE_INSENSITIVE);
  EXPECT_TRUE(re.found(std::u16string_view(u"Say HELLO WÖRLD!")));
  EXPECT_FALSE(Regex("hello, exact", "hello wörld", 0).found(std::u16string_view(u"HELLO WÖRLD")));
  // Case folding treats capital, ordinary and final sigma as one letter, so all three characters
  // match.
  const Regex sigma("sigma", "σ", UREGEX_CASE_INSENSITIVE);
  EXPECT_EQ(sigma.matches(std::u16string_view(u"Σσς")).size(), 3u);
  // Flags combine.
  const Regex both("both", "^a.b$", UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL);
  // Needs both flags: one lets "a" match "A", the other lets the dot match the newline.
  EXPECT_TRUE(both.fullMatch(u"A\nB"));
}

TEST(Regex, DotAll) {
  const Regex plain("plain dot", "<p>(.*)</p>", 0);
  const Regex dotAll("dot-all", "<p>(.*)</p>", UREGEX_DOTALL);
  // Without UREGEX_DOTALL the dot stops at a line terminator, so the plain pattern never reaches
  // "</p>". The group spans seven units, 3 to 10, newline included.
  const std::u16string html = u"<p>one\ntwo</p>";
  EXPECT_FALSE(plain.found(std::u16string_view(html)));
  const auto m = dotAll.firstMatch(html);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groups[0], (Range{3, 10}));
}

TEST(Regex, LookBehind) {
  const Regex price("price", "(?<=\\$)[0-9]+", 0);
  // The "$" at 5 is required but left out of the range, which starts at 6. "17" has no dollar sign
  // before it and is skipped.
  EXPECT_EQ(rangesOf(price.matches(std::u16string_view(u"cost $42 and 17, then $7"))),
            (std::vector<Range>{{6, 8}, {23, 24}}));
  const Regex& code = oneTimeCode();
  const auto ms = code.matches(std::u16string_view(u"Code 123456, not 1234567 or 12345; 654321"));
  EXPECT_EQ(rangesOf(ms), (std::vector<Range>{{5, 11}, {35, 41}}));
  // Look-behind sees the text before `from`.
  const Regex afterA("after a", "(?<=a)b", 0);
  const auto m = afterA.firstMatch(u"ab", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->range, (Range{1, 2}));
}

TEST(Regex, NonBmpTextHasUtf16Ranges) {
  // 😀 is two UTF-16 units, so the code starts at 8: "😀" 0-2, " code " 2-8.
  const std::u16string s = u"😀 code 123456 🇫🇷x";
  const auto ms = oneTimeCode().matches(std::u16string_view(s));
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].range, (Range{8, 14}));
  // "." is one code point: a surrogate pair as a whole.
  const Regex any("any", ".", 0);
  const auto dots = any.matches(std::u16string_view(u"😀a"));
  EXPECT_EQ(rangesOf(dots), (std::vector<Range>{{0, 2}, {2, 3}}));
  // Flags: two regional indicators, four units; "x" after them at 19.
  const Regex x("x", "x", 0);
  EXPECT_EQ(rangesOf(x.matches(std::u16string_view(s))), (std::vector<Range>{{19, 20}}));
  // The UTF-8 forms report UTF-16 ranges of the same text.
  const std::string utf8 = "😀 code 123456 🇫🇷x";
  EXPECT_EQ(rangesOf(oneTimeCode().matches(std::string_view(utf8))), (std::vector<Range>{{8, 14}}));
  // The emoji takes two UTF-16 units but four UTF-8 bytes, so unit 8 is byte 10. A range must be
  // converted like this before it indexes UTF-8 text.
  EXPECT_EQ(text::byteOffset(utf8, 8), 10u);
}

TEST(Regex, UnicodeProperties) {
  const Regex letters("letters", "\\p{L}+", 0);
  // The last two letters lie outside the BMP and take two units each, hence 12 to 16. "42" is no
  // letter and leaves a gap.
  EXPECT_EQ(rangesOf(letters.matches(std::u16string_view(u"naïve 東京 42 𐐀𐐨"))),
            (std::vector<Range>{{0, 5}, {6, 8}, {12, 16}}));
  const Regex latin("latin", "\\p{Latin}+", 0);
  EXPECT_EQ(rangesOf(latin.matches(std::u16string_view(u"abc δέλτα été"))),
            (std::vector<Range>{{0, 3}, {10, 13}}));
  const Regex script("script", "\\p{Script=Greek}+", 0);
  EXPECT_EQ(rangesOf(script.matches(std::u16string_view(u"abc δέλτα"))),
            (std::vector<Range>{{4, 9}}));
  // \d is any decimal digit, not only ASCII.
  const Regex d("d", "\\d+", 0);
  EXPECT_TRUE(d.found(std::u16string_view(u"\u0663")));
  EXPECT_FALSE(digitsRegex().found(std::u16string_view(u"\u0663")));
}

TEST(Regex, BackReferences) {
  const Regex doubled("doubled", "(\\p{L})\\1", 0);
  // \1 must repeat the very letter just captured. "bookkeeper" gives "oo", "kk" and "ee" back to
  // back, each starting where the last ended.
  EXPECT_EQ(rangesOf(doubled.matches(std::u16string_view(u"hello bookkeeper"))),
            (std::vector<Range>{{2, 4}, {7, 9}, {9, 11}, {11, 13}}));
  const Regex quoted("quoted", "([\"'])(.*?)\\1", 0);
  // The opening quote is a single one, so \1 passes over the inner double quotes and closes at the
  // single quote at 15.
  const auto m = quoted.firstMatch(u"say 'it \"is\" so' now");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->range, (Range{4, 16}));
  EXPECT_EQ(m->groups[1], (Range{5, 15}));
  const Regex tags("tags", "<(\\w+)>.*?</\\1>", UREGEX_CASE_INSENSITIVE);
  // The flag applies to the back reference too: the captured "B" is matched by "b".
  EXPECT_TRUE(tags.found(std::u16string_view(u"<B>bold</b>")));
}

TEST(Regex, FirstMatchFoundAndFullMatch) {
  const Regex& re = digitsRegex();
  const std::u16string s = u"a12b345";
  EXPECT_EQ(re.firstMatch(s)->range, (Range{1, 3}));
  // The offset may fall inside a run of digits: starting at 2 gives just the "2" of "12".
  EXPECT_EQ(re.firstMatch(s, 2)->range, (Range{2, 3}));
  EXPECT_EQ(re.firstMatch(s, 3)->range, (Range{4, 7}));
  EXPECT_EQ(re.firstMatch(s, 7), std::nullopt);
  // An offset past the end gives no match instead of failing.
  EXPECT_EQ(re.firstMatch(s, 100), std::nullopt);
  const Regex empty("empty", "", 0);
  // The text has seven units, so 7 is its end and still a valid place for an empty match.
  EXPECT_EQ(empty.firstMatch(s, 7)->range, (Range{7, 7}));
  EXPECT_TRUE(re.found(std::u16string_view(s)));
  EXPECT_FALSE(re.found(std::u16string_view(u"abc")));
  EXPECT_FALSE(re.fullMatch(s));
  EXPECT_TRUE(re.fullMatch(u"12345"));
  EXPECT_FALSE(re.fullMatch(u""));
  EXPECT_TRUE(empty.fullMatch(u""));
  // Anchors refer to the whole text, also when searching from an offset.
  const Regex start("start", "^[0-9]", 0);
  EXPECT_EQ(start.firstMatch(u"1a2", 1), std::nullopt);
}

TEST(Regex, Utf8Forms) {
  const Regex re("e-acute", "é+", 0);
  EXPECT_EQ(rangesOf(re.matches(std::string_view("😀éé"))), (std::vector<Range>{{2, 4}}));
  EXPECT_TRUE(re.found(std::string_view("café")));
  EXPECT_FALSE(re.found(std::string_view("cafe")));
  // Ill-formed bytes are read as U+FFFD.
  const Regex replacement("replacement", "\\x{FFFD}", 0);
  // The cut-off sequence E2 82 becomes one U+FFFD, not two, so "z" is at 2 and the lone FF at 3.
  EXPECT_EQ(rangesOf(replacement.matches(std::string_view("a\xe2\x82z\xff"))),
            (std::vector<Range>{{1, 2}, {3, 4}}));
}

TEST(Regex, ViewNeedNotEndInNul) {
  // A view into a longer buffer: the match must stop at the view's end.
  const std::u16string buffer = u"123456789";
  const std::u16string_view view(buffer.data(), 4);
  EXPECT_EQ(rangesOf(digitsRegex().matches(view)), (std::vector<Range>{{0, 4}}));
  EXPECT_TRUE(digitsRegex().fullMatch(view));
  // The buffer goes on with "7". If the look-ahead could see past the view, it would reject these
  // six digits.
  EXPECT_EQ(rangesOf(oneTimeCode().matches(std::u16string_view(buffer.data(), 6))),
            (std::vector<Range>{{0, 6}}));
}

TEST(Regex, ManyMatchesInALongText) {
  std::u16string s;
  for (int k = 0; k < 20000; ++k) s += u"word 123456 ";
  const auto ms = oneTimeCode().matches(std::u16string_view(s));
  ASSERT_EQ(ms.size(), 20000u);
  // Each repeat is 12 units with the code at 5 to 11, so the last match is 239993 to 239999.
  EXPECT_EQ(ms.back().range, (Range{12 * 19999 + 5, 12 * 19999 + 11}));
}

TEST(Regex, SharedBetweenThreads) {
  // First use from several threads at once (the static's initialisation), then matching
  // with one pattern concurrently.
  const auto shared = []() -> const Regex& {
    QUELT_REGEX("shared", "(?<=\\s)(\\p{L}+)(?:-(\\d+))?", UREGEX_CASE_INSENSITIVE);
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 300; ++k) {
        // The leading "x" has no whitespace before it and is skipped. "déf" has no number, so its
        // second group is nullopt; the emoji's two units put "ghi-3" at 16.
        const auto ms = shared().matches(std::u16string_view(u"x abc-12 déf 😀 ghi-3"));
        // The size is tested first, so a wrong number of matches is counted as a failure before
        // anything is indexed.
        if (ms.size() != 3 || ms[0].groups[1] != Range{6, 8} || ms[1].groups[1] != std::nullopt ||
            ms[2].range != Range{16, 21}) {
          ++failures;
        }
      }
    });
  }
  // The threads use locals by reference, so they must end before the count is read and those
  // locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(&shared(), &shared());
}

}  // namespace
