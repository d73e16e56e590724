// The one-time code finder: see OneTimeCode.h.
//
// Everything runs on UTF-16, the unit ICU reports positions in: a line is a view into the
// converted text, its masked copy has the same length, and before/after texts are views
// into the masked line. Lines that cannot yield a code are skipped by cheap scans before
// any pattern runs; those scans only ever skip work whose result would be empty.
//
// The patterns below define the finder. All of them run as the hand-written scanners of
// CodeScan.h, which yield exactly their matches; the finder can still run on the patterns
// alone (detail::findByPatterns), which is how the scanners are checked. Which of the two
// answers is the one table of matchers the finder is given: kScanners or kPatterns.
#include "QueltShared/codes/OneTimeCode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "QueltShared/codes/CodeScan.h"
#include "QueltShared/codes/CodeWords.h"
#include "platform/Regex.h"
#include "platform/Text.h"

namespace quelt::OneTimeCode {
namespace {

using text::Regex;
using View = std::u16string_view;

constexpr std::uint32_t kFold = UREGEX_CASE_INSENSITIVE;

// MARK: Fixed patterns

// The entries of word lists as one alternation.
std::string anyOf(std::initializer_list<std::span<const std::string_view>> lists) {
  std::string out;
  for (const auto& list : lists) {
    for (std::string_view entry : list) {
      if (!out.empty()) out += '|';
      out += entry;
    }
  }
  return out;
}

// A code keyword, with the look-arounds of a keyword that points at a code.
std::string codeKeyword() {
  return R"re((?<![\p{Latin}\p{N}])(?:)re" + anyOf({codewords::kKeywords}) +
         R"re()(?![\p{Latin}\p{N}])|)re" + anyOf({codewords::kCjkKeywords});
}

// Masked first: "482913@mail.example.org" must not leave its local part visible.
const Regex& emailAddress() {
  QUELT_REGEX("emailAddress", R"re([\w.+-]+@[\w-]+(?:\.[\w-]+)+)re", kFold);
}

// "https://ex.com/r/482913", "track.example.com/482913".
const Regex& webAddress() {
  QUELT_REGEX("webAddress",
              R"re((?:https?://|www\.)\S+|\b[\w-]+(?:\.[\w-]+)*\.(?:)re" +
                  anyOf({codewords::kWebEndings}) + R"re()(?:/\S*)?)re",
              kFold);
}

// "Use promo code 4829SAVE", "zip code 90210", "PIN code 1234".
const Regex& nonCodePhrase() {
  QUELT_REGEX("nonCodePhrase",
              R"re(\b(?:)re" + anyOf({codewords::kNonCodeWords}) + R"re()\s*-?\s*codes?\b)re",
              kFold);
}

// "Sign in to continue 482913" has none: sign in alone is no code keyword.
const Regex& keywordAnywhere() {
  QUELT_REGEX("keywordAnywhere",
              R"re((?<![\p{L}\p{N}])(?:)re" +
                  anyOf({codewords::kKeywords, codewords::kLineKeywords}) +
                  R"re()(?![\p{L}\p{N}])|)re" + anyOf({codewords::kCjkKeywords}),
              kFold);
}

// "Your verification code is " ends with one; "Your code was sent. " does not.
const Regex& keywordBefore() {
  const std::string copula = anyOf({codewords::kCopulas, codewords::kKeywordCopulas});
  QUELT_REGEX(
      "keywordBefore",
      "(?:" + codeKeyword() +
          R"re()(?:\s*\([^)]{0,20}\))?(?:(?:\s+[^\s!?。:：]*[^\s.!?。:：]){0,8}?(?:\s+(?:)re" +
          copula + R"re()\s*[:：]?|\s*[:：])|\s*[:：=#\-]|\s*(?:)re" + copula +
          R"re()\s*[:：]?|\s*(?:は|为|是|：|:)|)\s*$)re",
      kFold);
}

// " is your login code"; " is due. Your code" is too far from its copula.
const Regex& isYourCodeAfter() {
  QUELT_REGEX("isYourCodeAfter",
              R"re(^\s*(?:)re" + anyOf({codewords::kCopulas}) + R"re()\s+(?:)re" +
                  anyOf({codewords::kPossessives}) + R"re()\b[^.!?\n]{0,60}?(?:)re" +
                  codeKeyword() + ")",
              kFold);
}

// "Enter the code: ", "Use ".
const Regex& useEnterBefore() {
  QUELT_REGEX("useEnterBefore",
              R"re(\b(?:)re" + anyOf({codewords::kVerbs}) + R"re()\s+(?:(?:the\s+)?(?:)re" +
                  anyOf({codewords::kVerbObjects}) + R"re()\s*:?\s*)?$)re",
              kFold);
}

// "20% off your order with code 482913".
const Regex& promotion() {
  QUELT_REGEX("promotion",
              R"re(\b(?:)re" + anyOf({codewords::kPromotionWords}) +
                  R"re()\b|\d+\s*%\s*off\b|\boff\s+your\b)re",
              kFold);
}

// "Rs 4829 debited; OTP ..." only trusts a code right after its keyword.
const Regex& accountMovement() {
  QUELT_REGEX("accountMovement", R"re(\b(?:)re" + anyOf({codewords::kMoneyWords}) + R"re()\b)re",
              kFold);
}

// "Code for USD 4829".
const Regex& currencyBefore() {
  QUELT_REGEX("currencyBefore",
              "(?:[" + std::string(codewords::kCurrencySigns) + R"re(]|\b(?:)re" +
                  anyOf({codewords::kCurrencies}) + R"re()\.?)\s*$)re",
              kFold);
}

// "code 4829 points".
const Regex& unitAfter() {
  QUELT_REGEX("unitAfter", R"re(^(?:\s*%|\s+(?:)re" + anyOf({codewords::kUnits}) + R"re()\b))re",
              kFold);
}

// "code valid until Dec 31, 2025".
const Regex& monthBefore() {
  QUELT_REGEX("monthBefore",
              R"re(\b(?:)re" + anyOf({codewords::kMonths}) +
                  R"re()[a-z]*\.?\s*,?\s*(?:\d{1,2}(?:)re" + anyOf({codewords::kDaySuffixes}) +
                  R"re()?\s*,?\s*)?$)re",
              kFold);
}

// "code: 2025 March".
const Regex& monthAfter() {
  QUELT_REGEX("monthAfter", R"re(^\s*(?:(?:)re" + anyOf({codewords::kMonths}) + R"re()[a-z]*)\b)re",
              kFold);
}

// "PIN help: +44 7700 900123", "(555) 0123".
const Regex& phonePrefixBefore() {
  QUELT_REGEX("phonePrefixBefore", R"re((?:\+\s*[\d\s()-]*|\(\d+\)\s*)$)re", kFold);
}

// "Use code ... or call 08001234".
const Regex& phoneWordBefore() {
  QUELT_REGEX("phoneWordBefore",
              R"re(\b(?:)re" + anyOf({codewords::kPhoneWords}) + R"re()\b[^.\n]{0,12}$)re", kFold);
}

// "Use code for order #48291300".
const Regex& referenceBefore() {
  QUELT_REGEX("referenceBefore",
              R"re(\b(?:)re" + anyOf({codewords::kReferenceWords}) + R"re()\b\.?\s*(?:)re" +
                  anyOf({codewords::kNumberWords}) + R"re()?\s*(?:(?:)re" +
                  anyOf({codewords::kReferenceLinks}) + R"re()\s+)?$)re",
              kFold);
}

// "G-412157": the tag is pre-filled on the sign-in page, the digits are the code.
const Regex& letterPrefixed() {
  QUELT_REGEX(
      "letterPrefixed",
      R"re((?<![\p{Latin}\p{Greek}\p{Cyrillic}0-9]|-)[A-Z]{1,3}-(\d{4,10})(?![\p{Latin}\p{Greek}\p{Cyrillic}0-9]|-))re",
      kFold);
}

// "482 913", "ABC-123".
const Regex& splitPair() {
  QUELT_REGEX(
      "splitPair",
      R"re((?<![\p{Latin}\p{Greek}\p{Cyrillic}0-9]|[-.,/:])([A-Z0-9]{3,5})[ -]([A-Z0-9]{3,5})(?![\p{Latin}\p{Greek}\p{Cyrillic}0-9]|-|[.,/:]\d))re",
      kFold);
}

// "482913", "验证码482913" (CJK may touch it).
const Regex& token() {
  QUELT_REGEX(
      "token",
      R"re((?<![\p{Latin}\p{Greek}\p{Cyrillic}0-9])[A-Za-z0-9]{4,10}(?![\p{Latin}\p{Greek}\p{Cyrillic}0-9]))re",
      kFold);
}

// "XX4829", the way card and account endings are shown. Case-sensitive.
const Regex& maskedNumber() {
  QUELT_REGEX("maskedNumber", R"re(^[Xx]{2,}\d+$)re", 0);
}

// MARK: Characters

// Below U+0300 no character extends, joins or prepends, so every position between two
// such units (other than CR LF) is a character boundary; beyond that ICU decides.
bool simple(char16_t c) {
  return c < 0x300 && c != u'\r';
}

icu::BreakIterator* characterBreaks(View s, UText* holder) {
  thread_local std::unique_ptr<icu::BreakIterator> breaks;
  UErrorCode status = U_ZERO_ERROR;
  if (!breaks) {
    breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) breaks.reset();
  }
  if (!breaks) return nullptr;
  static const char16_t none[1] = {0};
  utext_openUChars(holder, s.empty() ? none : s.data(), static_cast<std::int64_t>(s.size()),
                   &status);
  if (U_FAILURE(status)) return nullptr;
  breaks->setText(holder, status);
  return U_SUCCESS(status) ? breaks.get() : nullptr;
}

// Printable ASCII, space included: no such character is a control, extends, joins, is
// prepended or spaces a mark, or is a pictograph or regional indicator.
bool isPrintableAsciiUnit(char16_t c) {
  return c >= 0x20 && c < 0x7F;
}

int graphemeClusterBreak(UChar32 c) {
  return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
}

bool isCharacterBoundaryBeyondSimple(View s, std::size_t p);

// Most positions stand between two simple units; the others are asked below.
inline bool isCharacterBoundary(View s, std::size_t p) {
  if (p == 0 || p >= s.size()) return true;
  if (simple(s[p - 1]) && simple(s[p])) return true;
  return isCharacterBoundaryBeyondSimple(s, p);
}

bool isCharacterBoundaryBeyondSimple(View s, std::size_t p) {
  // Beside printable ASCII the rules come down to one property of the other side: only a
  // prepended character joins one from before, and only an extending character, a joiner
  // or a spacing mark from after.
  if (isPrintableAsciiUnit(s[p])) {
    UChar32 previous;
    std::size_t q = p;
    U16_PREV(s.data(), 0, q, previous);
    return graphemeClusterBreak(previous) != U_GCB_PREPEND;
  }
  if (isPrintableAsciiUnit(s[p - 1])) {
    UChar32 next;
    std::size_t q = p;
    U16_NEXT(s.data(), q, s.size(), next);
    const int kind = graphemeClusterBreak(next);
    return kind != U_GCB_EXTEND && kind != U_GCB_ZWJ && kind != U_GCB_SPACING_MARK;
  }
  UText holder = UTEXT_INITIALIZER;
  icu::BreakIterator* breaks = characterBreaks(s, &holder);
  const bool boundary = breaks ? breaks->isBoundary(static_cast<std::int32_t>(p)) : true;
  utext_close(&holder);
  return boundary;
}

std::size_t characterCount(View s) {
  bool allSimple = true;
  for (const char16_t c : s) allSimple &= simple(c);
  if (allSimple) return s.size();
  UText holder = UTEXT_INITIALIZER;
  icu::BreakIterator* breaks = characterBreaks(s, &holder);
  std::size_t count = 0;
  if (breaks) {
    for (std::int32_t p = breaks->first(); (p = breaks->next()) != icu::BreakIterator::DONE;) {
      ++count;
    }
  }
  utext_close(&holder);
  return count;
}

bool isAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
// Whether the last character of a text is one ASCII unit of `set`, and whether the one
// before it is an ASCII digit (a character of one unit each).
bool lastCharacterIn(View s, View set) {
  return !s.empty() && s.back() < 0x80 && set.find(s.back()) != View::npos &&
         isCharacterBoundary(s, s.size() - 1);
}
bool digitBeforeLast(View s) {
  return s.size() >= 2 && isAsciiDigit(s[s.size() - 2]) && isCharacterBoundary(s, s.size() - 2);
}
// The same at the start: the first character, and the second being an ASCII digit.
bool firstCharacterIn(View s, View set) {
  return !s.empty() && s[0] < 0x80 && set.find(s[0]) != View::npos && isCharacterBoundary(s, 1);
}
bool digitAfterFirst(View s) {
  return s.size() >= 2 && isAsciiDigit(s[1]) && isCharacterBoundary(s, 2);
}

bool isHorizontalSpace(char16_t c) {
  if (c < 0x80) return c == u' ' || c == u'\t';
  return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

View trimmedHorizontal(View s) {
  while (!s.empty() && isHorizontalSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isHorizontalSpace(s.back())) s.remove_suffix(1);
  return s;
}

// What a pass over a line tells besides: whether it may hold an e-mail address (it has an
// "@") or a web address (it has a mark, which every web address holds). Masking only ever
// removes these, so the survey of a line holds for its masked copy too.
struct Survey {
  bool at = false;
  bool web = false;
};

// Each line of the text, in order, with whether it holds an ASCII digit and its survey:
// the pieces between line breaks (LF, VT, FF, CR, NEL, U+2028, U+2029) that hold more than
// horizontal white space. A CR LF pair leaves an empty piece between its halves, which is
// dropped like any other. Marks are looked for in the whole text: a break is no part of one.
template <typename F>
void eachLine(View text, F each) {
  enum : std::uint8_t { kDigit = 1, kBreak = 2, kAt = 4, kMark = 8 };
  static constexpr auto kKinds = [] {
    std::array<std::uint8_t, 128> kinds{};
    for (char c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = kDigit;
    for (char c : {'\n', '\v', '\f', '\r'}) kinds[static_cast<std::size_t>(c)] = kBreak;
    kinds['@'] = kAt;
    kinds['.'] = kinds[':'] = kMark;
    return kinds;
  }();
  const std::size_t n = text.size();
  std::size_t start = 0;
  bool digit = false;
  Survey marks;
  auto lineEnd = [&](std::size_t i) {
    const View piece = text.substr(start, i - start);
    if (!trimmedHorizontal(piece).empty()) each(piece, digit, marks);
    start = i + 1;
    digit = false;
    marks = Survey();
  };
  for (std::size_t i = 0; i < n;) {
#if defined(__SSE2__)
    // Eight units at a time while they hold no break and no mark.
    if (i + 8 <= n) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      auto is = [&u](char16_t c) {
        return _mm_cmpeq_epi16(u, _mm_set1_epi16(static_cast<short>(c)));
      };
      auto within = [&u](char16_t low, char16_t high) {  // both ASCII
        return _mm_and_si128(_mm_cmpgt_epi16(u, _mm_set1_epi16(static_cast<short>(low - 1))),
                             _mm_cmplt_epi16(u, _mm_set1_epi16(static_cast<short>(high + 1))));
      };
      const __m128i stops =
          _mm_or_si128(_mm_or_si128(within(u'\n', u'\r'), _mm_or_si128(is(u'@'), is(u'.'))),
                       _mm_or_si128(_mm_or_si128(is(u':'), is(u'\u0085')),
                                    _mm_or_si128(is(u'\u2028'), is(u'\u2029'))));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
      // The units before the first stop, and all eight when there is none.
      const unsigned before = mask == 0 ? 0xFFFFu : (1u << __builtin_ctz(mask)) - 1;
      digit |= (static_cast<unsigned>(_mm_movemask_epi8(within(u'0', u'9'))) & before) != 0;
      if (mask == 0) {
        i += 8;
        continue;
      }
      i += static_cast<unsigned>(__builtin_ctz(mask)) / 2;
    }
#endif
    const char16_t c = text[i];
    const unsigned kind = c < 0x80                                 ? kKinds[c]
                          : c == u'\u0085' || (c | 1) == u'\u2029' ? kBreak
                                                                   : 0;
    if (kind == kDigit) {
      digit = true;
    } else if (kind == kBreak) {
      lineEnd(i);
    } else if (kind == kAt) {
      marks.at = true;
    } else if (kind == kMark && !marks.web) {
      marks.web = codescan::webAddressMark(text, i);
    }
    ++i;
  }
  lineEnd(n);
}

Survey survey(View s) {
  Survey all;
  eachLine(s, [&all](View, bool, Survey marks) {
    all.at |= marks.at;
    all.web |= marks.web;
  });
  return all;
}

// White space and line breaks; every such character is in the BMP.
View trimmed(View s) {
  while (!s.empty() && u_isUWhiteSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && u_isUWhiteSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool hasAsciiDigit(View s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool mayHoldKeyword(View s) {
  return codescan::keywordPiece(s) != View::npos;
}

// A keyword pattern searched only from where a keyword can start: a match exists exactly
// when one starts at most keywordReach() units before a piece (see CodeScan.h), so the
// units before the first piece less that reach are never tried.
bool keywordFound(const Regex& pattern, View s) {
  const std::size_t piece = codescan::keywordPiece(s);
  if (piece == View::npos) return false;
  const std::size_t reach = codescan::keywordReach();
  return pattern.firstMatch(s, piece > reach ? piece - reach : 0).has_value();
}

// Whether the text holds "code" in any letter case, given where its keyword pieces start:
// "code" starts with one (and no other character folds to its letters).
bool containsCodeWord(View s, const std::vector<std::size_t>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [s](std::size_t q) {
    return q + 4 <= s.size() && (s[q + 3] == u'e' || s[q + 3] == u'E') &&
           (s[q] == u'c' || s[q] == u'C');
  });
}

bool isLetterCharacter(View c) {
  UChar32 first = c[0];
  if (U16_IS_LEAD(c[0]) && c.size() > 1 && U16_IS_TRAIL(c[1]))
    first = U16_GET_SUPPLEMENTARY(c[0], c[1]);
  return u_hasBinaryProperty(first, UCHAR_ALPHABETIC);
}

bool hasLetter(View code) {
  if (std::all_of(code.begin(), code.end(), [](char16_t c) { return c < 0x80; })) {
    return std::any_of(code.begin(), code.end(), [](char16_t c) {
      return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    });
  }
  if (std::all_of(code.begin(), code.end(), simple)) {
    return std::any_of(code.begin(), code.end(),
                       [](char16_t c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC); });
  }
  UText holder = UTEXT_INITIALIZER;
  bool letter = false;
  if (icu::BreakIterator* breaks = characterBreaks(code, &holder)) {
    std::int32_t start = breaks->first();
    for (std::int32_t end; !letter && (end = breaks->next()) != icu::BreakIterator::DONE;
         start = end) {
      letter = isLetterCharacter(code.substr(start, end - start));
    }
  }
  utext_close(&holder);
  return letter;
}

bool differsFromUpperCase(View code) {
  // In ASCII only the small letters change.
  if (std::all_of(code.begin(), code.end(), [](char16_t c) { return c < 0x80; })) {
    return std::any_of(code.begin(), code.end(), [](char16_t c) { return c >= u'a' && c <= u'z'; });
  }
  const std::string utf8 = text::toUtf8(code);
  return text::uppercased(utf8) != utf8;
}

// MARK: Matchers

// The matches of the candidate patterns in a text, in order; `runs` is the scanners' own
// list. The lists are kept from one line to the next.
struct CandidateMatches {
  std::vector<codescan::TaggedMatch> tagged;
  std::vector<codescan::PairMatch> pairs;
  std::vector<codescan::Span> tokens;
  std::vector<codescan::Run> runs;
};

// What the finder asks of a text, answered either by the scanners or by the patterns they
// stand for. `pieces` are where the keyword pieces of the line the text was cut or masked
// from start; the patterns have no use for them.
struct Matchers {
  // The masking patterns: their matches appended to `out`. nonCodePhrases is given the
  // text's own pieces when they are known.
  void (*emailAddresses)(View s, std::vector<text::Range>& out);
  void (*webAddresses)(View s, std::vector<text::Range>& out);
  void (*nonCodePhrases)(View s, const std::vector<std::size_t>* pieces,
                         std::vector<text::Range>& out);
  bool (*keywordAnywhere)(View s, const std::vector<std::size_t>& pieces);
  bool (*keywordBefore)(View s, const std::vector<std::size_t>& pieces);
  bool (*isYourCodeAfter)(View s);
  bool (*useEnterBefore)(View s);
  bool (*promotion)(View s);
  bool (*accountMovement)(View s);
  // The candidate patterns' matches; those that hold no ASCII digit may be left out, as
  // they would be turned away.
  void (*candidates)(View s, CandidateMatches& out);
  // The context patterns.
  bool (*maskedNumber)(View s);
  bool (*currencyBefore)(View s);
  bool (*unitAfter)(View s);
  bool (*monthBefore)(View s);
  bool (*monthAfter)(View s);
  bool (*phoneWordBefore)(View s);
  bool (*phonePrefixBefore)(View s);
  bool (*referenceBefore)(View s);
};

template <std::vector<codescan::Span> (*scanner)(View)>
void scannedSpans(View s, std::vector<text::Range>& out) {
  for (const codescan::Span& m : scanner(s)) out.push_back({m.start, m.end});
}

void scannedCandidates(View s, CandidateMatches& out) {
  codescan::candidateRuns(s, out.runs);
  codescan::letterPrefixed(s, out.runs, out.tagged);
  codescan::digitPairs(s, out.runs, out.pairs);
  codescan::digitTokens(s, out.runs, out.tokens);
}

constexpr Matchers kScanners{
    .emailAddresses = scannedSpans<codescan::emailAddresses>,
    .webAddresses = scannedSpans<codescan::webAddresses>,
    .nonCodePhrases =
        [](View s, const std::vector<std::size_t>* pieces, std::vector<text::Range>& out) {
          for (const codescan::Span& m :
               pieces ? codescan::nonCodePhrases(s, *pieces) : codescan::nonCodePhrases(s)) {
            out.push_back({m.start, m.end});
          }
        },
    .keywordAnywhere = codescan::keywordAnywhere,
    .keywordBefore = codescan::keywordBefore,
    .isYourCodeAfter = codescan::isYourCodeAfter,
    .useEnterBefore = codescan::useEnterBefore,
    .promotion = codescan::promotion,
    .accountMovement = codescan::accountMovement,
    .candidates = scannedCandidates,
    .maskedNumber = codescan::maskedNumber,
    .currencyBefore = codescan::currencyBefore,
    .unitAfter = codescan::unitAfter,
    .monthBefore = codescan::monthBefore,
    .monthAfter = codescan::monthAfter,
    .phoneWordBefore = codescan::phoneWordBefore,
    .phonePrefixBefore = codescan::phonePrefixBefore,
    .referenceBefore = codescan::referenceBefore,
};

// Each pattern is compiled only when the finder runs on patterns.
template <const Regex& (*pattern)()>
void matchedSpans(View s, std::vector<text::Range>& out) {
  for (const text::Match& m : pattern().matches(s)) out.push_back(m.range);
}

template <const Regex& (*pattern)()>
bool found(View s) {
  return pattern().found(s);
}

template <const Regex& (*pattern)()>
bool keywordFound(View s, const std::vector<std::size_t>&) {
  return keywordFound(pattern(), s);
}

void matchedCandidates(View s, CandidateMatches& out) {
  out.tagged.clear();
  out.pairs.clear();
  out.tokens.clear();
  auto span = [](const text::Range& r) { return codescan::Span{r.start, r.end}; };
  // A tagged code holds a hyphen.
  if (s.find(u'-') != View::npos) {
    for (const text::Match& m : letterPrefixed().matches(s)) {
      if (m.groups.empty() || !m.groups[0]) continue;
      out.tagged.push_back({span(m.range), span(*m.groups[0])});
    }
  }
  for (const text::Match& m : splitPair().matches(s)) {
    if (m.groups.size() < 2 || !m.groups[0] || !m.groups[1]) continue;
    out.pairs.push_back({span(m.range), span(*m.groups[0]), span(*m.groups[1])});
  }
  for (const text::Match& m : token().matches(s)) out.tokens.push_back(span(m.range));
}

constexpr Matchers kPatterns{
    .emailAddresses = matchedSpans<emailAddress>,
    .webAddresses = matchedSpans<webAddress>,
    .nonCodePhrases = [](View s, const std::vector<std::size_t>*,
                         std::vector<text::Range>& out) { matchedSpans<nonCodePhrase>(s, out); },
    .keywordAnywhere = keywordFound<keywordAnywhere>,
    .keywordBefore = keywordFound<keywordBefore>,
    .isYourCodeAfter = found<isYourCodeAfter>,
    .useEnterBefore = found<useEnterBefore>,
    .promotion = found<promotion>,
    .accountMovement = found<accountMovement>,
    .candidates = matchedCandidates,
    .maskedNumber = found<maskedNumber>,
    .currencyBefore = found<currencyBefore>,
    .unitAfter = found<unitAfter>,
    .monthBefore = found<monthBefore>,
    .monthAfter = found<monthAfter>,
    .phoneWordBefore = found<phoneWordBefore>,
    .phonePrefixBefore = found<phonePrefixBefore>,
    .referenceBefore = found<referenceBefore>,
};

View maskInto(const Matchers& matchers, View text, std::u16string& storage,
              const std::vector<std::size_t>* pieces = nullptr, const Survey* surveyed = nullptr);

// MARK: Candidates

// A code as it will be returned, kept without an allocation: at most 20 units (ten
// digits from outside the BMP after a letter prefix; tokens and pairs are ten units).
class Code {
 public:
  Code() = default;
  explicit Code(View first, View second = View()) {
    append(first);
    append(second);
  }
  [[nodiscard]] View view() const { return View(units_.data(), size_); }

 private:
  void append(View v) {
    for (char16_t c : v) {
      if (size_ < units_.size()) units_[size_++] = c;
    }
  }
  std::array<char16_t, 20> units_{};
  std::size_t size_ = 0;
};

struct Candidate {
  text::Range range;
  Code code;
  bool digitsOnly = false;
  bool lowercase = false;
  bool split = false;
};

struct Found {
  Code code;
  bool attached = false;
};

bool overlaps(const text::Range& a, const text::Range& b) {
  return a.start < b.end && b.start < a.end;
}

// The candidates of a text, in `out` (cleared first).
void collectCandidates(const Matchers& matchers, View s, std::vector<Candidate>& out) {
  thread_local std::vector<text::Range> taken;
  thread_local CandidateMatches matches;
  taken.clear();
  out.clear();
  auto offer = [&](const text::Range& span, const Code& code, bool split) {
    const View c = code.view();
    // Words without a digit, the most common offers, are turned away first.
    if (!hasAsciiDigit(c)) return;
    for (const auto& t : taken) {
      if (overlaps(t, span)) return;
    }
    if (!isCharacterBoundary(s, span.start) || !isCharacterBoundary(s, span.end)) return;
    const std::size_t count = characterCount(c);
    if (count < 4 || count > 10) return;
    taken.push_back(span);
    Candidate candidate;
    candidate.range = span;
    const bool letter = hasLetter(c);
    candidate.digitsOnly = !letter;
    candidate.lowercase = letter && differsFromUpperCase(c);
    candidate.split = split;
    candidate.code = code;
    out.push_back(candidate);
  };
  auto cut = [&](const text::Range& r) { return s.substr(r.start, r.length()); };

  auto range = [](const codescan::Span& span) { return text::Range{span.start, span.end}; };
  auto pair = [&](const text::Range& whole, const text::Range& a, const text::Range& b) {
    const View first = cut(a);
    const View second = cut(b);
    // A code without a digit is turned away when offered.
    if (!hasAsciiDigit(first) && !hasAsciiDigit(second)) return;
    const char16_t separator = s[a.end];
    const bool allDigits = std::all_of(first.begin(), first.end(), isAsciiDigit) &&
                           std::all_of(second.begin(), second.end(), isAsciiDigit);
    const bool sameCount = characterCount(first) == characterCount(second);
    const bool accepted = separator == u'-' ? (!allDigits || sameCount) : (allDigits && sameCount);
    if (!accepted) return;
    offer(whole, Code(first, second), true);
  };

  matchers.candidates(s, matches);
  for (const auto& m : matches.tagged) offer(range(m.whole), Code(cut(range(m.digits))), false);
  for (const auto& m : matches.pairs) pair(range(m.whole), range(m.first), range(m.second));
  for (const auto& m : matches.tokens) offer(range(m), Code(cut(range(m))), false);

  // In order of their starts, equal starts keeping their order: the lists are short and
  // each in order already.
  for (std::size_t k = 1; k < out.size(); ++k) {
    for (std::size_t j = k; j > 0 && out[j].range.start < out[j - 1].range.start; --j) {
      std::swap(out[j], out[j - 1]);
    }
  }
}

// MARK: Context rules

bool looksLikeYear(View code) {
  if (code.size() != 4 || !std::all_of(code.begin(), code.end(), isAsciiDigit)) return false;
  int value = 0;
  for (char16_t c : code) value = value * 10 + (c - u'0');
  return value >= 1900 && value <= 2099;
}

bool rejectedByContext(const Matchers& m, const Candidate& c, View before, View after,
                       bool attached) {
  // Decimal numbers, dates and times: "4.829", "12/2025", "10:45", "+4829".
  if (lastCharacterIn(before, u".,/:+") && digitBeforeLast(before)) return true;
  if (firstCharacterIn(after, u".,/:") && digitAfterFirst(after)) return true;
  // Dates and number ranges: "2025-4829", "4829-2025".
  if (c.digitsOnly && !c.split) {
    if (lastCharacterIn(before, u"-") && digitBeforeLast(before)) return true;
    if (firstCharacterIn(after, u"-") && digitAfterFirst(after)) return true;
  }
  if (lastCharacterIn(before, u"*#")) return true;
  if (m.maskedNumber(c.code.view())) return true;
  if (m.currencyBefore(before)) return true;
  if (m.unitAfter(after)) return true;
  if (m.monthBefore(before)) return true;
  if (m.monthAfter(after)) return true;
  if (!attached && m.phoneWordBefore(before)) return true;
  if (m.phonePrefixBefore(before)) return true;
  if (c.digitsOnly && !attached) {
    const std::size_t count = characterCount(c.code.view());
    if (count >= 9 || looksLikeYear(c.code.view())) return true;
  }
  if (m.referenceBefore(before)) return true;
  return false;
}

// MARK: Lines

// One line of the examined text with its masked copy, made on first need.
class Line {
 public:
  Line(View text, bool digit, Survey marks, const Matchers& matchers)
      : text_(text), digit_(digit), survey_(marks), matchers_(&matchers) {}
  // The line made anew for another text, keeping what it has allocated.
  void reset(View text, bool digit, Survey marks, const Matchers& matchers) {
    text_ = text;
    digit_ = digit;
    survey_ = marks;
    matchers_ = &matchers;
    masking_ = Masking::notYet;
    piecesFound_ = false;
  }
  [[nodiscard]] View text() const { return text_; }
  [[nodiscard]] const Matchers& matchers() const { return *matchers_; }
  // The masked line: the line itself, or the copy this line keeps.
  [[nodiscard]] View masked() {
    if (masking_ == Masking::notYet) {
      const View m = maskInto(*matchers_, text_, storage_, &pieces(), &survey_);
      masking_ = m.data() == text_.data() ? Masking::none : Masking::copy;
    }
    return masking_ == Masking::copy ? View(storage_) : text_;
  }
  // Where the keyword pieces of the unmasked line start, found once: asked for the line
  // itself and again when it pairs with its neighbours. Masking removes pieces but never
  // adds one.
  [[nodiscard]] bool holdsDigit() const { return digit_; }
  [[nodiscard]] const std::vector<std::size_t>& pieces() {
    if (!piecesFound_) {
      codescan::keywordPieces(text_, pieces_);
      piecesFound_ = true;
    }
    return pieces_;
  }
  [[nodiscard]] bool mayHoldKeyword() { return !pieces().empty(); }

 private:
  enum class Masking { notYet, none, copy };
  View text_;
  bool digit_ = false;
  Survey survey_;
  const Matchers* matchers_;
  Masking masking_ = Masking::notYet;
  std::u16string storage_;
  bool piecesFound_ = false;
  std::vector<std::size_t> pieces_;
};

void findOnLine(Line& line, std::vector<Candidate>& candidates, std::vector<Found>& findings) {
  if (!line.holdsDigit() || !line.mayHoldKeyword()) return;
  const Matchers& m = line.matchers();
  const View masked = line.masked();
  if (!m.keywordAnywhere(masked, line.pieces())) return;
  // An advertisement yields nothing; whether the line is one is asked only once it has
  // yielded something.
  const std::size_t first = findings.size();
  std::optional<bool> moneyLine;
  collectCandidates(m, masked, candidates);
  for (const Candidate& c : candidates) {
    const View before = masked.substr(0, c.range.start);
    const View after = masked.substr(c.range.end);
    if (m.keywordBefore(before, line.pieces())) {
      if (!rejectedByContext(m, c, before, after, true)) findings.push_back({c.code, true});
    } else if (m.isYourCodeAfter(after) || m.useEnterBefore(before)) {
      if (c.lowercase) continue;
      if (!moneyLine) moneyLine = m.accountMovement(masked);
      if (*moneyLine) continue;
      if (!rejectedByContext(m, c, before, after, false)) findings.push_back({c.code, false});
    }
  }
  if (findings.size() > first && m.promotion(masked)) findings.resize(first);
}

void findAcrossLines(std::span<Line> lines, std::vector<Candidate>& candidates,
                     std::vector<Found>& findings) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i + 1].holdsDigit() || !lines[i].mayHoldKeyword()) continue;
    // The next line must be one candidate and nothing else, and no candidate spans more
    // than 24 units; masking keeps the length and no masked span starts or ends in white
    // space, so the trimmed line is as long before masking as after.
    if (trimmedHorizontal(lines[i + 1].text()).size() > 24) continue;
    const Matchers& m = lines[i].matchers();
    const View masked = lines[i].masked();
    if (!m.keywordBefore(masked, lines[i].pieces())) continue;
    if (m.promotion(masked)) continue;
    const View next = trimmedHorizontal(lines[i + 1].masked());
    collectCandidates(m, next, candidates);
    if (candidates.empty()) continue;
    const Candidate& c = candidates.front();
    if (c.range.start != 0 || c.range.end != next.size()) continue;
    if (c.lowercase) continue;
    if (rejectedByContext(m, c, View(), View(), false)) continue;
    findings.push_back({c.code, false});
  }
}

