/*
 * Turns clipboard contents into a text request in the outbox. textOf picks the text, target
 * settles on one device from the snapshot, and send checks both before it writes anything. An
 * Outcome from send holds either the sent request or a refusal with words for the user.
 */
#include "tools/companion/ClipboardSend.h"

#include <glib.h>

#include <algorithm>

#include "QueltShared/devices/DefaultTarget.h"
#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxNames.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "platform/Uuid.h"

namespace quelt::companion::clipboardSend {

std::optional<std::string> textOf(const std::vector<CodeBoard::Item>& items) {
  if (items.empty()) return std::nullopt;
  const CodeBoard::Item& item = items.front();
  // The order is the preference: a later type is tried when an earlier one is missing or blank.
  for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) {
    auto found = item.find(type);
    if (found == item.end()) continue;
    std::string text(found->second.begin(), found->second.end());
    // The cut comes before the blank test, so text that starts with a NUL becomes empty, and
    // all_of over an empty string counts as blank.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    const bool blank = std::all_of(text.begin(), text.end(), [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    if (blank) continue;
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> target(const DeviceSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const auto& d : snapshot.devices) ids.push_back(d.id);
  auto chosen = DefaultTarget::settled(ids, snapshot.defaultDevice, snapshot.lastTarget);
  // "all" is no single device: a clipboard goes to one.
  if (chosen && std::find(ids.begin(), ids.end(), *chosen) == ids.end()) return std::nullopt;
  return chosen;
}

namespace {

Outcome refuse(std::string summary, std::string body) {
  return {std::nullopt, Refusal{std::move(summary), std::move(body)}};
}

}  // namespace

Outcome send(const std::optional<std::string>& text, const std::optional<DeviceSnapshot>& snapshot,
             const std::string& environment) {
  if (!text) {
    return refuse("Nothing to send",
                  "The clipboard holds no text. Copy some text, then try again.");
  }
  // The size is in bytes, not characters; text of exactly maxText bytes still passes.
  if (static_cast<std::int64_t>(text->size()) > Handoff::maxText) {
    return refuse("The clipboard wasn’t sent",
                  "The text on the clipboard is larger than quelt can send. Nothing was sent.");
  }
  if (!snapshot || !snapshot->active) {
    return refuse("The clipboard wasn’t sent",
                  "quelt isn’t set up yet: start KDE Connect or GSConnect and pair your phone.");
  }
  if (snapshot->devices.empty()) {
    return refuse("The clipboard wasn’t sent",
                  "No device can take it now. Pair a device or bring one nearby, then try "
                  "again.");
  }
  auto device = target(*snapshot);
  if (!device) {
    return refuse("The clipboard wasn’t sent",
                  "Choose a default device in quelt’s settings, then try again.");
  }
  const std::string id = platform::uuidString();
  // GLib's real time is in microseconds, so dividing by 1000 gives milliseconds.
  OutboxRequest request(id, g_get_real_time() / 1000, *device, {OutboxRequest::Item::text(*text)});
  // Checked before the outbox is opened, so a request that breaks a rule leaves no file behind.
  if (request.problem()) {
    return refuse("The clipboard wasn’t sent", "quelt can’t send this text. Nothing was sent.");
  }
  const Refusal failed{"The clipboard wasn’t sent",
                       "quelt couldn’t hand the text over. Nothing was sent."};
  auto outboxPath = Handoff::outbox(environment);
  if (!outboxPath) return {std::nullopt, failed};
  auto outbox = Handoff::openFolder(*outboxPath, true);
  if (!outbox) return {std::nullopt, failed};
  const std::string transient = OutboxNames::transient(id);
  // create and move return an error when they fail. The content is written in full under the
  // transient name first, so the collector doesn't meet a half-written request under a request
  // name.
  if (outbox->create(transient, request.encode(), true)) return {std::nullopt, failed};
  if (outbox->move(transient, *outbox, OutboxNames::request(id))) {
    (void)outbox->remove(transient);
    return {std::nullopt, failed};
  }
  (void)outbox->sync();
  return {Sent{id, *device}, std::nullopt};
}

}  // namespace quelt::companion::clipboardSend
