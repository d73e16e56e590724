// The code finder's scanners: see CodeScan.h.
//
// Every pattern here is deterministic once its alternatives are tried in order: each
// repetition stops at a character its continuation cannot start with, so the greedy run
// is the only one that can succeed, and the scanners follow it without backtracking.
// Where that does not hold (a digit run that may end before a non-ASCII digit) the
// scanner tries the counts in the engine's order.
#include "QueltShared/codes/CodeScan.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Sixteen units at a time where the processor has AVX2, chosen when the program runs.
#include <immintrin.h>
#define QUELT_WIDE_SCAN 1
#endif

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "QueltShared/links/TextScan.h"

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
enum : std::uint8_t { kWordUnit = 1, kTransparentUnit = 2, kSpaceUnit = 4 };
const std::array<std::uint8_t, 0x10000>& unitKinds() {
  static const auto* table = [] {
    auto* t = new std::array<std::uint8_t, 0x10000>();
    for (char32_t u = 0; u < 0x10000; ++u) {
      std::uint8_t kinds = 0;
      if (scan::isWordChar(u)) kinds |= kWordUnit;
      if (scan::isBoundaryTransparent(u)) kinds |= kTransparentUnit;
      if (scan::isSpace(u)) kinds |= kSpaceUnit;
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
  while (i < s.size()) {
    const char32_t c = at(s, i);
    if (!isSpace(c)) break;
    i += width(c);
  }
  return i;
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
  std::size_t count = 0;
  for (;;) {
    if (count >= least && endsAt(s, i)) return true;
    if (i >= s.size()) return false;
    const char32_t c = at(s, i);
    if (!isSpace(c)) return false;
    i += width(c);
    ++count;
  }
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
  explicit CharSet(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    set_.applyPattern(icu::UnicodeString(pattern), status);
    set_.closeOver(USET_CASE_INSENSITIVE);
    set_.freeze();
    for (char32_t c = 0; c < 0x10000; ++c) bmp_[c] = set_.contains(static_cast<UChar32>(c));
  }
  bool contains(char32_t c) const {
    return c < 0x10000 ? bmp_[c] : set_.contains(static_cast<UChar32>(c));
  }

 private:
  icu::UnicodeSet set_;
  std::bitset<0x10000> bmp_;
};

// [\p{Latin}\p{Greek}\p{Cyrillic}0-9]
const CharSet& scripts() {
  static const CharSet set(u"[\\p{Latin}\\p{Greek}\\p{Cyrillic}0-9]");
  return set;
}
// [\p{L}\p{N}]
const CharSet& lettersAndNumbers() {
  static const CharSet set(u"[\\p{L}\\p{N}]");
  return set;
}
// [\p{Latin}\p{N}]
const CharSet& latinAndNumbers() {
  static const CharSet set(u"[\\p{Latin}\\p{N}]");
  return set;
}

// [A-Za-z0-9] and [A-Z] closed over case: ASCII and the long s and the Kelvin sign.
[[gnu::always_inline]] inline bool isAsciiLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0x17F || c == 0x212A;
}
constexpr auto kAsciiAlnum = [] {
  std::array<bool, 128> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  return table;
}();
[[gnu::always_inline]] inline bool isAlnum(char32_t c) {
  return c < 128 ? kAsciiAlnum[c] : (c == 0x17F || c == 0x212A);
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

// The full case folding of one code point, in UTF-16.
struct Folding {
  char16_t units[4];
  int length = 0;
};
Folding fold(char32_t c) {
  Folding f;
  UChar source[2];
  int32_t sourceLength = 0;
  U16_APPEND_UNSAFE(source, sourceLength, static_cast<UChar32>(c));
  UErrorCode status = U_ZERO_ERROR;
  f.length = u_strFoldCase(reinterpret_cast<UChar*>(f.units), 4, source, sourceLength,
                           U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    f.units[0] = static_cast<char16_t>(c);
    f.length = 1;
  }
  return f;
}

// Whether a BMP character's full case folding starts with an ASCII unit: only these can
// match where a literal has an ASCII letter. Supplementary characters never do.
// For each BMP unit, the first unit of its full case folding when that is ASCII (ASCII
// units themselves in lower case), else 0.
const std::array<char, 0x10000>& asciiFoldTable() {
  static const auto* table = [] {
    auto* t = new std::array<char, 0x10000>();
    for (char32_t u = 0; u < 0x10000; ++u) {
      if (U16_IS_SURROGATE(u)) continue;
      if (u < 0x80) {
        (*t)[u] = static_cast<char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
        continue;
      }
      const char16_t first = fold(u).units[0];
      if (first < 0x80) (*t)[u] = static_cast<char>(first);
    }
    return t;
  }();
  return *table;
}

bool foldsToAscii(char32_t c) {
  return c < 0x10000 && asciiFoldTable()[c] != 0;
}

// The literal (folded, lower case) at i under full case folding: the end, or npos. A
// folded character must not run past the literal's end.
// The rest of a literal from unit k on, at i, under full case folding.
std::size_t foldedLiteral(View s, std::size_t i, std::u16string_view text, std::size_t k) {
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
    // Most characters fold to something that cannot start an ASCII literal piece.
    if (text[k] < 0x80 && !foldsToAscii(c)) return npos;
    const Folding f = fold(c);
    for (int j = 0; j < f.length; ++j) {
      if (k >= text.size() || f.units[j] != text[k]) return npos;
      ++k;
    }
    i += width(c);
  }
  return i;
}

// The ASCII units at the front are compared here; the first other one goes the long way.
[[gnu::always_inline]] inline std::size_t literal(View s, std::size_t i, std::u16string_view text) {
  std::size_t k = 0;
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

// The first of the alternatives that matches at i, in order: its end, or npos.
template <std::size_t N>
std::size_t firstOf(View s, std::size_t i, const std::u16string_view (&words)[N]) {
  for (std::u16string_view w : words) {
    const std::size_t end = literal(s, i, w);
    if (end != npos) return end;
  }
  return npos;
}

// One of the characters.
std::size_t oneOf(View s, std::size_t i, std::u16string_view set) {
  if (i >= s.size()) return npos;
  return set.find(s[i]) != std::u16string_view::npos ? i + 1 : npos;
}

// The first unit of the full case folding of the character at i when it is ASCII, else 0:
// the only unit a literal can start with there.
char16_t firstFolded(View s, std::size_t i) {
  const char16_t unit = s[i];
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? unit + 32 : unit;
  // A surrogate's own entry is 0, and no supplementary character folds to ASCII.
  return static_cast<char16_t>(asciiFoldTable()[unit]);
}

// A set of ASCII units, the first units of a list of literals.
class Starts {
 public:
  constexpr explicit Starts(std::u16string_view units) {
    for (char16_t u : units) bits_[u >> 6] |= std::uint64_t{1} << (u & 63);
  }
  constexpr bool contains(char16_t u) const {
    return u != 0 && u < 0x80 && (bits_[u >> 6] >> (u & 63) & 1) != 0;
  }

 private:
  std::uint64_t bits_[2] = {0, 0};
};

// Whether a literal starting with one of `starts` may match at i: a cheap test before
// trying literals there.
bool mayStart(View s, std::size_t i, const Starts& starts) {
  return starts.contains(firstFolded(s, i));
}

// The pairs of ASCII units a list of literals (each at least two units) starts with, in
// any letter case.
class Bigrams {
 public:
  template <std::size_t N>
  constexpr explicit Bigrams(const std::u16string_view (&words)[N]) {
    for (std::u16string_view w : words) add(w);
  }
  constexpr Bigrams& add(std::u16string_view w) {
    if (w.size() < 2 || w[0] >= 0x80 || w[1] >= 0x80) {
      any_ = true;
      return *this;
    }
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (char16_t a : {w[0], upper(w[0])}) {
      for (char16_t b : {w[1], upper(w[1])}) {
        const std::size_t bit = a * 128u + b;
        bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
      }
    }
    return *this;
  }
  // False only where no literal of the list can match at i: the two units there are ASCII
  // (each folds to itself alone) and not a pair of the list, or one ASCII unit ends the text.
  bool mayMatch(View s, std::size_t i) const {
    if (any_) return true;
    const char16_t u = s[i];
    // A unit beyond ASCII may match only where its folding starts with the literal's
    // first letter, and each list starts with ASCII letters.
    if (u >= 0x80) return asciiFoldTable()[u] != 0;
    if (i + 1 >= s.size()) return false;
    const char16_t v = s[i + 1];
    if (v >= 0x80) return true;
    const std::size_t bit = u * 128u + v;
    return (bits_[bit / 64] >> (bit % 64) & 1) != 0;
  }

 private:
  std::array<std::uint64_t, 128 * 128 / 64> bits_{};
  bool any_ = false;
};

[[gnu::always_inline]] inline std::size_t nextPosition(View s, std::size_t i) {
  return i + width(at(s, i));
}

[[gnu::always_inline]] inline bool isAsciiAlnum(char16_t c) {
  return c < 128 && kAsciiAlnum[c];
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
std::size_t lastRuns(View s, int count) {
  std::size_t q = s.size();
  bool inRun = false;
  while (q > 0) {
#if defined(__SSE2__)
    // Eight ASCII units at a time: bit k of `runs` is set where unit q - 8 + k is not white
    // space, and a run ends (looking back, one starts) at each such unit that white space,
    // or the end, follows.
    if (q >= 8) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + q - 8));
      const __m128i wide = _mm_cmpgt_epi16(_mm_xor_si128(units, _mm_set1_epi16(-0x8000)),
                                           _mm_set1_epi16(static_cast<short>(0x7F - 0x8000)));
      if (_mm_movemask_epi8(wide) == 0) {
        // TAB to CR, and space.
        const __m128i fromTab = _mm_sub_epi16(units, _mm_set1_epi16(0x09));
        const __m128i space =
            _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(0x20)),
                         _mm_and_si128(_mm_cmpgt_epi16(fromTab, _mm_set1_epi16(-1)),
                                       _mm_cmplt_epi16(fromTab, _mm_set1_epi16(5))));
        const unsigned runs =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(space, _mm_setzero_si128()))) &
            0xFFu;
        const unsigned following = (runs >> 1) | (inRun ? 0x80u : 0u);
        unsigned ends = runs & ~following;
        const int found = __builtin_popcount(ends);
        if (found > count) {
          // The (count + 1)-th end from the top.
          for (int k = 0; k < count; ++k) ends &= ~(0x80000000u >> __builtin_clz(ends));
          return q - 8 + static_cast<std::size_t>(31 - __builtin_clz(ends)) + 1;
        }
        count -= found;
        inRun = (runs & 1u) != 0;
        q -= 8;
        continue;
      }
    }
