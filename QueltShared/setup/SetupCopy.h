// Texts, links and small checks of the companion app's sign-up, sign-in and first-run
// screens. The links hang below the product's web site, a build setting. Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Url.h"

namespace quelt::SetupCopy {

inline constexpr std::string_view inviteAskLead =
    "quelt is invite-only during the beta. Leave your email and we’ll send you an invite soon.";
inline constexpr std::string_view inviteAskIntro =
    "quelt is invite-only during the beta. If you have an invite, use the address it was sent "
    "to. If not, leave your email and we’ll send you one soon.";
// The text the first-run test sends to another device.
inline constexpr std::string_view testText = "Hello from quelt. It works.";
// An in-app action link, handled by the companion app itself, that starts the invite
// request.
inline constexpr std::string_view requestInviteAction = "quelt-setup:request-invite";

// The service's error codes that mean the sign-in is gone.
inline constexpr std::array<std::string_view, 4> signInLost = {
    "SCOPE_INSUFFICIENT", "AUTH_REQUIRED", "SESSION_EXPIRED", "DEVICE_PENDING"};

// "Thanks. We’ll email your invite to a@b.c soon."
[[nodiscard]] std::string inviteSent(std::string_view address);
// "a@b.c already has an invite or an account. …"
[[nodiscard]] std::string inviteKnown(std::string_view address);
// "Test sent" once sent (even while a send is still reported), else "Sending…" while
// sending, else "Send a test".
[[nodiscard]] std::string_view testButton(bool sent, bool sending);
// "It should arrive on Pixel in a moment."; "your other device" without a name.
[[nodiscard]] std::string testSentNote(const std::optional<std::string>& deviceName);

// The site followed by "/security/#recovery" and by "/delete".
[[nodiscard]] const platform::Url& recoveryURL();
[[nodiscard]] const platform::Url& deleteURL();

// The message for a service error code (compared exactly, case included); nullopt for
// any other code or none, where the caller shows its own.
[[nodiscard]] std::optional<std::string_view> errorMessage(const std::optional<std::string>& code);
// The code is present and means the user must sign in again.
[[nodiscard]] bool isSignInLost(const std::optional<std::string>& code);

// A loose e-mail check for the invite form: after trimming, no white space anywhere,
// exactly one "@" with something before it, and a domain of at least two non-empty
// labels joined by ".". No other character rules.
//   isEmail(" a@b.c\n") == true   isEmail("a@b..c") == false
[[nodiscard]] bool isEmail(std::string_view text);

}  // namespace quelt::SetupCopy
