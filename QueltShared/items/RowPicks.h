// The rows the user has picked in a list of forwarded items, to act on them together,
// and the confirmation worded after deleting them. A value record used from one thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace quelt {

struct RowPicks {
  // Canonically equal identifiers are one row: the set orders by NFC scalar values.
  struct Order {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  std::set<std::string, Order> ids;

  RowPicks() = default;

  // At least one row is picked.
  [[nodiscard]] bool active() const { return !ids.empty(); }
  // Picks an unpicked row and unpicks a picked one.
  void toggle(const std::string& id);
  void clear() { ids.clear(); }

  // "Send canceled" or "Deleted" for one row (canceled when every deleted forward was
  // still being sent); "Deleted N forwards" for any other count.
  //   deletedMessage(3, true) == "Deleted 3 forwards"
  [[nodiscard]] static std::string deletedMessage(std::int64_t count, bool allCanceled);

  bool operator==(const RowPicks& other) const;
};

}  // namespace quelt
