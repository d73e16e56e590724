// The code finder's scanners: see CodeScan.h.
//
// Every pattern here is deterministic once its alternatives are tried in order: each
// repetition stops at a character its continuation cannot start with, so the greedy run
// is the only one that can succeed, and the scanners follow it without backtracking.
// Where that does not hold (a digit run that may end before a non-ASCII digit) the
// scanner tries the counts in the engine's order.
//
// The words come from the lists of CodeWords.h, compiled once into WordLists: each entry
// with its groups and optional parts written out, indexed by its first letter, with the
// pairs of letters it may start with and the letters it may end with, so most positions
// are turned away by a look-up. The pieces that let a line without a keyword be passed
// over quickly are chosen from the same lists.
#include "QueltShared/codes/CodeScan.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "QueltShared/base/TextScan.h"
#include "QueltShared/codes/CodeWords.h"
#include "platform/Text.h"

namespace quelt::codescan {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t npos = View::npos;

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
const icu::UnicodeSet& caseFolded() {
  static const icu::UnicodeSet* set = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* s = new icu::UnicodeSet(u"[:Changes_When_Casefolded:]", status);
    s->freeze();
    return s;
  }();
  return *set;
}
[[gnu::always_inline]] inline const std::array<std::uint8_t, 0x10000>& unitKinds() {
  static const auto* table = [] {
    auto* t = new std::array<std::uint8_t, 0x10000>();
    for (char32_t u = 0; u < 0x10000; ++u) {
      std::uint8_t kinds = 0;
      if (scan::isWordChar(u)) kinds |= kWordUnit;
      if (scan::isBoundaryTransparent(u)) kinds |= kTransparentUnit;
      if (scan::isSpace(u)) kinds |= kSpaceUnit;
      if (caseFolded().contains(static_cast<UChar32>(u))) kinds |= kFoldedUnit;
      (*t)[u] = kinds;
    }
    return t;
  }();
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

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

std::size_t skipSpace(View s, std::size_t i) {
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
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool endsAt(View s, std::size_t i) {
  const std::size_t n = s.size();
  if (i >= n) return true;
  if (i + 1 == n) {
    return isLineBreak(s[i]) && !(s[i] == u'\n' && i > 0 && s[i - 1] == u'\r');
  }
  return i + 2 == n && s[i] == u'\r' && s[i + 1] == u'\n';
}

// \s*$ from i, with at least `least` white space characters.
bool spaceThenEnd(View s, std::size_t i, std::size_t least = 0) {
  for (std::size_t count = 0;; ++count) {
    if (count >= least && endsAt(s, i)) return true;
    if (i >= s.size() || !isSpace(at(s, i))) return false;
    i += width(at(s, i));
  }
}

// \s*X?\s*$ from i, for the one unit X.
bool optionalThenEnd(View s, std::size_t i, char16_t x) {
  const std::size_t p = skipSpace(s, i);
  for (std::size_t q = i; q <= p; ++q) {
    if (endsAt(s, q)) return true;
  }
  return p < s.size() && s[p] == x && spaceThenEnd(s, p + 1);
}

// \b: the character at i against the last character before it, marks and format
// characters looked through.
[[gnu::always_inline]] inline bool isAsciiWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

bool boundary(View s, std::size_t i) {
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
  explicit CharSet(View pattern) {
    UErrorCode status = U_ZERO_ERROR;
    // White space in the set is a member, as in the engine's sets.
    set_.applyPattern(icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), 0,
                      nullptr, status);
    set_.closeOver(USET_CASE_INSENSITIVE);
    set_.freeze();
    // A large set is looked up in a table; a small one searched.
    large_ = set_.getRangeCount() > 8;
    for (char32_t c = 0; large_ && c < 0x10000; ++c)
      bmp_[c] = set_.contains(static_cast<UChar32>(c));
    wide_ = set_.containsSome(0x10000, 0x10FFFF);
  }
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
bool isLabel(char32_t c) {
  return c == '-' || isWordCharacter(c);
}
bool isLocalPart(char32_t c) {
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
std::u16string folded(View s) {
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

// The full case folding of one code point, in UTF-16.
struct Folding {
  char16_t units[4];
  int length = 0;
  View view() const { return View(units, static_cast<std::size_t>(length)); }
};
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
    f.length = length;
    std::copy(source, source + length, f.units);
  }
  return f;
}
std::u16string foldedCodePoint(char32_t c) {
  return std::u16string(fold(c).view());
}

// For each BMP unit, the first unit of its full case folding when that is ASCII (ASCII
// units themselves in lower case), else 0. Supplementary characters never fold to ASCII.
[[gnu::always_inline]] inline const std::array<char, 0x10000>& asciiFoldTable() {
  static const auto* table = [] {
    auto* t = new std::array<char, 0x10000>();
    for (char32_t u = 0; u < 0x10000; ++u) {
      if (U16_IS_SURROGATE(u)) continue;
      if (u < 0x80) {
        (*t)[u] = static_cast<char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
        continue;
      }
      if (!caseFolded().contains(static_cast<UChar32>(u))) continue;
      const char16_t first = fold(u).units[0];
      if (first < 0x80) (*t)[u] = static_cast<char>(first);
    }
    return t;
  }();
  return *table;
}

// The rest of a literal (folded) from unit k on, at i, under full case folding: the end,
// or npos. A folded character must not run past the literal's end.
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
    if (c < 0x10000 && (unitKinds()[c] & kFoldedUnit) == 0) {
      if (unit != text[k]) return npos;
      ++i;
      ++k;
      continue;
    }
    const Folding f = fold(c);
    for (char16_t u : f.view()) {
      if (k >= text.size() || u != text[k]) return npos;
      ++k;
    }
    i += width(c);
  }
  return i;
}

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
char16_t simpleFolded(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c == u'\u017F') return u's';
  if (c == u'\u212A') return u'k';
  return c;
}