#endif
    const char32_t c = before(s, q);
    const bool run = !isSpace(c);
    if (run && !inRun && count-- == 0) return q;
    inRun = run;
    q -= width(c);
  }
  return 0;
}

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
  std::size_t t = s.size();
  while (t > 0 && isSpace(before(s, t))) t -= width(before(s, t));
  e.end = t;
  std::size_t a = t;
  while (a > 0 && ((s[a - 1] | 0x20) >= u'a' && (s[a - 1] | 0x20) <= u'z')) --a;
  e.word = a;
  e.clean = a == 0 || s[a - 1] < 0x80;
  return e;
}

// Two lists of words as one.
template <std::size_t N, std::size_t M>
constexpr std::array<std::u16string_view, N + M> joined(const std::u16string_view (&a)[N],
                                                        const std::u16string_view (&b)[M]) {
  std::array<std::u16string_view, N + M> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = a[k];
  for (std::size_t k = 0; k < M; ++k) out[N + k] = b[k];
  return out;
}

// Words (lower-case ASCII letters) that a text's last word may end with, with the pairs
// of letters they end in (a one-letter word stands for every pair ending in it), so that
// most words are turned away by their last two letters.
class Endings {
 public:
  template <std::size_t N>
  constexpr explicit Endings(const std::u16string_view (&words)[N]) : Endings(words, N) {
    static_assert(N <= kMost);
  }
  template <std::size_t N>
  constexpr explicit Endings(const std::array<std::u16string_view, N>& words)
      : Endings(words.data(), N) {
    static_assert(N <= kMost);
  }

  // Whether the run of letters [e.word, e.end) ends with one of the words, in any ASCII
  // letter case.
  bool endsWord(View s, const TextEnd& e) const {
    const std::size_t length = e.end - e.word;
    if (length == 0) return false;
    // Letters by their low five bits; a word of one letter pairs with 0.
    const char16_t last = s[e.end - 1] | 0x20;
    const char16_t before = length >= 2 ? (s[e.end - 2] | 0x20) & 31 : 0;
    if (!test(before, last)) return false;
    for (std::size_t k = first_[last & 31]; k < first_[(last & 31) + 1]; ++k) {
      const std::u16string_view w = words_[order_[k]];
      if (length < w.size()) continue;
      std::size_t j = 0;
      while (j < w.size() && (s[e.end - w.size() + j] | 0x20) == w[j]) ++j;
      if (j == w.size()) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kMost = 64;
  constexpr Endings(const std::u16string_view* words, std::size_t N) : words_(words) {
    for (std::size_t k = 0; k < N; ++k) {
      const std::u16string_view w = words[k];
      const char16_t last = w.back();
      if (w.size() == 1) {
        for (std::size_t before = 0; before < 32; ++before) set(before, last);
      } else {
        set(w[w.size() - 2] & 31, last);
      }
    }
    // The words by their last letter: those ending in letter c are order_[first_[c]] up
    // to order_[first_[c + 1]].
    std::size_t next = 0;
    for (std::size_t c = 0; c < 32; ++c) {
      first_[c] = static_cast<std::uint8_t>(next);
      for (std::size_t k = 0; k < N; ++k) {
        if ((words[k].back() & 31) == c) order_[next++] = static_cast<std::uint8_t>(k);
      }
    }
    first_[32] = static_cast<std::uint8_t>(next);
  }
  constexpr void set(std::size_t before, char16_t last) {
    const std::size_t bit = before * 32 + (last & 31);
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  constexpr bool test(std::size_t before, char16_t last) const {
    const std::size_t bit = before * 32 + (last & 31);
    return (bits_[bit / 64] >> (bit % 64) & 1) != 0;
  }
  const std::u16string_view* words_;
  std::array<std::uint64_t, 32 * 32 / 64> bits_{};
  std::array<std::uint8_t, kMost> order_{};
  std::array<std::uint8_t, 33> first_{};
};

// MARK: Keyword pieces

// ASCII letters in lower case, and the two other characters that fold to one (the long
// s and the Kelvin sign); everything else as it is.
char16_t pieceFolded(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c == u'\u017F') return u's';
  if (c == u'\u212A') return u'k';
  return c;
}

constexpr char16_t upperAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Every code keyword holds one of these pieces, and no character folds into a piece
// (the ligatures that fold to "fi", "st" or "ss" never form one).
constexpr View kPieces[] = {u"cod",
                            u"otp",
                            u"2fa",
                            u"pin",
                            u"veri",
                            u"authent",
                            u"digo",
                            u"kod",
                            u"time",
                            u"\u9A8C\u8BC1\u7801",
                            u"\u9A57\u8B49\u78BC",
                            u"\u8A8D\u8A3C\u30B3\u30FC\u30C9",
                            u"\u78BA\u8A8D\u30B3\u30FC\u30C9"};

// The pairs of ASCII units the Latin pieces start with, in any letter case.
constexpr auto kPieceStarts = [] {
  std::array<std::uint64_t, 128 * 128 / 64> bits{};
  for (std::size_t k = 0; k < 9; ++k) {
    const View piece = kPieces[k];
    for (char16_t a : {piece[0], upperAscii(piece[0])}) {
      for (char16_t b : {piece[1], upperAscii(piece[1])}) {
        const std::size_t bit = a * 128u + b;
        bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
      }
    }
  }
  return bits;
}();

// The key threeLetterKeys gives a word's first three letters.
constexpr short threeLetterKey(const char (&word)[4]) {
  return static_cast<short>((word[0] & 31) | (word[1] & 31) << 5 | (word[2] & 31) << 10);
}

// The first three letters of the Latin pieces, and the units beyond ASCII a piece may start
// with (the Kelvin sign, and the CJK pieces' first characters).
constexpr char kPieceFronts[][4] = {"cod", "otp", "2fa", "pin", "ver", "aut", "dig", "kod", "tim"};
constexpr char16_t kPieceFirstsBeyondAscii[] = {0x212A, 0x9A8C, 0x9A57, 0x8A8D, 0x78BA};

#if defined(__SSE2__)
// For the eight positions from `data` (ten units must remain), the first three units by
// their low five bits, which tell ASCII letters apart in either case (other units may
// collide with them); and the same key for a word's first three letters.
__m128i threeLetterKeys(const char16_t* data) {
  const __m128i five = _mm_set1_epi16(31);
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2));
  return _mm_or_si128(
      _mm_or_si128(_mm_and_si128(u, five), _mm_slli_epi16(_mm_and_si128(v, five), 5)),
      _mm_slli_epi16(_mm_and_si128(w, five), 10));
}
__m128i startsWith(__m128i keys, const char (&word)[4]) {
  return _mm_cmpeq_epi16(keys, _mm_set1_epi16(threeLetterKey(word)));
}
#endif

