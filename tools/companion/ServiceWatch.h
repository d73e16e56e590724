// Measures the companion's outages with the service-gap record: the service is up while
// some link runs and has a device that takes shares; it is down while none does, and from
// the moment the computer goes to sleep (logind's PrepareForSleep on the system bus) until
// it is up again after the wake. When it comes back after a gap (a wake, or longer than
// the record's threshold), `gap` is called with the outage's length: the caller reads the
// devices again and retries what waits. Nothing waits: the system bus is reached
// asynchronously, and a computer without logind simply reports no sleep. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <vector>

#include "QueltShared/notices/ServiceGap.h"
#include "tools/companion/links/Link.h"

namespace quelt::companion {

class ServiceWatch {
 public:
  ServiceWatch(std::vector<links::Link*> links, std::function<void(double seconds)> gap);
  ~ServiceWatch();
  ServiceWatch(const ServiceWatch&) = delete;
  ServiceWatch& operator=(const ServiceWatch&) = delete;

  // The links changed: up or down again.
  void changed();
  [[nodiscard]] bool up() const { return up_; }

 private:
  static void onSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer self);
  [[nodiscard]] bool reachable() const;

  std::vector<links::Link*> links_;
  std::function<void(double)> gap_;
  ServiceGap record_;
  bool up_ = false;
  bool asleep_ = false;
  GCancellable* cancel_ = g_cancellable_new();
  GDBusConnection* system_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace quelt::companion
