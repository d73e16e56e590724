// Fixed regular expressions in ICU syntax, compiled once per process.
//
// Declare one as a function-local static through `QUELT_REGEX`, which is thread-safe:
//
//   const quelt::text::Regex& digits() { QUELT_REGEX("digits", "\\d+", 0); }
//
// A pattern that fails to compile aborts the process with its name: fixed patterns are
// part of the program, and a broken one must never ship as a silent non-match.
// A compiled Regex is immutable; matching creates its own matcher, so any thread may use it.
// Positions are UTF-16 code units, as ICU reports them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::text {

// A half-open range [start, end) in UTF-16 code units.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  [[nodiscard]] std::size_t length() const { return end - start; }
  bool operator==(const Range&) const = default;
};

struct Match {
  Range range;  // the whole match
  std::vector<std::optional<Range>>
      groups;  // capture groups 1...n; nullopt when a group took no part
};

class Regex {
 public:
  // Flags: ICU's UREGEX_* values (UREGEX_CASE_INSENSITIVE, UREGEX_DOTALL, ...).
  // Aborts when the pattern does not compile, naming `name`.
  Regex(const char* name, std::string_view pattern, std::uint32_t flags);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every non-overlapping match in a UTF-16 text, left to right.
  [[nodiscard]] std::vector<Match> matches(std::u16string_view text) const;
  // The first match at or after `from`, or nullopt.
  [[nodiscard]] std::optional<Match> firstMatch(std::u16string_view text,
                                                std::size_t from = 0) const;
  // True when some part of the text matches.
  [[nodiscard]] bool found(std::u16string_view text) const;
  // True when the whole text matches.
  [[nodiscard]] bool fullMatch(std::u16string_view text) const;

  // UTF-8 convenience forms; ranges are still UTF-16 code units of the text.
  [[nodiscard]] std::vector<Match> matches(std::string_view text) const;
  [[nodiscard]] bool found(std::string_view text) const;

  [[nodiscard]] const char* name() const { return name_; }

 private:
  struct Impl;
  const char* name_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::text

#define QUELT_REGEX(name, pattern, flags)                               \
  static const ::quelt::text::Regex quelt_regex_(name, pattern, flags); \
  return quelt_regex_
