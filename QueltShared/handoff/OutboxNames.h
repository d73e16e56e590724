// The names in the outbox folder, one rule for the share extension that writes them and
// the companion app that reads them. For a request id <id> (a safe name, see
// OutboxRequest::safeName):
//
//   "<id>.json"   the request itself, which appears in one step once its payloads are in
//   "<id>-<n>"    a payload staged for it (n: decimal digits, the item's position when the
//                 share extension stages it)
//   ".<id>.tmp"   a transient file of the request: the request while it is written, and
//                 any other file that must not outlive a share that was killed
//
// Every other name (other shapes, or an id that is not a safe name) is no request's, and
// the companion app leaves it alone. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::OutboxNames {

// "<id>.json"
[[nodiscard]] std::string request(std::string_view id);
// "<id>-<position>"
[[nodiscard]] std::string payload(std::string_view id, std::size_t position);
// ".<id>.tmp"
[[nodiscard]] std::string transient(std::string_view id);

enum class Role { request, payload, transient };

struct Name {
  Role role;
  std::string id;  // the request the entry belongs to
  bool operator==(const Name&) const = default;
};

// What a name in the outbox is, and whose; nullopt when it is not ours.
//   classify("A-1.json") == Name{request, "A-1"}; classify("A-1-0") == Name{payload, "A-1"}
//   classify(".A.tmp") == Name{transient, "A"}; classify("notes") == nullopt
[[nodiscard]] std::optional<Name> classify(std::string_view name);

// Whether `name` is a payload staged for the request `id`.
[[nodiscard]] bool stagedFor(std::string_view name, std::string_view id);

}  // namespace quelt::OutboxNames
