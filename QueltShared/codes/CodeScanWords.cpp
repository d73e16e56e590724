// The word-list compiler and the tests that turn positions away: see CodeScanWords.h.
#include "QueltShared/codes/CodeScanWords.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Text.h"

namespace quelt::codescan::internal {

using namespace std::string_view_literals;

// Compiles word-list entries, written in a small pattern language, into flat sequences and derives
// quick rejection tests from them. The WordList constructor parses each entry into every sequence
// it can stand for, and `add` folds the literals and indexes each sequence by how it starts.
// Endings then reads the sequences of finished lists from their last item back, while Starts
// gathers keys of three units. The tests may let a hopeless position through but must not turn
// away a real match. An entry that cannot be read aborts the program.
[[noreturn]] void badEntry(View entry) {
  std::fprintf(stderr, "code word list: cannot read \"%s\"\n", text::toUtf8(entry).c_str());
  std::abort();
}

// One set for each bracket written alike.
std::shared_ptr<const CharSet> charSet(View pattern) {
  static std::mutex lock;
  static std::map<std::u16string, std::shared_ptr<const CharSet>, std::less<>> sets;
  // Held while the set is built as well, so two threads asking for one pattern cannot both build
  // it.
  const std::lock_guard<std::mutex> held(lock);
  auto& set = sets[std::u16string(pattern)];
  if (!set) set = std::make_shared<CharSet>(pattern);
  return set;
}

namespace {

// The sequences an entry, or one of its groups from i up to its ")", stands for.
std::vector<Sequence> parseAlternatives(View p, std::size_t& i);

// Starts from one empty sequence and multiplies it by the choices of each atom, stopping at an
// unconsumed `|`, `)` or the end. "a(?:b|c)d?" becomes a-b-d, a-b, a-c-d, a-c, in that order:
// earlier choices first, and an optional part taken before it is left out.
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
      // Also reached by a bare `\s`, a repeat such as `a+`, and half of a surrogate pair, which a
      // following `?` would split.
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
        // Closed even when `b` is empty, so "ab?c" without its b stays two literals, "a" and "c",
        // and never becomes "ac".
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

}  // namespace

// MARK: WordList

WordList::WordList(Lists lists) {
  for (const auto& list : lists) {
    for (std::string_view entry : list) {
      const std::u16string p = text::toUtf16(entry);
      std::size_t i = 0;
      std::vector<Sequence> sequences = parseAlternatives(p, i);
      // Parsing also stops at a ")" that no group opened, which leaves i short of the end.
      if (i != p.size()) badEntry(p);
      for (Sequence& s : sequences) add(std::move(s));
    }
  }
}

void WordList::add(Sequence s) {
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
    // Recorded in the same step that meets the space run, because adding a later item's length to
    // npos wraps `units` round to a small number.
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
      // With one unit known, whatever follows must be let through. mayStartAt sets the same 0x20
      // bit before its look-up, so both cases of a letter share an entry.
      singles_.set(t[0] | 0x20);
    } else if (t[1] < 0x80) {
      pairs_.set(pair(t[0], t[1]));
    }
  }
  // Moved only now, since `first` and `t` refer into `s`; it lands at index k, taken above.
  sequences_.push_back(std::move(s));
}

// MARK: Endings

Endings::Endings(std::initializer_list<const WordList*> lists, View marks) {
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
        // Row 0 means no letter before, rows 1 to 26 are a to z: "code" sets 4 * 26 + 4 = 108 for
        // "de". The size test comes first, so a text of one unit is not read before its start.
        if (t.size() - a == 1 || b == static_cast<std::size_t>(t[t.size() - 2] - u'a' + 1))
          pairs_.set(b * 26 + (last - u'a'));
      }
    }
  }
}

// Compares only the end of the last letter run, so "barcode" passes for "code": true means a match
// is possible, not found. Doubtful endings return true before the pair table, which rejects most
// runs cheaply ahead of the comparisons with whole words.
bool Endings::allow(View s) const {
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

// MARK: Starts

void Starts::add(View w) {
  if (w.size() < 3) {
    every_ = true;
  } else if ((w[0] | w[1] | w[2]) < 0x80) {
    // Five bits a unit: "cod" gives 3 + (15 << 5) + (4 << 10) = 4579, and so does "COD". Other
    // characters can share a key, so a hit is only a candidate.
    const unsigned key = (w[0] & 31) | (w[1] & 31) << 5 | (w[2] & 31) << 10;
    if (!keys_[key]) keyLanes_.push_back(lane(static_cast<short>(key)));
    keys_.set(key);
  }
}
void Starts::addWideUnit(char16_t u) {
  if (isWideUnit(u)) return;
  // The unit-by-unit loop reads `wideUnits_` and the block test reads `unitLanes_`, so both must
  // hold the same units.
  wideUnits_.push_back(u);
  unitLanes_.push_back(lane(static_cast<short>(u)));
}

}  // namespace quelt::codescan::internal
