// The text toolkit over ICU: see Text.h for the conventions.
//
// Every function first reads its input as well-formed UTF-8, replacing each maximal
// ill-formed subsequence with U+FFFD (ICU's and WHATWG's practice, as U8_NEXT does).
// Valid input, the usual case, is used in place without a copy.
#include "platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelt::text {
namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

[[noreturn]] void fail(const char* what, UErrorCode status) {
  std::fprintf(stderr, "quelt: %s: %s\n", what, u_errorName(status));
  std::abort();
}

const std::uint8_t* bytesOf(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Reads the scalar at byte offset i and advances i past it (past the maximal ill-formed
// subsequence, read as U+FFFD, when the bytes there are not UTF-8).
char32_t nextScalar(std::string_view s, std::size_t& i) {
  const std::uint8_t* p = bytesOf(s);
  const std::size_t length = s.size();
  UChar32 c;
  U8_NEXT_OR_FFFD(p, i, length, c);
  return static_cast<char32_t>(c);
}

// Reads the scalar ending at byte offset i (i > 0) of well-formed UTF-8 and moves i back
// to its start.
char32_t previousScalar(std::string_view valid, std::size_t& i) {
  std::size_t start = i - 1;
  while (start > 0 && U8_IS_TRAIL(valid[start])) --start;
  std::size_t j = start;
  const char32_t c = nextScalar(valid, j);
  i = start;
  return c;
}

// Length of the longest well-formed prefix.
std::size_t validPrefixLength(std::string_view s) {
  const std::uint8_t* p = bytesOf(s);
  const std::size_t length = s.size();
  std::size_t i = 0;
  while (i < length) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(p, i, length, c);
    if (c < 0) return start;
  }
  return length;
}

void appendRepaired(std::string& out, std::string_view s) {
  const std::uint8_t* p = bytesOf(s);
  const std::size_t length = s.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(p, i, length, c);
    if (c < 0) {
      out.append(kReplacementUtf8, 3);
    } else {
      out.append(s.data() + start, i - start);
    }
  }
}

// The text as well-formed UTF-8: `s` itself when it already is, else its repair kept
// in `storage`.
std::string_view wellFormed(std::string_view s, std::string& storage) {
  const std::size_t valid = validPrefixLength(s);
  if (valid == s.size()) return s;
  storage.assign(s.data(), valid);
  appendRepaired(storage, s.substr(valid));
  return storage;
}

// ICU's UTF-8 entry points take 32-bit lengths.
icu::StringPiece piece(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    fail("text too long for ICU", U_INDEX_OUTOFBOUNDS_ERROR);
  }
  return icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size()));
}

const icu::Normalizer2& nfcNormalizer() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr) fail("NFC normaliser unavailable", status);
    return n;
  }();
  return *instance;
}

// NFC of well-formed UTF-8: `valid` itself when it is already normalised, else the
// normalised text kept in `storage`.
std::string_view nfcOf(std::string_view valid, std::string& storage) {
  const icu::Normalizer2& n = nfcNormalizer();
  UErrorCode status = U_ZERO_ERROR;
  if (n.isNormalizedUTF8(piece(valid), status) && U_SUCCESS(status)) return valid;
  status = U_ZERO_ERROR;
  storage.clear();
  icu::StringByteSink<std::string> sink(&storage, static_cast<std::int32_t>(valid.size()));
  n.normalizeUTF8(0, piece(valid), sink, nullptr, status);
  if (U_FAILURE(status)) fail("NFC normalisation failed", status);
  return storage;
}

// Each thread keeps one character (extended grapheme cluster) break iterator for the
// root locale: building one per call costs far more than the segmentation itself.
icu::BreakIterator& characterBreaks() {
  thread_local const std::unique_ptr<icu::BreakIterator> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) fail("character break iterator unavailable", status);
    return it;
  }();
  return *instance;
}

