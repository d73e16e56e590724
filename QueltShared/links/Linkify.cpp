// The link finder is a scanner that yields exactly the matches of
//   linkPattern:   https?://[^\s<>"'`“”‘’«»]+   (case-insensitive)
// and checks the trimmed match against
//   originPattern: ^https?://[^/?#]+            (a host part must remain)
// so "https://." (nothing left after trimming) is never a link.
#include "QueltShared/links/Linkify.h"

#include <array>

#include "QueltShared/base/TextScan.h"
#include "platform/Text.h"

namespace quelt::Linkify {
namespace {

// Characters besides white space that end a link: ASCII and typographic quotes, so a
// link written between “…” or «…» ends before the closing mark.
bool endsLink(char32_t c) {
  switch (c) {
    case '<':
    case '>':
    case '"':
    case '\'':
    case '`':
    case U'\u201C':
    case U'\u201D':
    case U'\u2018':
    case U'\u2019':
    case U'\u00AB':
    case U'\u00BB':
      return true;
    default:
      return scan::isSpace(c);
  }
}

bool isTrailingMark(char32_t c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

// The start of "http" or "https" (any letter case; "ſ" folds to "s" as the
// case-insensitive engine reads it) that ends right before the "://" at byte c.
std::optional<std::size_t> schemeStart(std::string_view s, std::size_t c) {
  auto is = [&](std::size_t k, char lower) { return s[k] == lower || s[k] == lower - 32; };
  auto httpAt = [&](std::size_t k) {
    return is(k, 'h') && is(k + 1, 't') && is(k + 2, 't') && is(k + 3, 'p');
  };
  if (c >= 5 && is(c - 1, 's') && httpAt(c - 5)) return c - 5;
  if (c >= 6 && s.compare(c - 2, 2, "\xC5\xBF") == 0 && httpAt(c - 6)) return c - 6;
  if (c >= 4 && httpAt(c - 4)) return c - 4;
  return std::nullopt;
}

// Bracket counts of a span; a bracket followed by a combining mark is a different
// character and is not counted.
struct Brackets {
  enum { round, square, curly };
  std::array<long, 3> open{};
  std::array<long, 3> close{};
};

int bracketKind(char32_t c, bool& isOpen) {
  switch (c) {
    case '(':
      isOpen = true;
      return Brackets::round;
    case ')':
      isOpen = false;
      return Brackets::round;
    case '[':
      isOpen = true;
      return Brackets::square;
    case ']':
      isOpen = false;
      return Brackets::square;
    case '{':
      isOpen = true;
      return Brackets::curly;
    case '}':
      isOpen = false;
      return Brackets::curly;
    default:
      return -1;
  }
}

Brackets countBrackets(std::string_view s, std::size_t from, std::size_t to) {
  Brackets b;
  for (std::size_t i = from; i < to;) {
    const char32_t c = scan::next(s, i);
    bool isOpen = false;
    const int kind = bracketKind(c, isOpen);
    if (kind < 0) continue;
    if (i < to && scan::extendsCharacter(scan::at(s, i))) continue;
    (isOpen ? b.open : b.close)[static_cast<std::size_t>(kind)] += 1;
  }
  return b;
}

// The end of the span after removing trailing marks and unbalanced closing brackets.
std::size_t trimmedEnd(std::string_view s, std::size_t start, std::size_t end) {
  Brackets counts = countBrackets(s, start, end);
  while (end > start) {
    const std::size_t last = scan::previousStart(s, end);
    const char32_t c = scan::at(s, last);
    if (isTrailingMark(c)) {
      end = last;
      continue;
    }
    bool isOpen = false;
    const int kind = bracketKind(c, isOpen);
    if (kind < 0 || isOpen) break;
    const auto k = static_cast<std::size_t>(kind);
    if (counts.open[k] >= counts.close[k]) break;
    counts.close[k] -= 1;
    end = last;
  }
  return end;
}

}  // namespace

std::vector<Link> links(std::string_view input) {
  std::string repaired;
  std::string_view s = input;
  if (!text::isValidUtf8(input)) {
    repaired = text::repairedUtf8(input);
    s = repaired;
  }
  std::vector<Link> found;
  std::size_t bytePos = 0;  // where the UTF-16 count below stands
  std::size_t unitPos = 0;
  auto unitsAt = [&](std::size_t byte) {
    unitPos += scan::utf16Units(s, bytePos, byte);
    bytePos = byte;
    return unitPos;
  };
  // Every match has "://" right after its scheme; looking for that is quicker than
  // trying each "h".
  std::size_t resume = 0;  // matches never overlap
  std::size_t from = 0;
  for (std::size_t c; (c = s.find("://", from)) != std::string_view::npos;) {
    from = c + 1;
    const auto start = schemeStart(s, c);
    if (!start || *start < resume) continue;
    const std::size_t h = *start;
    const std::size_t afterScheme = c + 3;
    std::size_t end = afterScheme;
    while (end < s.size()) {
      std::size_t next = end;
      if (endsLink(scan::next(s, next))) break;
      end = next;
    }
    if (end == afterScheme) continue;  // "https://" alone is no match
    resume = end;
    from = end;
    const std::size_t trimmed = trimmedEnd(s, h, end);
    if (trimmed <= afterScheme) continue;
    const char hostStart = s[afterScheme];
    if (hostStart == '/' || hostStart == '?' || hostStart == '#') continue;
    auto url = platform::Url::parse(s.substr(h, trimmed - h));
    if (!url) continue;
    const std::size_t start16 = unitsAt(h);
    const std::size_t end16 = unitsAt(trimmed);
    found.push_back({{start16, end16}, std::move(*url)});
  }
  return found;
}

AttributedText attributed(std::string_view text) {
  AttributedText out;
  out.text = text::isValidUtf8(text) ? std::string(text) : text::repairedUtf8(text);
  for (Link& link : links(out.text)) {
    out.runs.push_back({link.range, std::move(link.url), AttributedText::Underline::single});
  }
  return out;
}

}  // namespace quelt::Linkify
