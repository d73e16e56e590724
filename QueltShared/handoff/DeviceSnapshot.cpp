/*
 * Turns a snapshot into JSON text and back, and carries that text to and from disk. read opens the
 * parent folder, fetches at most maxFileBytes and passes the bytes to decode; write opens the same
 * folder, creating it if needed, and replaces the file with the output of encode. Optional fields
 * travel as missing keys, so decode and encode must agree on the spelling of every key and on
 * which ones may be absent.
 */
#include "QueltShared/handoff/DeviceSnapshot.h"

#include "QueltShared/base/Json.h"
#include "QueltShared/handoff/Handoff.h"
#include "platform/Files.h"

namespace quelt {

// The parameters hide the members of the same name, so appearance.rawValue() is asked of the
// parameter and its text goes into the member. v is not listed and keeps its default of 1.
DeviceSnapshot::DeviceSnapshot(bool active, std::vector<Device> devices,
                               std::optional<std::string> lastTarget,
                               std::optional<std::int64_t> fileLimitBytes,
                               AppearanceChoice appearance,
                               std::optional<std::string> defaultDevice)
    : active(active),
      devices(std::move(devices)),
      lastTarget(std::move(lastTarget)),
      fileLimitBytes(fileLimitBytes),
      appearance(std::string(appearance.rawValue())),
      defaultDevice(std::move(defaultDevice)) {}

// The stored text is interpreted only here, so a value this code does not know passes through
// decode and encode unchanged.
AppearanceChoice DeviceSnapshot::appearanceChoice() const {
  if (!appearance) return AppearanceChoice::system;
  return AppearanceChoice::of(std::string_view(*appearance));
}

// Parsing reports failure through its result, while the field helpers throw DecodeFailure; the
// catch below turns that into the same kind of returned error, so callers see one way of failing.
platform::Expected<DeviceSnapshot> DeviceSnapshot::decode(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  try {
    const json::Json& root = json::object(*parsed, "");
    DeviceSnapshot s;
    s.v = json::int64(json::required(root, "v", ""), "v");
    s.active = json::boolean(json::required(root, "active", ""), "active");
    const json::Json& list = json::array(json::required(root, "devices", ""), "devices");
    std::size_t i = 0;
    for (const json::Json& item : list) {
      // The counter starts at 0 and steps on after use, so the helpers get "devices[1]" as the
      // path of the second device.
      std::string path = "devices[" + std::to_string(i++) + "]";
      const json::Json& d = json::object(item, path);
      Device device;
      device.id = json::string(json::required(d, "id", path), json::member(path, "id"));
      device.name = json::string(json::required(d, "name", path), json::member(path, "name"));
      device.platform =
          json::string(json::required(d, "platform", path), json::member(path, "platform"));
      device.emoji = json::optionalString(d, "emoji", path);
      s.devices.push_back(std::move(device));
    }
    s.lastTarget = json::optionalString(root, "lastTarget", "");
    s.fileLimitBytes = json::optionalInt64(root, "fileLimitBytes", "");
    s.appearance = json::optionalString(root, "appearance", "");
    s.defaultDevice = json::optionalString(root, "defaultDevice", "");
    return s;
  } catch (const json::DecodeFailure& f) {
    // One bad device or field fails the whole snapshot: s is local to the try block, so whatever
    // was filled in before the throw is dropped.
    return f.error;
  }
}

std::string DeviceSnapshot::encode() const {
  json::OrderedJson list = json::OrderedJson::array();
  for (const Device& d : devices) {
    json::OrderedJson o{{"id", d.id}, {"name", d.name}, {"platform", d.platform}};
    // An absent emoji leaves the key out instead of writing a null.
    if (d.emoji) o["emoji"] = *d.emoji;
    list.push_back(std::move(o));
  }
  json::OrderedJson o{{"v", v}, {"active", active}, {"devices", std::move(list)}};
  if (lastTarget) o["lastTarget"] = *lastTarget;
  // The test is for presence, not value: a limit of 0 is written as 0, and Handoff::fileLimit
  // answers with its default for it.
  if (fileLimitBytes) o["fileLimitBytes"] = *fileLimitBytes;
  if (appearance) o["appearance"] = *appearance;
  if (defaultDevice) o["defaultDevice"] = *defaultDevice;
  return json::dump(o);
}

std::optional<DeviceSnapshot> DeviceSnapshot::read(const std::optional<platform::Url>& url) {
  if (!url) return std::nullopt;
  // Through the checked folders of the hand-off, never through a link at the file
  // itself, and no larger than a snapshot can sensibly be.
  auto folder = Handoff::openFolder(url->deletingLastPathComponent(), false);
  if (!folder) return std::nullopt;
  auto bytes =
      folder->readRegular(platform::files::lastComponent(url->fileSystemPath()), maxFileBytes);
  if (!bytes) return std::nullopt;
  auto decoded = decode(*bytes);
  // The decoder's error ends here, so a caller cannot tell malformed text from a missing file.
  if (!decoded) return std::nullopt;
  return std::move(decoded.value());
}

void DeviceSnapshot::write(const std::optional<platform::Url>& url) const {
  if (!url) return;
  // As it is read: through the checked folders of the hand-off, made when missing, and
  // replaced in one step inside the folder opened, so a link planted at the environment
  // folder or at the file itself leads nowhere.
  auto folder = Handoff::openFolder(url->deletingLastPathComponent(), true);
  // encode runs only once the folder is open, so a refused folder costs no encoding.
  if (!folder) return;
  (void)folder->replace(platform::files::lastComponent(url->fileSystemPath()), encode());
}

}  // namespace quelt