#if defined(__SSE2__)
// For the eight positions from `data` (ten units must remain), one mask bit each, set
// where a piece may start: where the three units, by their low five bits (which tell ASCII
// letters apart in either case; other units may collide with them, and pieceAt turns
// those away), are a Latin piece's first three, or where the unit is the Kelvin sign or
// the first of a CJK piece. The Latin pieces' other letters have nothing folding to them.
unsigned possiblePieces(const char16_t* data) {
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i key = threeLetterKeys(data);
  __m128i hits = _mm_setzero_si128();
  for (const auto& front : kPieceFronts) hits = _mm_or_si128(hits, startsWith(key, front));
  const __m128i wide = _mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xFFFF) {
    for (char16_t first : kPieceFirstsBeyondAscii) {
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(u, _mm_set1_epi16(static_cast<short>(first))));
    }
  }
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(hits, _mm_setzero_si128())));
}
#endif

#if defined(QUELT_WIDE_SCAN)
bool wideScan() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}

// possiblePieces for the sixteen positions from `data` (eighteen units must remain), two
// mask bits each. (No lambdas: they would not be compiled for AVX2.)
__attribute__((target("avx2"))) unsigned possiblePiecesWide(const char16_t* data) {
  const __m256i five = _mm256_set1_epi16(31);
  const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 1));
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 2));
  const __m256i key = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(u, five), _mm256_slli_epi16(_mm256_and_si256(v, five), 5)),
      _mm256_slli_epi16(_mm256_and_si256(w, five), 10));
  __m256i hits = _mm256_setzero_si256();
  for (const auto& front : kPieceFronts) {
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi16(key, _mm256_set1_epi16(threeLetterKey(front))));
  }
  const __m256i wide = _mm256_and_si256(u, _mm256_set1_epi16(static_cast<short>(0xFF80)));
  if (static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi16(wide, _mm256_setzero_si256()))) != 0xFFFFFFFFu) {
    for (char16_t first : kPieceFirstsBeyondAscii) {
      hits = _mm256_or_si256(hits,
                             _mm256_cmpeq_epi16(u, _mm256_set1_epi16(static_cast<short>(first))));
    }
  }
  return static_cast<unsigned>(_mm256_movemask_epi8(hits));
}
#endif

// For each ASCII unit, the Latin piece that starts with it, or -1.
constexpr auto kLatinPieceByFirst = [] {
  std::array<int, 128> table{};
  table.fill(-1);
  for (int k = 0; k < 9; ++k) table[kPieces[k][0]] = k;
  return table;
}();

// Whether a keyword piece starts at i.
bool pieceAt(View s, std::size_t i) {
  // Every piece is at least three units long.
  if (i + 2 >= s.size()) return false;
  auto holds = [s, i](View piece) {
    if (piece.size() > s.size() - i) return false;
    for (std::size_t j = 1; j < piece.size(); ++j) {
      if (pieceFolded(s[i + j]) != piece[j]) return false;
    }
    return true;
  };
  // Most positions are ruled out by their first two units: the Latin pieces' second
  // letters have no other character folding to them, and only the Kelvin sign folds
  // to a first one.
  const char16_t u = s[i];
  const char16_t v = s[i + 1];
  if ((u | v) < 0x80) {
    const std::size_t bit = u * 128u + v;
    if ((kPieceStarts[bit / 64] >> (bit % 64) & 1) == 0) return false;
  } else if (u < 0x80) {
    return false;
  } else if (std::find(std::begin(kPieceFirstsBeyondAscii), std::end(kPieceFirstsBeyondAscii), u) ==
             std::end(kPieceFirstsBeyondAscii)) {
    return false;
  }
  const char16_t c = pieceFolded(u);
  if (c < 0x80) {
    // One Latin piece per first letter.
    const int k = kLatinPieceByFirst[c];
    return k >= 0 && holds(kPieces[k]);
  }
  for (const View piece : kPieces) {
    if (piece[0] == c && holds(piece)) return true;
  }
  return false;
}

// Each position at or after `from` where a keyword piece starts, in order, until `each`
// returns false.
template <typename F>
void eachPiece(View s, std::size_t from, F each) {
  std::size_t i = from;
#if defined(QUELT_WIDE_SCAN)
  if (wideScan()) {
    for (; i + 18 <= s.size(); i += 16) {
      // Two bits for each position.
      for (unsigned mask = possiblePiecesWide(s.data() + i); mask != 0; mask &= mask - 1) {
        const std::size_t p = i + static_cast<unsigned>(__builtin_ctz(mask)) / 2;
        mask &= mask - 1;
        if (pieceAt(s, p) && !each(p)) return;
      }
    }
  }
#endif
#if defined(__SSE2__)
  for (; i + 10 <= s.size(); i += 8) {
    for (unsigned mask = possiblePieces(s.data() + i); mask != 0; mask &= mask - 1) {
      const std::size_t p = i + static_cast<unsigned>(__builtin_ctz(mask));
      if (pieceAt(s, p) && !each(p)) return;
    }
  }
  // The last positions (a piece needs three units) in one more block of eight, less those
  // already read.
  if (s.size() >= 10 && i + 2 < s.size()) {
    const std::size_t last = s.size() - 10;
    const unsigned done = static_cast<unsigned>(i - last);
    for (unsigned mask = possiblePieces(s.data() + last) & (0xFFu << done); mask != 0;
         mask &= mask - 1) {
      const std::size_t p = last + static_cast<unsigned>(__builtin_ctz(mask));
      if (pieceAt(s, p) && !each(p)) return;
    }
    return;
  }
#endif
  for (; i + 2 < s.size(); ++i) {
    if (pieceAt(s, i) && !each(i)) return;
  }
}

// Where the next keyword piece at or after `from` starts, or npos.
std::size_t nextKeywordPiece(View s, std::size_t from) {
  std::size_t found = View::npos;
  eachPiece(s, from, [&found](std::size_t i) {
    found = i;
    return false;
  });
  return found;
}

// MARK: Keywords

// The ends an alternation can match at one position; never more than eight.
class Ends {
 public:
  void clear() { size_ = 0; }
  void push_back(std::size_t end) {
    if (size_ < ends_.size()) ends_[size_++] = end;
  }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const std::size_t* begin() const { return ends_.data(); }
  [[nodiscard]] const std::size_t* end() const { return ends_.data() + size_; }

 private:
  std::array<std::size_t, 8> ends_{};
  std::size_t size_ = 0;
};

// "\s+b" at p: the end of b, or npos.
std::size_t spacedAfter(View s, std::size_t p, std::u16string_view b) {
  const std::size_t q = skipSpace(s, p);
  if (q == p) return npos;
  return literal(s, q, b);
}

// "a\s+b": the end of b after a at i, or npos.
std::size_t spaced(View s, std::size_t i, std::u16string_view a, std::u16string_view b) {
  const std::size_t p = literal(s, i, a);
  return p == npos ? npos : spacedAfter(s, p, b);
}

void push(Ends& ends, std::size_t end) {
  if (end != npos) ends.push_back(end);
}

// What the Latin keywords start with, folded.
constexpr Starts kKeywordStarts(u"oslcvap2kb");

