// Choosing the keyword pieces, and finding them: see CodeScanWords.h and CodeScan.h.
#include <map>

#include "QueltShared/codes/CodeScanWords.h"

namespace quelt::codescan {
namespace internal {

// The pieces are chosen greedily from the windows of three units each keyword holds: the
// piece that holds most keywords without one for how often it may be met in other text.
const Pieces* choosePieces() {
  // What characters fold into: all foldings of more than one unit, the units folded to
  // by a character beyond ASCII, and the ASCII letters the long s and the Kelvin sign are.
  std::vector<std::u16string> multiple;
  std::bitset<0x10000> target;
  std::map<char16_t, std::vector<char16_t>> singleAscii;
  const icu::UnicodeSet& changing = caseFolded();
  for (int32_t r = 0; r < changing.getRangeCount(); ++r) {
    for (UChar32 c = std::max(changing.getRangeStart(r), 0x80); c <= changing.getRangeEnd(r); ++c) {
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
}

}  // namespace internal

using namespace internal;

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

}  // namespace quelt::codescan
