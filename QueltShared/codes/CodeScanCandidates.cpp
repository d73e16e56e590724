// The candidate scanners: tokens, split pairs and tagged codes, and the runs of letters and
// digits they are found from. See CodeScan.h.
#include <array>
#include <vector>

#include "QueltShared/codes/CodeScanText.h"

namespace quelt::codescan {

using namespace internal;
using namespace std::string_view_literals;

std::vector<Span> tokens(View s) {
  // (?<![\p{Latin}\p{Greek}\p{Cyrillic}0-9])[A-Za-z0-9]{4,10}(?![\p{Latin}\p{Greek}\p{Cyrillic}0-9])
  std::vector<Span> out;
  const CharSet& set = scripts();
  std::size_t i = 0;
  while (i < s.size()) {
    if (!isAlnum(s[i]) || !notBefore(set, s, i)) {
      i = nextPosition(s, i);
      continue;
    }
    std::size_t e = i;
    while (e < s.size() && isAlnum(s[e])) ++e;
    if (e - i >= 4 && e - i <= 10 && notAt(set, s, e)) out.push_back({i, e});
    i = e;
  }
  return out;
}

void alnumRuns(View s, std::vector<Run>& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    if (!isAlnum(s[i])) {
      ++i;
      continue;
    }
    Run r;
    r.span.start = i;
    for (; i < s.size() && isAlnum(s[i]); ++i) r.digit |= s[i] >= u'0' && s[i] <= u'9';
    r.span.end = i;
    out.push_back(r);
  }
}

namespace {
// Where the first ASCII digit at or after `from` is, or the text's length.
std::size_t nextAsciiDigit(View s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && (s[i] < u'0' || s[i] > u'9')) ++i;
  return i;
}
}  // namespace

void candidateRuns(View s, std::vector<Run>& out) {
  out.clear();
  const std::size_t n = s.size();
  auto alnum = [&s](std::size_t i) { return isAlnum(s[i]); };
  // The run that starts at a, and the one that ends at e.
  auto runFrom = [&](std::size_t a) {
    Run r;
    r.span.start = a;
    std::size_t e = a;
    for (; e < n && alnum(e); ++e) r.digit |= s[e] >= u'0' && s[e] <= u'9';
    r.span.end = e;
    return r;
  };
  auto runTo = [&](std::size_t e) {
    std::size_t a = e;
    while (a > 0 && alnum(a - 1)) --a;
    return runFrom(a);
  };
  auto pairLength = [](const Run& r) {
    const std::size_t length = r.span.end - r.span.start;
    return length >= 3 && length <= 5;
  };
  auto separator = [&s](std::size_t i) { return s[i] == u' ' || s[i] == u'-'; };
  // Whether a run stands one space or hyphen before the run that starts at a, and not in
  // what is already listed.
  std::size_t covered = 0;  // the listed runs end at or before this
  auto linkedBefore = [&](std::size_t a) {
    return a >= covered + 2 && separator(a - 1) && alnum(a - 2);
  };
  // A split pair joins a run to the runs linked to it one by one by a space or hyphen,
  // each of three to five units. Whether a pair is taken depends on the pairs before it in
  // that chain, so the chain is listed whole, and no pair joins two chains. The chain
  // before a run, nearest first, goes to `left`.
  thread_local std::vector<Run> left;
  auto chainBefore = [&](const Run& r) {
    left.clear();
    if (!pairLength(r)) return;
    for (std::size_t a = r.span.start; linkedBefore(a);) {
      const Run previous = runTo(a - 1);
      if (!pairLength(previous)) break;
      left.push_back(previous);
      a = previous.span.start;
    }
  };
  // Lists the chain before r (in `left`), r, and the chain after it.
  auto listChain = [&](const Run& r) {
    out.insert(out.end(), left.rbegin(), left.rend());
    out.push_back(r);
    Run last = r;
    while (pairLength(last) && last.span.end + 1 < n && separator(last.span.end) &&
           alnum(last.span.end + 1)) {
      const Run next = runFrom(last.span.end + 1);
      if (!pairLength(next)) break;
      out.push_back(next);
      last = next;
    }
    covered = last.span.end;
  };
  for (std::size_t p = nextAsciiDigit(s, 0); p < n; p = nextAsciiDigit(s, covered)) {
    const Run d = runTo(p);
    chainBefore(d);
    // The letters of a tagged code: one to three letters, a hyphen, and decimal digits up
    // to this run's (the digits before it beyond ASCII, which are in no run). Unless they
    // are in this run's chain (and listed with it), no pair joins them to a run that holds
    // a digit.
    std::size_t q = d.span.start;
    while (q > covered && !alnum(q - 1) && isDigit(before(s, q))) q -= width(before(s, q));
    if (left.empty() && q >= covered + 2 && s[q - 1] == u'-' && alnum(q - 2)) {
      const Run letters = runTo(q - 1);
      if (!letters.digit && letters.span.end - letters.span.start <= 3) out.push_back(letters);
    }
    listChain(d);
  }
}