[[gnu::always_inline]] inline std::size_t nextPosition(View s, std::size_t i) {
  return i + width(at(s, i));
}

// The next position after i where a word can start: the scanners below that use it look
// for matches that start with \b at a letter or with a letter or digit not standing
// before, and neither holds inside a run of ASCII letters and digits.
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
std::size_t lastRuns(View s, std::size_t count) {
  bool inRun = false;
  for (std::size_t q = s.size(); q > 0;) {
    const char32_t c = before(s, q);
    const bool run = !isSpace(c);
    if (run && !inRun && count-- == 0) return q;
    inRun = run;
    q -= width(c);
  }
  return 0;
}

// Where the count-th run of non-white-space before i starts (a run that ends at i counts),
// or 0 when there are fewer.
std::size_t runsBack(View s, std::size_t i, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    while (i > 0 && isSpace(before(s, i))) i -= width(before(s, i));
    if (i == 0) return 0;
    while (i > 0 && !isSpace(before(s, i))) i -= width(before(s, i));
  }
  return i;
}

// MARK: Word lists

// One entry of a word list with its groups and optional parts written out: literals (in
// full case folding, each matched on its own as the engine does), sets, and runs of white
// space, one after the other.
struct Item {
  enum Kind : std::uint8_t { text, set, space } kind = text;
  std::u16string literal;
  std::shared_ptr<const CharSet> chars;
  bool oneOrMore = false;  // a space run: \s+, not \s*
  bool open = false;       // a literal that the next plain character joins
};
using Sequence = std::vector<Item>;

[[noreturn]] void badEntry(View entry) {
  std::fprintf(stderr, "code word list: cannot read \"%s\"\n", text::toUtf8(entry).c_str());
  std::abort();
}

// One set for each bracket written alike.
std::shared_ptr<const CharSet> charSet(View pattern) {
  static std::mutex lock;
  static std::map<std::u16string, std::shared_ptr<const CharSet>, std::less<>> sets;
  const std::lock_guard<std::mutex> held(lock);
  auto& set = sets[std::u16string(pattern)];
  if (!set) set = std::make_shared<CharSet>(pattern);
  return set;
}

// The sequences an entry, or one of its groups from i up to its ")", stands for.
std::vector<Sequence> parseAlternatives(View p, std::size_t& i);

