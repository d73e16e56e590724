// The one-time code finder: the finder's examples, each context rule with the case it
// rejects beside its nearest case that it keeps, masking, line splitting, CJK keywords,
// the decision between several codes, the title fallback, and the real notifications of
// the corpus (no crash, stable, the same from several threads).
#include "QueltShared/codes/OneTimeCode.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/OtpCorpus.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using std::nullopt;
using Code = std::optional<std::string>;

// One row of a table test. The title may be empty, and an expected value of nullopt means the
// finder must return nothing at all, not an empty string. The last field is only printed when the
// row fails, so it should say which rule decides the row.
struct Case {
  const char* title;
  const char* text;
  Code expected;
  const char* why;
};

// Runs each row through the two-argument finder, so title and text are both searched. The check is
// non-fatal: a failing row is reported with its title, text and reason, and the rows after it
// still run.
void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(OneTimeCode::find(c.title, c.text), c.expected)
        << "title: " << c.title << "\ntext: " << c.text << "\n(" << c.why << ")";
  }
}

// A code is attached when a keyword leads straight to it, as in "code is 1999"; "Use 1999 as your
// login code" is unattached and must pass stricter checks. The hyphen rows hang on the lengths of
// the two parts: 482-913 and ABC-123 (3 and 3) and ABCD-1234 (4 and 4) are joined, while ABC-1234
// (3 and 4) loses its tag and gives 1234. Two different attached codes cancel each other, but one
// attached code wins over an unattached one.
TEST(OneTimeCode, WorkedExamples) {
  expectAll({
      {"", "Your verification code is 482913. Do not share it.", "482913", "keyword then copula"},
      {"", "482913 is your login code", "482913", "keyword after the code"},
      {"", "a8k2m9 is your login code", nullopt,
       "lower case is trusted only right after a keyword"},
      {"", "Use 4829 to sign in", nullopt, "sign in alone is no keyword"},
      {"", "Your code:\n482913", "482913", "keyword line, code alone on the next"},
      {"Verification", "482913", "482913", "title fallback"},
      {"", "Your code is 482-913", "482913", "hyphen-split halves joined"},
      {"", "Your code is 482 913", "482913", "space-split digits joined"},
      {"", "Your code is 48291-913", nullopt, "unequal halves; the token touches -9"},
      {"", "Your code is ABC-123", "ABC123", "letters-hyphen-digits split form"},
      {"", "Your code is ABC-1234", "1234", "a tag of up to three letters is dropped"},
      {"", "Your code is ABCD-1234", "ABCD1234", "four letters are no tag"},
      {"", "Your code is AB12 CD34", "AB12", "a space-split pair must be digits"},
      {"", "Get 20% off with code 482913", nullopt, "promotion line"},
      {"", "Get 20% off with code 482913\nYour login code is 551234", "551234",
       "a promotion line drops only its own codes"},
      {"", "Your code is 1999", "1999", "attached codes may look like years"},
      {"", "Use 1999 as your login code", nullopt, "unattached year"},
      {"", "Use 2100 as your login code", "2100", "no year"},
      {"", "Use 1234567890 as your login code", nullopt, "unattached, nine or more digits"},
      {"", "Use 12345678 as your login code", "12345678", "eight digits"},
      {"", "Your code is 482913. Your PIN is 551234", nullopt, "two attached codes"},
      {"", "Your code is 482913. Or use 551234", "482913", "only one of two is attached"},
  });
}

