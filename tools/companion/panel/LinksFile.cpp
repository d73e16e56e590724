#include "tools/companion/panel/LinksFile.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quelt::panel {

bool signedInFrom(std::string_view linksJson) {
  auto doc = nlohmann::json::parse(linksJson, nullptr, false);
  if (!doc.is_object()) return false;
  auto links = doc.find("links");
  if (links == doc.end() || !links->is_array() || links->empty()) return false;
  auto devices = doc.find("devices");
  if (devices == doc.end() || !devices->is_array()) return false;
  return std::any_of(devices->begin(), devices->end(), [](const nlohmann::json& d) {
    if (!d.is_object()) return false;
    auto paired = d.find("paired");
    return paired != d.end() && paired->is_boolean() && paired->get<bool>();
  });
}

}  // namespace quelt::panel
