/*
 * Fills in the messages of the setup screens, maps service error codes to text or to a lost
 * sign-in, and checks an e-mail address by splitting it into views. Nothing is kept between calls
 * except the two links, which are built on first use.
 */
#include "QueltShared/setup/SetupCopy.h"

#include <unicode/utf8.h>

#include <vector>

#include "QueltShared/setup/WebSite.h"
#include "platform/Text.h"

namespace quelt::SetupCopy {
namespace {

// Empty pieces are kept, so n separators give n + 1 pieces: "b..c" split at '.' gives "b", "",
// "c", and an empty text gives one empty piece. The pieces are views into `s`, which must outlive
// them.
std::vector<std::string_view> pieces(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find(separator, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

bool holdsWhiteSpace(const std::string& s) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(s.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s.data(), i, length, c);
    // U8_NEXT moves `i` past the character itself and leaves `c` negative for ill-formed UTF-8;
    // such bytes are passed over, not taken as white space.
    if (c >= 0 && text::isWhiteSpace(static_cast<char32_t>(c))) return true;
  }
  return false;
}

}  // namespace

std::string inviteSent(std::string_view address) {
  return "Thanks. We’ll email your invite to " + std::string(address) + " soon.";
}

std::string inviteKnown(std::string_view address) {
  return std::string(address) +
         " already has an invite or an account. Use it to sign in, and if quelt asks for an "
         "invite code, it’s in the invite email we sent you.";
}

std::string_view testButton(bool sent, bool sending) {
  if (sent) return "Test sent";
  if (sending) return "Sending…";
  return "Send a test";
}

std::string testSentNote(const std::optional<std::string>& deviceName) {
  return "It should arrive on " + deviceName.value_or("your other device") + " in a moment.";
}

const platform::Url& recoveryURL() {
  static const platform::Url value = WebSite::url("/security/#recovery");
  return value;
}

const platform::Url& deleteURL() {
  static const platform::Url value = WebSite::url("/delete");
  return value;
}

std::optional<std::string_view> errorMessage(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  if (*code == "RATE_LIMITED") return "Too many tries. Wait a minute, then try again.";
  if (*code == "NETWORK_ERROR") {
    return "You appear to be offline. Check your connection, then try again.";
  }
  if (*code == "TEMPORARILY_UNAVAILABLE") {
    return "quelt is temporarily unavailable. Try again in a moment.";
  }
  return std::nullopt;
}

bool isSignInLost(const std::optional<std::string>& code) {
  if (!code) return false;
  // errorMessage has no text for these codes, so a lost sign-in is recognised only here.
  for (std::string_view lost : signInLost) {
    if (*code == lost) return true;
  }
  return false;
}

bool isEmail(std::string_view input) {
  // A named local, because the views in `halves` and `labels` point into it.
  std::string trimmed = text::trimmed(input);
  if (holdsWhiteSpace(trimmed)) return false;
  auto halves = pieces(trimmed, '@');
  // Two halves mean exactly one "@": "a@b@c" splits into three and fails. An empty domain passes
  // here but yields a single empty label, which the next check refuses.
  if (halves.size() != 2 || halves[0].empty()) return false;
  auto labels = pieces(halves[1], '.');
  if (labels.size() < 2) return false;
  for (std::string_view label : labels) {
    if (label.empty()) return false;
  }
  return true;
}

}  // namespace quelt::SetupCopy