// The one code among the findings, or among the attached ones; a set of distinct codes
// has one element exactly when there is a code and every other equals it.
std::optional<std::string> decide(const std::vector<Found>& findings) {
  auto single = [&](bool attachedOnly) -> const Found* {
    const Found* one = nullptr;
    for (const Found& f : findings) {
      if (attachedOnly && !f.attached) continue;
      if (one == nullptr) {
        one = &f;
      } else if (one->code.view() != f.code.view()) {
        return nullptr;
      }
    }
    return one;
  };
  if (const Found* one = single(false)) return text::toUtf8(one->code.view());
  if (const Found* one = single(true)) return text::toUtf8(one->code.view());
  return std::nullopt;
}

// What one call of the finder works in, kept by the thread from one call to the next so
// that its texts and lists are allocated once.
struct Workspace {
  std::u16string titleUnits, textUnits;  // as long as the longest texts yet, never shrunk
  std::vector<Line> lines;               // the first `lineCount` are this call's
  std::size_t lineCount = 0;
  std::vector<Found> findings;
  std::vector<Candidate> candidates;

  void addLines(View text, const Matchers& matchers) {
    eachLine(text, [&](View l, bool digit, Survey marks) {
      if (lineCount < lines.size()) {
        lines[lineCount].reset(l, digit, marks, matchers);
      } else {
        lines.emplace_back(l, digit, marks, matchers);
      }
      ++lineCount;
    });
  }
};

