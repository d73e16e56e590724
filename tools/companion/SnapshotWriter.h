// Keeps devices.json true to the links: the paired, reachable devices that take shares,
// in the user's target order (the stored sort and last sends), the default device first
// as the default-target policy says, the stored appearance; not set up while no link
// runs. Written atomically, at most once per `debounce`, and only when it differs from
// what was last written. Main thread only.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "platform/Defaults.h"
#include "platform/Url.h"
#include "tools/companion/links/Link.h"

namespace quelt::companion {

class SnapshotWriter {
 public:
  SnapshotWriter(platform::Url file, std::vector<links::Link*> links, platform::Defaults& store,
                 guint debounceMs = 50);
  ~SnapshotWriter();
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  // Something changed: the snapshot is written after the debounce.
  void changed();
  // Writes now when it differs from the last one written.
  void writeNow();

  // The snapshot the links and the store give now.
  [[nodiscard]] DeviceSnapshot current() const;
  // The platform name the sheet draws for a link's device type: phones and tablets
  // "android", every computer (and anything else) "macos".
  [[nodiscard]] static std::string platformOf(const std::string& type);

 private:
  platform::Url file_;
  std::vector<links::Link*> links_;
  platform::Defaults& store_;
  guint debounceMs_;
  guint timer_ = 0;
  std::optional<DeviceSnapshot> written_;
};

}  // namespace quelt::companion
