/*
 * Sends and receives named posts as signals on the D-Bus session bus. Both directions get their
 * connection from `sessionBus`, and without one a post returns early and an observer stays
 * inactive. An observer subscribes in its constructor, waits for one round trip to the bus, and
 * unsubscribes in its destructor.
 */
#include "platform/NotifyCenter.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace quelt::platform::notify {

GDBusConnection* sessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  bool configured = address && *address;
  // An empty address counts as unset. With a runtime folder of /run/user/1000, the socket looked
  // for is /run/user/1000/bus.
  if (!configured) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
      std::string socket = std::string(runtime) + "/bus";
      configured = g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
    }
  }
  if (!configured) return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // owned reference, or nullptr
}

void post(const Channel& channel, const std::string& name) {
  g_autoptr(GDBusConnection) bus = sessionBus();
  if (!bus) return;
  // The null destination makes this a broadcast. The call takes over the floating variant, so
  // nothing is left to free here.
  if (g_dbus_connection_emit_signal(bus, nullptr, channel.objectPath.c_str(),
                                    channel.interfaceName.c_str(), memberName,
                                    g_variant_new("(s)", name.c_str()), nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

struct Observer::Impl {
  Channel channel;
  std::string name;
  std::function<void()> callback;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The subscription does not check the full signature, and `g_variant_get` needs a matching
    // type, so other shapes are dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
    const gchar* posted = nullptr;
    // `&s` borrows the text from `parameters`; it must not be freed or kept after this call.
    g_variant_get(parameters, "(&s)", &posted);
    if (posted && impl->name == posted && impl->callback) impl->callback();
  }
};

Observer::Observer(Channel channel, std::string name, std::function<void()> callback)
    : impl_(std::make_unique<Impl>()) {
  impl_->channel = std::move(channel);
  impl_->name = std::move(name);
  impl_->callback = std::move(callback);
  impl_->bus = sessionBus();
  if (!impl_->bus) return;
  // The name is matched as the signal's first argument, so posts of other names are filtered out.
  // `onSignal` receives the raw `Impl` pointer, whose heap address stays fixed until the
  // destructor has unsubscribed.
  impl_->subscription = g_dbus_connection_signal_subscribe(
      impl_->bus, nullptr, impl_->channel.interfaceName.c_str(), memberName,
      impl_->channel.objectPath.c_str(), impl_->name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
      &Impl::onSignal, impl_.get(), nullptr);
  // The bus handles one connection's messages in order: once a call made after the
  // subscription is answered, the match rule is in place and no later post is missed.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      impl_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

Observer::~Observer() {
  if (impl_->bus) {
    if (impl_->subscription) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->subscription);
    // Drops only this observer's reference; the session connection is shared within the process,
    // so it is not closed here.
    g_object_unref(impl_->bus);
  }
}

bool Observer::active() const {
  return impl_->subscription != 0;
}

}  // namespace quelt::platform::notify
