// Fixed regular expressions over ICU: see Regex.h.
//
// The compiled icu::RegexPattern is immutable and shared. Creating an icu::RegexMatcher
// costs far more than a short search, so each Regex keeps a small pool of idle matchers:
// a call takes one (or makes one), points it at the text and puts it back when done.
// Calls never nest inside one another's matching, so a matcher is only ever used by one
// call at a time, and the pool's lock is held only to take or return one. The text is
// handed to ICU as a read-only UText over the caller's UTF-16, never copied.
#include "platform/Regex.h"

#include "platform/Text.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace quelt::text {

namespace {

struct Pool {
  std::unique_ptr<icu::RegexPattern> pattern;
  std::mutex lock;
  std::vector<std::unique_ptr<icu::RegexMatcher>> idle;
};

// A pooled matcher set to a text, valid while the text lives.
class Matching {
 public:
  Matching(Pool& impl, std::u16string_view text) : impl_(impl) {
    {
      std::lock_guard<std::mutex> hold(impl_.lock);
      if (!impl_.idle.empty()) {
        matcher_ = std::move(impl_.idle.back());
        impl_.idle.pop_back();
      }
    }
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher_) {
      matcher_.reset(impl_.pattern->matcher(status));
      if (U_FAILURE(status)) {
        matcher_.reset();
        return;
      }
    }
    utext_openUChars(&input_, aliasData(text), aliasLength(text), &status);
    if (U_FAILURE(status)) {
      release();
      return;
    }
    opened_ = true;
    // The matcher keeps a shallow clone of the UText that refers to the caller's text.
    matcher_->reset(&input_);
  }
  ~Matching() { release(); }
  Matching(const Matching&) = delete;
  Matching& operator=(const Matching&) = delete;

  // Null when ICU could not make a matcher (out of memory): then nothing matches.
  icu::RegexMatcher* operator->() const { return matcher_.get(); }
  explicit operator bool() const { return matcher_ != nullptr && opened_; }

  Match current() const {
    UErrorCode status = U_ZERO_ERROR;
    Match m;
    m.range = Range{static_cast<std::size_t>(matcher_->start64(status)),
                    static_cast<std::size_t>(matcher_->end64(status))};
    const std::int32_t groups = matcher_->groupCount();
    m.groups.reserve(static_cast<std::size_t>(groups));
    for (std::int32_t g = 1; g <= groups; ++g) {
      const std::int64_t start = matcher_->start64(g, status);
      const std::int64_t end = matcher_->end64(g, status);
      if (U_FAILURE(status) || start < 0 || end < 0) {
        m.groups.emplace_back(std::nullopt);  // the group took no part in the match
      } else {
        m.groups.emplace_back(
            Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
      }
      status = U_ZERO_ERROR;
    }
    return m;
  }

 private:
  void release() {
    if (opened_) {
      // Detach from the caller's text before it can go away.
      static const char16_t none[1] = {0};
      UErrorCode status = U_ZERO_ERROR;
      UText empty = UTEXT_INITIALIZER;
      utext_openUChars(&empty, none, 0, &status);
      if (U_SUCCESS(status)) matcher_->reset(&empty);
      utext_close(&empty);
      utext_close(&input_);
      opened_ = false;
    }
    if (matcher_) {
      std::lock_guard<std::mutex> hold(impl_.lock);
      impl_.idle.push_back(std::move(matcher_));
    }
  }
  static const char16_t* aliasData(std::u16string_view text) {
    static const char16_t empty[1] = {0};
    return text.empty() ? empty : text.data();
  }
  static std::int64_t aliasLength(std::u16string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      std::fprintf(stderr,
                   "quelt: text of %zu UTF-16 units is too long for ICU regular expressions\n",
                   text.size());
      std::abort();
    }
    return static_cast<std::int64_t>(text.size());
  }

  Pool& impl_;
  UText input_ = UTEXT_INITIALIZER;
  bool opened_ = false;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

struct Regex::Impl : Pool {};

Regex::Regex(const char* name, std::string_view pattern, std::uint32_t flags)
    : name_(name), impl_(std::make_unique<Impl>()) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  impl_->pattern.reset(icu::RegexPattern::compile(source, flags, parseError, status));
  if (U_FAILURE(status) || !impl_->pattern) {
    std::fprintf(stderr, "quelt: fixed pattern %s does not compile: %s\n",
                 name ? name : "(unnamed)", u_errorName(status));
    std::fflush(stderr);
    std::abort();
  }
}

Regex::~Regex() = default;

std::vector<Match> Regex::matches(std::u16string_view text) const {
  std::vector<Match> out;
  Matching m(*impl_, text);
  if (!m) return out;
  UErrorCode status = U_ZERO_ERROR;
  // After an empty match ICU's find() starts one code point further on, so this ends.
  // A matching error (say U_REGEX_STACK_OVERFLOW, ICU's 8 MB backtracking limit, on a
  // pathological pattern over a long text) ends the list with the matches found so far;
  // found() and firstMatch() report no match then.
  while (m->find(status) && U_SUCCESS(status)) out.push_back(m.current());
  return out;
}

std::optional<Match> Regex::firstMatch(std::u16string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  Matching m(*impl_, text);
  if (!m) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // find(start) searches from `from` within the whole text: look-behind and \b still see
  // what lies before it.
  if (!m->find(static_cast<std::int64_t>(from), status) || U_FAILURE(status)) return std::nullopt;
  return m.current();
}

bool Regex::found(std::u16string_view text) const {
  Matching m(*impl_, text);
  if (!m) return false;
  UErrorCode status = U_ZERO_ERROR;
  return m->find(status) && U_SUCCESS(status);
}

bool Regex::fullMatch(std::u16string_view text) const {
  Matching m(*impl_, text);
  if (!m) return false;
  UErrorCode status = U_ZERO_ERROR;
  return m->matches(status) && U_SUCCESS(status);
}

std::vector<Match> Regex::matches(std::string_view text) const {
  return matches(std::u16string_view(toUtf16(text)));
}

bool Regex::found(std::string_view text) const {
  return found(std::u16string_view(toUtf16(text)));
}

}  // namespace quelt::text
