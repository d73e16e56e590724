/*
 * Builds the list of devices from the links and the stored choices, and writes it when it has
 * changed. changed() starts a timer that ends in writeNow(), which compares the result of
 * current() with written_ and skips an equal one.
 */
#include "tools/companion/SnapshotWriter.h"

#include <algorithm>
#include <utility>

#include "QueltShared/devices/DefaultTarget.h"
#include "QueltShared/devices/TargetOrder.h"
#include "QueltShared/look/AppearanceChoice.h"

namespace quelt::companion {

SnapshotWriter::SnapshotWriter(platform::Url file, std::vector<links::Link*> links,
                               platform::Defaults& store, guint debounceMs)
    : file_(std::move(file)), links_(std::move(links)), store_(store), debounceMs_(debounceMs) {}

SnapshotWriter::~SnapshotWriter() {
  if (timer_) g_source_remove(timer_);
}

std::string SnapshotWriter::platformOf(const std::string& type) {
  static constexpr std::string_view handheld[] = {"phone", "smartphone", "tablet"};
  for (auto t : handheld) {
    // The match is exact, so an empty or unfamiliar type gets the last return.
    if (type == t) return "android";
  }
  return "macos";
}

DeviceSnapshot SnapshotWriter::current() const {
  bool active = false;
  std::vector<DeviceSnapshot::Device> devices;
  for (links::Link* link : links_) {
    if (!link->present()) continue;
    // Set by any running link, even one without a device, so "no devices" and "not set up" stay
    // apart.
    active = true;
    for (const auto& d : link->devices()) {
      if (!d.canShare) continue;
      // The same device through two links is listed once, through the first.
      if (std::any_of(devices.begin(), devices.end(),
                      [&](const DeviceSnapshot::Device& known) { return known.id == d.id; })) {
        continue;
      }
      devices.push_back({d.id, d.name.empty() ? d.id : d.name, platformOf(d.type), std::nullopt});
    }
  }
  TargetOrderStore order(store_);
  const auto used = order.used();
  std::optional<std::string> last;
  std::int64_t lastAt = -1;
  for (const auto& [id, at] : used) {
    // Finds the latest send: with a at 5 and b at 9, last is b. On equal times the first one met
    // stays, and with no sends last stays empty.
    if (at > lastAt) {
      lastAt = at;
      last = id;
    }
  }
  auto id = [](const DeviceSnapshot::Device& d) -> const std::string& { return d.id; };
  auto name = [](const DeviceSnapshot::Device& d) -> const std::string& { return d.name; };
  devices = TargetOrder::order(devices, order.sort(), used, last, id, name);
  std::vector<std::string> ids;
  for (const auto& d : devices) ids.push_back(d.id);
  std::optional<std::string> chosen = DefaultTarget::saved(store_);
  // A saved default that is not among the devices listed now is left out of this snapshot; the
  // setting itself is not touched here.
  if (!DefaultTarget::offered(chosen, ids)) chosen.reset();
  devices = DefaultTarget::defaultFirst(devices, chosen, id);
  return DeviceSnapshot(active, std::move(devices), last, std::nullopt,
                        AppearanceChoice::saved(store_), chosen);
}

void SnapshotWriter::changed() {
  // A pending timer is not restarted, so a steady run of changes cannot put off the write: with 50
  // ms, it comes 50 ms after the first change.
  if (timer_) return;
  timer_ = g_timeout_add(
      debounceMs_,
      [](gpointer self) -> gboolean {
        auto* writer = static_cast<SnapshotWriter*>(self);
        // Cleared first, so a change during the write can start a new timer.
        writer->timer_ = 0;
        writer->writeNow();
        return G_SOURCE_REMOVE;
      },
      this);
}

void SnapshotWriter::writeNow() {
  DeviceSnapshot snapshot = current();
  if (written_ && *written_ == snapshot) return;
  snapshot.write(file_);
  written_ = std::move(snapshot);
}

}  // namespace quelt::companion