std::vector<Sequence> parseSequence(View p, std::size_t& i) {
  std::vector<Sequence> out(1);
  while (i < p.size() && p[i] != u'|' && p[i] != u')') {
    std::vector<Sequence> atom;
    char16_t plain = 0;
    if (p.substr(i, 3) == u"(?:"sv) {
      i += 3;
      atom = parseAlternatives(p, i);
      if (i >= p.size() || p[i] != u')') badEntry(p);
      ++i;
    } else if (p[i] == u'[') {
      const std::size_t end = p.find(u']', i);
      if (end == npos) badEntry(p);
      Item item{Item::set, {}, charSet(p.substr(i, end + 1 - i))};
      atom = {{item}};
      i = end + 1;
    } else if (p.substr(i, 2) == u"\\s"sv && i + 2 < p.size() &&
               (p[i + 2] == u'+' || p[i + 2] == u'*')) {
      atom = {{Item{Item::space, {}, nullptr, p[i + 2] == u'+'}}};
      i += 3;
    } else if (p[i] == u'\\' && i + 1 < p.size() && (p[i + 1] == u'.' || p[i + 1] == u'$')) {
      plain = p[i + 1];
      i += 2;
    } else if (std::u16string_view(u"()[]\\?*+{}^$.").find(p[i]) == npos &&
               !U16_IS_SURROGATE(p[i])) {
      plain = p[i++];
    } else {
      badEntry(p);
    }
    const bool optional = i < p.size() && p[i] == u'?';
    if (plain != 0 && !optional) {
      for (Sequence& s : out) {
        if (s.empty() || !s.back().open) s.push_back(Item{Item::text, {}, nullptr, false, true});
        s.back().literal += plain;
      }
      continue;
    }
    if (plain != 0) atom = {{Item{Item::text, std::u16string(1, plain), nullptr}}};
    if (optional) {
      ++i;
      atom.emplace_back();
    }
    std::vector<Sequence> joined;
    for (const Sequence& a : out) {
      for (Sequence b : atom) {
        for (Item& item : b) item.open = false;
        Sequence s = a;
        if (!s.empty()) s.back().open = false;
        s.insert(s.end(), b.begin(), b.end());
        joined.push_back(std::move(s));
      }
    }
    out = std::move(joined);
  }
  return out;
}

std::vector<Sequence> parseAlternatives(View p, std::size_t& i) {
  std::vector<Sequence> out = parseSequence(p, i);
  while (i < p.size() && p[i] == u'|') {
    ++i;
    for (Sequence& s : parseSequence(p, i)) out.push_back(std::move(s));
  }
  return out;
}

using Lists = std::initializer_list<std::span<const std::string_view>>;

// The entries of word lists, each as the sequences it stands for, in order.
class WordList {
 public:
  explicit WordList(Lists lists) {
    for (const auto& list : lists) {
      for (std::string_view entry : list) {
        const std::u16string p = text::toUtf16(entry);
        std::size_t i = 0;
        std::vector<Sequence> sequences = parseAlternatives(p, i);
        if (i != p.size()) badEntry(p);
        for (Sequence& s : sequences) add(std::move(s));
      }
    }
  }

  // Calls `each` with the end of every way an entry matches at i, until it returns true;
  // whether it did. The entries that start with one letter are tried in their order.
  template <typename Each>
  bool any(View s, std::size_t i, Each each) const {
    if (i >= s.size()) return false;
    auto tryEach = [&](const std::vector<std::uint16_t>& list, bool firstMatched) {
      if (list.empty()) return false;
      for (std::uint16_t k : list) {
        if (const std::size_t e = matchAt(sequences_[k], s, i, firstMatched);
            e != npos && each(e)) {
          return true;
        }
      }
      return false;
    };
    // An ASCII unit folds to the first unit of the entries it indexes, and to it alone.
    const char16_t first = firstFolded(s, i);
    return (first != 0 && tryEach(byFirst_[first], s[i] < 0x80)) ||
           (s[i] >= 0x80 && !wide_.empty() && startsWide(s, i) && tryEach(wide_, false)) ||
           tryEach(others_, false);
  }
  bool matches(View s, std::size_t i) const {
    return any(s, i, [](std::size_t) { return true; });
  }

  // False only where no entry can match at i: the two units there are ASCII (each folds
  // to itself alone) and start no entry, or one ASCII unit ends the text.
  [[gnu::always_inline]] bool mayStartAt(View s, std::size_t i) const {
    if (anyStart_) return true;
    const char16_t u = s[i];
    if (u >= 0x80) return wideStart_ || asciiFoldTable()[u] != 0;
    if (singles_[u | 0x20]) return true;
    if (i + 1 >= s.size()) return false;
    const char16_t v = s[i + 1];
    return v >= 0x80 || pairs_[pair(u, v)];
  }
  // Whether an entry starts with the two (ASCII, lower-case) units.
  bool startsWith(char16_t a, char16_t b) const { return (a | b) < 0x80 && pairs_[pair(a, b)]; }

  const std::vector<Sequence>& sequences() const { return sequences_; }
  // The most white space runs in one sequence, and the most units a match can span
  // (npos where a space run makes it unbounded).
  std::size_t spaceRuns() const { return spaceRuns_; }
  std::size_t mostUnits() const { return mostUnits_; }

