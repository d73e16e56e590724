/*
 * Pins the setup texts and the small decisions behind them: what passes as an email address, which
 * error codes get a message of their own, and which ones mean the sign-in is lost. The calls go
 * straight to SetupCopy with plain values, so the tests share no state and can run in any order.
 * The decisions are checked row by row; the texts are mostly compared whole, so a changed wording
 * has to be changed here too.
 */
#include <gtest/gtest.h>

#include "QueltShared/setup/SetupCopy.h"
#include "quelt/Settings.h"

namespace quelt {
namespace {

TEST(SetupCopyTest, IsEmail) {
  struct Row {
    const char* text;
    bool accepted;
    const char* why;
  } rows[] = {
      {"a@b.c", true, "local part, one @, two labels"},
      {"  a@b.c\n", true, "white space and line breaks around it"},
      {"\u00a0a@b.c\u2028", true, "Unicode white space around it"},
      {"first.last+tag@mail.example.org", true, "any characters, more labels"},
      {"ü@例え.テスト", true, "no character rules"},
      {"a@bc", false, "domain without a dot"},
      {"a@.b.c", false, "domain begins with a dot"},
      {"a@b.c.", false, "domain ends with a dot"},
      {"a@b..c", false, "two dots in a row"},
      {"@b.c", false, "empty local part"},
      {"a@b@c.d", false, "two @"},
      {"a@", false, "empty domain"},
      {"a b@c.d", false, "space inside"},
      {"a@b.c\u00a0d", false, "no-break space inside"},
      {"a@b.\nc", false, "line break inside"},
      {"", false, "empty"},
      {"   ", false, "blank"},
      {"a.b.c", false, "no @"},
  };
  for (const Row& r : rows) EXPECT_EQ(SetupCopy::isEmail(r.text), r.accepted) << r.why;
}

TEST(SetupCopyTest, ErrorCodes) {
  using Opt = std::optional<std::string>;
  EXPECT_EQ(SetupCopy::errorMessage(Opt("RATE_LIMITED")),
            "Too many tries. Wait a minute, then try again.");
  EXPECT_EQ(SetupCopy::errorMessage(Opt("NETWORK_ERROR")),
            "You appear to be offline. Check your connection, then try again.");
  EXPECT_EQ(SetupCopy::errorMessage(Opt("TEMPORARILY_UNAVAILABLE")),
            "quelt is temporarily unavailable. Try again in a moment.");
  EXPECT_EQ(SetupCopy::errorMessage(Opt("rate_limited")), std::nullopt) << "case matters";
  // No message here, yet isSignInLost below says true for the same code: the two functions answer
  // separately.
  EXPECT_EQ(SetupCopy::errorMessage(Opt("AUTH_REQUIRED")), std::nullopt);
  EXPECT_EQ(SetupCopy::errorMessage(std::nullopt), std::nullopt);

  struct Row {
    Opt code;
    bool lost;
  } rows[] = {
      {std::nullopt, false},        {"DEVICE_PENDING", true},
      {"SCOPE_INSUFFICIENT", true}, {"AUTH_REQUIRED", true},
      {"SESSION_EXPIRED", true},    {"RATE_LIMITED", false},
      {"session_expired", false},   {"", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(SetupCopy::isSignInLost(r.code), r.lost) << r.code.value_or("none");
}

TEST(SetupCopyTest, Texts) {
  // The first argument wins: once it is true the second no longer matters.
  EXPECT_EQ(SetupCopy::testButton(true, true), "Test sent");
  EXPECT_EQ(SetupCopy::testButton(true, false), "Test sent");
  EXPECT_EQ(SetupCopy::testButton(false, true), "Sending…");
  EXPECT_EQ(SetupCopy::testButton(false, false), "Send a test");
  EXPECT_EQ(SetupCopy::testSentNote(std::nullopt),
            "It should arrive on your other device in a moment.");
  EXPECT_EQ(SetupCopy::testSentNote(std::string("Pixel 8")),
            "It should arrive on Pixel 8 in a moment.");
  // The apostrophe is U+2019, typed out here and escaped further down; a plain ASCII one would not
  // compare equal.
  EXPECT_EQ(SetupCopy::inviteSent("a@b.c"), "Thanks. We’ll email your invite to a@b.c soon.");
  EXPECT_EQ(SetupCopy::inviteKnown("a@b.c"),
            "a@b.c already has an invite or an account. Use it to sign in, and if quelt asks for "
            "an invite code, it’s in the invite email we sent you.");
  EXPECT_EQ(SetupCopy::inviteAskLead,
            "quelt is invite-only during the beta. Leave your email and we\u2019ll send you an "
            "invite soon.");
  // Only this fragment is looked for, so the rest of the intro can change freely.
  EXPECT_NE(SetupCopy::inviteAskIntro.find("we\u2019ll send you one soon."),
            std::string_view::npos);
  EXPECT_EQ(SetupCopy::requestInviteAction, "quelt-setup:request-invite");
  EXPECT_EQ(SetupCopy::recoveryURL().absoluteString(),
            std::string(settings::webSite) + "/security/#recovery");
  EXPECT_EQ(SetupCopy::deleteURL().absoluteString(), std::string(settings::webSite) + "/delete");
}

}  // namespace
}  // namespace quelt
