/*
 * Reads a page's title, description, image and icon addresses out of its HTML. PageMeta::parse
 * repairs the UTF-8, blanks out comments and then scripts and styles, walks the meta, base and
 * link tags once, and finally chooses among the collected values by priority. Order matters for
 * addresses: an icon is resolved against the base known when its tag is met, the image against the
 * base left after the whole walk. Meta contents and the title element go through PageMeta::text,
 * which decodes references before it collapses white space.
 */
#include "QueltShared/links/PageMeta.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "QueltShared/base/TextScan.h"
#include "QueltShared/links/HtmlScan.h"
#include "platform/Text.h"

namespace quelt {
namespace {

using platform::Url;

// Valid input is returned as it is, without a copy. Otherwise the result points into storage,
// which must then outlive the view and stay unchanged.
std::string_view wellFormed(std::string_view s, std::string& storage) {
  if (text::isValidUtf8(s)) return s;
  storage = text::repairedUtf8(s);
  return storage;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowercased(std::string_view s) {
  // A single byte outside ASCII sends the whole string to text::lowercased; the byte loop below
  // handles pure ASCII only.
  if (!isAscii(s)) return text::lowercased(s);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool startsWithIgnoringAsciiCase(std::string_view s, std::size_t i, std::string_view lower) {
  // The position i must not lie beyond the end, or the subtraction would wrap round. The third
  // argument must already be lower case, since only s is folded.
  if (s.size() - i < lower.size()) return false;
  for (std::size_t k = 0; k < lower.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[k]) return false;
  }
  return true;
}

// &amp; goes last among the named references, so "&amp;lt;" decodes once, to "&lt;".
// The others yield no "&", so one left-to-right pass gives the same text as replacing
// each reference in turn in that order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> namedReferences = {{
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&apos;", "'"},
    {"&nbsp;", " "},
    {"&amp;", "&"},
}};

std::string decodeNamed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  for (std::size_t p; (p = s.find('&', i)) != std::string_view::npos;) {
    out.append(s, i, p - i);
    i = p + 1;
    // The "&" is written first and overwritten if a reference starts here, so a bare one survives:
    // "a &LT; b & c" becomes "a < b & c". Scanning resumes behind the reference, so decoded
    // characters are not read again.
    out.push_back('&');
    for (const auto& [reference, replacement] : namedReferences) {
      if (startsWithIgnoringAsciiCase(s, p, reference)) {
        // Only the first byte is used, so a replacement in the table must be exactly one byte
        // long.
        out.back() = replacement[0];
        i = p + reference.size();
        break;
      }
    }
  }
  out.append(s, i);
  return out;
}

void appendScalar(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  std::size_t n = 0;
  // The macro checks nothing: c must be a Unicode scalar value, which referencedScalar ensures for
  // its results.
  U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(c));
  out.append(buffer, n);
}

