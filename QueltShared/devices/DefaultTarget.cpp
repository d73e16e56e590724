/*
 * Chooses the target of a send from the devices at hand, a stored default and the last target
 * used. Only the functions given a store touch it; the choosing functions take the default as an
 * argument and never look it up. The default and the last target must pass offered, which turns
 * down a device that is no longer listed. Both starting and chip end in settled and turn its empty
 * result into "all".
 */
#include "QueltShared/devices/DefaultTarget.h"

#include "QueltShared/devices/TargetOrder.h"

namespace quelt::DefaultTarget {
namespace {

bool contains(const Ids& list, std::string_view identifier) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return text::equal(entry, identifier); });
}

bool isAll(std::string_view identifier) {
  return text::equal(identifier, TargetOrder::all);
}

}  // namespace

// An empty text or "all", which save writes as given, reads as no default here. So clearIfGone
// never hands isGone "all", which would count as gone unless listed.
Id saved(const platform::Defaults& defaults) {
  auto stored = defaults.string(std::string(key));
  if (!stored || stored->empty() || isAll(*stored)) return std::nullopt;
  return stored;
}

void save(const Id& identifier, platform::Defaults& defaults) {
  if (identifier) {
    defaults.set(std::string(key), *identifier);
  } else {
    defaults.remove(std::string(key));
  }
}

bool explained(const platform::Defaults& defaults) {
  return defaults.boolean(std::string(explainedKey)).value_or(false);
}

void markExplained(platform::Defaults& defaults) {
  defaults.set(std::string(explainedKey), true);
}

bool offered(const Id& identifier, const Ids& among) {
  if (!identifier) return false;
  return contains(among, *identifier) || (isAll(*identifier) && among.size() >= 2);
}

bool isGone(const Id& identifier, const Ids& others, bool hasSelf) {
  return identifier && hasSelf && !contains(others, *identifier);
}

void clearIfGone(const Ids& others, bool hasSelf, platform::Defaults& defaults) {
  if (isGone(saved(defaults), others, hasSelf)) defaults.remove(std::string(key));
}

Id settled(const Ids& among, const Id& defaultTarget, const Id& last) {
  // Returned in its own spelling, which may differ from the list's, as equality is canonical.
  if (offered(defaultTarget, among)) return defaultTarget;
  if (offered(last, among)) return last;
  if (among.size() == 1) return among.front();
  return std::nullopt;
}

Id starting(const Ids& among, const Id& defaultTarget, const Id& last) {
  if (among.empty()) return std::nullopt;
  return settled(among, defaultTarget, last).value_or(std::string(TargetOrder::all));
}

Id chip(const Ids& among, const Id& held, const Id& defaultTarget, const Id& settledTarget,
        const Id& last) {
  if (among.empty()) return std::nullopt;
  // The order is the precedence: among A and B, a held C is not offered, so with no default a
  // settledTarget of B wins.
  for (const Id* candidate : {&held, &defaultTarget, &settledTarget}) {
    if (offered(*candidate, among)) return *candidate;
  }
  // The default has already failed here, so settled can yield only the last target or a lone
  // device.
  return settled(among, defaultTarget, last).value_or(std::string(TargetOrder::all));
}

std::string settledAfterSend(const Ids& among, const Id& defaultTarget, const Id& sentTo) {
  if (offered(defaultTarget, among)) return *defaultTarget;
  // Not checked against among, so a device that left after the send is still returned.
  if (sentTo) return *sentTo;
  return std::string(TargetOrder::all);
}

std::string value(const Ids& among, const Id& defaultTarget,
                  const std::function<std::optional<std::string>(const std::string&)>& name) {
  // Tested with contains, not offered, so "all" gives "None" unless listed. Calling an empty name
  // function would throw.
  if (defaultTarget && contains(among, *defaultTarget) && name) {
    if (auto shown = name(*defaultTarget)) return *shown;
  }
  return std::string(none);
}

bool noteDue(bool explained, const Id& chosen) {
  return chosen.has_value() && !explained;
}

std::string noteTitle(const std::optional<std::string>& name) {
  if (!name) return "Your default device";
  return "Sending to " + *name + " from now on";
}

std::string noteBody(const std::optional<std::string>& name) {
  std::string x = name ? *name : "your default device";
  return "Everything you send from this Mac goes to " + x + ", including from shortcuts. " +
         "To send one thing elsewhere, pick another device in To, and quelt comes back to " + x +
         " after you send. " +
         "Change or clear it under Default device in the Send to list, or from the \u22ef menu "
         "in Devices.";
}

}  // namespace quelt::DefaultTarget
