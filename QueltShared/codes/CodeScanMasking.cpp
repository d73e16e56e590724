// The masking scanners: e-mail addresses, web addresses and non-code phrases. See
// CodeScan.h.
#include "QueltShared/codes/CodeScanWords.h"

namespace quelt::codescan {

using namespace internal;
using namespace codewords;
using namespace std::string_view_literals;

std::vector<Span> emailAddresses(View s) {
  // [\w.+-]+@[\w-]+(?:\.[\w-]+)+
  std::vector<Span> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = s.find(u'@', i);
    if (start == npos) break;
    // The local part: the run of its characters just before the "@", from i on.
    std::size_t local = start;
    while (local > i && isLocalPart(before(s, local))) local -= width(before(s, local));
    std::size_t end = npos;
    if (local < start) {
      std::size_t p = start + 1;
      while (p < s.size() && isLabel(at(s, p))) p += width(at(s, p));
      if (p > start + 1) {
        for (;;) {
          if (p >= s.size() || s[p] != u'.') break;
          std::size_t q = p + 1;
          while (q < s.size() && isLabel(at(s, q))) q += width(at(s, q));
          if (q == p + 1) break;
          end = p = q;
        }
      }
    }
    if (end == npos) {
      i = start + 1;
      continue;
    }
    out.push_back({local, end});
    i = end;
  }
  return out;
}

namespace {
const WordList& webEndings() {
  static const WordList list({kWebEndings});
  return list;
}

// Where the first "." or ":" at or after `from` is, or the text's length.
std::size_t nextDotOrColon(View s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && s[i] != u'.' && s[i] != u':') ++i;
  return i;
}
}  // namespace

bool webAddressMark(View s, std::size_t i) {
  if (s[i] == u':') return i + 2 < s.size() && s[i + 1] == u'/' && s[i + 2] == u'/';
  if (s[i] != u'.') return false;
  if (i >= 3 && simpleFolded(s[i - 3]) == u'w' && simpleFolded(s[i - 2]) == u'w' &&
      simpleFolded(s[i - 1]) == u'w') {
    return true;
  }
  return i + 2 < s.size() &&
         webEndings().startsWith(simpleFolded(s[i + 1]), simpleFolded(s[i + 2]));
}

std::vector<Span> webAddresses(View s) {
  // (?:https?://|www\.)\S+|\b[\w-]+(?:\.[\w-]+)*\.(?:ENDINGS)(?:/\S*)?
  std::vector<Span> out;
  auto nonSpaceRun = [&](std::size_t p) {
    while (p < s.size() && !isSpace(at(s, p))) p += width(at(s, p));
    return p;
  };
  auto labelRun = [&](std::size_t p) {
    while (p < s.size() && isLabel(at(s, p))) p += width(at(s, p));
    return p;
  };
  // A chain of labels joined by single dots is examined once: the greedy repetition gives
  // back whole labels until "." and an ending follow, so a start whose first label ends at
  // r matches up to the last dot after r that an ending follows.
  std::size_t labelEnd = npos, chainEnd = npos, endingDot = npos, endingEnd = npos;
  auto examineChain = [&](std::size_t p) {
    endingDot = endingEnd = npos;
    while (p < s.size() && s[p] == u'.') {
      // The first ending that matches, as the alternation takes it.
      std::size_t e = npos;
      webEndings().any(s, p + 1, [&e](std::size_t end) {
        e = end;
        return true;
      });
      if (e != npos) {
        endingDot = p;
        endingEnd = e < s.size() && s[e] == u'/' ? nonSpaceRun(e + 1) : e;
      }
      const std::size_t q = labelRun(p + 1);
      if (q == p + 1) break;
      p = q;
    }
    chainEnd = p;
  };
  // Every match holds a mark (webAddressMark) and no white space: only the runs of
  // non-white-space with a mark are scanned, each from its start.
  std::size_t runEnd = 0;
  std::size_t i = 0;
  for (;;) {
    if (i >= runEnd) {
      std::size_t mark = nextDotOrColon(s, i);
      while (mark < s.size() && !webAddressMark(s, mark)) mark = nextDotOrColon(s, mark + 1);
      if (mark >= s.size()) break;
      i = mark;
      while (i > runEnd && !isSpace(before(s, i))) i -= width(before(s, i));
      runEnd = nonSpaceRun(mark);
    }
    std::size_t end = npos;
    const char16_t first = firstFolded(s, i);
    if (first == u'h' || first == u'w') {
      std::size_t p = literal(s, i, u"http"sv);
      if (p != npos) {
        if (const std::size_t q = literal(s, p, u"s"sv); q != npos) {
          if (literal(s, q, u"://"sv) != npos) p = q;
        }
        p = literal(s, p, u"://"sv);
      } else {
        p = literal(s, i, u"www."sv);
      }
      if (p != npos) {
        const std::size_t e = nonSpaceRun(p);
        if (e > p) end = e;
      }
    }
    if (end == npos && isLabel(at(s, i)) && boundary(s, i)) {
      if (labelEnd == npos || i >= labelEnd) labelEnd = labelRun(i);
      if (chainEnd == npos || labelEnd > chainEnd) examineChain(labelEnd);
      if (endingDot != npos && endingDot >= labelEnd) end = endingEnd;
    }
    if (end != npos) {
      out.push_back({i, end});
      i = end;
    } else if (isWordCharacter(at(s, i)) && !isTransparent(at(s, i))) {
      // Inside a run after a word character (marks and format characters looked through)
      // there is no \b, so only "http" or "www." can start a match there.
      i = nextPosition(s, i);
      while (i < s.size()) {
        const char32_t c = at(s, i);
        if (!isWordCharacter(c) && !isTransparent(c)) break;
        const char16_t f = firstFolded(s, i);
        if (f == u'h' || f == u'w') break;
        i += width(c);
      }
    } else {
      i = nextPosition(s, i);
    }
  }
  return out;
}

