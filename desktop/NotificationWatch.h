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
// Any program may call Notify with any app_name, so a call counts as an app's only when
// it comes from the app itself: for an app with a known bus name (KDE Connect's daemon
// owns org.kde.kdeconnect, GSConnect its application id) the call's sender must be that
// name's owner. The watch follows the owners with g_bus_watch_name on a second, ordinary
// connection; a call whose sender is not the owner it knows (none known yet, or another)
// is judged by the bus's answer to GetNameOwner, asked once the call was seen. The bus
// answers in order, so a daemon that took its name just before posting is not missed
// while the owner watch catches up, and a sender that does not own the name is dropped.
// Calls are reported in the order they were posted, a call waiting for its verdict
// holding back those after it. Any other configured name is watched as a Notify
// app_name, whoever sends it.
//
// KDE Connect also publishes each phone notification it holds as an object of its own.
// Its Notify may not hold the phone's text at all: where the notification server shows
// app names itself (Plasma's, capability x-kde-display-appname) the body is the phone's
// text alone, empty for a notice that has only a ticker. While org.kde.kdeconnect has
// an owner, the watch reads those objects (checked against kdeconnectd 22.12):
//
//   /modules/kdeconnect/devices/<device>/notifications   org.kde.kdeconnect.device.notifications
//       signals notificationPosted(s publicId), notificationUpdated(s publicId) (newer
//       daemons; 22.12 announces an update by the object's own signal below),
//       notificationRemoved(s), allNotificationsRemoved()
//   .../notifications/<publicId>   org.kde.kdeconnect.device.notifications.notification
//       signal ready() (again after each update); properties internalId, appName, title,
//       text, ticker, silent, ... read with one Properties.GetAll
//
// Signals are taken from the owner's unique name only. Once the daemon has answered
// org.kde.kdeconnect.daemon.devices() (asked again a few times while it has its name but
// not yet its objects), the objects are the way KDE Connect's notices arrive and its
// Notify calls are no longer reported (the same notice would come twice).
// Notifications the daemon held before the watch saw it are not read: nothing says how
// old they are. A `silent` notification is the phone sending again what it had (on
// reconnecting): it is reported as a replay.
//
// A monitor sees a Notify call even when no server owns org.freedesktop.Notifications
// (checked with a private bus); the server's reply, when there is one, gives the id a
// later replaces_id names.
//
// Everything read from the bus is bounded: texts are cut at kMaxText bytes (on a
// character boundary), dictionaries are read up to kMaxEntries entries, names and ids
// longer than kMaxName bytes make the call or object be ignored, at most kMaxPending posts
// wait for a reply or an owner's confirmation, at most kMaxPending objects are being
// read, and objects of at most kMaxDevices devices are read.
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
  std::string app;       // the configured display name ("KDE Connect", "GSConnect")
  std::string id;        // the same for a notification and every update replacing it
  std::string title;     // may be empty
  std::string body;      // may be empty
  std::string phoneApp;  // the phone app that posted it, when the link says (may be empty)
  bool replay = false;   // the link sent again what it had shown before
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
inline constexpr std::size_t kMaxDevices = 32;

inline constexpr const char* kKdeConnect = "KDE Connect";
inline constexpr const char* kGsConnect = "GSConnect";
inline constexpr const char* kGsConnectAppId = "org.gnome.Shell.Extensions.GSConnect";
inline constexpr const char* kKdeConnectBusName = "org.kde.kdeconnect";
// The id of a notice read from KDE Connect's own objects: "kdeconnect:<device>/<internalId>".
inline constexpr std::string_view kLinkIdPrefix = "kdeconnect:";

// The bus names a display name posts under: Notify app_names and AddNotification app ids,
// and the well-known name whose owner alone posts them (empty: anyone may).
struct Route {
  std::vector<std::string> notifyNames;
  std::vector<std::string> gtkAppIds;
  std::string owner;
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

// Where a KDE Connect notification object lives: the device, and the object's path. From
// a signal on a device's notifications child with the public id it names, or from one on
// the notification object itself (`publicId` empty). nullopt for any other path, an id
// longer than kMaxName or one that makes no valid object path.
//   linkObject("/modules/kdeconnect/devices/_a1_/notifications", "3")
//     == LinkObject{"_a1_", "/modules/kdeconnect/devices/_a1_/notifications/3"}
struct LinkObject {
  std::string device;
  std::string path;
  bool operator==(const LinkObject&) const = default;
};
[[nodiscard]] std::optional<LinkObject> linkObject(std::string_view signalPath,
                                                   std::string_view publicId = {});

// What a notification object's properties (the a{sv} of GetAll, or its one-tuple reply)
// say. nullopt when `properties` is not a dictionary or has no usable id (internalId, up
// to kMaxName bytes). Absent or mistyped fields stay empty; texts are bounded; at most
// kMaxEntries entries are read.
struct LinkNotification {
  std::string internalId;
  std::string appName;
  std::string title;
  std::string text;
  std::string ticker;
  bool silent = false;
  bool operator==(const LinkNotification&) const = default;
};
[[nodiscard]] std::optional<LinkNotification> parseLinkNotification(GVariant* properties);

// The notice a link notification makes for `device`: the title, and the text, or, when
// the phone sent neither, its ticker (what a desktop peer sends: "summary: body").
[[nodiscard]] PhoneNotice linkNotice(const std::string& device, const LinkNotification& n);

}  // namespace notificationcall

// Watches one session bus. Callbacks run on the main context that was the thread's
// default when the watch was opened; none runs after the watch is destroyed.
class NotificationWatch {
 public:
  using Callback = std::function<void(const PhoneNotice&)>;
  // Whether an app's notices now come from its link's own objects (KDE Connect: true once
  // its daemon answered, false when it went away).
  using Status = std::function<void(const std::string& app, bool objects)>;

  // Watches the bus at `address` (empty: this session's bus) for the notifications of
  // `apps`, given by display name. nullptr with the reason in `error` when the bus cannot
  // be reached or refuses to make the connection a monitor.
  [[nodiscard]] static std::unique_ptr<NotificationWatch> open(std::vector<std::string> apps,
                                                               Callback callback,
                                                               std::string* error,
                                                               const std::string& address = "",
                                                               Status status = {});
  ~NotificationWatch();
  NotificationWatch(const NotificationWatch&) = delete;
  NotificationWatch& operator=(const NotificationWatch&) = delete;

  struct Shared;

 private:
  NotificationWatch() = default;
  GDBusConnection* connection_ = nullptr;  // the monitor
  guint filter_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quelt::desktop
