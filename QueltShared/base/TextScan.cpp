/*
 * Classifies Unicode scalars for the scanners and matches text against a literal under case
 * folding. The class tests answer from plain comparisons for ASCII and ask ICU for the rest;
 * wordEndsAt combines two of them to judge the scalar after a word.
 */
#include "QueltShared/base/TextScan.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace quelt::scan {

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isWordChar(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  const auto u = static_cast<UChar32>(c);
  // These two are format characters, which the category mask below doesn't include.
  if (c == 0x200C || c == 0x200D) return true;
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto mask = U_GET_GC_MASK(u);
  return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isBoundaryTransparent(char32_t c) {
  if (c < 0x80) return false;
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) || u_charType(u) == U_FORMAT_CHAR;
}

bool extendsCharacter(char32_t c) {
  // No scalar below U+0300 has one of these break classes, so common text skips the lookup.
  if (c < 0x300) return false;
  const auto kind = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
  return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

std::optional<std::size_t> foldedPrefix(std::string_view s, std::size_t i,
                                        std::string_view literal) {
  std::size_t k = 0;
  while (k < literal.size()) {
    if (i >= s.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const char lower = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      // Only the text is folded, so an upper-case letter in the literal would never match.
      if (lower != literal[k]) return std::nullopt;
      ++i;
      ++k;
      continue;
    }
    // A few non-ASCII characters fold to ASCII letters (ſ, the Kelvin sign, the "st"
    // ligatures); everything else mismatches an ASCII literal at its first unit.
    const char32_t c = next(s, i);
    // Two units hold a surrogate pair, for scalars above U+FFFF.
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, static_cast<UChar32>(c));
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // One scalar can use up several literal characters: "ﬆ" folds to "st" and moves k by two.
    for (int32_t f = 0; f < length; ++f) {
      // Running past the literal inside one folded character is no match.
      if (k >= literal.size() || folded[f] != static_cast<UChar>(literal[k])) return std::nullopt;
      ++k;
    }
  }
  return i;
}

bool wordEndsAt(std::string_view s, std::size_t i) {
  // The end of the text ends the word; otherwise the next scalar decides, so offset 2 gives true
  // in "ab-" and false in "ab_".
  if (i >= s.size()) return true;
  const char32_t c = at(s, i);
  if (isBoundaryTransparent(c)) return false;
  return !isWordChar(c);
}

}  // namespace quelt::scan
