// The desktop's notification service (org.freedesktop.Notifications on the session bus):
// showing, replacing and closing notifications, and hearing what the user did with them.
// Nothing here waits: the id of a notice shown and the service's capabilities come back
// as answers on the main context, as do the user's events. The capabilities are asked
// once for each owner of the service's name (again when another program takes it); while
// the name has no owner, one failed ask stands until it has. Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Error.h"

namespace quelt::companion {

class DesktopNotices {
 public:
  // Why the service closed a notification.
  enum Reason : std::uint32_t { expired = 1, dismissed = 2, closedByCall = 3, undefined = 4 };

  struct Events {
    std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
    std::function<void(std::uint32_t id, const std::string& action)> invoked;
    std::function<void(std::uint32_t id, const std::string& text)> replied;
  };

  struct Notice {
    std::uint32_t replaces = 0;  // the notification this one replaces in place, or 0
    std::string summary;
    std::string body;  // plain text; escaped here when the service reads markup
    std::vector<std::pair<std::string, std::string>> actions;  // identifier, label
    std::string replySubmit;  // with an "inline-reply" action: its send button's label
    std::string category;     // the notice's kind for the service ("transfer"), or empty
  };

  static constexpr const char* serviceName = "org.freedesktop.Notifications";
  static constexpr const char* inlineReply = "inline-reply";

  DesktopNotices(GDBusConnection* bus, std::string appName, std::string desktopEntry,
                 Events events);
  ~DesktopNotices();
  DesktopNotices(const DesktopNotices&) = delete;
  DesktopNotices& operator=(const DesktopNotices&) = delete;

  using Shown = std::function<void(platform::Expected<std::uint32_t>)>;

  // Calls `ready` once the service's capabilities are known, or cannot be had (the ask
  // failed): at once when they are, else from the main context after asking.
  void whenReady(std::function<void()> ready);
  // Shows the notice; `done` gets its id, or why the service did not show it, from the
  // main context. Neither is called once this object is gone.
  void notify(const Notice& notice, Shown done);
  void close(std::uint32_t id);
  // Sends every call made so far before returning; for a stop.
  void flush();
  // Whether the service said it offers this capability ("actions", "body-markup",
  // "inline-reply", ...), as far as its answer is known.
  [[nodiscard]] bool has(const std::string& capability) const;

 private:
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant* parameters, gpointer self);
  static void onOwner(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void onNoOwner(GDBusConnection*, const gchar*, gpointer self);
  void ownerIs(const std::string& owner);
  void ask();

  GDBusConnection* bus_;
  std::string appName_;
  std::string desktopEntry_;
  Events events_;
  guint subscription_ = 0;
  guint watch_ = 0;
  GCancellable* cancel_ = g_cancellable_new();  // every call out, cancelled when gone
  std::string owner_;                           // the unique name that owns the service, if any
  unsigned generation_ = 0;  // moves when the owner changes: older answers are stale
  bool known_ = false;       // the capabilities of the current owner are known
  bool failed_ = false;      // the last ask failed, and no owner has come since
  bool asking_ = false;
  std::vector<std::function<void()>> waiting_;
  std::set<std::string> capabilities_;
};

}  // namespace quelt::companion
