// The default-device policy: the one device everything goes to unless the user picks
// another for one send, after which the choice falls back to the default. Fixes where the
// choice is stored ("defaultDevice", "defaultDeviceExplained"), when it no longer applies,
// what the send panel's target chip shows, how the default goes first in a device list,
// and the one-time note shown when a default is first chosen.
//
// Targets are device identifiers; "all" (TargetOrder::all) is a target only among two or
// more. Identifiers compare under canonical equivalence. Pure except for the functions
// that take a defaults store; any thread.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Defaults.h"
#include "platform/Text.h"

namespace quelt::DefaultTarget {

using Id = std::optional<std::string>;
using Ids = std::vector<std::string>;

inline constexpr std::string_view key = "defaultDevice";
inline constexpr std::string_view explainedKey = "defaultDeviceExplained";
inline constexpr std::string_view noteAction = "Got it";
// What `value` shows when there is no default to name.
inline constexpr std::string_view none = "None";

// The stored default; nullopt when missing, not a text, empty or "all".
[[nodiscard]] Id saved(const platform::Defaults& defaults);
// Stores the identifier, or removes the key for nullopt.
void save(const Id& identifier, platform::Defaults& defaults);
// Whether the note was acknowledged; false unless a Boolean true is stored.
[[nodiscard]] bool explained(const platform::Defaults& defaults);
void markExplained(platform::Defaults& defaults);

// Present, and listed in `among` or "all" with at least two entries.
//   offered("all", {"A"}) == false; offered("all", {"A", "B"}) == true
[[nodiscard]] bool offered(const Id& identifier, const Ids& among);
// The device has left: present, the report includes this desktop (`hasSelf`), and
// `others` does not list it. Nothing is final while `hasSelf` is false.
[[nodiscard]] bool isGone(const Id& identifier, const Ids& others, bool hasSelf);
// Removes "defaultDevice" when the saved default isGone.
void clearIfGone(const Ids& others, bool hasSelf, platform::Defaults& defaults);

// Where the chip rests when the user holds no pick: the default when offered, else the
// last target when offered, else the only target, else nothing.
[[nodiscard]] Id settled(const Ids& among, const Id& defaultTarget, const Id& last);
// The chip when the send panel opens: nothing for no targets, else settled or "all".
[[nodiscard]] Id starting(const Ids& among, const Id& defaultTarget, const Id& last);
// The chip now: the first offered of held, defaultTarget and settled; else settled afresh
// or "all". Nothing for no targets.
[[nodiscard]] Id chip(const Ids& among, const Id& held, const Id& defaultTarget, const Id& settled,
                      const Id& last);
// After a send: the default while it is offered, else what was just sent to, else "all".
[[nodiscard]] std::string settledAfterSend(const Ids& among, const Id& defaultTarget,
                                           const Id& sentTo);
// The default device's name for display when `among` lists it and `name` knows it;
// "None" otherwise.
[[nodiscard]] std::string value(
    const Ids& among, const Id& defaultTarget,
    const std::function<std::optional<std::string>(const std::string&)>& name);
// The note is due once a default is chosen until it is acknowledged.
[[nodiscard]] bool noteDue(bool explained, const Id& chosen);

// "Sending to Pixel from now on", or "Your default device" without a name.
[[nodiscard]] std::string noteTitle(const std::optional<std::string>& name);
[[nodiscard]] std::string noteBody(const std::optional<std::string>& name);

// The items with the first one whose id is the default moved to the front; the rest keep
// their order. Unchanged for no default, or one missing or already first.
//   defaultFirst({C, A, B}, "B", id) lists B, C, A
template <class Item, class IdOf>
[[nodiscard]] std::vector<Item> defaultFirst(std::vector<Item> items, const Id& defaultTarget,
                                             IdOf id) {
  if (!defaultTarget) return items;
  auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) {
    return text::equal(std::string_view(id(item)), *defaultTarget);
  });
  if (found != items.end() && found != items.begin()) {
    std::rotate(items.begin(), found, found + 1);
  }
  return items;
}

}  // namespace quelt::DefaultTarget