// The masked text: the text itself when nothing in it is masked, else `storage` filled
// with the masked copy. `pieces`, when known, are where the text's keyword pieces start.
View maskInto(const Matchers& matchers, View text, std::u16string& storage,
              const std::vector<std::size_t>* pieces, const Survey* surveyed) {
  View current = text;
  std::vector<text::Range> spans;
  auto mask = [&](auto matches) {
    spans.clear();
    matches(current, spans);
    if (spans.empty()) return;
    if (current.data() != storage.data() || current.size() != storage.size()) {
      storage.assign(current);
      current = storage;
    }
    for (const auto& r : spans) {
      std::fill(storage.begin() + static_cast<std::ptrdiff_t>(r.start),
                storage.begin() + static_cast<std::ptrdiff_t>(r.end), u'~');
    }
  };
  // Each pattern needs something no other character folds to: an e-mail address an "@",
  // a web address its start or ending, a non-code phrase the word "code". Masking only
  // removes such characters, so a text without them is left as it is.
  const Survey marks = surveyed ? *surveyed : survey(text);
  if (marks.at) mask(matchers.emailAddresses);
  if (marks.web) mask(matchers.webAddresses);
  if (!pieces || containsCodeWord(text, *pieces)) {
    mask([&](View s, std::vector<text::Range>& out) { matchers.nonCodePhrases(s, pieces, out); });
  }
  return current;
}