// Each rule of the chain, with the nearest text it lets through.
TEST(OneTimeCode, ContextRulesEachWay) {
  expectAll({
      {"", "Code 12:4829", nullopt, "rule 1: ':' after a digit before"},
      {"", "Code 12: 4829", "4829", "rule 1: a space in between"},
      {"", "Your code is 4829.50", nullopt, "rule 2: '.' and a digit after"},
      {"", "Your code is 4829. Thanks", "4829", "rule 2: '.' and a space after"},
      // The characters beside a code are user-perceived ones.
      {"", "12.482913 is your code", nullopt, "rule 1: '.' after a digit"},
      {"", "12.\u0301482913 is your code", "482913", "rule 1: the '.' carries a mark"},
      {"", "12\u0600.482913 is your code", "482913", "rule 1: the '.' has a sign prepended"},
      {"", "Your code is 482913.5", nullopt, "rule 2: '.' before a digit"},
      {"", "Your code is 482913.\u03015", "482913", "rule 2: the '.' carries a mark"},
      {"", "Your code is 482913.5\u0301", "482913", "rule 2: the digit carries a mark"},
      {"", "Your code is 48291-25", nullopt, "rule 3: digits then '-' and a digit"},
      {"", "Your code is A8291-25", "A8291", "rule 3: only for digits-only codes"},
      {"", "PIN #4829", nullopt, "rule 4: '#' right before"},
      {"", "PIN # 4829", "4829", "rule 4: a space in between"},
      {"", "Your code is XX4829", nullopt, "rule 5: masked card ending"},
      {"", "Your code is XA4829", "XA4829", "rule 5: one X only"},
      {"", "$4829 is your login code", nullopt, "rule 6: currency sign"},
      {"", "USD 4829 is your login code", nullopt, "rule 6: currency code"},
      {"", "4829 is your login code", "4829", "rule 6: no currency"},
      {"", "Your code is 4829 points", nullopt, "rule 7: unit after"},
      {"", "Your code is 4829%", nullopt, "rule 7: percent after"},
      {"", "Your code is 4829 pointed", "4829", "rule 7: not a unit word"},
      {"", "Dec 4829 is your code", nullopt, "rule 8: month before"},
      {"", "Doc 4829 is your code", "4829", "rule 8: no month"},
      {"", "Your code is 2030 March", nullopt, "rule 9: month after"},
      {"", "Your code is 2030 Monday", "2030", "rule 9: no month"},
      {"", "Mobile 482913 is your login code", nullopt, "rule 10: phone word, unattached"},
      {"", "Mobile code: 482913", "482913", "rule 10: attached codes are exempt"},
      {"", "+44 482913 is your login code", nullopt, "rule 11: international prefix"},
      {"", "(020) 482913 is your login code", nullopt, "rule 11: area code"},
      {"", "44 482913 is your login code", "482913", "rule 11: no prefix"},
      {"", "Card 482913 is your code", nullopt, "rule 13: reference word"},
      {"", "Cart 482913 is your code", "482913", "rule 13: no reference word"},
  });
}

// The currency amount alone does not make a money line: "Rs 500 sent" keeps the unattached 482913,
// while "Rs 500 debited" loses it. An attached code, as in "OTP is 482913", survives even there.
TEST(OneTimeCode, MoneyLinesTrustOnlyAttachedCodes) {
  expectAll({
      {"", "Rs 500 debited. OTP is 482913", "482913", "attached"},
      {"", "Rs 500 debited. 482913 is your OTP", nullopt, "money line, keyword after"},
      {"", "Rs 500 sent. 482913 is your OTP", "482913", "no money word"},
      {"", "Payment due. Enter 482913", nullopt, "money line, instruction verb"},
  });
}

TEST(OneTimeCode, MaskedAddressesAndPhrases) {
  expectAll({
      {"", "Your code: 482913@mail.example.org", nullopt, "inside an e-mail address"},
      {"", "Your code: 482913@example.com", nullopt, "inside an e-mail address (.com)"},
      {"", "Your code: 482913@eu.mail.example.com", nullopt, "e-mail address, sub-domain"},
      {"", "Your code: 482913@example.net x", nullopt, "e-mail address mid-line"},
      {"", "Code 482913 sent to a@b.com", "482913", "next to an e-mail address"},
      {"", "Your code is at https://ex.com/c/482913", nullopt, "inside a web address"},
      {"", "Your code: www.482913.example", nullopt, "www. address"},
      {"", "Your code: track.example.com/482913", nullopt, "bare domain with a path"},
      {"", "Your zip code 90210 is on file", nullopt, "zip code is no keyword"},
      {"", "Your code 90210 is on file", "90210", "plain code keyword"},
      {"", "PIN code 4829 for your card", nullopt, "PIN code phrase"},
      {"", "PIN: 4829", "4829", "PIN alone is a keyword"},
      {"", "4829 is your barcode", nullopt, "barcode is masked"},
      {"", "4829 is your code", "4829", "code"},
  });
  // The marks of an address ("@", the "." before an ending, "://") at every place in the
  // blocks of units a line is read in, the last block too.
  for (std::size_t pad = 0; pad < 16; ++pad) {
    // Each leading space is one UTF-16 unit, so the 16 values of pad move the address mark through
    // 16 consecutive positions.
    const std::string lead(pad, ' ');
    for (const char* text :
         {"Your code: 482913@a.de", "Your code: 482913.de", "Code: http://4829"}) {
      // In each text the number directly follows a keyword and a colon, so an address mark that
      // went unnoticed would let an attached number through.
      EXPECT_EQ(OneTimeCode::find(lead + text), nullopt) << pad << " " << text;
    }
  }
}