// The scalar a numeric reference stands for; nullopt when the digits are not a number
// of the base, do not fit 32 bits, or name a surrogate or no scalar at all.
std::optional<char32_t> referencedScalar(std::string_view digits, bool hex) {
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (!hex) {
      return std::nullopt;
    } else {
      // Setting bit 0x20 lower-cases the letter: 'F' becomes 'f', which gives 15. This relies on
      // html::numericReferences letting only hexadecimal digits through.
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    }
    value = value * (hex ? 16 : 10) + digit;
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit arithmetic cannot overflow however long the digits are.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if ((value >= 0xD800 && value <= 0xDFFF) || value >= 0x110000) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::string decodeNumeric(std::string_view s) {
  const auto references = html::numericReferences(s);
  if (references.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  for (const auto& r : references) {
    out.append(s, i, r.whole.start - i);
    // A reference without a valid scalar is dropped whole, not kept as text: "a&#xD800;b" becomes
    // "ab".
    if (auto c = referencedScalar(s.substr(r.digits.start, r.digits.end - r.digits.start), r.hex)) {
      appendScalar(out, *c);
    }
    i = r.whole.end;
  }
  out.append(s, i);
  return out;
}

// White space that may carry combining marks as one character (space separators); line
// breaks and tabs stand alone.
bool takesMarks(char32_t c) {
  return !(c < 0x20 || c == 0x85 || c == 0x2028 || c == 0x2029);
}

// The pieces between runs of white-space characters, joined by single spaces. A
// character counts as white space by its first scalar, so a space with a combining mark
// on it goes as a whole.
std::string collapsedWhiteSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = scan::next(s, i);
    if (scan::isSpace(c)) {
      if (takesMarks(c)) {
        while (i < s.size()) {
          std::size_t next = i;
          if (!scan::extendsCharacter(scan::next(s, next))) break;
          i = next;
        }
      }
      // Space before the first text sets nothing, and a space still pending at the end is not
      // written, so both ends come out trimmed: "  a \n b " becomes "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.append(s, start, i - start);
  }
  return out;
}

// White-space separated tokens (for rel values).
std::vector<std::string> tokens(std::string_view s) {
  std::vector<std::string> out;
  // Collapsing first leaves single spaces between words and none at the ends, so the loop cannot
  // produce an empty token.
  std::string collapsed = collapsedWhiteSpace(s);
  std::size_t i = 0;
  while (i < collapsed.size()) {
    std::size_t space = collapsed.find(' ', i);
    if (space == std::string::npos) space = collapsed.size();
    out.push_back(collapsed.substr(i, space - i));
    i = space + 1;
  }
  return out;
}

// A tag's attributes, names lower-cased, the first of each name kept, values unquoted.
class Attributes {
 public:
  // The stored values are views into text, so the string behind it must outlive this object; only
  // the names are copied.
  explicit Attributes(std::string_view text) {
    for (const auto& m : html::attributes(text)) {
      std::string name = lowercased(text.substr(m.name.start, m.name.end - m.name.start));
      // Compared after lower-casing, so in name="a" NAME="b" the second is ignored.
      if (find(name)) continue;
      // An attribute written without a value is stored as empty, which lets find tell it from a
      // missing one.
      std::string_view value;
      if (m.value) {
        value = text.substr(m.value->start, m.value->end - m.value->start);
        if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
      }
      entries_.emplace_back(std::move(name), value);
    }
  }
  [[nodiscard]] std::optional<std::string_view> find(std::string_view name) const {
    // A linear search by exact bytes; the name asked for must be in lower case, as the stored ones
    // are.
    for (const auto& [n, v] : entries_) {
      if (n == name) return v;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, std::string_view>> entries_;
};

bool hasScheme(const Url& url, std::string_view lowerScheme) {
  const auto scheme = url.scheme();
  return scheme && lowercased(*scheme) == lowerScheme;
}

// An href or image address taken against a base; only https results count.
std::optional<Url> resolved(std::string_view address, const Url& base) {
  auto url = Url::parse(text::trimmedHorizontal(address), base);
  if (!url) return std::nullopt;
  Url absolute = url->absoluteURL();
  // Tested after resolving, so a relative address passes or fails by the scheme of its base:
  // "/a.png" counts on an https base and not on an http one.
  if (!hasScheme(absolute, "https")) return std::nullopt;
  return absolute;
}

std::optional<std::string> firstPresent(const std::unordered_map<std::string, std::string>& meta,
                                        std::initializer_list<std::string_view> names) {
  // The order of the names is the priority. A value found here is not empty, because parse stores
  // no empty ones.
  for (std::string_view name : names) {
    auto found = meta.find(std::string(name));
    if (found != meta.end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace

std::string PageMeta::text(std::string_view input) {
  std::string storage;
  const std::string_view s = wellFormed(input, storage);
  // Named references are decoded before numeric ones, so "&amp;#65;" first becomes "&#65;" and
  // then "A". Collapsing comes last, so white space written as references is collapsed too.
  std::string decoded =
      s.find('&') == std::string_view::npos ? std::string(s) : decodeNumeric(decodeNamed(s));
  return collapsedWhiteSpace(decoded);
}

PageMeta PageMeta::parse(std::string_view input, const Url& pageURL) {
  std::string storage;
  const std::string_view page = wellFormed(input, storage);
  // Copies only when there is something to remove.
  std::string withoutComments;
  std::string_view cleaned = page;
  if (const auto comments = html::comments(page); !comments.empty()) {
    withoutComments = html::replacedBySpace(page, comments);
    cleaned = withoutComments;
  }
  std::string document;
  std::string_view doc = cleaned;
  // Works on the text without comments, so a "<script>" inside a comment cannot swallow the page
  // up to a later "</script>".
  if (const auto scripts = html::scriptsAndStyles(cleaned); !scripts.empty()) {
    document = html::replacedBySpace(cleaned, scripts);
    doc = document;
  }

  Url base = pageURL;
  std::unordered_map<std::string, std::string> meta;
  std::vector<std::pair<Url, int>> icons;

  html::TagScanner scanner(doc);
  while (const auto found = scanner.next()) {
    const html::TagMatch& tag = *found;
    const std::string element =
        lowercased(doc.substr(tag.name.start, tag.name.end - tag.name.start));
    const Attributes attributes(
        doc.substr(tag.attributes.start, tag.attributes.end - tag.attributes.start));
    if (element == "meta") {
      auto name = attributes.find("property");
      // When a tag carries both attributes, "property" gives the key and "name" is not looked at.
      if (!name) name = attributes.find("name");
      if (!name) continue;
      const auto content = attributes.find("content");
      if (!content) continue;
      std::string key = lowercased(text::trimmedHorizontal(*name));
      std::string cleaned = text(*content);
      // An empty content is not stored, so it cannot block a later tag with the same key;
      // try_emplace then keeps the first value that is not empty.
      if (cleaned.empty()) continue;
      meta.try_emplace(std::move(key), std::move(cleaned));
    } else if (element == "base") {
      const auto href = attributes.find("href");
      if (!href) continue;
      // Relative to the page, never to an earlier base; the last base tag wins.
      if (auto url = Url::parse(*href, pageURL)) base = url->absoluteURL();
    } else if (element == "link") {
      const auto rel = attributes.find("rel");
      if (!rel) continue;
      const auto relTokens = tokens(lowercased(*rel));
      const auto rawHref = attributes.find("href");
      if (!rawHref) continue;
      const std::string href = text::trimmedHorizontal(*rawHref);
      if (href.empty()) continue;
      const auto type = attributes.find("type");
      // Vector icons are left out by declared type, such as "image/svg+xml", or by the address
      // ending tested below.
      if (type && lowercased(*type).find("svg") != std::string::npos) continue;
      const std::string lowerHref = lowercased(href);
      if (lowerHref.size() >= 4 && lowerHref.compare(lowerHref.size() - 4, 4, ".svg") == 0)
        continue;
      auto url = resolved(href, base);
      if (!url) continue;
      auto has = [&](std::string_view token) {
        // Whole tokens are compared, so "shortcut icon" has "icon" while "mask-icon" does not.
        return std::find(relTokens.begin(), relTokens.end(), token) != relTokens.end();
      };
      // The number is the sort rank, 0 before 1. A link with both kinds of token takes this branch
      // only and is added once.
      if (has("apple-touch-icon") || has("apple-touch-icon-precomposed")) {
        icons.emplace_back(std::move(*url), 0);
      } else if (has("icon")) {
        icons.emplace_back(std::move(*url), 1);
      }
    }
  }

  PageMeta result;
  std::optional<std::string> titleElement;
  if (auto span = html::title(doc)) {
    std::string cleaned = text(doc.substr(span->start, span->end - span->start));
    // A title that is blank after decoding stays unset, so the result has no title instead of an
    // empty one when the meta tags give none.
    if (!cleaned.empty()) titleElement = std::move(cleaned);
  }
  result.title = firstPresent(meta, {"og:title", "twitter:title"});
  if (!result.title) result.title = std::move(titleElement);
  result.description = firstPresent(meta, {"og:description", "twitter:description", "description"});
  for (std::string_view name :
       {"og:image:secure_url", "og:image", "og:image:url", "twitter:image", "twitter:image:src"}) {
    auto value = meta.find(std::string(name));
    if (value == meta.end()) continue;
    // A candidate that does not resolve to https does not end the search: with an http "og:image"
    // and an https "twitter:image", the second is used.
    if (auto url = resolved(value->second, base)) {
      result.image = std::move(url);
      break;
    }
  }
  // Stability keeps document order within a rank: icons a, b, c ranked 1, 0, 1 come out as b, a,
  // c.
  std::stable_sort(icons.begin(), icons.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  for (auto& [url, rank] : icons) result.icons.push_back(std::move(url));
  if (auto favicon = Url::parse("/favicon.ico", pageURL)) {
    Url absolute = favicon->absoluteURL();
    if (absolute.scheme() == std::optional<std::string>("https")) {
      result.icons.push_back(std::move(absolute));
    }
  }
  return result;
}

}  // namespace quelt
