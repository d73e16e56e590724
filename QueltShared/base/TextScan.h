// Small building blocks for the hand-written scanners of the link, page and code parsers:
// reading UTF-8 scalars and the character classes the regular-expression engine uses,
// so a scanner can yield exactly the matches of its pattern in linear time.
// Inputs are well-formed UTF-8 (callers repair them first). Pure; any thread.
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::scan {

// The scalar at byte offset i of well-formed UTF-8; i moves past it.
[[nodiscard]] inline char32_t next(std::string_view s, std::size_t& i) {
  UChar32 c;
  U8_NEXT_UNSAFE(s.data(), i, c);
  return static_cast<char32_t>(c);
}

// The scalar at byte offset i without moving.
[[nodiscard]] inline char32_t at(std::string_view s, std::size_t i) {
  return next(s, i);
}

// The start of the scalar that ends at byte offset i (i > 0).
[[nodiscard]] inline std::size_t previousStart(std::string_view s, std::size_t i) {
  do {
    --i;
  } while (i > 0 && U8_IS_TRAIL(s[i]));
  return i;
}

// UTF-16 code units of the UTF-8 bytes [from, to).
[[nodiscard]] inline std::size_t utf16Units(std::string_view s, std::size_t from, std::size_t to) {
  std::size_t units = 0;
  for (std::size_t i = from; i < to; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!U8_IS_TRAIL(b)) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The engine's \s: the White_Space property.
[[nodiscard]] bool isSpace(char32_t c);
// The engine's word characters for \b: Alphabetic, marks, decimal digits, connector
// punctuation, ZWNJ and ZWJ.
[[nodiscard]] bool isWordChar(char32_t c);
// Characters the engine's \b looks through: Grapheme_Extend and format characters.
[[nodiscard]] bool isBoundaryTransparent(char32_t c);
// Characters that join the character before them into one user-perceived character
// (grapheme break classes Extend, ZWJ and SpacingMark).
[[nodiscard]] bool extendsCharacter(char32_t c);

// When the text at byte offset i, read under full case folding, starts with the
// lower-case ASCII `literal` (and a folded character does not run past its end),
// the offset after it. "<ſtyle" and "<ﬆyle" both start with "<style" this way.
[[nodiscard]] std::optional<std::size_t> foldedPrefix(std::string_view s, std::size_t i,
                                                      std::string_view literal);

// True when \b holds at byte offset i, given that the scalar before i is a word
// character.
[[nodiscard]] bool wordEndsAt(std::string_view s, std::size_t i);

}  // namespace quelt::scan
