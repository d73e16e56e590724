/*
 * Checks two judgements about a page's title: whether it is a mere placeholder for the link's URL,
 * and whether the page is a sign-in or refusal page. The placeholder table pairs titles with URLs.
 * The sign-in check takes a path and an optional title, so one table varies the path without a
 * title and the other varies the title under a neutral path.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "QueltShared/links/LinkTitle.h"

namespace quelt {
namespace {

TEST(LinkTitleTest, Placeholders) {
  struct Case {
    const char* title;
    const char* url;
    bool placeholder;
    const char* why;
  } cases[] = {
      {"", "https://example.com/a/", true, "empty"},
      {" \n\t", "https://example.com/a/", true, "white space only"},
      {"https://example.com/a/", "https://example.com/a/", true, "the URL itself"},
      {" https://example.com/a/ ", "https://example.com/a/", true, "trimmed first"},
      {"example.com/a/", "https://example.com/a/", true, "without the scheme"},
      {"example.com/a", "https://example.com/a/", true, "and without the trailing slash"},
      {"example.com/a", "HTTP://example.com/a/", true, "a scheme in capitals is removed too"},
      {"Example.COM", "https://example.com/a/", true, "the host in another case"},
      {"Example.com/A", "https://example.com/a/", false, "path comparisons keep case"},
      {"example.com \xE2\x80\x93 News", "https://example.com/", false, "merely contains the host"},
      {"News", "https://example.com/", false, "an ordinary title"},
      {"b\xC3\xBC"
       "cher.example",
       "https://b\xC3\xBC"
       "cher.example/x",
       false, "the host is compared in its encoded form"},
      {"not a url", "not a url", true, "equal text needs no URL"},
      {"x", "mailto:x", false, "no host"},
      {"EXAMPLE", "https://ex ample/", false, "a URL that does not parse"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinkTitle::isPlaceholder(c.title, c.url), c.placeholder) << c.why;
  }
}

// Sign-in words must fill a whole path segment, apart from an ending such as ".php". "/login-help"
// and "/blog/logins" therefore don't count, while "/account/login/next" does.
TEST(LinkTitleTest, SignInPaths) {
  struct Case {
    const char* path;
    bool signIn;
  } cases[] = {
      {"/login", true},
      {"/auth/callback", true},
      {"/users/sign_in", true},
      {"/account/login/next", true},
      {"/sso.php", true},
      {"/LOGIN", true},
      {"/a/sign-in/", true},
      {"session", true},
      {"/login-help", false},
      {"/authors", false},
      {"/blog/logins", false},
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LinkTitle::isSignIn(c.path, std::nullopt), c.signIn) << c.path;
}

// Where a phrase stands decides the result: "Forbidden" matches at the start, but "403 Forbidden"
// does not. A login phrase may also close the title after a space, or be followed by certain
// marks.
TEST(LinkTitleTest, SignInTitles) {
  struct Case {
    const char* title;
    bool signIn;
    const char* why;
  } cases[] = {
      {"Sign in to your account", true, "opening phrase"},
      {"  Log in \xC2\xB7 Example", true, "opening phrase after trimming"},
      {"Just a moment...", true, "challenge page"},
      {"Forbidden", true, "refusal"},
      {"Attention Required! | Cloudflare", true, "refusal"},
      {"Unauthorised", true, "either spelling"},
      {"403 Forbidden", false, "the phrase must open the title"},
      {"Example \xE2\x80\x93 login \xE2\x80\x93 help", true, "login followed by an en dash"},
      {"Please log in: Example", true, "log in followed by a colon"},
      {"Example | Sign In", true, "ending with a space and sign in"},
      {"Member login", true, "ending with a space and login"},
      {"Welcome to blogin", false, "no space before the ending, no word boundary"},
      {"Loginator", false, "no word boundary"},
      {"Sign up now", true, "sign up"},
      {"How to log into things", true, "\"log in\" directly followed by \"to\""},
      {"Catalog in stock", false, "\"log in\" must start a word"},
  };
  for (const auto& c : cases) {
    // "/article" is no sign-in path, so the title alone decides the answer.
    EXPECT_EQ(LinkTitle::isSignIn("/article", std::string_view(c.title)), c.signIn) << c.why;
  }
  // A missing title is no evidence of a sign-in page.
  EXPECT_FALSE(LinkTitle::isSignIn("/article", std::nullopt));
}

}  // namespace
}  // namespace quelt
