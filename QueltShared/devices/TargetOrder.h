// The order in which target devices are listed wherever the user picks one: most recently
// used first, or by name. TargetSort is the user's choice, TargetOrder::order sorts any list
// of device-like items by it, and TargetOrderStore keeps the choice and each device's last
// send time in the user defaults ("targetSort", "targetUsed").
//
// Ordering compares Unicode scalar values after NFC normalisation, lower-cases with full
// locale-independent case mapping, and ends every comparison on the input positions, so
// the result is fully determined. Pure except for the store; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QueltShared/base/Cases.h"
#include "platform/Defaults.h"
#include "platform/Text.h"

namespace quelt {

struct TargetSortCases {
  enum Case : std::uint8_t { recent, name };
};

class TargetSort : public StoredChoice<TargetSort, TargetSortCases, 2> {
 public:
  using StoredChoice::StoredChoice;

  static constexpr std::string_view key = "targetSort";
  static constexpr Case fallback = recent;
  static constexpr Texts rawValues = {"recent", "name"};
  static constexpr Texts labels = {"Recent", "Name"};
};

namespace TargetOrder {

// The pseudo-target that sends to every device at once; never recorded as used.
inline constexpr std::string_view all = "all";

namespace detail {

// Look-ups by identifier under canonical equivalence. Two stored identifiers that are
// canonically equivalent count as one device; the later time wins.
std::map<std::string, std::int64_t> normalisedTimes(
    const std::map<std::string, std::int64_t>& used);

struct Keys {
  std::int64_t time = -1;  // -1 for never used
  bool isLast = false;
  std::string name;  // NFC of the lower-cased name
  std::string id;    // NFC of the identifier
};

bool before(const Keys& a, std::size_t ia, const Keys& b, std::size_t ib, TargetSort sort);

}  // namespace detail

// The items in the chosen order; none added, dropped or changed.
//
// recent: larger `used` time first (never used counts as -1); among equal times the item
// whose identifier is `lastTarget`; then input order.
// name: lower-cased names, then identifiers as they are, then input order.
//
//   order(devices, TargetSort::recent, {{"A", 5}, {"B", 9}}, std::nullopt, id, name)
//     lists B, A, then the never-used ones in their input order.
template <class Item, class Id, class Name>
[[nodiscard]] std::vector<Item> order(const std::vector<Item>& items, TargetSort sort,
                                      const std::map<std::string, std::int64_t>& used,
                                      const std::optional<std::string>& lastTarget, Id id,
                                      Name name) {
  // Each item's sort keys are computed once: normalising and case mapping inside the
  // comparison would cost n log n ICU calls.
  std::vector<detail::Keys> keys(items.size());
  if (sort == TargetSort::recent) {
    auto times = detail::normalisedTimes(used);
    std::optional<std::string> last;
    if (lastTarget) last = text::nfc(*lastTarget);
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string itemId = text::nfc(std::string_view(id(items[i])));
      auto found = times.find(itemId);
      keys[i].time = found == times.end() ? -1 : found->second;
      keys[i].isLast = last && itemId == *last;
    }
  } else {
    for (std::size_t i = 0; i < items.size(); ++i) {
      keys[i].name = text::nfc(text::lowercased(std::string_view(name(items[i]))));
      keys[i].id = text::nfc(std::string_view(id(items[i])));
    }
  }
  std::vector<std::size_t> positions(items.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    return detail::before(keys[a], a, keys[b], b, sort);
  });
  std::vector<Item> out;
  out.reserve(items.size());
  for (std::size_t p : positions) out.push_back(items[p]);
  return out;
}

}  // namespace TargetOrder

// The sort choice and the last send time of each device, in a user-defaults store that the
// caller owns and that outlives this value.
class TargetOrderStore {
 public:
  static constexpr std::string_view usedKey = "targetUsed";

  explicit TargetOrderStore(platform::Defaults& defaults) : defaults(defaults) {}

  // "targetSort" read through TargetSort::of.
  [[nodiscard]] TargetSort sort() const;
  void setSort(TargetSort sort);
  // The integer entries under "targetUsed"; entries of another type are left out, and no
  // stored dictionary gives an empty map.
  [[nodiscard]] std::map<std::string, std::int64_t> used() const;
  // Records a send to `identifier` at `at` (replacing its earlier time); nothing for no
  // identifier or "all". Entries it cannot read are kept as they are.
  void sentTo(const std::optional<std::string>& identifier, std::int64_t at);
  // Removes both keys: the sort reads recent and nothing is used.
  void reset();

  platform::Defaults& defaults;
};

}  // namespace quelt
