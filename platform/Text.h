// The text conventions every part of quelt shares, over ICU. Texts are UTF-8
// std::string; invalid UTF-8 is read with each maximal ill-formed subsequence as one
// U+FFFD (ICU's and WHATWG's practice: "\xF0\x9F\x98" is one U+FFFD, "\xC0\xAF" two).
//
// - White space is the Unicode White_Space property (line breaks included);
//   horizontal white space is general category Zs plus U+0009 TAB.
// - Equality is canonical equivalence; ordering compares Unicode scalar values after
//   NFC normalisation.
// - Case mapping is ICU's full mapping in the root locale (final sigma included),
//   never the user's locale.
// - A "character" is an extended grapheme cluster.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::text {

// Removes white space and line breaks at both ends.  trimmed("\u00a0 a b\n") == "a b"
[[nodiscard]] std::string trimmed(std::string_view s);
// Removes horizontal white space (Zs and TAB) at both ends; line breaks stay.
[[nodiscard]] std::string trimmedHorizontal(std::string_view s);
// True when every scalar is white space or a line break (also for the empty text).
[[nodiscard]] bool isBlank(std::string_view s);
// True when the scalar has the White_Space property.
[[nodiscard]] bool isWhiteSpace(char32_t c);

// Canonical equivalence: equal("é", "e\u0301") is true.
[[nodiscard]] bool equal(std::string_view a, std::string_view b);
// Negative, zero or positive as a orders before, with or after b (NFC scalar order).
[[nodiscard]] int compare(std::string_view a, std::string_view b);
[[nodiscard]] std::string nfc(std::string_view s);

// Full, locale-independent case mapping.  uppercased("straße") == "STRASSE"
[[nodiscard]] std::string lowercased(std::string_view s);
[[nodiscard]] std::string uppercased(std::string_view s);

// Grapheme clusters.  characterCount("e\u0301🇫🇷") == 2
[[nodiscard]] std::size_t characterCount(std::string_view s);
// The first n characters (all of s when it has fewer).
[[nodiscard]] std::string prefix(std::string_view s, std::size_t n);
// The first / last character, or nullopt for the empty text.
[[nodiscard]] std::optional<std::string> first(std::string_view s);
[[nodiscard]] std::optional<std::string> last(std::string_view s);
// Prefix and suffix tests over whole characters under canonical equivalence:
// hasPrefix("e\u0301x", "e") is false.
[[nodiscard]] bool hasPrefix(std::string_view s, std::string_view prefix);
[[nodiscard]] bool hasSuffix(std::string_view s, std::string_view suffix);
// A character is a letter when its first scalar is Alphabetic; lower-case when it is one
// Lowercase scalar, or when lower-casing leaves it unchanged and upper-casing changes it.
[[nodiscard]] bool isLetter(std::string_view character);
[[nodiscard]] bool isLowercase(std::string_view character);

// Byte length of the UTF-8 form.
[[nodiscard]] inline std::size_t utf8Length(std::string_view s) {
  return s.size();
}
// Length in UTF-16 code units.
[[nodiscard]] std::size_t utf16Length(std::string_view s);
// UTF-16 offset of a UTF-8 byte offset (which must fall on a scalar boundary), and back.
// An offset past the end maps to the end.
[[nodiscard]] std::size_t utf16Offset(std::string_view s, std::size_t byteOffset);
[[nodiscard]] std::size_t byteOffset(std::string_view s, std::size_t utf16Offset);

// Appends the UTF-8 form of `c`; U+FFFD for a value that is not a Unicode scalar.
void appendUtf8(std::string& out, char32_t c);

// UTF-8 with every invalid byte sequence replaced by U+FFFD.
[[nodiscard]] std::string repairedUtf8(std::string_view bytes);
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

// UTF-8 <-> UTF-16 (std::u16string) conversions; a malformed UTF-8 sequence becomes
// U+FFFD. The second form writes into `out`, keeping its storage; the third writes the units
// to `out`, which has room for s.size() of them (never more are written), and returns how
// many it wrote.
[[nodiscard]] std::u16string toUtf16(std::string_view s);
void toUtf16(std::string_view s, std::u16string& out);
std::size_t toUtf16(std::string_view s, char16_t* out);
[[nodiscard]] std::string toUtf8(std::u16string_view s);

}  // namespace quelt::text
