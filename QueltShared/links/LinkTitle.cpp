#include "QueltShared/links/LinkTitle.h"

#include <string>

#include <unicode/uregex.h>

#include "platform/Regex.h"
#include "platform/Text.h"
#include "platform/Url.h"

namespace quelt::LinkTitle {
namespace {

// Matches "HTTPS://" as well; "https:/x" keeps its scheme.
const text::Regex& schemePattern() {
  QUELT_REGEX("schemePattern", R"(^https?:\/\/)", UREGEX_CASE_INSENSITIVE);
}

// A sign-in word as a whole path segment: "/authors" is no sign-in page.
const text::Regex& signInPathPattern() {
  QUELT_REGEX(
      "signInPathPattern",
      R"((^|\/)(login|log-in|signin|sign-in|sign_in|auth|sso|session|account\/login|users\/sign_in)(\/|$|\.))",
      0);
}

// The phrase must open the title: "403 forbidden" is not caught here.
const text::Regex& signInTitleStartPattern() {
  QUELT_REGEX(
      "signInTitleStartPattern",
      R"(^(sign in|sign-in|log in|log-in|login|sign up|access denied|forbidden|unauthori[sz]ed|just a moment|attention required)\b)",
      0);
}

// "Log in · Example", "Login to continue"; not "blogin to".
const text::Regex& signInToPattern() {
  QUELT_REGEX("signInToPattern", "\\b(sign in|log in|login)\\s*(to|\u00B7|\\||-|\u2013|:)", 0);
}

std::string withoutScheme(std::string_view url) {
  const std::u16string u = text::toUtf16(url);
  const auto m = schemePattern().firstMatch(u);
  if (!m) return std::string(url);
  return text::toUtf8(std::u16string_view(u).substr(m->range.end));
}

}  // namespace

bool isPlaceholder(std::string_view title, std::string_view url) {
  const std::string trimmed = text::trimmed(title);
  if (trimmed.empty()) return true;
  if (text::equal(trimmed, url)) return true;
  const std::string bare = withoutScheme(url);
  if (text::equal(trimmed, bare) || text::equal(trimmed + "/", bare)) return true;
  const auto parsed = platform::Url::parse(url);
  if (!parsed) return false;
  const auto host = parsed->host();
  if (!host) return false;
  return text::equal(text::lowercased(trimmed), text::lowercased(*host));
}

bool isSignIn(std::string_view path, std::optional<std::string_view> title) {
  if (signInPathPattern().found(text::lowercased(path))) return true;
  if (!title) return false;
  const std::string t = text::trimmedHorizontal(text::lowercased(*title));
  if (signInTitleStartPattern().found(t) || signInToPattern().found(t)) return true;
  return text::hasSuffix(t, " sign in") || text::hasSuffix(t, " login") ||
         text::hasSuffix(t, " log in");
}

}  // namespace quelt::LinkTitle