 private:
  static std::size_t pair(char16_t a, char16_t b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    return lower(a) * 128u + lower(b);
  }
  // Whether the folding of the character at i (beyond ASCII) starts as a wide entry does.
  bool startsWide(View s, std::size_t i) const {
    const char32_t c = at(s, i);
    const char16_t first =
        c < 0x10000 && (unitKinds()[c] & kFoldedUnit) == 0 ? s[i] : fold(c).units[0];
    return std::find(wideFirsts_.begin(), wideFirsts_.end(), first) != wideFirsts_.end();
  }
  // With `firstMatched`, the sequence's first unit is known to match the unit at p.
  static std::size_t matchAt(const Sequence& sequence, View s, std::size_t p, bool firstMatched) {
    for (const Item& item : sequence) {
      if (item.kind == Item::text) {
        p = firstMatched ? literal(s, p + 1, item.literal, 1) : literal(s, p, item.literal);
        firstMatched = false;
      } else if (item.kind == Item::set) {
        p = p < s.size() && item.chars->contains(at(s, p)) ? nextPosition(s, p) : npos;
      } else {
        const std::size_t q = skipSpace(s, p);
        p = item.oneOrMore && q == p ? npos : q;
      }
      if (p == npos) return npos;
    }
    return p;
  }
  void add(Sequence s) {
    std::size_t spaces = 0, units = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
      Item& item = s[k];
      if (item.kind == Item::text) {
        item.literal = folded(item.literal);
        units += item.literal.size();
      } else if (item.kind == Item::set) {
        units += item.chars->wide() ? 2 : 1;
      } else {
        // A space run is taken whole: what follows must not start with white space.
        if (k + 1 >= s.size() || s[k + 1].kind != Item::text || isSpace(s[k + 1].literal[0]))
          badEntry(u"\\s");
        ++spaces;
        units = npos;
      }
      if (units == npos) mostUnits_ = npos;
    }
    if (mostUnits_ != npos) mostUnits_ = std::max(mostUnits_, units);
    spaceRuns_ = std::max(spaceRuns_, spaces);
    const auto k = static_cast<std::uint16_t>(sequences_.size());
    // Indexed by the first unit; a text beyond ASCII starts only with a unit beyond ASCII
    // (ASCII folds to ASCII alone).
    const Item& first = s.front();
    const std::u16string& t = first.literal;
    if (first.kind != Item::text) {
      others_.push_back(k);
      anyStart_ = true;
    } else if (t[0] >= 0x80) {
      wide_.push_back(k);
      wideFirsts_.push_back(t[0]);
      wideStart_ = true;
    } else {
      byFirst_[t[0]].push_back(k);
      if (t.size() == 1) {
        singles_.set(t[0] | 0x20);
      } else if (t[1] < 0x80) {
        pairs_.set(pair(t[0], t[1]));
      }
    }
    sequences_.push_back(std::move(s));
  }

  std::vector<Sequence> sequences_;
  std::array<std::vector<std::uint16_t>, 128> byFirst_;
  std::vector<std::uint16_t> wide_, others_;
  std::vector<char16_t> wideFirsts_;
  std::bitset<128 * 128> pairs_;
  std::bitset<128> singles_;
  bool anyStart_ = false, wideStart_ = false;
  std::size_t spaceRuns_ = 0;
  std::size_t mostUnits_ = 0;
};

// How a text ends once its trailing white space is left off: `end` is where that space
// starts, `word` where the run of ASCII letters that ends there starts (`end` when there
// is none), and `clean` whether that run stands at the start or after an ASCII unit:
// beyond ASCII a character may fold into letters ("\uFB06" is "st") and lengthen the word.
struct TextEnd {
  std::size_t end = 0;
  std::size_t word = 0;
  bool clean = true;
};
TextEnd endOf(View s) {
  TextEnd e;
  e.end = trailingSpace(s);
  std::size_t a = e.end;
  while (a > 0 && ((s[a - 1] | 0x20) >= u'a' && (s[a - 1] | 0x20) <= u'z')) --a;
  e.word = a;
  e.clean = a == 0 || s[a - 1] < 0x80;
  return e;
}