// Walks the character boundaries of a well-formed UTF-8 text, as byte offsets. The text
// must outlive the walk; only one walk may be active per thread at a time.
class Characters {
 public:
  explicit Characters(std::string_view valid) : it_(characterBreaks()) {
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    // Give ICU a real pointer even for the empty text (a view's data() may be null).
    static const char empty = 0;
    utext_openUTF8(&text, valid.empty() ? &empty : valid.data(),
                   static_cast<std::int64_t>(valid.size()), &status);
    it_.setText(&text, status);  // the iterator keeps its own shallow clone
    utext_close(&text);
    if (U_FAILURE(status)) fail("character segmentation failed", status);
  }
  ~Characters() {
    // Leave the shared iterator on a static empty text rather than on a dangling one.
    static const char empty = 0;
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, &empty, 0, &status);
    it_.setText(&text, status);
    utext_close(&text);
  }
  Characters(const Characters&) = delete;
  Characters& operator=(const Characters&) = delete;

  // Boundaries, starting at 0 and ending at the text's size.
  std::size_t first() { return static_cast<std::size_t>(it_.first()); }
  std::size_t last() { return static_cast<std::size_t>(it_.last()); }
  // The next / previous boundary, or nullopt past the ends.
  std::optional<std::size_t> next() { return boundary(it_.next()); }
  std::optional<std::size_t> previous() { return boundary(it_.previous()); }

  // All boundaries [0, b1, ..., size] (at most limit + 1 of them).
  std::vector<std::size_t> boundaries(std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::vector<std::size_t> out{first()};
    while (out.size() <= limit) {
      auto b = next();
      if (!b) break;
      out.push_back(*b);
    }
    return out;
  }

 private:
  static std::optional<std::size_t> boundary(std::int32_t b) {
    if (b == icu::BreakIterator::DONE) return std::nullopt;
    return static_cast<std::size_t>(b);
  }
  icu::BreakIterator& it_;
};

template <typename Predicate>
std::string trimmedBy(std::string_view s, Predicate isSpace) {
  std::string storage;
  const std::string_view v = wellFormed(s, storage);
  std::size_t begin = 0;
  while (begin < v.size()) {
    std::size_t i = begin;
    if (!isSpace(nextScalar(v, i))) break;
    begin = i;
  }
  std::size_t end = v.size();
  while (end > begin) {
    std::size_t i = end;
    if (!isSpace(previousScalar(v, i))) break;
    end = i;
  }
  return std::string(v.substr(begin, end - begin));
}

bool isHorizontalSpace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// Whether the first `count` characters of a and of b, given by their boundaries, are
// canonically equivalent character by character.
bool sameCharacters(std::string_view a, const std::vector<std::size_t>& aBounds, std::string_view b,
                    const std::vector<std::size_t>& bBounds, std::size_t count) {
  std::string aStorage;
  std::string bStorage;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view ac = a.substr(aBounds[k], aBounds[k + 1] - aBounds[k]);
    const std::string_view bc = b.substr(bBounds[k], bBounds[k + 1] - bBounds[k]);
    if (ac == bc) continue;
    if (nfcOf(ac, aStorage) != nfcOf(bc, bStorage)) return false;
  }
  return true;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, U8_MAX_LENGTH, static_cast<UChar32>(c),
            error);
  if (error) {
    out.append(kReplacementUtf8, 3);
  } else {
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// MARK: White space

std::string trimmed(std::string_view s) {
  return trimmedBy(s, [](char32_t c) { return isWhiteSpace(c); });
}

std::string trimmedHorizontal(std::string_view s) {
  return trimmedBy(s, isHorizontalSpace);
}

bool isBlank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!isWhiteSpace(nextScalar(s, i))) return false;  // U+FFFD is not white space
  }
  return true;
}

bool isWhiteSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// MARK: Equality and order

bool equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::string aRepaired;
  std::string bRepaired;
  std::string aNfc;
  std::string bNfc;
  return nfcOf(wellFormed(a, aRepaired), aNfc) == nfcOf(wellFormed(b, bRepaired), bNfc);
}