// (?:one[- ]time\s+pass(?:word|code)|security\s+code|log[- ]?in\s+code|sign[- ]?in\s+code|
// confirmation\s+code|verification\s+code|authentication\s+code|access\s+code|passcode|otp|
// 2fa|pin|code|...) at i. `plural` adds "codes"; `bare` adds verification, verify,
// authentication, authenticate.
void latinKeywords(View s, std::size_t i, bool plural, bool bare, Ends& ends) {
  ends.clear();
  // Every alternative starts with an ASCII unit: only those starting with the folded
  // character at i can match there.
  switch (firstFolded(s, i)) {
    case u'o':
      // one[- ]time\s+pass(?:word|code)
      if (std::size_t p = literal(s, i, u"one"sv); p != npos) {
        if ((p = oneOf(s, p, u"- "sv)) != npos) {
          if (std::size_t q = spaced(s, p, u"time"sv, u"pass"sv); q != npos) {
            push(ends, literal(s, q, u"word"sv));
            push(ends, literal(s, q, u"code"sv));
          }
        }
      }
      push(ends, literal(s, i, u"otp"sv));
      break;
    case u's':
      push(ends, spaced(s, i, u"security"sv, u"code"sv));
      if (std::size_t p = literal(s, i, u"sign"sv); p != npos) {
        push(ends, spaced(s, p, u"in"sv, u"code"sv));
        if (const std::size_t q = oneOf(s, p, u"- "sv); q != npos)
          push(ends, spaced(s, q, u"in"sv, u"code"sv));
      }
      push(ends, literal(s, i, u"sicherheitscode"sv));
      break;
    case u'l':
      if (std::size_t p = literal(s, i, u"log"sv); p != npos) {
        push(ends, spaced(s, p, u"in"sv, u"code"sv));
        if (const std::size_t q = oneOf(s, p, u"- "sv); q != npos)
          push(ends, spaced(s, q, u"in"sv, u"code"sv));
      }
      break;
    case u'c': {
      push(ends, spaced(s, i, u"confirmation"sv, u"code"sv));
      const std::size_t code = literal(s, i, u"code"sv);
      push(ends, code);
      if (plural && code != npos) push(ends, literal(s, code, u"s"sv));
      push(ends, literal(s, i, u"c\u00f3digo"sv));
      push(ends, literal(s, i, u"codigo"sv));
      // code\s+de\s+v[ée]rification
      if (std::size_t p = code == npos ? npos : spacedAfter(s, code, u"de"sv); p != npos) {
        const std::size_t q = skipSpace(s, p);
        if (q > p && (p = literal(s, q, u"v"sv)) != npos) {
          if (p < s.size()) {
            const char16_t e = s[p];
            if (e == u'e' || e == u'E' || e == u'\u00e9' || e == u'\u00c9') {
              push(ends, literal(s, p + 1, u"rification"sv));
            }
          }
        }
      }
      break;
    }
    case u'v':
      // The word is read once for both alternatives that start with it.
      if (const std::size_t word = literal(s, i, u"verification"sv); word != npos) {
        push(ends, spacedAfter(s, word, u"code"sv));
        if (bare) push(ends, word);
      }
      if (bare) push(ends, literal(s, i, u"verify"sv));
      break;
    case u'a':
      if (const std::size_t word = literal(s, i, u"authentication"sv); word != npos) {
        push(ends, spacedAfter(s, word, u"code"sv));
        if (bare) push(ends, word);
      }
      push(ends, spaced(s, i, u"access"sv, u"code"sv));
      if (bare) push(ends, literal(s, i, u"authenticate"sv));
      break;
    case u'p':
      push(ends, literal(s, i, u"passcode"sv));
      push(ends, literal(s, i, u"pin"sv));
      break;
    case u'2':
      push(ends, literal(s, i, u"2fa"sv));
      break;
    case u'k':
      if (const std::size_t kod = literal(s, i, u"kod"sv); kod != npos) {
        push(ends, kod);
        push(ends, literal(s, kod, u"u"sv));
      }
      break;
    case u'b':
      // best[äa]tigungscode
      if (std::size_t p = literal(s, i, u"best"sv); p != npos && p < s.size()) {
        const char16_t a = s[p];
        if (a == u'a' || a == u'A' || a == u'\u00e4' || a == u'\u00c4') {
          push(ends, literal(s, p + 1, u"tigungscode"sv));
        }
      }
      break;
    default:
      break;
  }
}

// 验证码|驗證碼|認証コード|確認コード at i: the end, or npos.
std::size_t cjkKeyword(View s, std::size_t i) {
  const char16_t c = s[i];
  if (c != 0x9A8C && c != 0x9A57 && c != 0x8A8D && c != 0x78BA) return npos;
  static constexpr std::u16string_view kCjkKeywords[] = {
      u"\u9A8C\u8BC1\u7801", u"\u9A57\u8B49\u78BC", u"\u8A8D\u8A3C\u30B3\u30FC\u30C9",
      u"\u78BA\u8A8D\u30B3\u30FC\u30C9"};
  for (std::u16string_view w : kCjkKeywords) {
    if (s.substr(i, w.size()) == w) return i + w.size();
  }
  return npos;
}

// Every keyword occurrence of keywordBefore and isYourCodeAfter at i, look-arounds
// included: ends of the keyword alternation.
void keywordsAt(View s, std::size_t i, Ends& ends) {
  ends.clear();
  if (const std::size_t e = cjkKeyword(s, i); e != npos) ends.push_back(e);
  if (!kKeywordStarts.contains(firstFolded(s, i))) return;
  if (!notBefore(latinAndNumbers(), s, i)) return;
  Ends latin;
  latinKeywords(s, i, false, false, latin);
  for (std::size_t e : latin) {
    if (notAt(latinAndNumbers(), s, e)) ends.push_back(e);
  }
}

// (?:is|es|est|ist|lautet|wynosi) at i: every end.
void copulas(View s, std::size_t i, bool german, Ends& ends) {
  ends.clear();
  static constexpr std::u16string_view kCopulas[] = {u"is", u"es", u"est", u"ist"};
  for (std::u16string_view w : kCopulas) push(ends, literal(s, i, w));
  if (german) {
    push(ends, literal(s, i, u"lautet"sv));
    push(ends, literal(s, i, u"wynosi"sv));
  }
}

// \s*[:：]?\s*$ from i.
bool colonThenEnd(View s, std::size_t i) {
  const std::size_t p = skipSpace(s, i);
  for (std::size_t q = i; q <= p; ++q) {
    if (endsAt(s, q)) return true;
  }
  if (p < s.size() && (s[p] == u':' || s[p] == u'\uFF1A')) return spaceThenEnd(s, p + 1);
  return false;
}

// (?:\s+COPULA\s*[:：]?|\s*[:：])\s*$ from i.
bool sentenceEnd(View s, std::size_t i) {
  const std::size_t p = skipSpace(s, i);
  if (p > i) {
    Ends ends;
    copulas(s, p, true, ends);
    for (std::size_t e : ends) {
      if (colonThenEnd(s, e)) return true;
    }
  }
  if (p < s.size() && (s[p] == u':' || s[p] == u'\uFF1A')) return spaceThenEnd(s, p + 1);
  return false;
}

bool isWordStop(char32_t c) {
  return isSpace(c) || c == '!' || c == '?' || c == 0x3002 || c == ':' || c == 0xFF1A;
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
    while (e < s.size()) {
      const char32_t c = at(s, e);
      if (isWordStop(c)) break;
      e += width(c);
    }
    if (e == w || before(s, e) == '.') break;
    q = e;
  }
  // \s*[:：=#\-]
  if (oneOf(s, p, u":\uFF1A=#-"sv) != npos && spaceThenEnd(s, p + 1)) return true;
  // \s*(?:is|es|est|ist|lautet|wynosi)\s*[:：]?
  Ends ends;
  copulas(s, p, true, ends);
  for (std::size_t e : ends) {
    if (colonThenEnd(s, e)) return true;
  }
  // \s*(?:は|为|是|：|:)
  if (oneOf(s, p, u"\u306F\u4E3A\u662F\uFF1A:"sv) != npos && spaceThenEnd(s, p + 1)) return true;
  // nothing
  return spaceThenEnd(s, i);
}

// Where the count-th run of non-white-space before i starts (a run that ends at i counts),
// or 0 when there are fewer.
std::size_t runsBack(View s, std::size_t i, int count) {
  for (int k = 0; k < count; ++k) {
    while (i > 0 && isSpace(before(s, i))) i -= width(before(s, i));
    if (i == 0) return 0;
    while (i > 0 && !isSpace(before(s, i))) i -= width(before(s, i));
  }
  return i;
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
// The first two letters of each ending a bare web address may have, in lower case.
constexpr auto kStartsOfEndings = [] {
  std::array<std::uint64_t, 128 * 128 / 64> bits{};
  for (const char* e :
       {"co", "ne", "or", "io", "in", "ap", "me", "ly", "gl", "li", "us", "uk", "de", "fr"}) {
    const std::size_t bit = static_cast<std::size_t>(e[0]) * 128u + static_cast<std::size_t>(e[1]);
    bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  return bits;
}();

// Where the first "." or ":" at or after `from` is, or the text's length.
std::size_t nextDotOrColon(View s, std::size_t from) {
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(u'.')),
                                       _mm_cmpeq_epi16(units, _mm_set1_epi16(u':')));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(marks));
    if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask)) / 2;
  }
#endif
  while (i < n && s[i] != u'.' && s[i] != u':') ++i;
  return i;
}
}  // namespace

