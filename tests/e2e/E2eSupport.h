// Helpers of the end-to-end tests, which run the real programs.
#pragma once

#include <glib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace quelt::testing {

// Runs the main context until `done` holds; false when `milliseconds` passed first.
inline bool spin(const std::function<bool()>& done, int milliseconds = 5000) {
  gint64 deadline = g_get_monotonic_time() + gint64{milliseconds} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs a command line through the shell; returns its exit status.
inline int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The text as one shell word.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace quelt::testing
