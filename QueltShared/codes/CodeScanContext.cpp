// The context scanners, tested on the text before a candidate or after it. See CodeScan.h.
#include <string>

#include "QueltShared/codes/CodeScanWords.h"
#include "platform/Text.h"

namespace quelt::codescan {

using namespace internal;
using namespace codewords;
using namespace std::string_view_literals;

namespace {

// \s*,?\s*$ from i.
bool commaThenEnd(View s, std::size_t i) {
  return optionalThenEnd(s, i, u',');
}

// The end of the run of [a-z] closed over case from i.
std::size_t letterRun(View s, std::size_t i) {
  while (i < s.size() && isAsciiLetter(at(s, i))) i += width(at(s, i));
  return i;
}

const WordList& months() {
  static const WordList list({kMonths});
  return list;
}

}  // namespace

bool currencyBefore(View s) {
  // (?:[SIGNS]|\b(?:CURRENCY)\.?)\s*$: the part before \s*$ ends in neither white space
  // nor a line break, so it ends where the trailing white space starts.
  static const std::u16string signs = text::toUtf16(kCurrencySigns);
  static const WordList currencies({kCurrencies});
  static const Endings endings({&currencies}, u".");
  const std::size_t q = trailingSpace(s);
  if (q == 0) return false;
  if (signs.find(s[q - 1]) != npos) return true;
  if (!endings.allow(s)) return false;
  const std::size_t most = currencies.mostUnits() == npos ? q : currencies.mostUnits() + 2;
  for (std::size_t i = q > most ? q - most : 0; i < q; ++i) {
    if (!currencies.mayStartAt(s, i) || !boundary(s, i)) continue;
    if (currencies.any(s, i,
                       [&](std::size_t e) { return e == q || (e + 1 == q && s[e] == u'.'); })) {
      return true;
    }
  }
  return false;
}

bool unitAfter(View s) {
  // ^(?:\s*%|\s+(?:UNITS)\b)
  static const WordList units({kUnits});
  const std::size_t p = skipSpace(s, 0);
  if (p < s.size() && s[p] == u'%') return true;
  if (p == 0 || p >= s.size() || !units.mayStartAt(s, p)) return false;
  return units.any(s, p, [&](std::size_t e) { return boundary(s, e); });
}

bool monthBefore(View s) {
  // \b(?:MONTH)[a-z]*\.?\s*,?\s*(?:\d{1,2}(?:DAY)?\s*,?\s*)?$
  // [a-z]* is greedy and nothing after it starts with a letter, so only its longest run
  // can succeed; likewise \.? takes a dot when there is one.
  static const WordList days({kDaySuffixes});
  auto dayThenEnd = [&](std::size_t r) {
    if (r >= s.size() || !isDigit(at(s, r))) return false;
    const std::size_t one = r + width(at(s, r));
    std::size_t ends[2] = {one, npos};
    if (one < s.size() && isDigit(at(s, one))) ends[1] = one + width(at(s, one));
    for (std::size_t d : ends) {
      if (d == npos) continue;
      if (commaThenEnd(s, d)) return true;
      if (days.any(s, d, [&](std::size_t t) { return commaThenEnd(s, t); })) return true;
    }
    return false;
  };
  auto restThenEnd = [&](std::size_t g) {
    if (g < s.size() && s[g] == u'.') ++g;
    if (commaThenEnd(s, g)) return true;
    const std::size_t r = skipSpace(s, g);
    if (dayThenEnd(r)) return true;
    return r < s.size() && s[r] == u',' && dayThenEnd(skipSpace(s, r + 1));
  };
  // Left of its trailing white space a match ends in a dot, a comma, a digit, a day's
  // ending after a digit, or a word that starts with a month.
  const TextEnd e = endOf(s);
  if (e.end == 0) return false;
  const char16_t c = s[e.end - 1];
  if (c < 0x80 && c != u'.' && c != u',' && !(c >= u'0' && c <= u'9')) {
    if (e.word == e.end) return false;
    const View word = s.substr(e.word, e.end - e.word);
    if (e.clean && !months().matches(word, 0) &&
        !(e.word > 0 && s[e.word - 1] >= u'0' && s[e.word - 1] <= u'9' &&
          days.any(word, 0, [&](std::size_t t) { return t == word.size(); }))) {
      return false;
    }
  }
  // A match spans the month, a comma, the day and a comma.
  for (std::size_t i = lastRuns(s, 4 + months().spaceRuns()); i < s.size(); i = nextStart(s, i)) {
    if (!months().mayStartAt(s, i) || !boundary(s, i)) continue;
    if (months().any(s, i, [&](std::size_t m) { return restThenEnd(letterRun(s, m)); }))
      return true;
  }
  return false;
}

bool monthAfter(View s) {
  // ^\s*(?:(?:MONTH)[a-z]*)\b: \b never holds inside a run of letters, so only the end of
  // the longest run counts.
  const std::size_t p = skipSpace(s, 0);
  if (p >= s.size() || !months().mayStartAt(s, p)) return false;
  return months().any(s, p, [&](std::size_t e) { return boundary(s, letterRun(s, e)); });
}

bool phonePrefixBefore(View s) {
  // (?:\+\s*[\d\s()-]*|\(\d+\)\s*)$: a "+" followed only by the set's characters, or a
  // bracketed number followed only by white space. Line breaks are white space, so the
  // break $ may stand before is part of either run.
  std::size_t q = s.size();
  while (q > 0) {
    const char32_t c = before(s, q);
    if (!isSpace(c) && !isDigit(c) && c != '(' && c != ')' && c != '-') break;
    q -= width(c);
  }
  if (q > 0 && s[q - 1] == u'+') return true;
  const std::size_t r = trailingSpace(s);
  if (r == 0 || s[r - 1] != u')') return false;
  std::size_t k = r - 1;
  while (k > 0 && isDigit(before(s, k))) k -= width(before(s, k));
  return k < r - 1 && k > 0 && s[k - 1] == u'(';
}

bool phoneWordBefore(View s) {
  // \b(?:WORD)\b[^.\n]{0,12}$: the word ends at most 12 characters (24 units) and a final
  // line break before the end.
  static const WordList words({kPhoneWords});
  const std::size_t n = s.size();
  auto tailThenEnd = [&](std::size_t p) {
    for (int count = 0;; ++count) {
      if (endsAt(s, p)) return true;
      if (count == 12 || p >= n) return false;
      const char32_t c = at(s, p);
      if (c == '.' || c == '\n') return false;
      p += width(c);
    }
  };
  const std::size_t most = words.mostUnits() == npos ? n : words.mostUnits() + 26;
  for (std::size_t i = n > most ? n - most : 0; i < n; ++i) {
    if (wordAt(words, s, i, tailThenEnd)) return true;
  }
  return false;
}

bool referenceBefore(View s) {
  // \b(?:WORD)\b\.?\s*(?:NUMBER)?\s*(?:(?:LINK)\s+)?$
  static const WordList words({kReferenceWords});
  static const WordList numbers({kNumberWords});
  static const WordList links({kReferenceLinks});
  static const Endings endings({&words, &numbers, &links}, u".");
  auto linkThenEnd = [&](std::size_t q) {  // \s*(?:(?:LINK)\s+)?$
    if (spaceThenEnd(s, q)) return true;
    return links.any(s, skipSpace(s, q), [&](std::size_t t) { return spaceThenEnd(s, t, 1); });
  };
  auto restThenEnd = [&](std::size_t e) {
    std::size_t starts[2] = {e, npos};
    if (e < s.size() && s[e] == u'.') starts[1] = e + 1;
    for (std::size_t p0 : starts) {
      if (p0 == npos) continue;
      if (linkThenEnd(p0)) return true;
      if (numbers.any(s, skipSpace(s, p0), linkThenEnd)) return true;
    }
    return false;
  };
  if (!endings.allow(s)) return false;
  // A match spans the word, the number word and the link word.
  const std::size_t runs = 3 + words.spaceRuns() + numbers.spaceRuns() + links.spaceRuns();
  for (std::size_t i = lastRuns(s, runs); i < s.size(); i = nextStart(s, i)) {
    if (wordAt(words, s, i, restThenEnd)) return true;
  }
  return false;
}

bool maskedNumber(View s) {
  // ^[Xx]{2,}\d+$, case-sensitive: both runs are greedy, as a shorter one leaves an X or
  // a digit where the next part cannot start.
  std::size_t p = 0;
  while (p < s.size() && (s[p] == u'X' || s[p] == u'x')) ++p;
  if (p < 2 || p >= s.size() || !isDigit(at(s, p))) return false;
  while (p < s.size() && isDigit(at(s, p))) p += width(at(s, p));
  return endsAt(s, p);
}

}  // namespace quelt::codescan
