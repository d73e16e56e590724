// Where the share extension and the companion app meet: the shared container, the
// folder of each environment inside it, the outbox, the device snapshot, the outbox
// signal and the limits of a request; and the byte counts the share sheet shows.
//
// Environment folders: "production" for the environment "production" exactly, and
// "development" for every other name. Nothing here creates a folder: each writer makes
// what it needs. Byte counts are decimal (1 kB = 1000 bytes).
// Pure except for the environment read to find the container and the post; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "platform/Folder.h"
#include "platform/NotifyCenter.h"
#include "platform/Url.h"
#include "quelt/Settings.h"

namespace quelt::Handoff {

// The application group of the container shared with the companion app.
inline constexpr std::string_view group = settings::appGroup;
// After a hand-off the extension opens urlScheme + "://outbox".
inline constexpr std::string_view urlScheme = "quelt";
inline constexpr std::int64_t maxFiles = 5;                 // file items in one request
inline constexpr std::int64_t maxText = 100000;             // UTF-8 bytes of one text item
inline constexpr std::int64_t defaultFileLimit = 25000000;  // per file, without a snapshot
inline constexpr std::int64_t maxFileLimit = 100000000;     // ceiling of the per-file limit

// "production" or "development".
[[nodiscard]] std::string_view folderName(std::string_view environment);
// The environment folder, or nullopt when there is no shared container.
[[nodiscard]] std::optional<platform::Url> directory(std::string_view environment);
[[nodiscard]] std::optional<platform::Url> outbox(std::string_view environment);
[[nodiscard]] std::optional<platform::Url> devicesFile(std::string_view environment);
[[nodiscard]] std::optional<platform::Url> failures(std::string_view environment);

// Opens a folder of the hand-off for use by descriptor (see platform/Folder.h): the
// shared container and every folder from it down to `folder` must be real folders of
// the user's own that nobody else can write, reached without following a link; with
// `create`, missing ones are made. A folder outside the container is opened as it is.
// The refusal names the folder and what is wrong with it.
[[nodiscard]] platform::Expected<platform::Folder> openFolder(const platform::Url& folder,
                                                              bool create);
// The outbox signal's channel on the session bus: object path /org/quelt/Notify,
// interface org.quelt.Notify.
[[nodiscard]] platform::notify::Channel channel();
// The companion app identifier + ".outbox." + the environment folder's name.
[[nodiscard]] std::string notificationName(std::string_view environment);
// Posts the outbox signal of the environment. Cannot fail from the caller's side.
void post(std::string_view environment);

// The per-file byte limit: the snapshot's positive fileLimitBytes capped at maxFileLimit,
// else defaultFileLimit.
[[nodiscard]] std::int64_t fileLimit(const std::optional<DeviceSnapshot>& snapshot);
// Whole megabytes, at least 1.  megabytes(25000000) == "25 MB"
[[nodiscard]] std::string megabytes(std::int64_t bytes);
// A short size.  size(1500) == "1.5 kB", size(15500000000) == "15 GB"
[[nodiscard]] std::string size(std::int64_t bytes);

}  // namespace quelt::Handoff
