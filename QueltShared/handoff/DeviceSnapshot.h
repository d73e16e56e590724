// What the companion app tells the share extension through `devices.json`: whether it is
// set up, the devices to send to, the last target, the per-file limit, the appearance and
// the default device. The companion app writes the file; the extension only reads it,
// afresh each time. Both file operations swallow every error: a missing, unreadable or
// malformed file reads as no snapshot, and a failed write leaves the old file.
//
// JSON (compact UTF-8): {"v", "active", "devices": [{"id", "name", "platform", "emoji"?}],
// "lastTarget"?, "fileLimitBytes"?, "appearance"?, "defaultDevice"?}; "v", "active",
// "devices" and each device's "id", "name", "platform" are required; any "v" is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QueltShared/look/AppearanceChoice.h"
#include "platform/Error.h"
#include "platform/Url.h"

namespace quelt {

struct DeviceSnapshot {
  struct Device {
    std::string id;        // what an outbox request names as its recipient
    std::string name;      // display name
    std::string platform;  // "macos", "android", "chromium", ...
    std::optional<std::string> emoji;
    bool operator==(const Device&) const = default;
  };

  std::int64_t v = 1;
  bool active = false;
  std::vector<Device> devices;
  std::optional<std::string> lastTarget;
  std::optional<std::int64_t> fileLimitBytes;
  std::optional<std::string> appearance;     // "system", "light" or "dark"
  std::optional<std::string> defaultDevice;  // a device id, or "all"

  DeviceSnapshot() = default;
  // A snapshot with v 1 that always carries its appearance.
  DeviceSnapshot(bool active, std::vector<Device> devices, std::optional<std::string> lastTarget,
                 std::optional<std::int64_t> fileLimitBytes, AppearanceChoice appearance,
                 std::optional<std::string> defaultDevice);

  // light for "light", dark for "dark"; system for anything else, absent included.
  [[nodiscard]] AppearanceChoice appearanceChoice() const;

  // A snapshot file larger than this is no snapshot of ours and is not read.
  static constexpr std::int64_t maxFileBytes = 1 << 20;

  // The snapshot in the file at `url`; nullopt for no URL or a file that cannot be read
  // or decoded. Only a regular file of the user's own, at most maxFileBytes long, in a
  // hand-off folder that is the user's alone (platform/Folder.h) is read.
  [[nodiscard]] static std::optional<DeviceSnapshot> read(const std::optional<platform::Url>& url);
  // Writes atomically, creating missing folders, through the same checked folders as
  // `read`: a folder of the hand-off that is not the user's alone (a link included) is
  // left as it is and nothing is written. Reports nothing.
  void write(const std::optional<platform::Url>& url) const;

  [[nodiscard]] static platform::Expected<DeviceSnapshot> decode(std::string_view json);
  [[nodiscard]] std::string encode() const;

  bool operator==(const DeviceSnapshot&) const = default;
};

}  // namespace quelt