bool webAddressMark(View s, std::size_t i) {
  if (s[i] == u':') return i + 2 < s.size() && s[i + 1] == u'/' && s[i + 2] == u'/';
  if (s[i] != u'.') return false;
  if (i >= 3 && pieceFolded(s[i - 3]) == u'w' && pieceFolded(s[i - 2]) == u'w' &&
      pieceFolded(s[i - 1]) == u'w') {
    return true;
  }
  if (i + 2 >= s.size()) return false;
  const char16_t a = pieceFolded(s[i + 1]);
  const char16_t b = pieceFolded(s[i + 2]);
  if ((a | b) >= 0x80) return false;
  const std::size_t bit = a * 128u + b;
  return (kStartsOfEndings[bit / 64] >> (bit % 64) & 1) != 0;
}

std::vector<Span> webAddresses(View s) {
  // (?:https?://|www\.)\S+|\b[\w-]+(?:\.[\w-]+)*\.(?:com|net|org|io|co|in|app|me|ly|gl|
  // link|us|uk|de|fr)(?:/\S*)?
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
      static constexpr std::u16string_view kEndings[] = {u"com",  u"net", u"org", u"io", u"co",
                                                         u"in",   u"app", u"me",  u"ly", u"gl",
                                                         u"link", u"us",  u"uk",  u"de", u"fr"};
      const std::size_t e = firstOf(s, p + 1, kEndings);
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
  // Every match holds a mark (webAddressMark) and no white space. The scan below reaches the start
  // of each run of non-white-space afresh, so only the runs with a mark are scanned, each from its
  // start.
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
    static constexpr Starts kStarts(u"hw");
    if (mayStart(s, i, kStarts)) {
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
        const char16_t unit = s[i];
        if (unit < 0x80) {
          if (!isAsciiWordChar(unit)) break;
          const char16_t lower = unit | 0x20;
          if (lower == u'h' || lower == u'w') break;
          ++i;
          continue;
        }
        const char32_t c = at(s, i);
        if (!isWordCharacter(c) && !isTransparent(c)) break;
        const char16_t first = firstFolded(s, i);
        if (first == u'h' || first == u'w') break;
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

std::vector<Span> nonCodePhrases(View s, const std::vector<std::size_t>& pieces) {
  // \b(?:promo(?:tion(?:al)?)?|coupon|...|bike)\s*-?\s*codes?\b|\bpin\s*-?\s*codes?\b|
  // \bpincodes?\b
  static constexpr std::u16string_view words[] = {
      u"promotional", u"promotion", u"promo",      u"coupon",   u"discount", u"voucher",
      u"referral",    u"refer",     u"gift",       u"zip",      u"postal",   u"post",
      u"area",        u"country",   u"dialing",    u"dial",     u"qr",       u"bar",
      u"source",      u"error",     u"status",     u"tracking", u"track",    u"booking",
      u"reservation", u"invite",    u"invitation", u"sort",     u"swift",    u"ifsc",
      u"product",     u"item",      u"style",      u"tax",      u"hs",       u"sac",
      u"offer",       u"gate",      u"door",       u"wi-fi",    u"wifi",     u"wlan",
      u"network",     u"alarm",     u"locker",     u"lockbox",  u"key",      u"garage",
      u"parking",     u"building",  u"entry",      u"buzzer",   u"intercom", u"keypad",
      u"padlock",     u"lock",      u"safe",       u"bike"};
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
  // The words by their first unit, each list in the pattern's order.
  static const auto* byFirst = [] {
    auto* table = new std::array<std::vector<std::u16string_view>, 128>();
    for (std::u16string_view w : words) (*table)[w[0]].push_back(w);
    return table;
  }();
  static constexpr Bigrams kPairs = [] {
    Bigrams pairs(words);
    pairs.add(u"pin");
    return pairs;
  }();
  // Every match ends in "code" or "codes", and starts in one of the three runs of
  // non-white-space before it ("key box -code"): only those stretches are scanned, in
  // order, each from where the last match ended at the earliest.
  // "code" starts with a keyword piece.
  auto isCodeWord = [s](std::size_t q) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    return q + 4 <= s.size() && lower(s[q]) == u'c' && lower(s[q + 1]) == u'o' &&
           lower(s[q + 2]) == u'd' && lower(s[q + 3]) == u'e';
  };
  std::vector<Span> out;
  std::size_t resume = 0;
  // A match's word ends where the white space and the hyphen before "code" start: unless
  // something beyond ASCII stands there, a word of the list ends there ("fi" of "wi-fi",
  // "box" of "key box", "pin" of "pincode").
  static constexpr std::u16string_view kWordEnds[] = {u"fi", u"box", u"pin"};
  static constexpr auto kEndings = joined(words, kWordEnds);
  static constexpr Endings kEndingWords(kEndings);
  auto mayFollowWord = [&](std::size_t code) {
    View head = s.substr(0, code);
    TextEnd e = endOf(head);
    if (e.end > 0 && head[e.end - 1] == u'-') e = endOf(head.substr(0, e.end - 1));
    if (e.end == 0) return false;
    if (head[e.end - 1] >= 0x80) return true;
    if (e.word == e.end) return false;
    return !e.clean || kEndingWords.endsWord(head, e);
  };
  for (const std::size_t code : pieces) {
    if (!isCodeWord(code) || !mayFollowWord(code)) continue;
    std::size_t i = std::max(resume, runsBack(s, code, 3));
    while (i <= code) {
      std::size_t end = npos;
      const char16_t first = kPairs.mayMatch(s, i) ? firstFolded(s, i) : 0;
      if (first != 0 && !(*byFirst)[first].empty() && boundary(s, i)) {
        for (std::u16string_view w : (*byFirst)[first]) {
          std::size_t p = literal(s, i, w);
          // key\s*box
          if (w == u"key"sv && p != npos) p = literal(s, skipSpace(s, p), u"box"sv);
          if (p == npos) continue;
          end = codeAfter(p);
          if (end != npos) break;
        }
        if (end == npos) {
          if (const std::size_t p = literal(s, i, u"pin"sv); p != npos) end = codeAfter(p);
        }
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

namespace {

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

// Where a keyword may start: a keyword holds its piece at most 12 units after its start
// ("bestätigungscode"), and those that reach further ("security code", "confirmation
// code") end in "code", which matches on its own with the same look-arounds and the same
// rest of the pattern. So a match exists exactly when one starts at most 12 units before
// a piece; `at` is called on those positions until it says so (only whether one does
// matters), each position once.
// `pieces` may hold more than the text's own (positions past its end are passed over).
template <typename At>
bool nearPieces(View s, const std::vector<std::size_t>& pieces, At at) {
  std::size_t tried = 0;  // positions before this are tried already
  for (const std::size_t q : pieces) {
    if (q >= s.size()) break;
    if (keywordStartsIn(s, std::max(tried, q > 12 ? q - 12 : 0), q + 1, at)) return true;
    tried = q + 1;
  }
  return false;
}

// The same with the last pieces first, for a construction that must reach the end of the
// text: a keyword near the end is the likelier one.
template <typename At>
bool nearPiecesFromTheEnd(View s, const std::vector<std::size_t>& pieces, At at) {
  std::size_t below = s.size() + 1;  // positions from here on are tried already
  for (std::size_t k = pieces.size(); k-- > 0;) {
    const std::size_t q = pieces[k];
    if (q >= s.size()) continue;
    const std::size_t from = q > 12 ? q - 12 : 0;
    if (keywordStartsIn(s, from, std::min(q + 1, below), at)) return true;
    below = std::min(below, from);
  }
  return false;
}

}  // namespace

std::size_t keywordPiece(View s, std::size_t from) {
  return nextKeywordPiece(s, from);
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
  Ends ends;
  return nearPieces(s, pieces, [&](std::size_t i) {
    if (cjkKeyword(s, i) != npos) return true;
    if (!kKeywordStarts.contains(firstFolded(s, i))) return false;
    if (!notBefore(lettersAndNumbers(), s, i)) return false;
    latinKeywords(s, i, true, true, ends);
    for (std::size_t e : ends) {
      if (notAt(lettersAndNumbers(), s, e)) return true;
    }
    return false;
  });
}

namespace {

// Whether the text, less its trailing white space, may end as keywordBefore needs: in a
// colon, "=", "#", "-" or ")", or in a word that ends like a copula or a keyword, or in
// anything beyond ASCII (the CJK particles and keywords, and characters that fold into
// a copula, such as the ligature of "st"). Any other end rules a match out.
bool mayEndKeywordBefore(View s) {
  const TextEnd e = endOf(s);
  if (e.end == 0) return false;
  const char16_t c = s[e.end - 1];
  if (c >= 0x80) return true;
  if (c == u':' || c == u'=' || c == u'#' || c == u'-' || c == u')') return true;
  // "2fa" is the one ending with a digit before its letters.
  if (e.word == e.end) return false;
  if (!e.clean) return true;
  static constexpr std::u16string_view kEndings[] = {u"is",   u"es",   u"st",  u"lautet", u"wynosi",
                                                     u"code", u"word", u"otp", u"fa",     u"pin",
                                                     u"digo", u"tion", u"kod", u"kodu"};
  static constexpr Endings kEndingWords(kEndings);
  return kEndingWords.endsWord(s, e);
}

}  // namespace

bool keywordBefore(View s, const std::vector<std::size_t>& pieces) {
  if (!mayEndKeywordBefore(s)) return false;
  Ends ends;
  return nearPiecesFromTheEnd(s, pieces, [&](std::size_t i) {
    keywordsAt(s, i, ends);
    for (std::size_t e : ends) {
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
      if (keywordTail(s, e)) return true;
    }
    return false;
  });
}

bool isYourCodeAfter(View s) {
  // ^\s*(?:is|es|est|ist)\s+(?:your|the|votre|ton|tu|su|dein|ihr|twój)\b[^.!?\n]{0,60}?KEYWORD
  Ends copula, keyword;
  copulas(s, skipSpace(s, 0), false, copula);
  for (std::size_t c : copula) {
    const std::size_t p = skipSpace(s, c);
    if (p == c) continue;
    static constexpr std::u16string_view kPossessives[] = {
        u"your", u"the", u"votre", u"ton", u"tu", u"su", u"dein", u"ihr", u"tw\u00f3j"};
    for (std::u16string_view w : kPossessives) {
      const std::size_t d = literal(s, p, w);
      if (d == npos || !boundary(s, d)) continue;
      std::size_t k = d;
      for (int count = 0;; ++count) {
        // A keyword starts neither at an ASCII letter or digit after another (a CJK one
        // not at ASCII, a Latin one not after a Latin letter or digit).
        if (k == 0 || k >= s.size() || !isAsciiAlnum(s[k]) || !isAsciiAlnum(s[k - 1])) {
          keywordsAt(s, k, keyword);
          if (!keyword.empty()) return true;
        }
        if (count == 60 || k >= s.size()) break;
        const char32_t c = at(s, k);
        if (c == '.' || c == '!' || c == '?' || c == '\n') break;
        k += width(c);
      }
    }
  }
  return false;
}

bool useEnterBefore(View s) {
  // \b(?:use|enter|utilisez|usa|ingresa|introduce|eingeben|wpisz)\s+
  // (?:(?:the\s+)?(?:code|otp)\s*:?\s*)?$
  // Left of its trailing white space a match ends in ":", a verb, "code" or "otp".
  {
    const TextEnd e = endOf(s);
    if (e.end == 0) return false;
    const char16_t c = s[e.end - 1];
    static constexpr std::u16string_view kEndings[] = {
        u"use",       u"enter",    u"utilisez", u"usa",  u"ingresa",
        u"introduce", u"eingeben", u"wpisz",    u"code", u"otp"};
    static constexpr Endings kEndingWords(kEndings);
    if (c < 0x80 && c != u':' && (e.word == e.end || (e.clean && !kEndingWords.endsWord(s, e))))
      return false;
  }
  // A match spans at most four runs of non-white-space: "use the code :".
  static constexpr std::u16string_view kVerbs[] = {u"use",     u"enter",     u"utilisez", u"usa",
                                                   u"ingresa", u"introduce", u"eingeben", u"wpisz"};
  static constexpr Bigrams kPairs(kVerbs);
  for (std::size_t i = lastRuns(s, 5); i < s.size(); i = nextStart(s, i)) {
    if (!kPairs.mayMatch(s, i)) continue;
    static constexpr Starts kStarts(u"ueiw");
    const char16_t first = firstFolded(s, i);
    if (!kStarts.contains(first) || !boundary(s, i)) continue;
    for (std::u16string_view w : kVerbs) {
      if (w[0] != first) continue;
      const std::size_t v = literal(s, i, w);
      if (v == npos) continue;
      if (spaceThenEnd(s, v, 1)) return true;
      const std::size_t p = skipSpace(s, v);
      if (p == v) continue;
      std::size_t starts[2] = {p, npos};
      if (const std::size_t the = literal(s, p, u"the"sv); the != npos) {
        const std::size_t q = skipSpace(s, the);
        if (q > the) starts[1] = q;
      }
      for (std::size_t start : starts) {
        if (start == npos) continue;
        static constexpr std::u16string_view kCodeWords[] = {u"code", u"otp"};
        for (std::u16string_view k : kCodeWords) {
          const std::size_t e = literal(s, start, k);
          if (e == npos) continue;
          // \s*:?\s*$
          const std::size_t r = skipSpace(s, e);
          for (std::size_t q = e; q <= r; ++q) {
            if (endsAt(s, q)) return true;
          }
          if (r < s.size() && s[r] == u':' && spaceThenEnd(s, r + 1)) return true;
        }
      }
    }
  }
  return false;
}

bool promotion(View s) {
  // \b(?:promo|coupon|discount|voucher|cashback|checkout|referral|sale|deal|rebate)\b|
  // \d+\s*%\s*off\b|\boff\s+your\b
  static constexpr std::u16string_view kPromotionWords[] = {
      u"promo",    u"coupon",   u"discount", u"voucher", u"cashback",
      u"checkout", u"referral", u"sale",     u"deal",    u"rebate"};
  static constexpr Bigrams kPairs = [] {
    Bigrams pairs(kPromotionWords);
    pairs.add(u"off");
    return pairs;
  }();
  // Whether a match starts at i.
  auto matchesAt = [&](std::size_t i) {
    if (s[i] == u'%') {
      // \d+\s* before, \s*off\b after.
      std::size_t p = i;
      while (p > 0 && isSpace(before(s, p))) p -= width(before(s, p));
      if (p > 0 && isDigit(before(s, p))) {
        const std::size_t e = literal(s, skipSpace(s, i + 1), u"off"sv);
        if (e != npos && boundary(s, e)) return true;
      }
      return false;
    }
    if (!kPairs.mayMatch(s, i)) return false;
    static constexpr Starts kStarts(u"pcdvrsoe");
    const char16_t first = firstFolded(s, i);
    if (!kStarts.contains(first) || !boundary(s, i)) return false;
    for (std::u16string_view w : kPromotionWords) {
      if (w[0] != first) continue;
      const std::size_t e = literal(s, i, w);
      if (e != npos && boundary(s, e)) return true;
    }
    if (first != u'o') return false;
    if (const std::size_t off = literal(s, i, u"off"sv); off != npos) {
      const std::size_t p = skipSpace(s, off);
      if (p > off) {
        const std::size_t e = literal(s, p, u"your"sv);
        if (e != npos && boundary(s, e)) return true;
      }
    }
    return false;
  };
  // Every position is asked where matchesAt may say yes: a "%", the first three letters
  // of a word of the pattern (in any case) not after an ASCII word character, or a unit
  // beyond ASCII that folds to a string starting with an ASCII letter there or in the next
  // two.
  // Inside a word \b turns the rest away, so the answer is the pattern's.
  std::size_t i = 0;
#if defined(__SSE2__)
  // The positions of the eight from `at` (ten units must remain) worth asking, one bit
  // each.
  auto worthAsking = [&s](std::size_t at) {
    const __m128i lower = _mm_set1_epi16(0x20);
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at + 1));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at + 2));
    // Units that collide with letters by their low bits are asked for nothing.
    const __m128i key = threeLetterKeys(s.data() + at);
    auto is = [&key](const char(&word)[4]) { return startsWith(key, word); };
    const __m128i words = _mm_or_si128(
        _mm_or_si128(
            _mm_or_si128(_mm_or_si128(is("pro"), is("cou")), _mm_or_si128(is("dis"), is("vou"))),
            _mm_or_si128(_mm_or_si128(is("cas"), is("che")), _mm_or_si128(is("ref"), is("sal")))),
        _mm_or_si128(_mm_or_si128(is("dea"), is("reb")), is("off")));
    // A word after an ASCII letter, digit or "_" has no \b before it.
    const __m128i previous =
        at > 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at - 1))
               : _mm_slli_si128(u, 2);
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    auto below = [&](__m128i x, int limit) {
      return _mm_cmplt_epi16(_mm_xor_si128(x, bias),
                             _mm_set1_epi16(static_cast<short>(0x8000 + limit)));
    };
    const __m128i afterWord = _mm_or_si128(
        _mm_or_si128(below(_mm_sub_epi16(previous, _mm_set1_epi16(u'0')), 10),
                     below(_mm_sub_epi16(_mm_or_si128(previous, lower), _mm_set1_epi16(u'a')), 26)),
        _mm_cmpeq_epi16(previous, _mm_set1_epi16(u'_')));
    __m128i hit =
        _mm_or_si128(_mm_andnot_si128(afterWord, words), _mm_cmpeq_epi16(u, _mm_set1_epi16(u'%')));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(_mm_or_si128(u, v), w), high),
                                          _mm_setzero_si128());
    if (_mm_movemask_epi8(ascii) != 0xFFFF) {
      // The units beyond ASCII whose folding starts with an ASCII letter: U+00DF, U+0130,
      // U+017F, U+01F0, U+1E96 to U+1E9E, the Kelvin sign and the ligatures U+FB00 to
      // U+FB06 (the others between U+1E96 and U+1E9E are asked needlessly).
      auto folds = [&](__m128i x) {
        auto from = [&](int first, int count) {
          return below(_mm_sub_epi16(x, _mm_set1_epi16(static_cast<short>(first))), count);
        };
        auto one = [&](int unit) {
          return _mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(unit)));
        };
        return _mm_or_si128(_mm_or_si128(_mm_or_si128(from(0xFB00, 7), from(0x1E96, 9)),
                                         _mm_or_si128(one(0x212A), one(0xDF))),
                            _mm_or_si128(_mm_or_si128(one(0x130), one(0x17F)), one(0x1F0)));
      };
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(folds(u), folds(v)), folds(w)));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(hit, _mm_setzero_si128())));
  };
  auto askEach = [&](std::size_t at, unsigned mask) {
    for (; mask != 0; mask &= mask - 1) {
      if (matchesAt(at + static_cast<unsigned>(__builtin_ctz(mask)))) return true;
    }
    return false;
  };
  for (; i + 10 <= s.size(); i += 8) {
    if (askEach(i, worthAsking(i))) return true;
  }
  // The rest but the last two positions in one more block, over positions already asked.
  if (s.size() >= 10 && i + 2 < s.size()) {
    const std::size_t at = s.size() - 10;
    if (askEach(at, worthAsking(at) & ~((1u << (i - at)) - 1))) return true;
    i = s.size() - 2;
  }
