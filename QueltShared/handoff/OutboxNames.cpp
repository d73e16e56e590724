/*
 * Builds the three kinds of outbox file name and takes them apart again. The builders and classify
 * share the constants below, so a changed prefix or suffix stays in step on both sides.
 */
#include "QueltShared/handoff/OutboxNames.h"

#include "QueltShared/handoff/OutboxRequest.h"

namespace quelt::OutboxNames {

namespace {

constexpr std::string_view requestSuffix = ".json";
constexpr std::string_view transientPrefix = ".";
constexpr std::string_view transientSuffix = ".tmp";
constexpr char payloadSeparator = '-';

}  // namespace

// The builders do not check the id; a name built from an unsafe id is one that classify turns
// away.
std::string request(std::string_view id) {
  return std::string(id) + std::string(requestSuffix);
}

std::string payload(std::string_view id, std::size_t position) {
  return std::string(id) + payloadSeparator + std::to_string(position);
}

std::string transient(std::string_view id) {
  return std::string(transientPrefix) + std::string(id) + std::string(transientSuffix);
}

std::optional<Name> classify(std::string_view name) {
  Name found;
  if (name.ends_with(requestSuffix)) {
    found = {Role::request, std::string(name.substr(0, name.size() - requestSuffix.size()))};
  } else if (name.starts_with(transientPrefix) && name.ends_with(transientSuffix) &&
             name.size() > transientPrefix.size() + transientSuffix.size()) {
    // The length test above keeps out ".tmp", whose single dot would serve as both prefix and
    // suffix and make this unsigned length wrap around.
    found = {Role::transient,
             std::string(name.substr(transientPrefix.size(), name.size() - transientPrefix.size() -
                                                                 transientSuffix.size()))};
  } else if (auto dash = name.rfind(payloadSeparator);
             dash != std::string_view::npos && dash + 1 < name.size() &&
             name.find_first_not_of("0123456789", dash + 1) == std::string_view::npos) {
    // Splitting at the last dash lets the id hold dashes itself.
    found = {Role::payload, std::string(name.substr(0, dash))};
  } else {
    return std::nullopt;
  }
  // The id's own rule leaves out the empty id, hidden names and anything not ASCII.
  if (!OutboxRequest::safeName(found.id)) return std::nullopt;
  return found;
}

// Compares the whole id, not a prefix, so "A-1-0" is staged for "A-1" and not for "A".
bool stagedFor(std::string_view name, std::string_view id) {
  auto found = classify(name);
  return found && found->role == Role::payload && found->id == id;
}

}  // namespace quelt::OutboxNames
