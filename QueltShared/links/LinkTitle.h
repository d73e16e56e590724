// Whether a fetched page's title is worth showing: a placeholder says nothing beyond the
// URL, and a sign-in or refusal page is not the content that was shared. Pure; the
// patterns are fixed; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quelt::LinkTitle {

// True for a blank title, the URL itself, the URL without its scheme (with or without
// the trailing "/"), or the URL's host in any letter case.
//   isPlaceholder("Example.com", "https://example.com/") == true
//   isPlaceholder("example.com – News", "https://example.com/") == false
[[nodiscard]] bool isPlaceholder(std::string_view title, std::string_view url);

// True when the path has a sign-in segment (/login, /auth/…, /users/sign_in, /sso.php …)
// or the title reads as a sign-in or refusal page ("Sign in to …", "Just a moment...",
// "Forbidden", "… login").
//   isSignIn("/login-help", std::nullopt) == false
[[nodiscard]] bool isSignIn(std::string_view path, std::optional<std::string_view> title);

}  // namespace quelt::LinkTitle
