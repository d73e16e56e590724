// The notifications that phone-link apps already show on this desktop, read off the
// session bus, so their sign-in codes can be copied like those of mirrored notices.
//
// The watch opens a connection of its own to the session bus and turns it into a
// monitor (org.freedesktop.DBus.Monitoring.BecomeMonitor) whose match rules select only
// the calls by which the watched apps post a notification. How each app posts:
//
//   KDE Connect  KNotification → org.freedesktop.Notifications.Notify with app_name
//                "KDE Connect" (the Name of its notifyrc, which its own notification
//                listener also skips by); title and text are HTML-escaped by the app,
//                so both are unescaped here. An update of the same phone notification
//                is posted again with replaces_id set to the id the server gave.
//   GSConnect    A GApplication (org.gnome.Shell.Extensions.GSConnect) sending a
//                GNotification with id "<device>|<phone notification>". GLib hands it to
//                org.gtk.Notifications.AddNotification(app_id, id, a{sv}) where that name
//                is owned (GNOME Shell), else to Notify with app_name "GSConnect" (the
//                application name the app sets; checked on this machine: GLib 2.74 fills
//                app_name from g_get_application_name and adds the hint desktop-entry =
//                the application id).
//
// Any other configured name is watched as a Notify app_name. A monitor sees a Notify
// call even when no server owns org.freedesktop.Notifications (checked with a private
// bus); the server's reply, when there is one, gives the id a later replaces_id names.
//
// Everything read from the bus is bounded: texts are cut at kMaxText bytes (on a
// character boundary), dictionaries are read up to kMaxEntries entries, names and ids
// longer than kMaxName bytes make the call be ignored, and at most kMaxPending posts
// wait for a reply.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::desktop {

// One notification a watched app posted.
struct PhoneNotice {
  std::string app;    // the configured display name ("KDE Connect", "GSConnect")
  std::string id;     // the same for a notification and every update replacing it
  std::string title;  // may be empty
  std::string body;   // may be empty
  bool operator==(const PhoneNotice&) const = default;
};

// What one posting call says, before the watch gives it an identity.
struct PostedCall {
  std::string app;  // the configured display name it matched
  std::string title;
  std::string body;
  bool gtk = false;            // org.gtk.Notifications.AddNotification; else Notify
  std::string key;             // AddNotification: the app's own notification id
  std::uint32_t replaces = 0;  // Notify: replaces_id (0 for a new notification)
  bool operator==(const PostedCall&) const = default;
};

namespace notificationcall {

inline constexpr std::size_t kMaxText = 4096;
inline constexpr std::size_t kMaxName = 256;
inline constexpr std::size_t kMaxEntries = 64;
inline constexpr std::size_t kMaxPending = 256;

inline constexpr const char* kKdeConnect = "KDE Connect";
inline constexpr const char* kGsConnect = "GSConnect";
inline constexpr const char* kGsConnectAppId = "org.gnome.Shell.Extensions.GSConnect";

// The bus names a display name posts under: Notify app_names and AddNotification app ids.
struct Route {
  std::vector<std::string> notifyNames;
  std::vector<std::string> gtkAppIds;
};
[[nodiscard]] Route routeOf(std::string_view displayName);

// The monitor's match rules for these display names (one rule per bus name).
[[nodiscard]] std::vector<std::string> matchRules(const std::vector<std::string>& apps);

// Reads a method call's parameters; nullopt unless it is a well-typed posting call by one
// of `apps` (display names). `parameters` may be null or of any type.
//   parse("org.freedesktop.Notifications", "Notify", ("KDE Connect", 0, "", "Bank",
//         "Code 482913", [], {}, -1), {"KDE Connect"})
//     == PostedCall{"KDE Connect", "Bank", "Code 482913", false, "", 0}
[[nodiscard]] std::optional<PostedCall> parse(std::string_view interface, std::string_view member,
                                              GVariant* parameters,
                                              const std::vector<std::string>& apps);

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
[[nodiscard]] std::string bounded(std::string_view text, std::size_t limit = kMaxText);

}  // namespace notificationcall

// Watches one session bus. Callbacks run on the main context that was the thread's
// default when the watch was opened; none runs after the watch is destroyed.
class NotificationWatch {
 public:
  using Callback = std::function<void(const PhoneNotice&)>;

  // Watches the bus at `address` (empty: this session's bus) for the notifications of
  // `apps`, given by display name. nullptr with the reason in `error` when the bus cannot
  // be reached or refuses to make the connection a monitor.
  [[nodiscard]] static std::unique_ptr<NotificationWatch> open(std::vector<std::string> apps,
                                                               Callback callback,
                                                               std::string* error,
                                                               const std::string& address = "");
  ~NotificationWatch();
  NotificationWatch(const NotificationWatch&) = delete;
  NotificationWatch& operator=(const NotificationWatch&) = delete;

  struct Shared;

 private:
  NotificationWatch() = default;
  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quelt::desktop