// A masked line must line up with its original unit for unit, because a position found in one is
// used in the other. Each hidden unit therefore becomes exactly one '~', and nothing is removed or
// shortened.
TEST(OneTimeCode, MaskingKeepsUtf16Length) {
  using OneTimeCode::detail::maskNonCodes;
  EXPECT_EQ(maskNonCodes(u"see https://ex.com/a 482913"), u"see ~~~~~~~~~~~~~~~~ 482913");
  EXPECT_EQ(maskNonCodes(u"482913@mail.example.org ok"), u"~~~~~~~~~~~~~~~~~~~~~~~ ok");
  EXPECT_EQ(maskNonCodes(u"promo code 1"), u"~~~~~~~~~~ 1");
  // Units outside the BMP are masked unit by unit, so positions after them hold.
  const std::u16string emoji = u"x https://ex.com/\U0001F600 code 4829";
  const std::u16string masked = maskNonCodes(emoji);
  EXPECT_EQ(masked.size(), emoji.size());
  // The address has 15 units before the emoji, and the emoji is a surrogate pair of 2, which makes
  // 17 tildes.
  EXPECT_EQ(masked, u"x ~~~~~~~~~~~~~~~~~ code 4829");
}

// Looking past a line break works in one direction only: a keyword line may take its code from the
// line below, but a number is not matched with a keyword on the line below it.
TEST(OneTimeCode, LineBreaksOfEveryKind) {
  for (const char* brk : {"\n", "\r\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
    const std::string text = std::string("Your code:") + brk + "482913";
    EXPECT_EQ(OneTimeCode::find(text), "482913") << "break " << ::testing::PrintToString(brk);
    // A break ends the line: the number is no longer right after the keyword.
    const std::string apart = std::string("482913") + brk + "is your code";
    EXPECT_EQ(OneTimeCode::find(apart), nullopt) << "break " << ::testing::PrintToString(brk);
  }
  // The code at every distance from the start of the text, so that it and the break fall
  // anywhere in the blocks of units the text is read in.
  for (const char* brk : {"\n", "\r\n", "\u2028"}) {
    // In the first text the number starts at unit 13 with no padding and at unit 32 with the full
    // 19 spaces. The second text puts lines before and after the keyword and code pair, so neither
    // neighbour may disturb the match.
    for (std::size_t pad = 0; pad < 20; ++pad) {
      const std::string lead(pad, ' ');
      const std::string same = lead + "Your code is 482913" + brk + "Do not share it.";
      EXPECT_EQ(OneTimeCode::find(same), "482913") << ::testing::PrintToString(same);
      const std::string next = lead + "Hello" + brk + "Your code:" + brk + "482913" + brk + "Bye";
      EXPECT_EQ(OneTimeCode::find(next), "482913") << ::testing::PrintToString(next);
    }
  }
  using OneTimeCode::detail::splitLines;
  // The string is kept in a named variable because the result holds views into it, which would
  // dangle if the text were a temporary.
  const std::u16string text = u"a\r\nb\n\n \t\u00a0\n c \u2028d\u2029\r";
  // Empty lines and lines of white space only are dropped, the no-break space counting as white
  // space. The lines that remain are not trimmed, so " c " keeps both its spaces.
  EXPECT_EQ(splitLines(text), (std::vector<std::u16string_view>{u"a", u"b", u" c ", u"d"}));
  EXPECT_TRUE(splitLines(u"").empty());
}

TEST(OneTimeCode, CjkKeywordsTouchingTheCode) {
  expectAll({
      {"", "验证码482913，请勿泄露", "482913", "Chinese keyword, no space"},
      {"", "【某某】您的验证码是482913", "482913", "Chinese particle"},
      {"", "驗證碼：482913", "482913", "traditional Chinese, full-width colon"},
      {"", "認証コードは482913です", "482913", "Japanese"},
      {"", "確認コード 482913", "482913", "Japanese, space"},
      {"", "您的订单号482913已发货", nullopt, "no keyword"},
  });
}

// Keywords are matched without letter case, including the characters that fold into
// ASCII letters, and wherever they stand on the line.
TEST(OneTimeCode, KeywordsInAnyCaseAndPlace) {
  // Lowering only A to Z would miss the Kelvin sign and the accented capital. The sharp s folds to
  // two letters, so the folded text can be longer than the original, and a position in one is not
  // automatically the same position in the other.
  expectAll({
      {"", "\u212Aod: 4829", "4829", "the Kelvin sign folds to k"},
      {"", "Your \u017Fecurity code is 482913", "482913", "the long s folds to s"},
      {"", "Use 4829 to \u017Fign in", nullopt, "still no keyword"},
      {"", "4829 is your one time pa\u00dfword", "4829", "sharp s folds to ss"},
      {"", "Hello there dear friend, your Best\u00e4tigungscode: 482913", "482913",
       "the longest keyword, far into the line"},
      {"", "4829 ist dein Sicherheitscode", "4829", "German, keyword after"},
      {"", "security \t   code: 4829", "4829", "white space inside a keyword"},
      {"", "C\u00d3DIGO: 4829", "4829", "accented capital"},
  });
}

// Findings from title and text are pooled and compared as exact strings. Equal ones collapse into
// one, so the repeated 482913 is still a clear answer, while AB12CD and ab12cd differ and leave no
// decision.
TEST(OneTimeCode, Decision) {
  expectAll({
      {"Your code is 482913", "Your code is 482913", "482913", "the same code twice counts once"},
      {"", "Your code is AB12CD. Your code is ab12cd", nullopt, "letter case makes two codes"},
      {"", "Your code is ab12cd", "ab12cd", "attached lower case is kept"},
      {"", "", nullopt, "empty"},
      {"", "Your code is\n\n482913", "482913", "blank lines between are skipped"},
  });
}

// With a mark on its last digit the number is rejected whole; it is not cut back to 48291.
TEST(OneTimeCode, CharacterBoundaries) {
  expectAll({
      {"", "Your code is 482913\u0301", nullopt, "a combining mark joins the last digit"},
      {"", "Your code is 482913 \u0301", "482913", "the mark stands apart"},
      {"", "Caf\u00e9 code: 482913", "482913", "an accented letter earlier on the line"},
      {"", "Caf\u00e9 code: \u00e9482913", nullopt, "a Latin letter touches the code"},
  });
}

// Every character beside an ASCII letter, digit or punctuation mark or a space, before it
// and after it, and beside other characters: the finder places boundaries where ICU's
// iterator does.
TEST(OneTimeCode, CharacterBoundariesAsIcuPlacesThem) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale gives the general character rules without any language's changes. The factory
  // hands ownership to the caller, hence the smart pointer, and the status must be checked before
  // the iterator is used.
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  auto icuBoundary = [&](const std::u16string& s, std::size_t p) {
    const icu::UnicodeString text(s.data(), static_cast<int32_t>(s.size()));
    // The iterator refers to this string and does not copy it. The text is therefore set anew on
    // each call, before the question is asked and while the local string is alive.
    breaks->setText(text);
    return static_cast<bool>(breaks->isBoundary(static_cast<int32_t>(p)));
  };
  int failures = 0;
  // The failure cap keeps a systematic mismatch from flooding the log. It is tested only between
  // characters, so the count can end somewhat above 20.
  for (char32_t c = 0x80; c <= 0x10FFFF && failures < 20; ++c) {
    // Past the BMP only the characters that join others can differ.
    if (c > 0xFFFF && u_getIntPropertyValue(static_cast<UChar32>(c),
                                            UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER) {
      continue;
    }
    const std::u16string unit = testing::utf16Of(c);
    // Each string puts the character between two neighbours, so both its joining to what precedes
    // and its joining to what follows are tried. The neighbours cover digits, letters, punctuation
    // and spaces, plus an accented letter and a Devanagari letter for the non-ASCII side.
    for (const std::u16string& s :
         {u"7" + unit + u"a", u"x" + unit + u"\u00e9", u"\u0915" + unit + u"4", u"." + unit + u"#",
          u" " + unit + u"~"}) {
      // Both ends of the string are included. For a character past the BMP the string has 4 units
      // and positions 0 to 4, one of which falls between the two halves of a surrogate pair.
      for (std::size_t p = 0; p <= s.size(); ++p) {
        if (OneTimeCode::detail::isCharacterBoundary(s, p) != icuBoundary(s, p)) {
          ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " at " << p;
          ++failures;
        }
      }
    }
  }
}

// The fallback needs three things: no finding from the normal search, a keyword in the title that
// masking leaves in place, and a body that is nothing but the code once trimmed. XX4829 is
// accepted here although rule 5 rejects it after "Your code is". In the last row the title already
// yields 482913, so the body's 551234 is not considered.
TEST(OneTimeCode, TitleFallback) {
  expectAll({
      {"Verification", "  482913\n", "482913", "body trimmed to the code"},
      {"Verification", "482913 thanks", nullopt, "body is more than the code"},
      {"Verification", "ab12cd", "ab12cd", "no lower-case rule on this path"},
      {"Verification", "XX4829", "XX4829", "no context rules on this path"},
      {"Your order", "482913", nullopt, "title without a keyword"},
      {"PIN code", "4829", nullopt, "masked title phrase"},
      {"Your code is 482913", "551234", "482913", "no fallback when there are findings"},
  });
  EXPECT_EQ(OneTimeCode::find("482913"), nullopt);  // one text: no title, no fallback
}

// MARK: Real notifications

using Message = testing::OtpMessage;
const auto corpus = testing::otpCorpus;

// Returns one entry per message in the same order, nullopt included, so that entry i belongs to
// message i. The sample checks in the test below depend on that.
std::vector<Code> findAll(const std::vector<Message>& messages) {
  std::vector<Code> out;
  for (const auto& m : messages) out.push_back(OneTimeCode::find(m.title, m.text));
  return out;
}

TEST(OneTimeCodeCorpus, StableAcrossRunsAndThreads) {
  QUELT_NEEDS_CORPUS();
  const auto messages = corpus();
  ASSERT_EQ(messages.size(), 670u);
  const auto first = findAll(messages);
  EXPECT_EQ(findAll(messages), first);
  // The vector gets its full size before any thread starts, so the elements do not move while
  // threads write to them. Each thread fills its own element and only reads the shared messages,
  // so no lock is needed.
  std::vector<std::vector<Code>> results(4);
  std::vector<std::thread> threads;
  // Capturing the loop's reference by reference binds to the vector element itself, so each thread
  // keeps its own target after the loop has moved on.
  for (auto& r : results) threads.emplace_back([&] { r = findAll(messages); });
  // All threads must be joined before the results are read. Destroying a thread that is still
  // joinable would also end the program.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, first);
  // A sample that must hold whatever else changes.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].id == "pom-001") {
      EXPECT_EQ(first[i], "412157");
    } else if (messages[i].id == "pom-004") {
      EXPECT_EQ(first[i], nullopt);
    }
  }
}

