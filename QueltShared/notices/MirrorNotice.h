// Everything textual about mirrored phone notifications: the feature flag, notification,
// thread, category and action identifiers, the keys of the attached information, how a
// notice's title and body are composed from what the phone sent, and the wording of the
// notification pages, settings and toasts. Pure; no state; any thread.
//
// Trimming removes Unicode white space and line breaks at both ends; text equality is
// canonical equivalence. Texts are UTF-8 (invalid bytes are read as U+FFFD).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::MirrorNotice {

// One message of a conversation attached to a chat notification.
struct ChatLine {
  std::optional<std::string> sender;  // absent when the phone did not say who wrote it
  std::string text;
  bool fromMe = false;  // written by the phone's owner

  ChatLine() = default;
  ChatLine(std::optional<std::string> sender, std::string text, bool fromMe)
      : sender(std::move(sender)), text(std::move(text)), fromMe(fromMe) {}
  // Field by field, texts under canonical equivalence; an absent sender equals only an
  // absent sender.
  bool operator==(const ChatLine& other) const;
};

// One of the phone's own actions on a notice, as offered to actionsCategory.
struct Action {
  std::string id;      // the phone's identifier of the action
  std::string title;   // its button label
  bool input = false;  // it takes typed text, such as a reply
};

inline constexpr std::string_view flag = "notification-mirroring";
inline constexpr std::string_view category = "mirror";
inline constexpr std::string_view codeCategory = "mirror-code";
inline constexpr std::string_view copyCodeAction = "copy-code";
inline constexpr std::string_view copyCodeTitle = "Copy code";
inline constexpr std::string_view muteAction = "mute-app";
inline constexpr std::string_view muteActionTitle = "Mute this app";
inline constexpr std::string_view userInfoSource = "mirror_source";
inline constexpr std::string_view userInfoKey = "mirror_key";
inline constexpr std::string_view userInfoCode = "mirror_code";
inline constexpr std::string_view userInfoPackage = "mirror_package";
inline constexpr std::string_view userInfoApp = "mirror_app";
inline constexpr std::string_view userInfoSnapshot = "mirror_shown";
inline constexpr std::string_view you = "You";
inline constexpr std::string_view replySend = "Send";
inline constexpr std::string_view replyNotSent = "Couldn\u2019t send";
inline constexpr std::string_view codeCopiedLine = "Code copied";

// Settings and notification pages.
inline constexpr std::string_view sectionTitle = "Phone notifications";
inline constexpr std::string_view settingTitle = "Show your phone\u2019s notifications";
inline constexpr std::string_view settingDetail =
    "Notifications from your phone appear here. Dismiss one here and it clears on your phone.";
inline constexpr std::string_view permissionNeeded =
    "Allow notifications for quelt in System Settings \u203a Notifications, then try again.";
inline constexpr std::string_view historyTitle = "Save notification history on this Mac";
inline constexpr std::string_view historyDetail =
    "Kept only on this Mac for 24 hours. Never synced or uploaded.";
inline constexpr std::string_view autoCopyTitle = "Copy sign-in codes automatically";
inline constexpr std::string_view autoCopyDetail =
    "When a notification from your phone has a sign-in code, it\u2019s copied for you. After 90 "
    "seconds, your clipboard goes back to what it held. With Handoff on, your other Apple "
    "devices can paste it too.";
inline constexpr std::string_view pageTitle = "Notifications";
inline constexpr std::string_view emptyHistoryTitle = "No notifications yet";
inline constexpr std::string_view emptyHistory = "Notifications from your phone will show here.";
inline constexpr std::string_view onPhoneShelf = "On phone";
inline constexpr std::string_view clearedShelf = "Cleared";
inline constexpr std::string_view emptyOnPhoneTitle = "All caught up";
inline constexpr std::string_view emptyOnPhone = "Nothing new on your phone right now.";
inline constexpr std::string_view emptyClearedTitle = "Nothing cleared";
inline constexpr std::string_view emptyCleared =
    "Notifications you clear here or on your phone stay here for 24 hours.";
inline constexpr std::string_view clearAll = "Clear all";
inline constexpr std::string_view clearAllConfirm = "Confirm?";
inline constexpr std::string_view clearOnPhone = "Clear on phone";
inline constexpr std::string_view mutedAppsTitle = "Muted apps";
inline constexpr std::string_view unmute = "Unmute";

// The notification of one phone notice.  identifier("s1", "k") == "mirror:s1:k"
[[nodiscard]] std::string identifier(std::string_view source, std::string_view key);
// Groups the notices of one app of one phone.  thread("s1", "com.chat") == "mirror:s1:com.chat"
[[nodiscard]] std::string thread(std::string_view source, std::string_view package);
// True for identifiers that begin with "mirror:".
[[nodiscard]] bool isMirrored(std::string_view identifier);
// "mirror-code" when a code is present (even an empty one), else "mirror".
[[nodiscard]] std::string categoryIdentifier(const std::optional<std::string>& code);
// The category of a notice that carries the phone's own actions: the plain category when
// there are none, else "mirror:actions:" + FNV-1a 64 of the code flag and the ordered
// actions, so equal lists share a category.
//   actionsCategory(false, {{"reply", "Reply", true}}) == "mirror:actions:219e65007e792ac2"
[[nodiscard]] std::string actionsCategory(bool code, const std::vector<Action>& actions);
// actionIdentifier("reply") == "phone-action:reply"
[[nodiscard]] std::string actionIdentifier(std::string_view id);
// The phone's action id inside an action identifier (possibly empty); nullopt when the
// identifier is not one of ours.  phoneAction("copy-code") == nullopt
[[nodiscard]] std::optional<std::string> phoneAction(std::string_view identifier);

// Trimmed title, then " · " and the trimmed app name when that is not empty.
//   title(" Anna ", "Messages") == "Anna · Messages"
[[nodiscard]] std::string title(std::string_view title, std::string_view app);
// The body lines: the chat's lines when any says something, else the trimmed text (when
// not empty). A sender who is the notice's title is not repeated.
[[nodiscard]] std::vector<std::string> lines(std::string_view title, std::string_view text,
                                             const std::vector<ChatLine>& chat);
// "You: " + the trimmed reply; nullopt for no reply, a blank one, or one the chat already
// shows as a line of the owner's.
[[nodiscard]] std::optional<std::string> replyLine(const std::optional<std::string>& reply,
                                                   const std::vector<ChatLine>& chat);
// The lines, the reply line (then "Couldn’t send" when it failed) and "Code copied", joined
// by line feeds.
[[nodiscard]] std::string body(std::string_view title, std::string_view text,
                               const std::vector<ChatLine>& chat,
                               const std::optional<std::string>& reply, bool replyFailed,
                               bool codeCopied);

// muteLabel("Signal") == "Mute Signal"
[[nodiscard]] std::string muteLabel(std::string_view app);
// mutedToast("Signal") == "Signal muted"
[[nodiscard]] std::string mutedToast(std::string_view app);
// from("Pixel") == "From Pixel"
[[nodiscard]] std::string from(std::string_view name);
// pressNotDone("Archive") == "“Archive” didn’t work"
[[nodiscard]] std::string pressNotDone(std::string_view actionTitle);

}  // namespace quelt::MirrorNotice
