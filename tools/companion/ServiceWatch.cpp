/*
 * Tracks whether a device can be reached and reports how long it could not. The state up_ changes
 * in two ways: changed() recomputes it from the links, and onSleep() forces it down. Both feed the
 * same record_, which decides on the return whether the outage counts as a gap. While asleep_ is
 * set, changed() cannot bring the service up.
 */
#include "tools/companion/ServiceWatch.h"

#include <chrono>
#include <utility>

namespace quelt::companion {
namespace {

ServiceGap::Time now() {
  return std::chrono::time_point_cast<ServiceGap::Time::duration>(std::chrono::system_clock::now());
}

}  // namespace

ServiceWatch::ServiceWatch(std::vector<links::Link*> links, std::function<void(double)> gap)
    : links_(std::move(links)), gap_(std::move(gap)) {
  up_ = reachable();
  // Starting without a device counts as an outage from now on, so the first device to appear may
  // already report a gap.
  if (!up_) record_.lost(now());
  g_bus_get(
      G_BUS_TYPE_SYSTEM, cancel_,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {  // no system bus: no sleep to hear of (or this object is gone)
          g_error_free(error);
          return;
        }
        auto* self = static_cast<ServiceWatch*>(data);
        self->system_ = bus;
        // Only logind's own signal: its well-known name is resolved to its owner by GDBus.
        self->subscription_ = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &ServiceWatch::onSleep,
            self, nullptr);
      },
      this);
}

ServiceWatch::~ServiceWatch() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (system_) {
    // Comes before the connection is released, and ends the callbacks that hold this object's
    // pointer.
    g_dbus_connection_signal_unsubscribe(system_, subscription_);
    g_object_unref(system_);
  }
}

bool ServiceWatch::reachable() const {
  for (links::Link* link : links_) {
    if (!link->present()) continue;
    for (const auto& d : link->devices()) {
      if (d.canShare) return true;
    }
  }
  return false;
}

void ServiceWatch::onSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  auto* self = static_cast<ServiceWatch*>(data);
  gboolean going = FALSE;
  g_variant_get(parameters, "(b)", &going);
  if (going) {
    self->asleep_ = true;
    self->up_ = false;
    self->record_.lost(now());
  } else {
    self->asleep_ = false;
    self->record_.woke(now());
    // Set down again so that changed() sees a rise if a device is reachable at once, and reports
    // the gap without waiting for a link to change.
    self->up_ = false;
    self->changed();
  }
}

void ServiceWatch::changed() {
  const bool upNow = !asleep_ && reachable();
  if (upNow == up_) return;
  up_ = upNow;
  const auto at = now();
  if (!up_) {
    record_.lost(at);
    return;
  }
  // Read before regained() is called, so the length does not depend on what that call does to the
  // record.
  const auto since = record_.lostAt();
  const double seconds = since ? (at - *since).count() : 0.0;
  if (record_.regained(at)) gap_(seconds);
}

}  // namespace quelt::companion
