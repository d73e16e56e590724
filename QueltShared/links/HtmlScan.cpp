/*
 * Finds comments, scripts, styles, tags, the title, attributes and numeric references with
 * hand-written forward scans, and returns them as byte offsets into the caller's text. The element
 * scanners share one loop: find "<", check the name with nameAt, look for the closing text, then
 * resume after the match or one byte past an opening that failed. Answers to the closing searches
 * are remembered between openings, which keeps a page full of unclosed tags from being searched
 * again and again. Spans hold no text, so they mean something only together with the string they
 * were found in.
 */
#include "QueltShared/links/HtmlScan.h"

#include <array>

#include "QueltShared/base/TextScan.h"

namespace quelt::html {
namespace {

constexpr auto npos = std::string_view::npos;

// First ">" at or after a position. The scanners ask with positions that never go back,
// so each stretch of the page is searched once.
class NextGreater {
 public:
  explicit NextGreater(std::string_view s) : s_(s) {}
  std::size_t operator()(std::size_t from) {
    // The remembered answer serves while the caller stays between from_ and at_, and a remembered
    // npos serves any later position. In "<a><b>", asking from 0 finds 2, asking from 1 reuses it,
    // and asking from 3 searches again and finds 5.
    if (!searched_ || from < from_ || (at_ != npos && from > at_)) {
      from_ = from;
      at_ = s_.find('>', from);
      searched_ = true;
    }
    return at_;
  }

 private:
  std::string_view s_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::size_t at_ = npos;
};

// The closing tag "</" name \s* ">" at q, when there is one: its end.
std::optional<std::size_t> closingTagAt(std::string_view s, std::size_t q, std::string_view name) {
  if (s.compare(q, 2, "</") != 0) return std::nullopt;
  auto e = scan::foldedPrefix(s, q + 2, name);
  if (!e) return std::nullopt;
  std::size_t i = *e;
  // Moves i only past whole decoded white-space scalars, so at the end it stands on the first byte
  // that is not part of one.
  while (i < s.size()) {
    std::size_t next = i;
    if (!scan::isSpace(scan::next(s, next))) break;
    i = next;
  }
  if (i < s.size() && s[i] == '>') return i + 1;
  return std::nullopt;
}

// First closing tag of one element at or after a position, remembered like NextGreater.
class NextClosing {
 public:
  NextClosing(std::string_view s, std::string_view name) : s_(s), name_(name) {}
  std::optional<Span> operator()(std::size_t from) {
    // A found tag stays the first one for any position up to its start. A remembered miss holds
    // for all later positions, so an element that is not closed costs one search to the end.
    if (searched_ && from >= from_ && (!at_ || from <= at_->start)) return at_;
    from_ = from;
    searched_ = true;
    at_.reset();
    for (std::size_t q = s_.find("</", from); q != npos; q = s_.find("</", q + 1)) {
      if (auto end = closingTagAt(s_, q, name_)) {
        at_ = Span{q, *end};
        break;
      }
    }
    return at_;
  }

 private:
  std::string_view s_;
  std::string_view name_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::optional<Span> at_;
};

// The end of one of the names at byte i, followed by a word boundary: which and where.
struct NameMatch {
  std::size_t which = 0;
  std::size_t end = 0;
};
template <std::size_t N>
std::optional<NameMatch> nameAt(std::string_view s, std::size_t i,
                                const std::array<std::string_view, N>& names) {
  for (std::size_t k = 0; k < N; ++k) {
    if (auto e = scan::foldedPrefix(s, i, names[k])) {
      // The boundary keeps "<metadata" from being taken for "meta".
      if (scan::wordEndsAt(s, *e)) return NameMatch{k, *e};
      return std::nullopt;  // the names share no prefix, so no other can match here
    }
  }
  return std::nullopt;
}

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::size_t skipSpaces(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next = i;
    if (!scan::isSpace(scan::next(s, next))) break;
    i = next;
  }
  return i;
}

}  // namespace

std::vector<Span> comments(std::string_view s) {
  std::vector<Span> found;
  std::size_t i = 0;
  for (std::size_t p; (p = s.find("<!--", i)) != npos;) {
    // Searching from p + 4 keeps the dashes of the opening from serving as the closing, so "<!-->"
    // does not close itself.
    const std::size_t q = s.find("-->", p + 4);
    if (q == npos) break;  // no later opening can close either
    found.push_back({p, q + 3});
    i = q + 3;
  }
  return found;
}

std::vector<Span> scriptsAndStyles(std::string_view s) {
  static constexpr std::array<std::string_view, 2> names = {"script", "style"};
  std::vector<Span> found;
  NextGreater nextGreater(s);
  std::array<NextClosing, 2> nextClosing = {NextClosing(s, names[0]), NextClosing(s, names[1])};
  std::size_t i = 0;
  for (std::size_t p; (p = s.find('<', i)) != npos;) {
    const auto name = nameAt(s, p + 1, names);
    if (!name) {
      i = p + 1;
      continue;
    }
    const std::size_t gt = nextGreater(name->end);
    // Later openings have later name ends, so they would find no ">" either and the scan can stop.
    if (gt == npos) break;
    const auto close = nextClosing[name->which](gt + 1);
    // A miss concerns this element only; the other may still be closed, so the scan goes on.
    // "<script><style></style>" yields the single span {8, 23}.
    if (!close) {
      i = p + 1;
      continue;
    }
    found.push_back({p, close->end});
    i = close->end;
  }
  return found;
}

