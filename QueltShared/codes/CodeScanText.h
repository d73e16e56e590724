// What the code finder's scanners ask of a text, unit by unit: code points, the engine's
// character classes and word boundary, sets closed over case and literals under full case
// folding. Shared by the CodeScan*.cpp files only; see CodeScan.h for what they match.
//
// Every pattern is deterministic once its alternatives are tried in order: each repetition
// stops at a character its continuation cannot start with, so the greedy run is the only
// one that can succeed, and the scanners follow it without backtracking. Where that does
// not hold (a digit run that may end before a non-ASCII digit) the scanner tries the
// counts in the engine's order.
#pragma once

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QueltShared/base/TextScan.h"
#include "QueltShared/codes/CodeScan.h"

namespace quelt::codescan::internal {

inline constexpr std::size_t npos = View::npos;

// MARK: Code points

// The code point at i; a lone surrogate is itself, as the engine reads it.
[[gnu::always_inline]] inline char32_t at(View s, std::size_t i) {
  const char16_t c = s[i];
  if (U16_IS_LEAD(c) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
    return U16_GET_SUPPLEMENTARY(c, s[i + 1]);
  }
  return c;
}

[[gnu::always_inline]] inline std::size_t width(char32_t c) {
  return c > 0xFFFF ? 2 : 1;
}

// The code point that ends at i (i > 0).
[[gnu::always_inline]] inline char32_t before(View s, std::size_t i) {
  const char16_t c = s[i - 1];
  if (U16_IS_TRAIL(c) && i >= 2 && U16_IS_LEAD(s[i - 2])) {
    return U16_GET_SUPPLEMENTARY(s[i - 2], c);
  }
  return c;
}

// What \s, \w and \b ask of a BMP unit, looked up once for each: a unit of a surrogate
// pair is never asked, and a lone surrogate is none of them.
enum : std::uint8_t { kWordUnit = 1, kTransparentUnit = 2, kSpaceUnit = 4, kFoldedUnit = 8 };

// The characters that change under case folding.
const icu::UnicodeSet& caseFolded();
// The table behind unitKinds(), built once.
const std::array<std::uint8_t, 0x10000>* buildUnitKinds();

[[gnu::always_inline]] inline const std::array<std::uint8_t, 0x10000>& unitKinds() {
  static const auto* table = buildUnitKinds();
  return *table;
}

[[gnu::always_inline]] inline bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  if (c < 0x10000) return (unitKinds()[c] & kSpaceUnit) != 0;
  return scan::isSpace(c);
}
[[gnu::always_inline]] inline bool isWordCharacter(char32_t c) {
  if (c < 0x10000) return (unitKinds()[c] & kWordUnit) != 0;
  return scan::isWordChar(c);
}
[[gnu::always_inline]] inline bool isTransparent(char32_t c) {
  if (c < 0x10000) return (unitKinds()[c] & kTransparentUnit) != 0;
  return scan::isBoundaryTransparent(c);
}

inline bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

inline std::size_t skipSpace(View s, std::size_t i) {
  while (i < s.size() && isSpace(at(s, i))) i += width(at(s, i));
  return i;
}

// The start of the run of white space that ends the text.
[[gnu::always_inline]] inline std::size_t trailingSpace(View s) {
  std::size_t q = s.size();
  while (q > 0) {
    const char16_t u = s[q - 1];
    if (u < 0x80) {
      if (!isSpace(u)) break;
      --q;
      continue;
    }
    const char32_t c = before(s, q);
    if (!isSpace(c)) break;
    q -= width(c);
  }
  return q;
}

// Where $ holds: at the end, and before a line break (or CR LF) that ends the text.
inline bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
inline bool endsAt(View s, std::size_t i) {
  const std::size_t n = s.size();
  if (i >= n) return true;
  if (i + 1 == n) {
    return isLineBreak(s[i]) && !(s[i] == u'\n' && i > 0 && s[i - 1] == u'\r');
  }
  return i + 2 == n && s[i] == u'\r' && s[i + 1] == u'\n';
}

// \s*$ from i, with at least `least` white space characters.
bool spaceThenEnd(View s, std::size_t i, std::size_t least = 0);

// \s*X?\s*$ from i, for the one unit X.
bool optionalThenEnd(View s, std::size_t i, char16_t x);

// \b: the character at i against the last character before it, marks and format
// characters looked through.
[[gnu::always_inline]] inline bool isAsciiWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

inline bool boundary(View s, std::size_t i) {
  // Between ASCII characters nothing is looked through.
  if ((i >= s.size() || s[i] < 0x80) && (i == 0 || s[i - 1] < 0x80)) {
    const bool here = i < s.size() && isAsciiWordChar(s[i]);
    return here != (i > 0 && isAsciiWordChar(s[i - 1]));
  }
  bool word = false;
  if (i < s.size()) {
    const char32_t c = at(s, i);
    if (isTransparent(c)) return false;
    word = isWordCharacter(c);
  }
  bool previousWord = false;
  while (i > 0) {
    const char32_t c = before(s, i);
    i -= width(c);
    if (!isTransparent(c)) {
      previousWord = isWordCharacter(c);
      break;
    }
  }
  return word != previousWord;
}

// MARK: Case-insensitive sets

