// The scanners' character tables, sets and case folding: see CodeScanText.h.
#include "QueltShared/codes/CodeScanText.h"

#include <unicode/ustring.h>

#include <algorithm>

namespace quelt::codescan::internal {

// Built on first use and never freed, so references to it stay valid until the program ends.
// Freezing makes the set immutable, which lets several threads read it at once.
const icu::UnicodeSet& caseFolded() {
  static const icu::UnicodeSet* set = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* s = new icu::UnicodeSet(u"[:Changes_When_Casefolded:]", status);
    s->freeze();
    return s;
  }();
  return *set;
}

const std::array<std::uint8_t, 0x10000>* buildUnitKinds() {
  auto* t = new std::array<std::uint8_t, 0x10000>();
  // A unit can carry several flags at once. The fold flag is what lets foldedLiteral compare most
  // characters directly instead of calling fold.
  for (char32_t u = 0; u < 0x10000; ++u) {
    std::uint8_t kinds = 0;
    if (scan::isWordChar(u)) kinds |= kWordUnit;
    if (scan::isBoundaryTransparent(u)) kinds |= kTransparentUnit;
    if (scan::isSpace(u)) kinds |= kSpaceUnit;
    if (caseFolded().contains(static_cast<UChar32>(u))) kinds |= kFoldedUnit;
    (*t)[u] = kinds;
  }
  return t;
}

bool spaceThenEnd(View s, std::size_t i, std::size_t least) {
  for (std::size_t count = 0;; ++count) {
    // The end is tested before a character is consumed, since $ also holds in front of a final
    // line break. With least = 1 and "enter\n" from 5, the first test is held back by the count,
    // the line break is consumed, and the second succeeds at 6.
    if (count >= least && endsAt(s, i)) return true;
    if (i >= s.size() || !isSpace(at(s, i))) return false;
    i += width(at(s, i));
  }
}

bool optionalThenEnd(View s, std::size_t i, char16_t x) {
  const std::size_t p = skipSpace(s, i);
  for (std::size_t q = i; q <= p; ++q) {
    if (endsAt(s, q)) return true;
  }
  return p < s.size() && s[p] == x && spaceThenEnd(s, p + 1);
}

// MARK: Case-insensitive sets

CharSet::CharSet(View pattern) {
  UErrorCode status = U_ZERO_ERROR;
  // White space in the set is a member, as in the engine's sets.
  set_.applyPattern(icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), 0,
                    nullptr, status);
  // Must come before the freeze, after which the set can no longer change.
  set_.closeOver(USET_CASE_INSENSITIVE);
  set_.freeze();
  // A large set is looked up in a table; a small one searched.
  large_ = set_.getRangeCount() > 8;
  // contains() reads this table only when large_ is set, so a small set leaves it empty.
  for (char32_t c = 0; large_ && c < 0x10000; ++c) bmp_[c] = set_.contains(static_cast<UChar32>(c));
  wide_ = set_.containsSome(0x10000, 0x10FFFF);
}

// MARK: Folded literals

std::u16string folded(View s) {
  // Full case folding yields at most three UTF-16 units for one; the extra unit keeps the buffer
  // non-empty for an empty text.
  std::u16string out(s.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                    U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return std::u16string(s);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Folding fold(char32_t c) {
  Folding f;
  char16_t source[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
  UErrorCode status = U_ZERO_ERROR;
  f.length =
      u_strFoldCase(reinterpret_cast<UChar*>(f.units), 4, reinterpret_cast<const UChar*>(source),
                    length, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    // On failure the character counts as its own folding.
    f.length = length;
    std::copy(source, source + length, f.units);
  }
  return f;
}

std::u16string foldedCodePoint(char32_t c) {
  return std::u16string(fold(c).view());
}

const std::array<char, 0x10000>* buildAsciiFoldTable() {
  auto* t = new std::array<char, 0x10000>();
  for (char32_t u = 0; u < 0x10000; ++u) {
    // Entries skipped here keep the 0 from value initialization, so no surrogate unit can start an
    // ASCII literal.
    if (U16_IS_SURROGATE(u)) continue;
    if (u < 0x80) {
      (*t)[u] = static_cast<char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
      continue;
    }
    if (!caseFolded().contains(static_cast<UChar32>(u))) continue;
    // For example, U+00DF folds to "ss", so its entry is 's'.
    const char16_t first = fold(u).units[0];
    if (first < 0x80) (*t)[u] = static_cast<char>(first);
  }
  return t;
}

std::size_t foldedLiteral(View s, std::size_t i, View text, std::size_t k) {
  while (k < text.size()) {
    if (i >= s.size()) return npos;
    const char16_t unit = s[i];
    if (unit < 0x80) {
      const char16_t lower = unit >= u'A' && unit <= u'Z' ? unit + 32 : unit;
      if (lower != text[k]) return npos;
      ++i;
      ++k;
      continue;
    }
    const char32_t c = at(s, i);
    // Most characters fold to something that cannot start an ASCII literal piece, and
    // most others to themselves.
    if (text[k] < 0x80 && (c > 0xFFFF || asciiFoldTable()[c] == 0)) return npos;
    // Such a character folds to itself and takes one unit, so comparing units is enough.
    if (c < 0x10000 && (unitKinds()[c] & kFoldedUnit) == 0) {
      if (unit != text[k]) return npos;
      ++i;
      ++k;
      continue;
    }
    const Folding f = fold(c);
    for (char16_t u : f.view()) {
      // One character may use up several units of the literal: U+00DF matches all of "ss", but
      // fails against a literal "s" because its second unit runs past the end.
      if (k >= text.size() || u != text[k]) return npos;
      ++k;
    }
    i += width(c);
  }
  return i;
}

// MARK: Positions

std::size_t lastRuns(View s, std::size_t count) {
  bool inRun = false;
  for (std::size_t q = s.size(); q > 0;) {
    const char32_t c = before(s, q);
    const bool run = !isSpace(c);
    // Walking backwards, a run is counted at its last character. For "a b c" and count 1, "c" uses
    // up the count and "b" then returns 3, the position just after it.
    if (run && !inRun && count-- == 0) return q;
    inRun = run;
    q -= width(c);
  }
  return 0;
}

std::size_t runsBack(View s, std::size_t i, std::size_t count) {
  // Each round skips white space, then one run: in "ab cd ef" from 6 with count 1, i goes to 5 and
  // then to 3, where "cd" starts.
  for (std::size_t k = 0; k < count; ++k) {
    while (i > 0 && isSpace(before(s, i))) i -= width(before(s, i));
    if (i == 0) return 0;
    while (i > 0 && !isSpace(before(s, i))) i -= width(before(s, i));
  }
  return i;
}

}  // namespace quelt::codescan::internal
