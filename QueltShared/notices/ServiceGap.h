// Measures each outage of the live connection to the service and, when it comes back,
// says whether the outage counts as a gap: longer than `threshold`, or spanning a wake of
// this computer from sleep. A plain value; its owner serialises the calls.
#pragma once

#include <chrono>
#include <optional>

namespace quelt {

class ServiceGap {
 public:
  // A wall-clock point with sub-second precision.
  using Time = std::chrono::sys_time<std::chrono::duration<double>>;

  static constexpr double threshold = 600.0;  // seconds

  ServiceGap() = default;

  // The connection dropped at `at`; a repeated loss keeps the first.
  void lost(Time at);
  // The computer woke at `at`: the outage counts as a gap, and begins at `at` unless it
  // began before.
  void woke(Time at);
  // The connection is back at `at`. True after a wake, or when more than `threshold`
  // seconds passed since the loss (a clock set back gives false). Either way the record
  // is connected again.
  //   lost(t); regained(t + 600s) == false;  lost(t); regained(t + 600.5s) == true
  [[nodiscard]] bool regained(Time at);

  [[nodiscard]] const std::optional<Time>& lostAt() const { return lostAt_; }
  // The computer woke during the current outage.
  [[nodiscard]] bool woke() const { return woke_; }

  bool operator==(const ServiceGap&) const = default;

 private:
  std::optional<Time> lostAt_;
  bool woke_ = false;
};

}  // namespace quelt
