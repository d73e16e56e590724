/*
 * Turns the companion's JSON record into a Links value and answers questions about it. read loads
 * the bytes and hands them to parse, which refuses the whole record when its nesting, syntax or
 * version is wrong but lets a bad field of a device fall back to a default. The functions share no
 * state, so they need no order of calls.
 */
#include "tools/companion/panel/LinksFile.h"

#include <fstream>

#include "QueltShared/base/Json.h"

namespace quelt::panel {

bool Links::signedIn() const {
  // A record may list paired devices but no links; they do not count then.
  if (links.empty()) return false;
  for (const LinkDevice& d : devices) {
    if (d.paired) return true;
  }
  return false;
}

std::vector<LinkDevice> Links::paired() const {
  std::vector<LinkDevice> out;
  for (const LinkDevice& d : devices) {
    if (d.paired) out.push_back(d);
  }
  return out;
}

namespace LinksFile {
namespace {

using Json = json::Json;

std::string textOf(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

bool flagOf(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::string path(const std::string& dataFolder) {
  return dataFolder + "/links.json";
}

std::optional<Links> parse(std::string_view text) {
  if (json::nestedDeeperThan(text, 16)) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  auto version = root.find("v");
  // Only the integer 1 passes: 1.0 and "1" are refused just as 2 is.
  if (version == root.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) {
    return std::nullopt;
  }
  Links out;
  if (auto links = root.find("links"); links != root.end() && links->is_array()) {
    for (const Json& link : *links) {
      if (link.is_string() && !link.get<std::string>().empty()) {
        out.links.push_back(link.get<std::string>());
      }
    }
  }
  if (auto self = root.find("self"); self != root.end() && self->is_object()) {
    // An empty id leaves selfId unset, so a parsed selfId is never an empty string.
    if (std::string id = textOf(*self, "id"); !id.empty()) out.selfId = id;
    if (std::string name = textOf(*self, "name"); !name.empty()) out.selfName = name;
  }
  if (auto devices = root.find("devices"); devices != root.end() && devices->is_array()) {
    for (const Json& d : *devices) {
      if (!d.is_object()) continue;
      LinkDevice device;
      device.id = textOf(d, "id");
      if (device.id.empty()) continue;
      device.name = textOf(d, "name");
      if (device.name.empty()) device.name = device.id;
      device.type = textOf(d, "type");
      device.link = textOf(d, "link");
      device.paired = flagOf(d, "paired");
      device.reachable = flagOf(d, "reachable");
      device.canShare = flagOf(d, "canShare");
      out.devices.push_back(std::move(device));
    }
  }
  return out;
}

std::optional<Links> read(const std::string& dataFolder) {
  std::ifstream in(path(dataFolder), std::ios::binary);
  if (!in) return std::nullopt;
  // The extra byte tells a full file from one too big: 1,048,576 bytes pass, while a longer file
  // fills the buffer and is refused.
  std::string text(maxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  auto got = static_cast<std::size_t>(in.gcount());
  // A file shorter than the buffer sets the stream's fail bit at its end, so only bad() counts as
  // an error.
  if (got > maxBytes || in.bad()) return std::nullopt;
  text.resize(got);
  return parse(text);
}

std::optional<std::string> platformOf(std::string_view type) {
  // The match is exact, so "Phone" gives nullopt.
  if (type == "phone" || type == "smartphone" || type == "tablet") return "android";
  return std::nullopt;
}

}  // namespace LinksFile
}  // namespace quelt::panel