std::vector<Span> nonCodePhrases(View s) {
  std::vector<std::size_t> pieces;
  keywordPieces(s, pieces);
  return nonCodePhrases(s, pieces);
}

std::vector<Span> nonCodePhrases(View s, const std::vector<std::size_t>& pieceList) {
  // \b(?:WORDS)\s*-?\s*codes?\b
  static const WordList words({kNonCodeWords});
  static const Endings endings({&words});
  // \s*-?\s*codes?\b after a word ending at p: the end, or npos.
  auto codeAfter = [&](std::size_t p) -> std::size_t {
    p = skipSpace(s, p);
    if (p < s.size() && s[p] == u'-') p = skipSpace(s, p + 1);
    const std::size_t e = literal(s, p, u"code"sv);
    if (e == npos) return npos;
    if (const std::size_t plural = literal(s, e, u"s"sv); plural != npos && boundary(s, plural)) {
      return plural;
    }
    return boundary(s, e) ? e : npos;
  };
  // Every match ends in "code" or "codes" (in ASCII: nothing else folds to those letters),
  // which holds a keyword piece, and starts in one of the runs of non-white-space before
  // it: only those stretches are scanned, in order, each from where the last match ended
  // at the earliest. The word before it ends where the white space and the hyphen start.
  auto isCodeWord = [s](std::size_t q) {
    return q + 4 <= s.size() && (s[q] | 0x20) == u'c' && (s[q + 1] | 0x20) == u'o' &&
           (s[q + 2] | 0x20) == u'd' && (s[q + 3] | 0x20) == u'e';
  };
  auto mayFollowWord = [&](std::size_t code) {
    View head = s.substr(0, code);
    head = head.substr(0, trailingSpace(head));
    if (!head.empty() && head.back() == u'-') head.remove_suffix(1);
    return endings.allow(head);
  };
  std::vector<Span> out;
  std::size_t resume = 0;
  const std::size_t offset = pieces().codeOffset;
  for (const std::size_t piece : pieceList) {
    const std::size_t code = piece - offset;
    if (piece < offset || !isCodeWord(code) || !mayFollowWord(code)) continue;
    std::size_t i = std::max(resume, runsBack(s, code, words.spaceRuns() + 2));
    while (i <= code) {
      std::size_t end = npos;
      if (i < s.size() && words.mayStartAt(s, i) && boundary(s, i)) {
        words.any(s, i, [&](std::size_t p) { return (end = codeAfter(p)) != npos; });
      }
      if (end != npos) {
        out.push_back({i, end});
        i = resume = end;
      } else {
        i = nextStart(s, i);
      }
    }
  }
  return out;
}

}  // namespace quelt::codescan