// What a text may end with, left of its trailing white space, where a match of an entry of
// some lists ends there: the entry's last letters, which the text's last run of ASCII
// letters then ends with, or its last unit when that is ASCII and no letter.
class Endings {
 public:
  Endings(std::initializer_list<const WordList*> lists, View marks = u"") {
    for (char16_t m : marks) marks_.set(m);
    for (const WordList* list : lists) {
      for (const Sequence& s : list->sequences()) {
        if (s.back().kind != Item::text) {
          anyEnd_ = true;
          continue;
        }
        // The literals at the end, read as one.
        std::u16string t;
        for (std::size_t k = s.size(); k-- > 0 && s[k].kind == Item::text;) t = s[k].literal + t;
        const char16_t last = t.back();
        if (last >= 0x80) continue;  // a text that ends beyond ASCII is always let through
        if (last < u'a' || last > u'z') {
          marks_.set(last);
          continue;
        }
        std::size_t a = t.size();
        while (a > 0 && t[a - 1] >= u'a' && t[a - 1] <= u'z') --a;
        byLast_[last - u'a'].push_back(t.substr(a));
        // The last two letters (a word of one letter pairs with anything before it).
        for (std::size_t b = 0; b < 27; ++b) {
          if (t.size() - a == 1 || b == static_cast<std::size_t>(t[t.size() - 2] - u'a' + 1))
            pairs_.set(b * 26 + (last - u'a'));
        }
      }
    }
  }

  // False only where no match can end where the text's trailing white space starts.
  bool allow(View s) const {
    const TextEnd e = endOf(s);
    if (e.end == 0) return false;
    const char16_t c = s[e.end - 1];
    if (c >= 0x80 || anyEnd_) return true;
    if (e.word == e.end) return marks_[c];
    if (!e.clean) return true;
    const View run = s.substr(e.word, e.end - e.word);
    const std::size_t b = run.size() >= 2 ? (run[run.size() - 2] | 0x20) - u'a' + 1 : 0;
    if (!pairs_[b * 26 + ((c | 0x20) - u'a')]) return false;
    for (const std::u16string& w : byLast_[(c | 0x20) - u'a']) {
      if (w.size() > run.size()) continue;
      std::size_t j = 0;
      while (j < w.size() && (run[run.size() - w.size() + j] | 0x20) == w[j]) ++j;
      if (j == w.size()) return true;
    }
    return false;
  }

 private:
  std::array<std::vector<std::u16string>, 26> byLast_;
  std::bitset<27 * 26> pairs_;  // letter before (or none) and last letter
  std::bitset<128> marks_;
  bool anyEnd_ = false;
};

// A match of `\b(?:WORDS)\b` with `rest` holding after it, starting at i.
template <typename Rest>
[[gnu::always_inline]] inline bool wordAt(const WordList& words, View s, std::size_t i, Rest rest) {
  if (!words.mayStartAt(s, i) || !boundary(s, i)) return false;
  return words.any(s, i, [&](std::size_t e) { return boundary(s, e) && rest(e); });
}
bool wordAt(const WordList& words, View s, std::size_t i) {
  return wordAt(words, s, i, [](std::size_t) { return true; });
}

// Where one of a few words may start: where the three units there are ASCII and, by their
// low five bits, the first three of a word, or where one of the three is beyond ASCII and
// folds to something that starts with ASCII, or where fewer than three remain; or, for
// words that only those may start beyond ASCII, where the first is one of the units given.
// And at the one ASCII unit given. A word shorter than three units makes every position one.
class Starts {
 public:
  explicit Starts(bool anyWide, std::initializer_list<View> words = {}, char16_t unit = 0)
      : unit_(unit), anyWide_(anyWide) {
    for (View w : words) add(w);
  }
  Starts(const WordList& list, std::initializer_list<View> more, char16_t unit = 0)
      : Starts(true, more, unit) {
    for (const Sequence& s : list.sequences()) add(s[0].kind == Item::text ? s[0].literal : u"");
  }
  // Calls `at` on each such position from `from` on, in order, until it returns true;
  // whether it did.
  template <typename At>
  bool any(View s, std::size_t from, At at) const {
    std::size_t i = from;
#if defined(__SSE2__)
    // Eight positions at a time: the same test on eight keys at once.
    auto block = [&](std::size_t first, unsigned mask) {
      for (; mask != 0; mask &= mask - 1) {
        if (at(first + static_cast<unsigned>(__builtin_ctz(mask)))) return true;
      }
      return false;
    };
    for (; !every_ && i + 10 <= s.size(); i += 8) {
      if (block(i, blockMask(s.data() + i))) return true;
    }
    // The rest but the last two positions in one more block, over positions read before.
    if (!every_ && s.size() >= 10 && i + 2 < s.size()) {
      const std::size_t last = s.size() - 10;
      if (block(last, blockMask(s.data() + last) & (0xFFu << (i - last)))) return true;
      i = s.size() - 2;
    }
#endif
    if (!every_ && i + 2 < s.size()) {
      // The key of the three units at i, and the two at i and i + 1, rolled on unit by unit.
      const char16_t* d = s.data();
      std::uint32_t key = (d[i] & 31u) << 5 | (d[i + 1] & 31u) << 10;
      std::uint32_t two = static_cast<std::uint32_t>(d[i]) << 16 | d[i + 1];
      for (; i + 2 < s.size(); ++i) {
        const std::uint32_t c = d[i + 2];
        key = key >> 5 | (c & 31) << 10;
        const bool wide = ((two | c) & 0xFF80FF80u) != 0;
        two = two << 16 | c;
        if (!keys_[key] && d[i] != unit_ && !(wide && wideStart(d + i))) continue;
        if (at(i)) return true;
      }
    }
    for (; i < s.size(); ++i) {
      if (at(i)) return true;
    }
    return false;
  }
  // A word in full case folding: three ASCII units fold to their own in lower case, which
  // keeps the low five bits, and never to a unit beyond ASCII.
  void add(View w) {
    if (w.size() < 3) {
      every_ = true;
    } else if ((w[0] | w[1] | w[2]) < 0x80) {
      const unsigned key = (w[0] & 31) | (w[1] & 31) << 5 | (w[2] & 31) << 10;
      if (!keys_[key]) keyLanes_.push_back(lane(static_cast<short>(key)));
      keys_.set(key);
    }
  }
  void addWideUnit(char16_t u) {
    if (isWideUnit(u)) return;
    wideUnits_.push_back(u);
    unitLanes_.push_back(lane(static_cast<short>(u)));
  }