void digitTokens(View s, std::vector<Span>& out) {
  std::vector<Run> runs;
  alnumRuns(s, runs);
  digitTokens(s, runs, out);
}

void digitTokens(View s, const std::vector<Run>& runs, std::vector<Span>& out) {
  // A token is a whole run of [A-Za-z0-9] closed over case (every such character is in
  // the set that must not stand before or after it).
  out.clear();
  const CharSet& set = scripts();
  for (const Run& r : runs) {
    const std::size_t length = r.span.end - r.span.start;
    if (r.digit && length >= 4 && length <= 10 && notBefore(set, s, r.span.start) &&
        notAt(set, s, r.span.end)) {
      out.push_back(r.span);
    }
  }
}

namespace {
// [-.,/:], what may not stand before a split pair, and with a digit after, after it.
bool isPairStop(char16_t c) {
  return c == u'-' || c == u'.' || c == u',' || c == u'/' || c == u':';
}
}  // namespace

std::vector<PairMatch> splitPairs(View s) {
  std::vector<Run> runs;
  alnumRuns(s, runs);
  std::vector<PairMatch> out;
  splitPairs(s, runs, false, out);
  return out;
}

void digitPairs(View s, const std::vector<Run>& runs, std::vector<PairMatch>& out) {
  splitPairs(s, runs, true, out);
}

void splitPairs(View s, const std::vector<Run>& runs, bool withDigit, std::vector<PairMatch>& out) {
  // (?<![\p{Latin}\p{Greek}\p{Cyrillic}0-9]|[-.,/:])([A-Z0-9]{3,5})[ -]([A-Z0-9]{3,5})
  // (?![\p{Latin}\p{Greek}\p{Cyrillic}0-9]|-|[.,/:]\d)
  // Each group is a whole run of [A-Z0-9] closed over case: no match starts inside a run
  // (the character before would be in the set) or ends inside one (likewise after).
  out.clear();
  const CharSet& set = scripts();
  const std::size_t n = s.size();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Span first = runs[k].span;
    const std::size_t a = first.end;
    if (a - first.start < 3 || a - first.start > 5 || a >= n || (s[a] != u' ' && s[a] != u'-'))
      continue;
    if (k + 1 >= runs.size() || runs[k + 1].span.start != a + 1) continue;
    const std::size_t b = runs[k + 1].span.end;
    if (b - a - 1 < 3 || b - a - 1 > 5) continue;
    const std::size_t i = first.start;
    if (!notBefore(set, s, i) || (i > 0 && isPairStop(s[i - 1])) || !notAt(set, s, b)) continue;
    bool blocked = b < n && s[b] == u'-';
    if (!blocked && b + 1 < n && isPairStop(s[b])) blocked = isDigit(at(s, b + 1));
    if (blocked) continue;
    if (!withDigit || runs[k].digit || runs[k + 1].digit)
      out.push_back({{i, b}, {i, a}, {a + 1, b}});
    ++k;  // the second group's run is taken
  }
}

std::vector<TaggedMatch> letterPrefixed(View s) {
  std::vector<Run> runs;
  alnumRuns(s, runs);
  std::vector<TaggedMatch> out;
  letterPrefixed(s, runs, out);
  return out;
}

void letterPrefixed(View s, const std::vector<Run>& runs, std::vector<TaggedMatch>& out) {
  // (?<![\p{Latin}\p{Greek}\p{Cyrillic}0-9]|-)[A-Z]{1,3}-(\d{4,10})
  // (?![\p{Latin}\p{Greek}\p{Cyrillic}0-9]|-)
  // The letters are a whole run: no letter or digit may stand before them, and the hyphen
  // ends them.
  out.clear();
  const CharSet& set = scripts();
  std::size_t resume = 0;  // where the last match ended
  for (const Run& r : runs) {
    const std::size_t i = r.span.start;
    const std::size_t a = r.span.end;
    if (i < resume || r.digit || a - i > 3 || a >= s.size() || s[a] != u'-') continue;
    if (!notBefore(set, s, i) || (i > 0 && s[i - 1] == u'-')) continue;
    // The digits: the greedy count first, then fewer, until the look-ahead holds.
    std::array<std::size_t, 10> ends{};
    std::size_t count = 0;
    std::size_t p = a + 1;
    while (count < ends.size() && p < s.size() && isDigit(at(s, p))) {
      p += width(at(s, p));
      ends[count++] = p;
    }
    for (std::size_t k = count; k >= 4; --k) {
      const std::size_t e = ends[k - 1];
      if (notAt(set, s, e) && !(e < s.size() && s[e] == u'-')) {
        out.push_back({{i, e}, {a + 1, e}});
        resume = e;
        break;
      }
    }
  }
}

}  // namespace quelt::codescan