std::u16string maskWith(const Matchers& matchers, View text) {
  std::u16string storage;
  return std::u16string(maskInto(matchers, text, storage));
}

// The finder, with one text (no title) when `title` is null.
std::optional<std::string> findWith(const Matchers& matchers, const std::string_view* title,
                                    std::string_view text) {
  thread_local Workspace work;
  auto convert = [](std::string_view s, std::u16string& units) {
    if (units.size() < s.size()) units.resize(s.size());
    return View(units.data(), text::toUtf16(s, units.data()));
  };
  const View title16 = convert(title ? *title : std::string_view(), work.titleUnits);
  const View text16 = convert(text, work.textUnits);
  work.lineCount = 0;
  if (!title16.empty()) work.addLines(title16, matchers);
  const std::size_t titleLines = work.lineCount;
  work.addLines(text16, matchers);
  const std::span<Line> lines(work.lines.data(), work.lineCount);
  std::vector<Found>& findings = work.findings;
  std::vector<Candidate>& candidates = work.candidates;
  findings.clear();
  for (Line& line : lines) findOnLine(line, candidates, findings);
  findAcrossLines(lines, candidates, findings);

  // A title such as "Verification" over a body that is nothing but the code. No candidate
  // spans more than 24 units (three letters, a hyphen and ten digits of two units each)
  // and every code holds an ASCII digit, so other bodies are not looked at.
  const bool fallback = title && findings.empty() && !title16.empty();
  const View body = fallback ? trimmed(text16) : View();
  auto titlePieces = [&] {
    std::vector<std::size_t> pieces;
    codescan::keywordPieces(title16, pieces);
    return pieces;
  };
  auto maskedTitle = [&]() -> std::u16string {
    // A title of one line is that line, masked already when it was looked at.
    if (titleLines == 1 && lines[0].text().size() == title16.size()) {
      return std::u16string(lines[0].masked());
    }
    return maskWith(matchers, title16);
  };
  if (fallback && body.size() <= 24 && hasAsciiDigit(body) && mayHoldKeyword(title16) &&
      matchers.keywordAnywhere(maskedTitle(), titlePieces())) {
    collectCandidates(matchers, body, candidates);
    if (!candidates.empty() && candidates.front().range.start == 0 &&
        candidates.front().range.end == body.size()) {
      findings.push_back({candidates.front().code, true});
    }
  }
  return decide(findings);
}

}  // namespace

