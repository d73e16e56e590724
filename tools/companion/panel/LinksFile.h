// What the companion last wrote about its phone links: `<dataFolder>/links.json`, which
// the companion replaces whole whenever a link or a device changes. The panel reads it for
// the devices page and to tell whether the user is signed in. No GTK; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::panel {

struct LinkDevice {
  std::string id;
  std::string name;
  std::string type;  // "phone", "tablet", "desktop", "laptop", "tv"… as the link says
  std::string link;  // the link that knows the device ("kdeconnect", "gsconnect")
  bool paired = false;
  bool reachable = false;
  bool canShare = false;
  bool operator==(const LinkDevice&) const = default;
};

struct Links {
  std::vector<std::string> links;     // the links that run
  std::optional<std::string> selfId;  // this computer on the link
  std::optional<std::string> selfName;
  std::vector<LinkDevice> devices;

  // Some link runs and knows at least one paired device.
  [[nodiscard]] bool signedIn() const;
  // The paired devices, in the file's order.
  [[nodiscard]] std::vector<LinkDevice> paired() const;
  bool operator==(const Links&) const = default;
};

namespace LinksFile {

// The largest file read; a bigger one reads as unreadable.
inline constexpr std::size_t maxBytes = 1024 * 1024;

// The file's name in the companion's data folder.
[[nodiscard]] std::string path(const std::string& dataFolder);
// The record in `text`: nullopt when it is not JSON, not an object, or of another
// version than 1. Devices without a text "id" are left out; a missing or mistyped field
// of a device reads as empty text or false; a missing name reads as the id.
[[nodiscard]] std::optional<Links> parse(std::string_view text);
// Reads the file (at most maxBytes); nullopt when it is missing, too big or unreadable:
// then no link runs.
[[nodiscard]] std::optional<Links> read(const std::string& dataFolder);

// The download-page platform a device of this type would run ("android" for phones
// and tablets); nullopt for types the product has no client for.
[[nodiscard]] std::optional<std::string> platformOf(std::string_view type);

}  // namespace LinksFile
}  // namespace quelt::panel