// An empty title holds no keyword and no code, so it can neither add a finding nor start the title
// fallback. Both ways of calling must therefore agree on each message.
TEST(OneTimeCodeCorpus, OneTextEqualsEmptyTitle) {
  QUELT_NEEDS_CORPUS();
  for (const auto& m : corpus()) {
    EXPECT_EQ(OneTimeCode::find(m.text), OneTimeCode::find("", m.text)) << m.id;
  }
}

// Every suffix of every multi-line message: cuts land inside words, codes, CR LF pairs
// and multi-unit characters. Whatever comes back must be a code of the text: 4 to 10
// ASCII letters and digits with a digit, written in the text (split forms without their
// separator).
TEST(OneTimeCodeCorpus, EverySuffixYieldsOnlyCodesOfTheText) {
  QUELT_NEEDS_CORPUS();
  // Strips spaces and hyphens from a copy, so that a joined code can be found in its source:
  // "482-913" becomes "482913". A dropped tag does no harm, since "ABC1234" still contains "1234".
  auto squeezed = [](std::string s) {
    std::erase_if(s, [](char c) { return c == ' ' || c == '-'; });
    return s;
  };
  // Records that at least one message had several lines; without it the test would pass without
  // checking anything if there were none.
  bool multiLine = false;
  for (const auto& m : corpus()) {
    if (m.text.find('\n') == std::string::npos) continue;
    multiLine = true;
    // The cut moves byte by byte through UTF-8 text, so a suffix can begin in the middle of a
    // character and be malformed. The finder has to cope with that too.
    for (std::size_t i = 0; i < m.text.size(); ++i) {
      const std::string suffix = m.text.substr(i);
      const Code code = OneTimeCode::find(m.title, suffix);
      if (!code) continue;
      EXPECT_GE(code->size(), 4u) << m.id << " from " << i;
      EXPECT_LE(code->size(), 10u) << m.id << " from " << i;
      EXPECT_NE(code->find_first_of("0123456789"), std::string::npos) << m.id << " from " << i;
      // The title is searched as well, because the code may come from there. The line break
      // between title and suffix is not stripped, so the end of one and the start of the other
      // cannot run together into a false match.
      EXPECT_NE(squeezed(m.title + "\n" + suffix).find(*code), std::string::npos)
          << m.id << " from " << i << ": " << *code;
    }
  }
  EXPECT_TRUE(multiLine);
}

}  // namespace
}  // namespace quelt
