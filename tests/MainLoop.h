// Running the default main context in tests that wait for the bus, a display or a
// compositor: until a condition holds, or for a while.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <utility>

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

// A clipboard board's contents read as a program on the main loop reads them: asked with
// `readSnapshot` and the main context run until the answer comes (empty after `ms`).
template <typename Board>
auto readNow(Board& board, int ms = 5000) {
  using Items = decltype(board.snapshot());
  std::optional<Items> answer;
  board.readSnapshot([&](Items items) { answer = std::move(items); });
  pumpUntil([&] { return answer.has_value(); }, ms);
  return answer.value_or(Items{});
}

// The plain text of what `readNow` answered, if it holds any.
template <typename Items>
std::optional<std::string> plainTextOf(const Items& items) {
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    for (const char* type : {"text/plain;charset=utf-8", "text/plain"}) {
      auto found = item.find(type);
      if (found != item.end()) return std::string(found->second.begin(), found->second.end());
    }
  }
  return std::nullopt;
}

}  // namespace quelt::testing
