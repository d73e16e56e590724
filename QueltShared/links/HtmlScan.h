// The page parser's patterns as linear-time scanners. Each function yields exactly the
// matches that the named regular expression yields under a left-to-right search for all
// non-overlapping matches, with byte offsets into well-formed UTF-8:
//
//   commentPattern      <!--.*?-->                              (dot matches line breaks)
//   scriptStylePattern  <(script|style)\b[^>]*>.*?</\1\s*>      (case-insensitive, dot all)
//   tagPattern          <(meta|link|base)\b([^>]*)>             (case-insensitive)
//   titlePattern        <title\b[^>]*>(.*?)</title\s*>          (case-insensitive, dot all)
//   attributePattern    ([a-zA-Z_:][-a-zA-Z0-9_:.]*)\s*(?:=\s*("[^"]*"|'[^']*'|[^\s"'=<>`]+))?
//   numericReferencePattern  &#(x?)([0-9a-fA-F]+);
//
// A backtracking engine takes quadratic time on pages with many unclosed "<script" or
// "<!--" and can stop early on very large pages; these scanners look for each closing
// text once. Case-insensitive names are compared under full case folding, as the engine
// does ("<ſcript>" opens a script). Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::html {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// Matches of commentPattern and of scriptStylePattern.
[[nodiscard]] std::vector<Span> comments(std::string_view s);
[[nodiscard]] std::vector<Span> scriptsAndStyles(std::string_view s);
// The text with every span replaced by one space.
[[nodiscard]] std::string replacedBySpace(std::string_view s, const std::vector<Span>& spans);

struct TagMatch {
  Span whole;
  Span name;        // group 1
  Span attributes;  // group 2
};
// Matches of tagPattern, in document order, one at a time: a page with many tags needs
// no list of them.
class TagScanner {
 public:
  explicit TagScanner(std::string_view s) : s_(s) {}
  [[nodiscard]] std::optional<TagMatch> next();

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t greaterAt_ = std::string_view::npos;
  bool greaterSearched_ = false;
};
// All of them.
[[nodiscard]] std::vector<TagMatch> tags(std::string_view s);

// Group 1 of the first match of titlePattern.
[[nodiscard]] std::optional<Span> title(std::string_view s);

struct AttributeMatch {
  Span whole;
  Span name;                  // group 1
  std::optional<Span> value;  // group 2, quotes included
};
[[nodiscard]] std::vector<AttributeMatch> attributes(std::string_view s);

struct NumericReference {
  Span whole;
  bool hex = false;  // group 1 is "x"
  Span digits;       // group 2
};
[[nodiscard]] std::vector<NumericReference> numericReferences(std::string_view s);

}  // namespace quelt::html
