// Kept received items and the auto-save rule.
//
// KeptItems is the bounded list of identifiers the user keeps at hand until marked done,
// stored as an array of texts under "kept" in the user defaults. It holds at most ten
// identifiers, oldest first, without repeats (canonically equal texts are the same
// identifier). A value record used from one thread; AutoSave is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Defaults.h"

namespace quelt {

struct KeptItems {
  enum class Result : std::uint8_t { kept, alreadyKept, full };

  static constexpr std::size_t maxKept = 10;
  static constexpr std::string_view key = "kept";
  // "10 kept already. Click Done on one to keep this."
  [[nodiscard]] static std::string fullMessage();

  std::vector<std::string> ids;

  KeptItems() = default;
  // Keeps the first ten distinct non-empty identifiers, in the given order.
  explicit KeptItems(const std::vector<std::string>& given);

  [[nodiscard]] bool isKept(std::string_view id) const;
  // alreadyKept wins over full: keeping a kept item on a full list is not a failure.
  // An empty identifier is not refused here; only loading drops them.
  Result keep(const std::string& id);
  // True when the identifier was kept and is now gone.
  bool forget(std::string_view id);
  // The kept identifiers whose items are no longer listed, in kept order, so the caller
  // can forget them.
  [[nodiscard]] std::vector<std::string> notShowing(const std::set<std::string>& showing) const;

  // The stored list, normalised. Nothing stored, a value that is not an array, or an
  // array holding anything but texts reads as empty.
  [[nodiscard]] static KeptItems load(const platform::Defaults& defaults);
  // Writes the list; an empty list removes the key instead.
  void save(platform::Defaults& defaults) const;

  bool operator==(const KeptItems&) const = default;
};

[[nodiscard]] std::string_view name(KeptItems::Result result);

namespace AutoSave {

// Whether a received item is saved without asking: a file addressed to this desktop
// itself (not to all devices, not to another one) by another device, handled here, not
// deleted, and received no earlier than auto-save was switched on. Every condition is
// needed; `me` absent (not signed in as a device) never saves.
//   saves(true, 100, "file", "phone", "mac", "mac", false, false, 100) == true
[[nodiscard]] bool saves(bool on, std::int64_t since, std::string_view kind,
                         std::string_view sender, const std::optional<std::string>& recipient,
                         const std::optional<std::string>& me, bool unsupported, bool deleted,
                         std::int64_t receivedAt);

}  // namespace AutoSave

}  // namespace quelt
