// The one-time sign-in code finder: given a mirrored notification's title and text, the
// single verification code, OTP, login PIN or confirmation code it carries, if any.
//
// Conservative by design: a code is returned only when a code keyword stands close to it
// (before it, as in "Your code is 482913", or after it, as in "482913 is your login code"),
// and only when exactly one code can be chosen. Order numbers, amounts, dates, times,
// phone numbers, card endings, promotion codes and codes inside web or e-mail addresses
// are rejected by the context rules. Keywords cover English, several European languages,
// Chinese and Japanese.
//
// Pure functions; the fixed patterns are compiled once per process on first use and then
// only read, so any thread may call them at any time. Positions inside the finder are
// UTF-16 code units; counts and first/last characters are grapheme clusters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::text {
class Regex;
}

namespace quelt::OneTimeCode {

// The code in a notification, or nullopt when there is none or when two different codes
// cannot be told apart. The code is returned as written (letter case kept); a split code
// ("482-913") comes back joined ("482913"), a tagged one ("G-412157") as its digits.
//   find("", "Your verification code is 482913. Do not share it.") == "482913"
//   find("Verification", "482913") == "482913"   (a keyword title over a bare code)
//   find("", "Your order 48291300 has shipped") == std::nullopt
[[nodiscard]] std::optional<std::string> find(std::string_view title, std::string_view text);

// The code in one text; the same as find("", text).
//   find("Code 482913 sent to a@b.com") == "482913"
[[nodiscard]] std::optional<std::string> find(std::string_view text);

// ---- End of public API. The steps below are exposed for tests only. ----
namespace detail {

// The text split at every line break (LF, VT, FF, CR, CR LF once, U+0085, U+2028, U+2029),
// without pieces that are empty or hold only horizontal white space. Lines are not trimmed.
[[nodiscard]] std::vector<std::u16string_view> splitLines(std::u16string_view text);

// Whether a character (grapheme cluster) boundary falls at position p of the text, as
// ICU's character break iterator places them; both ends count.
[[nodiscard]] bool isCharacterBoundary(std::u16string_view text, std::size_t p);

// The text with e-mail addresses, then web addresses, then non-code phrases ("promo code",
// "zip code", "PIN code", ...) replaced by "~", one per UTF-16 unit: the length, and so
// every position, stays as it was.
[[nodiscard]] std::u16string maskNonCodes(std::u16string_view text);

// The finder's regular expressions that hand-written scanners stand in for, and the
// finder run on those expressions alone: the definition the scanners must match.
enum class Pattern {
  emailAddress,
  webAddress,
  nonCodePhrase,
  keywordAnywhere,
  keywordBefore,
  isYourCodeAfter,
  useEnterBefore,
  promotion,
  accountMovement,
  letterPrefixed,
  splitPair,
  token,
  currencyBefore,
  unitAfter,
  monthBefore,
  monthAfter,
  phonePrefixBefore,
  phoneWordBefore,
  referenceBefore,
  maskedNumber,
};
[[nodiscard]] const text::Regex& pattern(Pattern which);
[[nodiscard]] std::optional<std::string> findByPatterns(std::string_view title,
                                                        std::string_view text);
[[nodiscard]] std::optional<std::string> findByPatterns(std::string_view text);

}  // namespace detail

}  // namespace quelt::OneTimeCode