#endif
  for (; i < s.size(); ++i) {
    if (matchesAt(i)) return true;
  }
  return false;
}

bool accountMovement(View s) {
  // \b(?:debited|credited|debit|credit|balance|bal|spent|paid|payment|refund(?:ed)?|
  // withdrawn|withdrawal|deposited)\b
  static constexpr std::u16string_view kMoneyWords[] = {
      u"debited", u"credited", u"debit",    u"credit", u"balance",   u"bal",        u"spent",
      u"paid",    u"payment",  u"refunded", u"refund", u"withdrawn", u"withdrawal", u"deposited"};
  static constexpr Bigrams kPairs(kMoneyWords);
  for (std::size_t i = 0; i < s.size(); i = nextStart(s, i)) {
    if (!kPairs.mayMatch(s, i)) continue;
    static constexpr Starts kStarts(u"dcbsprw");
    const char16_t first = firstFolded(s, i);
    if (!kStarts.contains(first) || !boundary(s, i)) continue;
    for (std::u16string_view w : kMoneyWords) {
      if (w[0] != first) continue;
      const std::size_t e = literal(s, i, w);
      if (e != npos && boundary(s, e)) return true;
    }
  }
  return false;
}

// MARK: Context

namespace {

// The start of the run of white space that ends the text.
std::size_t trailingSpace(View s) {
  std::size_t q = s.size();
  while (q > 0 && isSpace(before(s, q))) q -= width(before(s, q));
  return q;
}

// \s*,?\s*$ from i.
bool commaThenEnd(View s, std::size_t i) {
  if (spaceThenEnd(s, i)) return true;
  const std::size_t p = skipSpace(s, i);
  return p < s.size() && s[p] == u',' && spaceThenEnd(s, p + 1);
}

// A letter of [a-z] closed over case at i: its end, or npos.
bool isLetterAt(View s, std::size_t i) {
  return i < s.size() && isAsciiLetter(at(s, i));
}
std::size_t letterRun(View s, std::size_t i) {
  while (isLetterAt(s, i)) i += width(at(s, i));
  return i;
}

constexpr std::u16string_view kMonths[] = {u"jan", u"feb", u"mar",  u"apr", u"may", u"jun", u"jul",
                                           u"aug", u"sep", u"sept", u"oct", u"nov", u"dec"};
constexpr Starts kMonthStarts(u"jfmasond");
constexpr Bigrams kMonthPairs(kMonths);

}  // namespace

