// The word lists of the code finder's scanners, compiled: each entry of the lists of
// CodeWords.h with its groups and optional parts written out, indexed by its first letter,
// with the pairs of letters it may start with and the letters it may end with, so most
// positions are turned away by a look-up; and the keyword pieces, chosen from the same
// lists, that let a line without a keyword be passed over quickly. Shared by the
// CodeScan*.cpp files only.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QueltShared/codes/CodeScanText.h"
#include "QueltShared/codes/CodeWords.h"

namespace quelt::codescan::internal {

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

// Stops the program: an entry of a word list the compiler cannot read is a fault in the
// lists themselves.
[[noreturn]] void badEntry(View entry);

// One set for each bracket written alike.
std::shared_ptr<const CharSet> charSet(View pattern);

using Lists = std::initializer_list<std::span<const std::string_view>>;

// The entries of word lists, each as the sequences it stands for, in order.
class WordList {
 public:
  explicit WordList(Lists lists);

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
  void add(Sequence s);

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
inline TextEnd endOf(View s) {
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
  Endings(std::initializer_list<const WordList*> lists, View marks = u"");

  // False only where no match can end where the text's trailing white space starts.
  bool allow(View s) const;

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
inline bool wordAt(const WordList& words, View s, std::size_t i) {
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
  void add(View w);
  void addWideUnit(char16_t u);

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

[[gnu::always_inline]] inline const WordList& codeKeywords() {  // keywordBefore and isYourCodeAfter
  static const WordList list({codewords::kKeywords});
  return list;
}
[[gnu::always_inline]] inline const WordList& lineKeywords() {  // keywordAnywhere
  static const WordList list({codewords::kKeywords, codewords::kLineKeywords});
  return list;
}
[[gnu::always_inline]] inline const WordList& cjkKeywords() {
  static const WordList list({codewords::kCjkKeywords});
  return list;
}
[[gnu::always_inline]] inline const WordList& copulas() {
  static const WordList list({codewords::kCopulas});
  return list;
}
[[gnu::always_inline]] inline const WordList& keywordCopulas() {
  static const WordList list({codewords::kCopulas, codewords::kKeywordCopulas});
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
inline std::uint64_t packed(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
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

// The pieces chosen from the keyword lists, once.
const Pieces* choosePieces();

[[gnu::always_inline]] inline const Pieces& pieces() {
  static const Pieces* chosen = choosePieces();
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

}  // namespace quelt::codescan::internal