// A set closed over case, as the engine builds a bracket or property set.
class CharSet {
 public:
  explicit CharSet(View pattern);
  bool contains(char32_t c) const {
    return c < 0x10000 && large_ ? bmp_[c] : set_.contains(static_cast<UChar32>(c));
  }
  // Whether a character of two units is in the set.
  bool wide() const { return wide_; }

 private:
  icu::UnicodeSet set_;
  std::bitset<0x10000> bmp_;
  bool large_ = false, wide_ = false;
};

// [\p{Latin}\p{Greek}\p{Cyrillic}0-9]
[[gnu::always_inline]] inline const CharSet& scripts() {
  static const CharSet set(u"[\\p{Latin}\\p{Greek}\\p{Cyrillic}0-9]");
  return set;
}
// [\p{L}\p{N}]
[[gnu::always_inline]] inline const CharSet& lettersAndNumbers() {
  static const CharSet set(u"[\\p{L}\\p{N}]");
  return set;
}
// [\p{Latin}\p{N}]
[[gnu::always_inline]] inline const CharSet& latinAndNumbers() {
  static const CharSet set(u"[\\p{Latin}\\p{N}]");
  return set;
}

// [A-Za-z0-9] and [A-Z] closed over case: ASCII and the long s and the Kelvin sign.
[[gnu::always_inline]] inline bool isAsciiLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0x17F || c == 0x212A;
}
[[gnu::always_inline]] inline bool isAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z');
}
[[gnu::always_inline]] inline bool isAlnum(char32_t c) {
  return c < 128 ? isAsciiAlnum(static_cast<char16_t>(c)) : (c == 0x17F || c == 0x212A);
}

// [\w-] and [\w.+-]: word characters are closed over case already.
inline bool isLabel(char32_t c) {
  return c == '-' || isWordCharacter(c);
}
inline bool isLocalPart(char32_t c) {
  return c == '.' || c == '+' || isLabel(c);
}

[[gnu::always_inline]] inline bool notBefore(const CharSet& set, View s, std::size_t i) {
  return i == 0 || !set.contains(before(s, i));
}
[[gnu::always_inline]] inline bool notAt(const CharSet& set, View s, std::size_t i) {
  return i >= s.size() || !set.contains(at(s, i));
}

// MARK: Folded literals

// The full case folding of a text.
std::u16string folded(View s);

// The full case folding of one code point, in UTF-16.
struct Folding {
  char16_t units[4];
  int length = 0;
  View view() const { return View(units, static_cast<std::size_t>(length)); }
};
Folding fold(char32_t c);
std::u16string foldedCodePoint(char32_t c);

// For each BMP unit, the first unit of its full case folding when that is ASCII (ASCII
// units themselves in lower case), else 0. Supplementary characters never fold to ASCII.
const std::array<char, 0x10000>* buildAsciiFoldTable();

[[gnu::always_inline]] inline const std::array<char, 0x10000>& asciiFoldTable() {
  static const auto* table = buildAsciiFoldTable();
  return *table;
}

// The rest of a literal (folded) from unit k on, at i, under full case folding: the end,
// or npos. A folded character must not run past the literal's end.
std::size_t foldedLiteral(View s, std::size_t i, View text, std::size_t k);

// The ASCII units at the front are compared here; the first other one goes the long way.
// From unit k of the literal on, at i.
[[gnu::always_inline]] inline std::size_t literal(View s, std::size_t i, View text,
                                                  std::size_t k = 0) {
  while (k < text.size() && i < s.size() && s[i] < 0x80) {
    const char16_t unit = s[i];
    const char16_t lower = unit >= u'A' && unit <= u'Z' ? unit + 32 : unit;
    if (lower != text[k]) return npos;
    ++i;
    ++k;
  }
  if (k == text.size()) return i;
  if (i >= s.size()) return npos;
  return foldedLiteral(s, i, text, k);
}

// The first unit of the full case folding of the character at i when it is ASCII, else 0:
// the only unit a literal can start with there.
[[gnu::always_inline]] inline char16_t firstFolded(View s, std::size_t i) {
  const char16_t unit = s[i];
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? unit + 32 : unit;
  return static_cast<char16_t>(asciiFoldTable()[unit]);
}

// ASCII letters in lower case, and the two other characters that fold to one letter
// alone (the long s and the Kelvin sign); everything else as it is.
inline char16_t simpleFolded(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c == u'\u017F') return u's';
  if (c == u'\u212A') return u'k';
  return c;
}

// MARK: Positions

[[gnu::always_inline]] inline std::size_t nextPosition(View s, std::size_t i) {
  return i + width(at(s, i));
}

// The next position after i where a word can start: the scanners that use it look for
// matches that start with \b at a letter or with a letter or digit not standing before,
// and neither holds inside a run of ASCII letters and digits.
[[gnu::always_inline]] inline std::size_t nextStart(View s, std::size_t i) {
  if (!isAsciiAlnum(s[i])) return nextPosition(s, i);
  do {
    ++i;
  } while (i < s.size() && isAsciiAlnum(s[i]));
  return i;
}

// A position after which exactly `count` runs of non-white-space characters stand, or 0
// when there are fewer: a match that ends at $ and spans at most `count` such runs starts
// at or after it.
std::size_t lastRuns(View s, std::size_t count);

// Where the count-th run of non-white-space before i starts (a run that ends at i counts),
// or 0 when there are fewer.
std::size_t runsBack(View s, std::size_t i, std::size_t count);

}  // namespace quelt::codescan::internal