bool currencyBefore(View s) {
  // (?:[₹$€£¥₩₺]|\b(?:rs|inr|usd|eur|gbp|aed|sgd|cad|aud|jpy|cny|rmb|chf|r\$|kr)\.?)\s*$
  // The part before \s*$ ends in neither white space nor a line break, so it ends where
  // the trailing white space starts; its words are at most three units and a dot.
  const std::size_t q = trailingSpace(s);
  if (q == 0) return false;
  if (std::u16string_view(u"\u20B9$\u20AC\u00A3\u00A5\u20A9\u20BA").find(s[q - 1]) != npos)
    return true;
  // Otherwise the part ends in a dot or in the letters of a code.
  if (s[q - 1] < 0x80 && s[q - 1] != u'.') {
    const TextEnd e = endOf(s);
    static constexpr std::u16string_view kEndings[] = {u"rs",  u"inr", u"usd", u"eur", u"gbp",
                                                       u"aed", u"sgd", u"cad", u"aud", u"jpy",
                                                       u"cny", u"rmb", u"chf", u"kr"};
    static constexpr Endings kEndingWords(kEndings);
    if (e.word == e.end || (e.clean && !kEndingWords.endsWord(s, e))) return false;
  }
  static constexpr std::u16string_view kCurrencyCodes[] = {u"rs",  u"inr", u"usd", u"eur", u"gbp",
                                                           u"aed", u"sgd", u"cad", u"aud", u"jpy",
                                                           u"cny", u"rmb", u"chf", u"r$",  u"kr"};
  static constexpr Bigrams kPairs(kCurrencyCodes);
  for (std::size_t i = q > 5 ? q - 5 : 0; i < q; ++i) {
    if (!kPairs.mayMatch(s, i) || !boundary(s, i)) continue;
    for (std::u16string_view w : kCurrencyCodes) {
      const std::size_t e = literal(s, i, w);
      if (e != npos && (e == q || (e + 1 == q && s[e] == u'.'))) return true;
    }
  }
  return false;
}

bool unitAfter(View s) {
  // ^(?:\s*%|\s+(?:inr|usd|...|pcs)\b)
  const std::size_t p = skipSpace(s, 0);
  if (p < s.size() && s[p] == u'%') return true;
  if (p == 0 || p >= s.size()) return false;
  static constexpr std::u16string_view kUnits[] = {
      u"inr",       u"usd",   u"eur",   u"gbp",    u"rs",      u"rupees",   u"dollars", u"euros",
      u"pounds",    u"km",    u"kg",    u"mb",     u"gb",      u"tb",       u"min",     u"mins",
      u"minutes",   u"hour",  u"hours", u"hr",     u"hrs",     u"day",      u"days",    u"point",
      u"points",    u"pts",   u"steps", u"item",   u"items",   u"calories", u"kcal",    u"miles",
      u"followers", u"likes", u"views", u"people", u"members", u"units",    u"pcs"};
  static constexpr Bigrams kPairs(kUnits);
  if (!kPairs.mayMatch(s, p)) return false;
  for (std::u16string_view w : kUnits) {
    const std::size_t e = literal(s, p, w);
    if (e != npos && boundary(s, e)) return true;
  }
  return false;
}