int compare(std::string_view a, std::string_view b) {
  std::string aRepaired;
  std::string bRepaired;
  std::string aNfc;
  std::string bNfc;
  // UTF-8 byte order is scalar order; string_view compares bytes as unsigned char.
  const int r =
      nfcOf(wellFormed(a, aRepaired), aNfc).compare(nfcOf(wellFormed(b, bRepaired), bNfc));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string nfc(std::string_view s) {
  std::string repaired;
  std::string normalized;
  return std::string(nfcOf(wellFormed(s, repaired), normalized));
}

// MARK: Case mapping

std::string lowercased(std::string_view s) {
  std::string repaired;
  const std::string_view v = wellFormed(s, repaired);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(v.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, piece(v), sink, nullptr, status);  // "" is the root locale
  if (U_FAILURE(status)) fail("lower-casing failed", status);
  return out;
}

std::string uppercased(std::string_view s) {
  std::string repaired;
  const std::string_view v = wellFormed(s, repaired);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(v.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, piece(v), sink, nullptr, status);  // "" is the root locale
  if (U_FAILURE(status)) fail("upper-casing failed", status);
  return out;
}

// MARK: Characters

std::size_t characterCount(std::string_view s) {
  if (s.empty()) return 0;
  std::string repaired;
  const std::string_view v = wellFormed(s, repaired);
  Characters chars(v);
  std::size_t count = 0;
  chars.first();
  while (chars.next()) ++count;
  return count;
}

std::string prefix(std::string_view s, std::size_t n) {
  std::string repaired;
  const std::string_view v = wellFormed(s, repaired);
  if (n == 0 || v.empty()) return {};
  Characters chars(v);
  std::size_t end = chars.first();
  for (std::size_t k = 0; k < n; ++k) {
    auto b = chars.next();
    if (!b) break;
    end = *b;
  }
  return std::string(v.substr(0, end));
}

std::optional<std::string> first(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return prefix(s, 1);
}

std::optional<std::string> last(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string repaired;
  const std::string_view v = wellFormed(s, repaired);
  Characters chars(v);
  const std::size_t end = chars.last();
  const std::size_t start = chars.previous().value_or(0);
  return std::string(v.substr(start, end - start));
}

bool hasPrefix(std::string_view s, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (s.empty()) return false;
  std::string sRepaired;
  std::string pRepaired;
  const std::string_view sv = wellFormed(s, sRepaired);
  const std::string_view pv = wellFormed(prefix, pRepaired);
  std::vector<std::size_t> pBounds;
  {
    Characters chars(pv);
    pBounds = chars.boundaries();
  }
  const std::size_t count = pBounds.size() - 1;
  std::vector<std::size_t> sBounds;
  {
    Characters chars(sv);
    sBounds = chars.boundaries(count);
  }
  if (sBounds.size() - 1 < count) return false;
  return sameCharacters(sv, sBounds, pv, pBounds, count);
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  if (suffix.empty()) return true;
  if (s.empty()) return false;
  std::string sRepaired;
  std::string xRepaired;
  const std::string_view sv = wellFormed(s, sRepaired);
  const std::string_view xv = wellFormed(suffix, xRepaired);
  std::vector<std::size_t> xBounds;
  {
    Characters chars(xv);
    xBounds = chars.boundaries();
  }
  const std::size_t count = xBounds.size() - 1;
  // The last `count` characters of s, walking backwards from its end.
  std::vector<std::size_t> sBounds;
  {
    Characters chars(sv);
    sBounds.push_back(chars.last());
    while (sBounds.size() <= count) {
      auto b = chars.previous();
      if (!b) break;
      sBounds.push_back(*b);
    }
  }
  if (sBounds.size() - 1 < count) return false;
  std::reverse(sBounds.begin(), sBounds.end());
  return sameCharacters(sv, sBounds, xv, xBounds, count);
}

bool isLetter(std::string_view character) {
  if (character.empty()) return false;
  std::size_t i = 0;
  return u_hasBinaryProperty(static_cast<UChar32>(nextScalar(character, i)), UCHAR_ALPHABETIC);
}

bool isLowercase(std::string_view character) {
  if (character.empty()) return false;
  std::size_t i = 0;
  const char32_t c = nextScalar(character, i);
  if (i == character.size() && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE)) {
    return true;
  }
  return equal(lowercased(character), character) && !equal(uppercased(character), character);
}

