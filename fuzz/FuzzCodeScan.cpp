// The code finder's scanners against the regular expressions they stand for, on any
// UTF-16 text (lone surrogates included): the same matches, groups and answers, also in
// the forms the finder calls them in; and the finder on scanners against the finder on
// the patterns alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "QueltShared/codes/CodeScan.h"
#include "QueltShared/codes/OneTimeCode.h"
#include "platform/Regex.h"

namespace {

using quelt::OneTimeCode::detail::Pattern;
using quelt::OneTimeCode::detail::pattern;
using Spans = std::vector<quelt::codescan::Span>;

Spans byPattern(Pattern p, std::u16string_view s) {
  Spans out;
  for (const auto& m : pattern(p).matches(s)) {
    out.push_back({m.range.start, m.range.end});
    for (const auto& g : m.groups) {
      if (g) out.push_back({g->start, g->end});
    }
  }
  return out;
}

void check(bool same) {
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace scan = quelt::codescan;
  std::u16string s;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    s += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  // Short inputs also read byte by byte, so ASCII texts are easy to reach.
  if (size < 64) s += std::u16string(data, data + size);

  check(scan::emailAddresses(s) == byPattern(Pattern::emailAddress, s));
  check(scan::webAddresses(s) == byPattern(Pattern::webAddress, s));
  check(scan::nonCodePhrases(s) == byPattern(Pattern::nonCodePhrase, s));
  check(scan::tokens(s) == byPattern(Pattern::token, s));
  Spans pairs, tagged;
  for (const auto& m : scan::splitPairs(s)) pairs.insert(pairs.end(), {m.whole, m.first, m.second});
  for (const auto& m : scan::letterPrefixed(s)) tagged.insert(tagged.end(), {m.whole, m.digits});
  check(pairs == byPattern(Pattern::splitPair, s));
  check(tagged == byPattern(Pattern::letterPrefixed, s));
  check(scan::keywordAnywhere(s) == pattern(Pattern::keywordAnywhere).found(s));
  check(scan::keywordBefore(s) == pattern(Pattern::keywordBefore).found(s));
  // The forms the finder uses: tokens found from their digits, and the keyword patterns
  // on the start of a text and on its masked copy, given the whole text's pieces.
  Spans digitTokens, withDigit;
  scan::digitTokens(s, digitTokens);
  for (const auto& t : scan::tokens(s)) {
    if (s.substr(t.start, t.end - t.start).find_first_of(u"0123456789") != std::u16string::npos)
      withDigit.push_back(t);
  }
  check(digitTokens == withDigit);
  // The fewer runs the finder reads candidates from find the same codes holding an ASCII
  // digit as all the runs.
  auto hasAsciiDigit = [&s](const scan::Span& span) {
    return s.substr(span.start, span.end - span.start).find_first_of(u"0123456789") !=
           std::u16string::npos;
  };
  std::vector<scan::Run> fewer;
  scan::candidateRuns(s, fewer);
  Spans tokensOfFewer;
  scan::digitTokens(s, fewer, tokensOfFewer);
  check(tokensOfFewer == withDigit);
  std::vector<scan::PairMatch> pairsOfFewer, pairsWithDigit;
  scan::digitPairs(s, fewer, pairsOfFewer);
  for (const auto& m : scan::splitPairs(s)) {
    if (hasAsciiDigit(m.whole)) pairsWithDigit.push_back(m);
  }
  check(pairsOfFewer == pairsWithDigit);
  std::vector<scan::TaggedMatch> taggedOfFewer;
  scan::letterPrefixed(s, fewer, taggedOfFewer);
  std::erase_if(taggedOfFewer, [&](const auto& m) { return !hasAsciiDigit(m.digits); });
  auto taggedWithDigit = scan::letterPrefixed(s);
  std::erase_if(taggedWithDigit, [&](const auto& m) { return !hasAsciiDigit(m.digits); });
  check(taggedOfFewer == taggedWithDigit);
  std::vector<std::size_t> pieces;
  scan::keywordPieces(s, pieces);
  const std::u16string_view start = std::u16string_view(s).substr(0, s.size() / 2);
  check(scan::keywordBefore(start, pieces) == pattern(Pattern::keywordBefore).found(start));
  check(scan::nonCodePhrases(start, pieces) == byPattern(Pattern::nonCodePhrase, start));
  const std::u16string masked = quelt::OneTimeCode::detail::maskNonCodes(s);
  check(scan::keywordAnywhere(masked, pieces) == pattern(Pattern::keywordAnywhere).found(masked));
  check(scan::isYourCodeAfter(s) == pattern(Pattern::isYourCodeAfter).found(s));
  check(scan::useEnterBefore(s) == pattern(Pattern::useEnterBefore).found(s));
  check(scan::promotion(s) == pattern(Pattern::promotion).found(s));
  check(scan::accountMovement(s) == pattern(Pattern::accountMovement).found(s));
  check(scan::currencyBefore(s) == pattern(Pattern::currencyBefore).found(s));
  check(scan::unitAfter(s) == pattern(Pattern::unitAfter).found(s));
  check(scan::monthBefore(s) == pattern(Pattern::monthBefore).found(s));
  check(scan::monthAfter(s) == pattern(Pattern::monthAfter).found(s));
  check(scan::phonePrefixBefore(s) == pattern(Pattern::phonePrefixBefore).found(s));
  check(scan::phoneWordBefore(s) == pattern(Pattern::phoneWordBefore).found(s));
  check(scan::referenceBefore(s) == pattern(Pattern::referenceBefore).found(s));
  check(scan::maskedNumber(s) == pattern(Pattern::maskedNumber).found(s));

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view title = cut == std::string_view::npos ? "" : input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? input : input.substr(cut + 1);
  check(quelt::OneTimeCode::find(title, text) ==
        quelt::OneTimeCode::detail::findByPatterns(title, text));
  return 0;
}
