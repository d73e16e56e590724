// The desktop's notification service (org.freedesktop.Notifications on the session bus):
// showing, replacing and closing notifications, and hearing what the user did with them.
// Showing waits for the service's answer (the id), closing does not; events arrive on the
// main context. Main thread only.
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
  };

  static constexpr const char* serviceName = "org.freedesktop.Notifications";
  static constexpr const char* inlineReply = "inline-reply";

  DesktopNotices(GDBusConnection* bus, std::string appName, std::string desktopEntry,
                 Events events);
  ~DesktopNotices();
  DesktopNotices(const DesktopNotices&) = delete;
  DesktopNotices& operator=(const DesktopNotices&) = delete;

  // Shows the notice; its id, or why the service did not show it.
  platform::Expected<std::uint32_t> notify(const Notice& notice);
  void close(std::uint32_t id);
  // Sends every call made so far before returning; for a stop.
  void flush();
  // Whether the service said it offers this capability ("actions", "body-markup",
  // "inline-reply", ...); asked once, on first use.
  bool has(const std::string& capability);

 private:
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant* parameters, gpointer self);

  GDBusConnection* bus_;
  std::string appName_;
  std::string desktopEntry_;
  Events events_;
  guint subscription_ = 0;
  bool asked_ = false;
  std::set<std::string> capabilities_;
};

}  // namespace quelt::companion