// MARK: UTF-8 and UTF-16

std::size_t utf16Length(std::string_view s) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      ++units;
      continue;
    }
    units += U16_LENGTH(static_cast<UChar32>(nextScalar(s, i)));
  }
  return units;
}

std::size_t utf16Offset(std::string_view s, std::size_t byteOffset) {
  const std::size_t limit = std::min(byteOffset, s.size());
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < limit) {
    const char32_t c = nextScalar(s, i);
    if (i > limit) break;  // an offset inside a scalar rounds down to its start
    units += U16_LENGTH(static_cast<UChar32>(c));
  }
  return units;
}

std::size_t byteOffset(std::string_view s, std::size_t utf16Offset) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size() && units < utf16Offset) {
    std::size_t next = i;
    const std::size_t length = U16_LENGTH(static_cast<UChar32>(nextScalar(s, next)));
    if (units + length > utf16Offset) break;  // an offset inside a surrogate pair rounds down
    units += length;
    i = next;
  }
  return i;
}

std::string repairedUtf8(std::string_view bytes) {
  const std::size_t valid = validPrefixLength(bytes);
  std::string out(bytes.substr(0, valid));
  if (valid < bytes.size()) appendRepaired(out, bytes.substr(valid));
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  return validPrefixLength(bytes) == bytes.size();
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  toUtf16(s, out);
  return out;
}

void toUtf16(std::string_view s, std::u16string& out) {
  // Never more units than bytes: a four-byte sequence gives two units, a shorter one or a
  // malformed byte (U+FFFD) one.
  if (out.size() < s.size()) out.resize(s.size());
  out.resize(toUtf16(s, out.data()));
}

std::size_t toUtf16(std::string_view s, char16_t* o) {
  const std::uint8_t* p = bytesOf(s);
  const std::size_t length = s.size();
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < length) {
    if (p[i] < 0x80) {
#if defined(__SSE2__)
      // ASCII sixteen bytes at a time, then eight. All of a block is widened even when a
      // byte beyond ASCII ends the run in it: n <= i, so the units fit, and those past the
      // run are written over next.
      bool ended = false;
      while (!ended && i + 16 <= length) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n + 8), _mm_unpackhi_epi8(bytes, zero));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        const unsigned run = high != 0 ? static_cast<unsigned>(__builtin_ctz(high)) : 16;
        i += run;
        n += run;
        ended = run < 16;
      }
      if (!ended && i + 8 <= length) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n),
                         _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes)) & 0xFF;
        const unsigned run = high != 0 ? static_cast<unsigned>(__builtin_ctz(high)) : 8;
        i += run;
        n += run;
      }
#endif
      while (i < length && p[i] < 0x80) o[n++] = static_cast<char16_t>(p[i++]);
      continue;
    }
    // Beyond ASCII, ICU's decoder: an ill-formed part reads as one U+FFFD. A run of such
    // characters (most text in other scripts) stays in this loop.
    do {
      UChar32 c;
      U8_NEXT_OR_FFFD(p, i, length, c);
      if (U_IS_BMP(c)) {
        o[n++] = static_cast<char16_t>(c);
      } else {
        o[n++] = static_cast<char16_t>(U16_LEAD(c));
        o[n++] = static_cast<char16_t>(U16_TRAIL(c));
      }
    } while (i < length && p[i] >= 0x80);
  }
  return n;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char16_t u = s[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      ++i;
      continue;
    }
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    appendUtf8(out, U_IS_SURROGATE(c) ? U'\uFFFD' : static_cast<char32_t>(c));  // lone surrogates
  }
  return out;
}

}  // namespace quelt::text