namespace detail {

std::vector<View> splitLines(View text) {
  std::vector<View> lines;
  eachLine(text, [&](View line, bool, Survey) { lines.push_back(line); });
  return lines;
}

bool isCharacterBoundary(View text, std::size_t p) {
  return OneTimeCode::isCharacterBoundary(text, p);
}

std::u16string maskNonCodes(View text) {
  return maskWith(kScanners, text);
}

std::optional<std::string> findByPatterns(std::string_view title, std::string_view text) {
  return findWith(kPatterns, &title, text);
}

std::optional<std::string> findByPatterns(std::string_view text) {
  return findWith(kPatterns, nullptr, text);
}

const Regex& pattern(Pattern which) {
  // In the order of the enumeration.
  static constexpr const Regex& (*kAll[])() = {
      emailAddress,      webAddress,      nonCodePhrase,   keywordAnywhere,
      keywordBefore,     isYourCodeAfter, useEnterBefore,  promotion,
      accountMovement,   letterPrefixed,  splitPair,       token,
      currencyBefore,    unitAfter,       monthBefore,     monthAfter,
      phonePrefixBefore, phoneWordBefore, referenceBefore, maskedNumber};
  return kAll[static_cast<std::size_t>(which)]();
}

}  // namespace detail

std::optional<std::string> find(std::string_view title, std::string_view text) {
  return findWith(kScanners, &title, text);
}

std::optional<std::string> find(std::string_view text) {
  return findWith(kScanners, nullptr, text);
}

}  // namespace quelt::OneTimeCode
