/*
 * Works out where the hand-off lives on disk, opens its folders, names and posts its signal, and
 * words the limits and sizes shown to people. Locations build on one another: directory joins the
 * group container and the environment folder, and below appends one more name. folderName feeds
 * both the paths and the notification name, so the two agree for any environment string.
 */
#include "QueltShared/handoff/Handoff.h"

#include <charconv>

#include "platform/Container.h"
#include "platform/NotifyCenter.h"

namespace quelt::Handoff {
namespace {

// "%.1f" in a fixed locale: the process may have set a locale with a decimal comma.
std::string oneDecimal(double value, std::string_view unit) {
  char buf[64];
  // to_chars writes no terminating zero, so the string is built from the range ending at r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  std::string out(buf, r.ptr);
  out += ' ';
  out += unit;
  return out;
}

std::optional<platform::Url> below(std::string_view environment, std::string_view name,
                                   bool isDirectory) {
  auto folder = directory(environment);
  if (!folder) return std::nullopt;
  return folder->appending(name, isDirectory);
}

}  // namespace

// The match is exact and case-sensitive, so "Production" lands in development. The views returned
// point at literals and stay valid for good.
std::string_view folderName(std::string_view environment) {
  return environment == "production" ? "production" : "development";
}

std::optional<platform::Url> directory(std::string_view environment) {
  auto container = platform::container::groupContainer(std::string(group));
  if (!container) return std::nullopt;
  return platform::Url::fileURL(*container, true).appending(folderName(environment), true);
}

std::optional<platform::Url> outbox(std::string_view environment) {
  return below(environment, "outbox", true);
}

std::optional<platform::Url> devicesFile(std::string_view environment) {
  return below(environment, "devices.json", false);
}

std::optional<platform::Url> failures(std::string_view environment) {
  return below(environment, "failures", true);
}

// Counts how many folders at the end of the path must pass the checks and leaves the checking to
// Folder::open. With the container at /c, the path /c/production/outbox gives 3: the container,
// production and outbox.
platform::Expected<platform::Folder> openFolder(const platform::Url& folder, bool create) {
  const std::string path = folder.fileSystemPath();
  // A folder outside the container (a test's, a script's) is opened as it is.
  std::size_t checked = 0;
  if (auto container = platform::container::groupContainer(std::string(group))) {
    // The added slash keeps a sibling such as /c2 from counting as inside /c.
    if (path == *container || path.starts_with(*container + "/")) {
      // The container itself, then each component below it.
      checked = 1;
      std::string_view below = std::string_view(path).substr(container->size());
      for (std::size_t start = 0; start < below.size();) {
        std::size_t slash = below.find('/', start);
        if (slash == std::string_view::npos) slash = below.size();
        // Empty pieces, from the leading slash, a doubled one or a trailing one, are not folders
        // and must not raise the count.
        if (slash > start) ++checked;
        start = slash + 1;
      }
    }
  }
  return platform::Folder::open(path, checked, create);
}

platform::notify::Channel channel() {
  return {"/org/quelt/Notify", "org.quelt.Notify"};
}

// Uses the folder's name and not the raw environment, so "staging" signals under
// ".outbox.development", matching the folder it writes to.
std::string notificationName(std::string_view environment) {
  std::string name = settings::companionAppId;
  name += ".outbox.";
  name += folderName(environment);
  return name;
}

void post(std::string_view environment) {
  platform::notify::post(channel(), notificationName(environment));
}

std::int64_t fileLimit(const std::optional<DeviceSnapshot>& snapshot) {
  if (!snapshot || !snapshot->fileLimitBytes || *snapshot->fileLimitBytes <= 0) {
    return defaultFileLimit;
  }
  // A snapshot can lower the limit or raise it up to the ceiling: 250000000 comes back as
  // 100000000.
  return std::min(*snapshot->fileLimitBytes, maxFileLimit);
}

std::string megabytes(std::int64_t bytes) {
  // Division rounds down, so 2999999 gives 2; anything under 2000000, zero included, gives 1.
  std::int64_t whole = bytes < 2000000 ? 1 : bytes / 1000000;
  return std::to_string(whole) + " MB";
}

// Each bound is the last value of its band. The one-decimal kB and MB bands round, so 9999 shows
// as "10.0 kB", while the whole-number bands cut off, so 10999 shows as "10 kB".
std::string size(std::int64_t b) {
  if (b <= 999) return std::to_string(b) + " B";
  if (b <= 9999) return oneDecimal(static_cast<double>(b) / 1000.0, "kB");
  if (b <= 999999) return std::to_string(b / 1000) + " kB";
  if (b <= 9999999) return oneDecimal(static_cast<double>(b) / 1000000.0, "MB");
  if (b <= 999999999) return std::to_string(b / 1000000) + " MB";
  if (b <= 9999999999) {
    std::int64_t g = b / 1000000000;
    // The tenths digit is cut, not rounded, and a zero is left out: 1990000000 gives "1.9 GB" and
    // 2050000000 gives "2 GB".
    std::int64_t t = (b / 100000000) % 10;
    if (t != 0) return std::to_string(g) + "." + std::to_string(t) + " GB";
    return std::to_string(g) + " GB";
  }
  return std::to_string(b / 1000000000) + " GB";
}

}  // namespace quelt::Handoff
