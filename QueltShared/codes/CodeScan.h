// The code finder's patterns as linear-time scanners over UTF-16. Each function
// yields exactly what its regular expression yields (the pattern texts are kept beside
// the finder in OneTimeCode.cpp, which names each scanner's pattern) under the engine's
// case-insensitive matching: literals compared under full case folding ("paßword" holds
// "password", "ﬀ" is "ff"), a literal never ending inside one folded character, sets closed
// over case (ſ and the Kelvin sign are letters A to Z), \s the White_Space property, \d the
// decimal digits, \b the engine's word boundary (marks and format characters looked
// through), $ also before a line break that ends the text. Positions are UTF-16 units.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quelt::codescan {

using View = std::u16string_view;

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// All non-overlapping matches, left to right, of the masking patterns.
[[nodiscard]] std::vector<Span> emailAddresses(View s);
[[nodiscard]] std::vector<Span> webAddresses(View s);
[[nodiscard]] std::vector<Span> nonCodePhrases(View s);
// Whether the unit at i marks where a web address may be: the ":" of "://", the "." of
// "www.", or a "." before the first two letters of an ending (no character but the long s
// and the Kelvin sign folds to one of those letters, and none to two). Every web address
// holds a mark; a text without one holds none.
[[nodiscard]] bool webAddressMark(View s, std::size_t i);

// Where the next piece that every code keyword holds ("cod", "otp", "验证码", ...)
// starts at or after `from`, or npos: a text without one holds no keyword. And where
// every piece starts, in order, in a list the caller keeps (cleared first).
[[nodiscard]] std::size_t keywordPiece(View s, std::size_t from = 0);
void keywordPieces(View s, std::vector<std::size_t>& out);
// How far after its start a keyword may hold its piece: a keyword pattern matches exactly
// when a match starts at most this many units before a piece (a keyword that ends in white
// space and a keyword of its own, as "security code", matches where that keyword does).
[[nodiscard]] std::size_t keywordReach();

// Non-code phrases given where the keyword pieces of the text start: its own, or those of a
// text it was masked from.
[[nodiscard]] std::vector<Span> nonCodePhrases(View s, const std::vector<std::size_t>& pieces);

// Whether the pattern matches somewhere in the text.
[[nodiscard]] bool keywordAnywhere(View s);
[[nodiscard]] bool keywordBefore(View s);
// The same, given where the keyword pieces of the text start: its own, or those of a text
// it was masked from or cut from the start of (a piece that is no longer there costs a
// little time and never changes the answer).
[[nodiscard]] bool keywordAnywhere(View s, const std::vector<std::size_t>& pieces);
[[nodiscard]] bool keywordBefore(View s, const std::vector<std::size_t>& pieces);
[[nodiscard]] bool isYourCodeAfter(View s);
[[nodiscard]] bool useEnterBefore(View s);
[[nodiscard]] bool promotion(View s);
[[nodiscard]] bool accountMovement(View s);

// The context patterns, tested on the text before a candidate or the text after it:
// whether the pattern matches somewhere in the text. maskedNumber is the one
// case-sensitive pattern, tested on a candidate's code.
[[nodiscard]] bool currencyBefore(View s);
[[nodiscard]] bool unitAfter(View s);
[[nodiscard]] bool monthBefore(View s);
[[nodiscard]] bool monthAfter(View s);
[[nodiscard]] bool phonePrefixBefore(View s);
[[nodiscard]] bool phoneWordBefore(View s);
[[nodiscard]] bool referenceBefore(View s);
[[nodiscard]] bool maskedNumber(View s);

// The candidate patterns: every match with its groups.
[[nodiscard]] std::vector<Span> tokens(View s);
struct PairMatch {
  Span whole, first, second;
  bool operator==(const PairMatch&) const = default;
};
[[nodiscard]] std::vector<PairMatch> splitPairs(View s);
struct TaggedMatch {
  Span whole, digits;
  bool operator==(const TaggedMatch&) const = default;
};
[[nodiscard]] std::vector<TaggedMatch> letterPrefixed(View s);

// The runs of [A-Za-z0-9] closed over case (ASCII letters and digits, the long s and the
// Kelvin sign), in order, each with whether it holds an ASCII digit: each group of a split
// pair and each token is one.
struct Run {
  Span span;
  bool digit = false;
};
void alnumRuns(View s, std::vector<Run>& out);
// Fewer runs, in order, that serve as well to find the candidates that hold an ASCII digit:
// every run that holds one, the whole chain of runs of three to five units, one space or
// hyphen apart, that holds such a run, and the letters (one to three) before a hyphen and
// the digits of a tagged code. digitTokens and digitPairs find the same given these runs
// as given all; letterPrefixed finds the same codes that hold an ASCII digit.
void candidateRuns(View s, std::vector<Run>& out);

// The matches of tokens() that hold an ASCII digit. The second form is given the text's
// runs.
void digitTokens(View s, std::vector<Span>& out);
void digitTokens(View s, const std::vector<Run>& runs, std::vector<Span>& out);
// splitPairs and letterPrefixed given the text's runs; with `withDigit`, only the split
// pairs of which a half holds an ASCII digit, which digitPairs gives.
void splitPairs(View s, const std::vector<Run>& runs, bool withDigit, std::vector<PairMatch>& out);
void digitPairs(View s, const std::vector<Run>& runs, std::vector<PairMatch>& out);
void letterPrefixed(View s, const std::vector<Run>& runs, std::vector<TaggedMatch>& out);

}  // namespace quelt::codescan
