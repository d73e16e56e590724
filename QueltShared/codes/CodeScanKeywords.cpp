// The keyword scanners: a keyword anywhere, a keyword before a code, "is your code"
// after one, "enter" before one, promotions and account movements. See CodeScan.h.
#include "QueltShared/codes/CodeScanWords.h"

namespace quelt::codescan {

using namespace internal;
using namespace codewords;
using namespace std::string_view_literals;

namespace {

// The ends of the keywords of keywordBefore and isYourCodeAfter at i, look-arounds
// included, each given to `each` until it returns true; whether it did.
template <typename Each>
bool keywordsAt(View s, std::size_t i, Each each) {
  if (cjkKeywords().any(s, i, each)) return true;
  if (!codeKeywords().mayStartAt(s, i) || !notBefore(latinAndNumbers(), s, i)) return false;
  return codeKeywords().any(
      s, i, [&](std::size_t e) { return notAt(latinAndNumbers(), s, e) && each(e); });
}

bool isWordStop(char32_t c) {
  return isSpace(c) || c == '!' || c == '?' || c == 0x3002 || c == ':' || c == 0xFF1A;
}

// (?:\s+COPULA\s*[:：]?|\s*[:：])\s*$ from i.
bool sentenceEnd(View s, std::size_t i) {
  const std::size_t p = skipSpace(s, i);
  if (p > i && keywordCopulas().any(s, p, [&](std::size_t e) {
        return optionalThenEnd(s, e, u':') || optionalThenEnd(s, e, u'\uFF1A');
      })) {
    return true;
  }
  return p < s.size() && (s[p] == u':' || s[p] == u'\uFF1A') && spaceThenEnd(s, p + 1);
}

// The rest of keywordBefore after the keyword and its optional bracket, from i to $.
bool keywordTail(View s, std::size_t i) {
  const std::size_t p = skipSpace(s, i);
  // (?:\s+[^\s!?。:：]*[^\s.!?。:：]){0,8}? then the sentence end.
  std::size_t q = i;
  for (int words = 0;; ++words) {
    if (sentenceEnd(s, q)) return true;
    if (words == 8) break;
    const std::size_t w = skipSpace(s, q);
    if (w == q || w >= s.size()) break;
    std::size_t e = w;
    while (e < s.size() && !isWordStop(at(s, e))) e += width(at(s, e));
    if (e == w || before(s, e) == '.') break;
    q = e;
  }
  // \s*[:：=#\-], \s*(?:は|为|是|：|:)
  if (p < s.size() && View(u":\uFF1A=#-\u306F\u4E3A\u662F").find(s[p]) != npos &&
      spaceThenEnd(s, p + 1)) {
    return true;
  }
  // \s*(?:COPULA)\s*[:：]?
  if (keywordCopulas().any(s, p, [&](std::size_t e) {
        return optionalThenEnd(s, e, u':') || optionalThenEnd(s, e, u'\uFF1A');
      })) {
    return true;
  }
  return spaceThenEnd(s, i);
}

// Calls `at` on the positions in [from, to) where a keyword may start until it says so:
// first on the start of the word that holds the last position, where most keywords start,
// then on the others in order. Positions inside a run of ASCII letters and digits are
// passed over: a CJK keyword cannot start at an ASCII unit, and a Latin one not after a
// letter or digit.
template <typename At>
bool keywordStartsIn(View s, std::size_t from, std::size_t to, At& at) {
  if (from >= to) return false;
  std::size_t word = to - 1;
  while (word > from && isAsciiAlnum(s[word]) && isAsciiAlnum(s[word - 1])) --word;
  if (at(word)) return true;
  for (std::size_t i = from; i < to; ++i) {
    if (i == word || (i > 0 && isAsciiAlnum(s[i]) && isAsciiAlnum(s[i - 1]))) continue;
    if (at(i)) return true;
  }
  return false;
}

// Calls `at` on the positions where a keyword may start, at most `reach` units before a
// piece, until it says so (only whether one does matters), each position once: with
// `fromTheEnd`, the last pieces first, for a construction that must reach the end of the
// text. `pieces` may hold more than the text's own (positions past its end are passed over).
template <typename At>
bool nearPieces(View s, const std::vector<std::size_t>& list, bool fromTheEnd, At at) {
  const std::size_t reach = pieces().reach;
  if (!fromTheEnd) {
    std::size_t tried = 0;  // positions before this are tried already
    for (const std::size_t q : list) {
      if (q >= s.size()) break;
      if (keywordStartsIn(s, std::max(tried, q > reach ? q - reach : 0), q + 1, at)) return true;
      tried = q + 1;
    }
    return false;
  }
  std::size_t below = s.size() + 1;  // positions from here on are tried already
  for (std::size_t k = list.size(); k-- > 0;) {
    const std::size_t q = list[k];
    if (q >= s.size()) continue;
    const std::size_t from = q > reach ? q - reach : 0;
    if (keywordStartsIn(s, from, std::min(q + 1, below), at)) return true;
    below = std::min(below, from);
  }
  return false;
}

}  // namespace

bool keywordAnywhere(View s) {
  std::vector<std::size_t> pieces;
  keywordPieces(s, pieces);
  return keywordAnywhere(s, pieces);
}

bool keywordBefore(View s) {
  std::vector<std::size_t> pieces;
  keywordPieces(s, pieces);
  return keywordBefore(s, pieces);
}

bool keywordAnywhere(View s, const std::vector<std::size_t>& pieces) {
  const WordList& latin = lineKeywords();
  return nearPieces(s, pieces, false, [&](std::size_t i) {
    if (cjkKeywords().matches(s, i)) return true;
    if (!latin.mayStartAt(s, i) || !notBefore(lettersAndNumbers(), s, i)) return false;
    return latin.any(s, i, [&](std::size_t e) { return notAt(lettersAndNumbers(), s, e); });
  });
}

bool keywordBefore(View s, const std::vector<std::size_t>& pieces) {
  // Left of its trailing white space a match ends in a keyword, a copula, a bracket or one
  // of the marks that may stand between a keyword and its code.
  static const Endings endings({&codeKeywords(), &cjkKeywords(), &keywordCopulas()}, u":=#-)");
  if (!endings.allow(s)) return false;
  return nearPieces(s, pieces, true, [&](std::size_t i) {
    return keywordsAt(s, i, [&](std::size_t e) {
      // (?:\s*\([^)]{0,20}\))?
      const std::size_t p = skipSpace(s, e);
      if (p < s.size() && s[p] == u'(') {
        std::size_t q = p + 1;
        int count = 0;
        while (q < s.size() && s[q] != u')' && count <= 20) {
          q += width(at(s, q));
          ++count;
        }
        if (q < s.size() && s[q] == u')' && count <= 20 && keywordTail(s, q + 1)) return true;
      }
      return keywordTail(s, e);
    });
  });
}

bool isYourCodeAfter(View s) {
  // ^\s*(?:COPULA)\s+(?:POSSESSIVE)\b[^.!?\n]{0,60}?KEYWORD
  static const WordList possessives({kPossessives});
  return copulas().any(s, skipSpace(s, 0), [&](std::size_t c) {
    const std::size_t p = skipSpace(s, c);
    return p > c && possessives.any(s, p, [&](std::size_t d) {
      if (!boundary(s, d)) return false;
      for (std::size_t k = d, count = 0;; ++count) {
        // A keyword starts neither at an ASCII letter or digit after another (a CJK one
        // not at ASCII, a Latin one not after a Latin letter or digit).
        if (k == 0 || k >= s.size() || !isAsciiAlnum(s[k]) || !isAsciiAlnum(s[k - 1])) {
          if (k < s.size() && keywordsAt(s, k, [](std::size_t) { return true; })) return true;
        }
        if (count == 60 || k >= s.size()) return false;
        const char32_t c = at(s, k);
        if (c == '.' || c == '!' || c == '?' || c == '\n') return false;
        k += width(c);
      }
    });
  });
}

bool useEnterBefore(View s) {
  // \b(?:VERB)\s+(?:(?:the\s+)?(?:OBJECT)\s*:?\s*)?$
  static const WordList verbs({kVerbs});
  static const WordList objects({kVerbObjects});
  static const Endings endings({&verbs, &objects}, u":");
  if (!endings.allow(s)) return false;
  auto objectThenEnd = [&](std::size_t p) {
    return objects.any(s, p, [&](std::size_t e) { return optionalThenEnd(s, e, u':'); });
  };
  // A match spans a verb, "the", the object and ":".
  for (std::size_t i = lastRuns(s, verbs.spaceRuns() + objects.spaceRuns() + 5); i < s.size();
       i = nextStart(s, i)) {
    if (!verbs.mayStartAt(s, i) || !boundary(s, i)) continue;
    if (verbs.any(s, i, [&](std::size_t v) {
          if (spaceThenEnd(s, v, 1)) return true;
          const std::size_t p = skipSpace(s, v);
          if (p == v) return false;
          if (objectThenEnd(p)) return true;
          const std::size_t the = literal(s, p, u"the"sv);
          const std::size_t q = the == npos ? npos : skipSpace(s, the);
          return q != npos && q > the && objectThenEnd(q);
        })) {
      return true;
    }
  }
  return false;
}

bool promotion(View s) {
  // \b(?:WORDS)\b|\d+\s*%\s*off\b|\boff\s+your\b
  static const WordList words({kPromotionWords});
  auto at = [&](std::size_t i) {
    if (s[i] == u'%') {
      // \d+\s* before, \s*off\b after.
      std::size_t p = i;
      while (p > 0 && isSpace(before(s, p))) p -= width(before(s, p));
      if (p == 0 || !isDigit(before(s, p))) return false;
      const std::size_t e = literal(s, skipSpace(s, i + 1), u"off"sv);
      return e != npos && boundary(s, e);
    }
    if (wordAt(words, s, i)) return true;
    if (firstFolded(s, i) != u'o' || !boundary(s, i)) return false;
    const std::size_t off = literal(s, i, u"off"sv);
    const std::size_t p = off == npos ? npos : skipSpace(s, off);
    if (p == npos || p == off) return false;
    const std::size_t e = literal(s, p, u"your"sv);
    return e != npos && boundary(s, e);
  };
  static const Starts starts(words, {u"off"}, u'%');
  return starts.any(s, 0, at);
}

bool accountMovement(View s) {
  // \b(?:WORDS)\b
  static const WordList words({kMoneyWords});
  static const Starts starts(words, {});
  return starts.any(s, 0, [&](std::size_t i) { return wordAt(words, s, i); });
}

}  // namespace quelt::codescan