 private:
  bool isWideUnit(char16_t u) const {
    return std::find(wideUnits_.begin(), wideUnits_.end(), u) != wideUnits_.end();
  }
  // Whether a match may start at the first of three units, one of them beyond ASCII: one
  // of them folds to something that starts with ASCII, or the first is a unit given.
  bool wideStart(const char16_t* d) const {
    if (!anyWide_) return d[0] >= 0x80 && isWideUnit(d[0]);
    const auto& table = asciiFoldTable();
    return (d[0] >= 0x80 && table[d[0]] != 0) || (d[1] >= 0x80 && table[d[1]] != 0) ||
           (d[2] >= 0x80 && table[d[2]] != 0);
  }
#if defined(__SSE2__)
  struct Lane {
    __m128i units;
  };
  static Lane lane(short value) {
    return {_mm_set1_epi16(value)};
  }
  // One bit for each of the eight positions from d (ten units must remain) let through.
  [[gnu::always_inline]] unsigned blockMask(const char16_t* d) const {
    auto load = [d](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k)); };
    const __m128i u = load(0), v = load(1), w = load(2), five = _mm_set1_epi16(31);
    const __m128i key = _mm_or_si128(_mm_and_si128(u, five),
                                     _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, five), 5),
                                                  _mm_slli_epi16(_mm_and_si128(w, five), 10)));
    __m128i hits = _mm_cmpeq_epi16(u, _mm_set1_epi16(static_cast<short>(unit_)));
    const Lane* keys = keyLanes_.data();
    for (std::size_t k = 0, n = keyLanes_.size(); k < n; ++k) {
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(key, keys[k].units));
    }
    const __m128i wide = _mm_and_si128(anyWide_ ? _mm_or_si128(u, _mm_or_si128(v, w)) : u,
                                       _mm_set1_epi16(static_cast<short>(0xFF80)));
    const bool beyond = _mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xFFFF;
    for (std::size_t k = 0, n = beyond ? unitLanes_.size() : 0; k < n; ++k) {
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(u, unitLanes_[k].units));
    }
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(hits, _mm_setzero_si128())));
    for (unsigned k = 0; beyond && anyWide_ && k < 8; ++k) mask |= wideStart(d + k) ? 1u << k : 0;
    return mask;
  }
#else
  struct Lane {};
  static Lane lane(short) {
    return {};
  }
#endif
  std::vector<Lane> keyLanes_, unitLanes_;  // each key and wide unit once, in every lane
  std::vector<char16_t> wideUnits_;
  std::bitset<1 << 15> keys_;
  char16_t unit_ = 0;
  bool anyWide_ = true, every_ = false;
};

// MARK: The lists

using namespace codewords;

[[gnu::always_inline]] inline const WordList& codeKeywords() {  // keywordBefore and isYourCodeAfter
  static const WordList list({kKeywords});
  return list;
}
[[gnu::always_inline]] inline const WordList& lineKeywords() {  // keywordAnywhere
  static const WordList list({kKeywords, kLineKeywords});
  return list;
}
[[gnu::always_inline]] inline const WordList& cjkKeywords() {
  static const WordList list({kCjkKeywords});
  return list;
}
[[gnu::always_inline]] inline const WordList& copulas() {
  static const WordList list({kCopulas});
  return list;
}
[[gnu::always_inline]] inline const WordList& keywordCopulas() {
  static const WordList list({kCopulas, kKeywordCopulas});
  return list;
}