// The spans must be in text order and must not overlap, as the finders above return them;
// otherwise span.start - i would wrap round. The space keeps neighbours apart: "a<!--x-->b"
// becomes "a b".
std::string replacedBySpace(std::string_view s, const std::vector<Span>& spans) {
  if (spans.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  for (const Span& span : spans) {
    out.append(s, i, span.start - i);
    out.push_back(' ');
    i = span.end;
  }
  out.append(s, i);
  return out;
}

std::optional<TagMatch> TagScanner::next() {
  static constexpr std::array<std::string_view, 3> names = {"meta", "link", "base"};
  for (std::size_t p; (p = s_.find('<', i_)) != npos;) {
    const auto name = nameAt(s_, p + 1, names);
    if (!name) {
      i_ = p + 1;
      continue;
    }
    // The first ">" after the name; searched once for all openings before it.
    if (!greaterSearched_ || (greaterAt_ != npos && name->end > greaterAt_)) {
      greaterAt_ = s_.find('>', name->end);
      greaterSearched_ = true;
    }
    const std::size_t gt = greaterAt_;
    if (gt == npos) break;
    i_ = gt + 1;
    // Everything up to the first ">" belongs to this tag, even another "<". "<meta <link>" is one
    // meta tag with the attribute text " <link", and the next call starts after it.
    return TagMatch{{p, gt + 1}, {p + 1, name->end}, {name->end, gt}};
  }
  // Moving to the end makes further calls return nullopt without scanning the rest again.
  i_ = s_.size();
  return std::nullopt;
}

std::vector<TagMatch> tags(std::string_view s) {
  std::vector<TagMatch> found;
  TagScanner scanner(s);
  while (auto tag = scanner.next()) found.push_back(*tag);
  return found;
}

std::optional<Span> title(std::string_view s) {
  static constexpr std::array<std::string_view, 1> names = {"title"};
  NextGreater nextGreater(s);
  NextClosing nextClosing(s, names[0]);
  std::size_t i = 0;
  for (std::size_t p; (p = s.find('<', i)) != npos;) {
    const auto name = nameAt(s, p + 1, names);
    if (!name) {
      i = p + 1;
      continue;
    }
    const std::size_t gt = nextGreater(name->end);
    if (gt == npos) return std::nullopt;
    const auto close = nextClosing(gt + 1);
    if (!close) return std::nullopt;  // later openings end later and find none either
    // Only the inner text, between the opening tag's ">" and the "</"; an empty element gives an
    // empty span, not nullopt.
    return Span{gt + 1, close->start};
  }
  return std::nullopt;
}

std::vector<AttributeMatch> attributes(std::string_view s) {
  std::vector<AttributeMatch> found;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!isNameStart(s[i])) {
      ++i;
      continue;
    }
    AttributeMatch m;
    std::size_t k = i + 1;
    while (k < s.size() && isNameChar(s[k])) ++k;
    m.name = {i, k};
    k = skipSpaces(s, k);
    // Without a value the match still takes in the white space after the name.
    std::size_t end = k;
    if (k < s.size() && s[k] == '=') {
      const std::size_t v = skipSpaces(s, k + 1);
      std::size_t valueEnd = npos;
      if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
        const std::size_t close = s.find(s[v], v + 1);
        if (close != npos) valueEnd = close + 1;
      } else {
        std::size_t b = v;
        while (b < s.size()) {
          std::size_t next = b;
          const char32_t c = scan::next(s, next);
          if (scan::isSpace(c) || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' ||
              c == '`') {
            break;
          }
          b = next;
        }
        if (b > v) valueEnd = b;
      }
      // With no closing quote or an empty unquoted value, the name stands alone and scanning
      // resumes at the "=". For a="b this gives two attributes without values, a and b.
      if (valueEnd != npos) {
        m.value = Span{v, valueEnd};
        end = valueEnd;
      }
    }
    m.whole = {i, end};
    found.push_back(m);
    i = end;
  }
  return found;
}

std::vector<NumericReference> numericReferences(std::string_view s) {
  std::vector<NumericReference> found;
  std::size_t i = 0;
  for (std::size_t p; (p = s.find("&#", i)) != npos;) {
    std::size_t k = p + 2;
    NumericReference r;
    // Only a lower-case "x" marks base 16; "&#X41;" fails the digit test below and is skipped.
    if (k < s.size() && s[k] == 'x') {
      r.hex = true;
      ++k;
    }
    const std::size_t digits = k;
    while (k < s.size() && isHexDigit(s[k])) ++k;
    // Letters are accepted here even without the "x", so "&#4A;" is reported with hex false and
    // the caller must judge the digits. After a failure the search resumes one byte on, which
    // finds the reference inside "&#&#65;".
    if (k == digits || k >= s.size() || s[k] != ';') {
      i = p + 1;
      continue;
    }
    r.whole = {p, k + 1};
    r.digits = {digits, k};
    found.push_back(r);
    i = k + 1;
  }
  return found;
}

}  // namespace quelt::html
