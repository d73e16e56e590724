// Running the default main context in tests that wait for the bus, a display or a
// compositor: until a condition holds, or for a while.
#pragma once

#include <glib.h>

namespace quelt::testing {

// Runs the main context until `done` holds; false when `ms` milliseconds passed first.
template <typename F>
bool pumpUntil(F done, int ms = 5000) {
  const gint64 deadline = g_get_monotonic_time() + gint64{ms} * 1000;
  while (!done() && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return done();
}

// Runs the main context for `ms` milliseconds.
inline void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

}  // namespace quelt::testing