// MARK: Keyword pieces

// The pieces of three units that every keyword holds, chosen from the keyword lists: a
// line without one holds no keyword. A Latin piece is three ASCII letters or digits that
// no character folds into but the letter itself (in either case), the long s and the
// Kelvin sign (as the first), so each occurrence is found unit by unit; a CJK piece is
// three units no other character folds to. Each keyword holds its piece at most `reach`
// units after its start, but for those that end in a white space run and a keyword of
// their own ("security code" ends in "code"), which match exactly where that keyword does
// with the same look-arounds and the same rest of the pattern.
std::uint64_t packed(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return a | b << 16 | c << 32;
}

struct Pieces {
  std::vector<std::uint64_t> packed;  // the three units of each, by their first unit
  // Where those that start with each ASCII unit start in `packed`, the others from 128 on.
  std::array<std::uint8_t, 130> firstAt{};
  Starts starts{false};
  std::size_t reach = 0;
  std::size_t codeOffset = 0;  // where "code" holds its piece
};

[[gnu::always_inline]] inline const Pieces& pieces() {
  static const Pieces* chosen = [] {
    // What characters fold into: all foldings of more than one unit, the units folded to
    // by a character beyond ASCII, and the ASCII letters the long s and the Kelvin sign are.
    std::vector<std::u16string> multiple;
    std::bitset<0x10000> target;
    std::map<char16_t, std::vector<char16_t>> singleAscii;
    const icu::UnicodeSet& changing = caseFolded();
    for (int32_t r = 0; r < changing.getRangeCount(); ++r) {
      for (UChar32 c = std::max(changing.getRangeStart(r), 0x80); c <= changing.getRangeEnd(r);
           ++c) {
        const std::u16string f = foldedCodePoint(static_cast<char32_t>(c));
        if (f.size() > 1) multiple.push_back(f);
        for (char16_t u : f) target.set(u);
        if (f.size() == 1 && f[0] < 0x80 && c < 0x10000) {
          singleAscii[f[0]].push_back(static_cast<char16_t>(c));
        }
      }
    }
    auto* out = new Pieces();
    // Each keyword sequence's windows: a piece and how far into the keyword it may stand.
    struct Window {
      std::u16string text;
      std::size_t offset;
    };
    std::vector<std::vector<Window>> options;
    std::vector<bool> isCode;
    for (const WordList* list : {&lineKeywords(), &cjkKeywords()}) {
      for (const Sequence& s : list->sequences()) {
        // Ends in a white space run and a keyword of its own.
        if (s.size() >= 2 && s.back().kind == Item::text && s[s.size() - 2].kind == Item::space &&
            s[s.size() - 2].oneOrMore &&
            std::any_of(codeKeywords().sequences().begin(), codeKeywords().sequences().end(),
                        [&](const Sequence& k) {
                          return k.size() == 1 && k[0].literal == s.back().literal;
                        })) {
          continue;
        }
        std::vector<Window> windows;
        std::size_t offset = 0;
        for (const Item& item : s) {
          if (item.kind == Item::space) break;
          if (item.kind == Item::set) {
            offset += item.chars->wide() ? 2 : 1;
            continue;
          }
          const std::u16string& t = item.literal;
          std::vector<bool> covered(t.size());
          for (const std::u16string& m : multiple) {
            for (std::size_t p = t.find(m); p != npos; p = t.find(m, p + 1)) {
              for (std::size_t k = p; k < p + m.size(); ++k) covered[k] = true;
            }
          }
          for (std::size_t w = 0; w + 3 <= t.size(); ++w) {
            bool ok = true;
            const bool latin = t[w] < 0x80;
            for (std::size_t k = w; k < w + 3 && ok; ++k) {
              if (latin) {
                ok = t[k] < 0x80 && isAsciiAlnum(t[k]) && !covered[k] &&
                     (k == w || !singleAscii.contains(t[k]));
              } else {
                ok = t[k] >= 0x80 && !target[t[k]];
              }
            }
            if (ok) windows.push_back({t.substr(w, 3), offset + w});
          }
          offset += t.size();
        }
        if (windows.empty()) badEntry(u"a keyword without a piece");
        options.push_back(std::move(windows));
        isCode.push_back(s.size() == 1 && s[0].literal == u"code");
      }
    }
    // Greedily, the piece that holds most keywords without one for how often it may be
    // met in other text (as letters of English text, each at its usual frequency, in
    // thousandths), so that few positions are looked at twice; then the one nearest their
    // starts.
    static constexpr double kLetters[] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24,
                                          67, 75, 19, 1,  60,  63, 91, 28, 10, 24, 2, 20, 1};
    auto cost = [](const std::u16string& piece) {
      double c = 1;
      for (char16_t u : piece) {
        c *= u >= u'a' && u <= u'z' ? kLetters[u - u'a'] / 1000 : u < 0x80 ? 0.005 : 0.0001;
      }
      return c;
    };
    std::vector<bool> done(options.size());
    for (;;) {
      std::map<std::u16string, std::pair<double, std::size_t>> score;  // count, reach
      for (std::size_t k = 0; k < options.size(); ++k) {
        if (done[k]) continue;
        std::map<std::u16string, std::size_t> nearest;
        for (const Window& w : options[k]) {
          if (!nearest.contains(w.text)) nearest[w.text] = w.offset;
        }
        for (const auto& [text, offset] : nearest) {
          auto& [count, reach] = score[text];
          count += 1;
          reach = std::max(reach, offset);
        }
      }
      if (score.empty()) break;
      auto best = score.begin();
      for (auto it = score.begin(); it != score.end(); ++it) {
        const double gain = it->second.first / cost(it->first);
        const double bestGain = best->second.first / cost(best->first);
        if (gain > bestGain || (gain == bestGain && it->second.second < best->second.second)) {
          best = it;
        }
      }
      const std::u16string& piece = best->first;
      out->packed.push_back(packed(piece[0], piece[1], piece[2]));
      out->starts.add(piece);
      if (piece[0] >= 0x80) out->starts.addWideUnit(piece[0]);
      if (singleAscii.contains(piece[0])) {
        for (char16_t u : singleAscii[piece[0]]) out->starts.addWideUnit(u);
      }
      for (std::size_t k = 0; k < options.size(); ++k) {
        if (done[k]) continue;
        for (const Window& w : options[k]) {
          if (w.text != piece) continue;
          done[k] = true;
          out->reach = std::max(out->reach, w.offset);
          if (isCode[k]) out->codeOffset = w.offset;
          break;
        }
      }
    }
    auto bucket = [](std::uint64_t p) { return std::min<std::uint64_t>(p & 0xFFFF, 128); };
    std::stable_sort(out->packed.begin(), out->packed.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return bucket(a) < bucket(b); });
    if (out->packed.size() > 255) badEntry(u"too many keyword pieces");
    for (std::size_t b = 0, k = 0; b < out->firstAt.size(); ++b) {
      while (k < out->packed.size() && bucket(out->packed[k]) < b) ++k;
      out->firstAt[b] = static_cast<std::uint8_t>(k);
    }
    return out;
  }();
  return *chosen;
}

