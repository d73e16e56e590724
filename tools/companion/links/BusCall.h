// The links' asynchronous D-Bus calls: the answer (the reply, or the error) comes back on
// the main context as a function. A call cancelled through `cancel` (its owner is gone)
// answers nothing, so the function may hold its owner. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quelt::companion::links {

// A busy peer can take seconds to answer; GDBus's own default is 25 s.
inline constexpr int kCallTimeoutMs = 25000;

// `reply` is nullptr when the call failed, `error` then says why; both are freed after.
using Answer = std::function<void(GVariant* reply, GError* error)>;

inline void call(GDBusConnection* bus, const std::string& destination, const std::string& path,
                 const char* interface, const char* method, GVariant* parameters,
                 const GVariantType* replyType, GCancellable* cancel, Answer answer) {
  g_dbus_connection_call(
      bus, destination.c_str(), path.c_str(), interface, method, parameters, replyType,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        (*answer)(reply, error);
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
      },
      new Answer(std::move(answer)));
}

// The process of the connection `owner` (a unique name), when the bus says.
inline void askProcessId(GDBusConnection* bus, const std::string& owner, GCancellable* cancel,
                         std::function<void(std::optional<int>)> answer) {
  call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "GetConnectionUnixProcessID", g_variant_new("(s)", owner.c_str()), G_VARIANT_TYPE("(u)"),
       cancel, [answer = std::move(answer)](GVariant* reply, GError*) {
         guint32 pid = 0;
         if (reply) g_variant_get(reply, "(u)", &pid);
         answer(pid > 0 && pid <= G_MAXINT ? std::optional<int>(static_cast<int>(pid))
                                           : std::nullopt);
       });
}

}  // namespace quelt::companion::links