bool monthBefore(View s) {
  // \b(?:jan|feb|...|dec)[a-z]*\.?\s*,?\s*(?:\d{1,2}(?:st|nd|rd|th)?\s*,?\s*)?$
  // [a-z]* is greedy and nothing after it starts with a letter, so only its longest run
  // can succeed; likewise \.? takes a dot when there is one.
  auto dayThenEnd = [&](std::size_t r) {
    if (r >= s.size() || !isDigit(at(s, r))) return false;
    const std::size_t one = r + width(at(s, r));
    std::size_t ends[2] = {one, npos};
    if (one < s.size() && isDigit(at(s, one))) ends[1] = one + width(at(s, one));
    for (std::size_t d : ends) {
      if (d == npos) continue;
      if (commaThenEnd(s, d)) return true;
      static constexpr std::u16string_view kDaySuffixes[] = {u"st", u"nd", u"rd", u"th"};
      for (std::u16string_view suffix : kDaySuffixes) {
        const std::size_t t = literal(s, d, suffix);
        if (t != npos && commaThenEnd(s, t)) return true;
      }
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
  {
    const TextEnd e = endOf(s);
    if (e.end == 0) return false;
    const char16_t c = s[e.end - 1];
    if (c < 0x80 && c != u'.' && c != u',' && !(c >= u'0' && c <= u'9')) {
      if (e.word == e.end) return false;
      if (e.clean) {
        const View w = s.substr(e.word, e.end - e.word);
        bool month = false;
        if (w.size() >= 3) {
          for (std::u16string_view m : kMonths) {
            month |= (w[0] | 0x20) == m[0] && (w[1] | 0x20) == m[1] && (w[2] | 0x20) == m[2];
          }
        }
        const bool day =
            w.size() == 2 && e.word > 0 && s[e.word - 1] >= u'0' && s[e.word - 1] <= u'9';
        if (!month && !day) return false;
      }
    }
  }
  // A match spans at most four runs of non-white-space: "Jan.", ",", "1st", ",".
  for (std::size_t i = lastRuns(s, 4); i < s.size(); i = nextStart(s, i)) {
    if (!kMonthPairs.mayMatch(s, i)) continue;
    if (!mayStart(s, i, kMonthStarts) || !boundary(s, i)) continue;
    for (std::u16string_view w : kMonths) {
      const std::size_t e = literal(s, i, w);
      if (e != npos && restThenEnd(letterRun(s, e))) return true;
    }
  }
  return false;
}

bool monthAfter(View s) {
  // ^\s*(?:(?:jan|feb|...|dec)[a-z]*)\b: \b never holds inside a run of letters, so only
  // the end of the longest run counts.
  const std::size_t p = skipSpace(s, 0);
  if (p >= s.size() || !kMonthPairs.mayMatch(s, p) || !mayStart(s, p, kMonthStarts)) return false;
  for (std::u16string_view w : kMonths) {
    const std::size_t e = literal(s, p, w);
    if (e != npos && boundary(s, letterRun(s, e))) return true;
  }
  return false;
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
  // \b(?:call|phone|...|toll[- ]free|number|no)\b[^.\n]{0,12}$: the word ends at most 12
  // characters (24 units) and a final line break before the end, and is at most 9 units.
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
  static constexpr std::u16string_view kPhoneWords[] = {
      u"call",    u"phone",    u"mobile",   u"mob",    u"tel", u"telephone",
      u"contact", u"whatsapp", u"helpline", u"number", u"no"};
  static constexpr Bigrams kPairs = [] {
    Bigrams pairs(kPhoneWords);
    pairs.add(u"toll");
    return pairs;
  }();
  static constexpr Starts kStarts(u"cpmtwhn");
  for (std::size_t i = n > 40 ? n - 40 : 0; i < n; ++i) {
    if (!kPairs.mayMatch(s, i)) continue;
    if (!mayStart(s, i, kStarts) || !boundary(s, i)) continue;
    for (std::u16string_view w : kPhoneWords) {
      const std::size_t e = literal(s, i, w);
      if (e != npos && boundary(s, e) && tailThenEnd(e)) return true;
    }
    // toll[- ]free
    if (std::size_t p = literal(s, i, u"toll"sv); p != npos && (p = oneOf(s, p, u"- "sv)) != npos) {
      const std::size_t e = literal(s, p, u"free"sv);
      if (e != npos && boundary(s, e) && tailThenEnd(e)) return true;
    }
  }
  return false;
}

bool referenceBefore(View s) {
  // \b(?:order|...|lot)\b\.?\s*(?:no\.?|number|num|#|:)?\s*(?:in\s+|with\s+)?$
  // Each white space run is followed by something that is not white space, so it is
  // taken whole.
  auto linkThenEnd = [&](std::size_t q) {  // \s*(?:in\s+|with\s+)?$
    if (spaceThenEnd(s, q)) return true;
    const std::size_t r = skipSpace(s, q);
    static constexpr std::u16string_view kLinks[] = {u"in", u"with"};
    for (std::u16string_view w : kLinks) {
      const std::size_t t = literal(s, r, w);
      if (t != npos && spaceThenEnd(s, t, 1)) return true;
    }
    return false;
  };
  auto restThenEnd = [&](std::size_t e) {
    std::size_t starts[2] = {e, npos};
    if (e < s.size() && s[e] == u'.') starts[1] = e + 1;
    for (std::size_t p0 : starts) {
      if (p0 == npos) continue;
      if (linkThenEnd(p0)) return true;
      const std::size_t p = skipSpace(s, p0);
      static constexpr std::u16string_view kNumberWords[] = {u"no.", u"no", u"number",
                                                             u"num", u"#",  u":"};
      for (std::u16string_view w : kNumberWords) {
        const std::size_t m = literal(s, p, w);
        if (m != npos && linkThenEnd(m)) return true;
      }
    }
    return false;
  };
  static constexpr std::u16string_view kReferenceWords[] = {
      u"order",  u"orders",   u"tracking", u"track",     u"invoice",  u"inv",         u"account",
      u"a/c",    u"acct",     u"ac",       u"reference", u"ref",      u"transaction", u"txn",
      u"trxn",   u"ending",   u"ends",     u"card",      u"id",       u"booking",     u"ticket",
      u"flight", u"room",     u"pnr",      u"awb",       u"shipment", u"parcel",      u"package",
      u"policy", u"customer", u"member",   u"case",      u"bill",     u"receipt",     u"serial",
      u"model",  u"version",  u"apt",      u"suite",     u"unit",     u"floor",       u"seat",
      u"table",  u"lot"};
  static constexpr Bigrams kPairs(kReferenceWords);
  static constexpr Starts kStarts(u"otiarecbfpsmvul");
  // Left of its trailing white space a match ends in ".", "#", ":" or a word that ends
  // like one of the pattern's ("c" of "a/c").
  {
    const TextEnd e = endOf(s);
    if (e.end == 0) return false;
    const char16_t c = s[e.end - 1];
    static constexpr std::u16string_view kEndings[] = {
        u"order",  u"orders",   u"tracking", u"track",     u"invoice",  u"inv",         u"account",
        u"c",      u"acct",     u"ac",       u"reference", u"ref",      u"transaction", u"txn",
        u"trxn",   u"ending",   u"ends",     u"card",      u"id",       u"booking",     u"ticket",
        u"flight", u"room",     u"pnr",      u"awb",       u"shipment", u"parcel",      u"package",
        u"policy", u"customer", u"member",   u"case",      u"bill",     u"receipt",     u"serial",
        u"model",  u"version",  u"apt",      u"suite",     u"unit",     u"floor",       u"seat",
        u"table",  u"lot",      u"no",       u"number",    u"num",      u"in",          u"with"};
    static constexpr Endings kEndingWords(kEndings);
    if (c < 0x80 && c != u'.' && c != u'#' && c != u':' &&
        (e.word == e.end || (e.clean && !kEndingWords.endsWord(s, e)))) {
      return false;
    }
  }
  // A match spans at most three runs of non-white-space: "order.", "no." and "in".
  for (std::size_t i = lastRuns(s, 3); i < s.size(); i = nextStart(s, i)) {
    if (!kPairs.mayMatch(s, i)) continue;
    const char16_t first = firstFolded(s, i);
    if (!kStarts.contains(first) || !boundary(s, i)) continue;
    for (std::u16string_view w : kReferenceWords) {
      if (w[0] != first) continue;
      const std::size_t e = literal(s, i, w);
      if (e != npos && boundary(s, e) && restThenEnd(e)) return true;
    }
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
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // 0 to 9 after "0", as unsigned by way of the sign bit.
    const __m128i digits =
        _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(units, _mm_set1_epi16(u'0')), bias),
                        _mm_set1_epi16(static_cast<short>(0x8000 + 10)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(digits));
    if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask)) / 2;
  }
#endif
  while (i < n && (s[i] < u'0' || s[i] > u'9')) ++i;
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
  std::vector<PairMatch> out;
  splitPairs(s, out);
  return out;
}

void splitPairs(View s, std::vector<PairMatch>& out) {
  std::vector<Run> runs;
  alnumRuns(s, runs);
  splitPairs(s, runs, false, out);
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
  std::vector<TaggedMatch> out;
  letterPrefixed(s, out);
  return out;
}

void letterPrefixed(View s, std::vector<TaggedMatch>& out) {
  std::vector<Run> runs;
  alnumRuns(s, runs);
  letterPrefixed(s, runs, out);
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