// Whether a keyword piece starts at i.
[[gnu::always_inline]] inline bool pieceAt(View s, std::size_t i, const Pieces& pieces) {
  if (i + 2 >= s.size()) return false;
  const char16_t first = simpleFolded(s[i]);
  const std::size_t bucket = first < 0x80 ? first : 128;
  if (pieces.firstAt[bucket] == pieces.firstAt[bucket + 1]) return false;
  const std::uint64_t units = packed(first, simpleFolded(s[i + 1]), simpleFolded(s[i + 2]));
  for (std::size_t k = pieces.firstAt[bucket]; k < pieces.firstAt[bucket + 1]; ++k) {
    if (pieces.packed[k] == units) return true;
  }
  return false;
}

// Each position at or after `from` where a keyword piece starts, in order, until `each`
// returns false.
template <typename F>
void eachPiece(View s, std::size_t from, F each) {
  const Pieces& p = pieces();
  p.starts.any(s, from, [&](std::size_t i) { return pieceAt(s, i, p) && !each(i); });
}

// MARK: Keywords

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

// MARK: Masking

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

// MARK: Keywords and context

std::size_t keywordPiece(View s, std::size_t from) {
  std::size_t found = View::npos;
  eachPiece(s, from, [&found](std::size_t i) {
    found = i;
    return false;
  });
  return found;
}

std::size_t keywordReach() {
  return pieces().reach;
}

void keywordPieces(View s, std::vector<std::size_t>& out) {
  out.clear();
  eachPiece(s, 0, [&out](std::size_t i) {
    out.push_back(i);
    return true;
  });
}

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

// MARK: Context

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

// MARK: Candidates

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
