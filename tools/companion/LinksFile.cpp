/*
 * Gathers what the present links report into one JSON document and keeps links.json equal to it.
 * `written_` holds the last text that reached the folder, so writing and removing both have to
 * keep it true.
 */
#include "tools/companion/LinksFile.h"

#include <algorithm>
#include <utility>

namespace quelt::companion {

using nlohmann::json;

LinksFile::LinksFile(platform::Folder folder, std::vector<links::Link*> links)
    : folder_(std::move(folder)), links_(std::move(links)) {}

json LinksFile::document(const std::vector<links::Link*>& links) {
  json present = json::array();
  json devices = json::array();
  json self = nullptr;
  for (links::Link* link : links) {
    if (!link->present()) continue;
    const std::string kind = link->kind();
    present.push_back(kind);
    if (self.is_null() && (link->selfId() || link->selfName())) {
      // One of the two is enough: a link that gives only the name "desk" yields
      // {"id":"","name":"desk"}, and later links are not asked.
      self = {{"id", link->selfId().value_or("")}, {"name", link->selfName().value_or("")}};
    }
    for (const auto& d : link->devices()) {
      if (std::any_of(devices.begin(), devices.end(),
                      [&](const json& known) { return known["id"] == d.id; })) {
        continue;
      }
      devices.push_back({{"id", d.id},
                         {"name", d.name},
                         {"type", d.type},
                         {"paired", d.paired},
                         {"reachable", d.reachable},
                         {"canShare", d.canShare},
                         {"link", kind}});
    }
  }
  json out = {{"v", 1}, {"links", present}};
  if (!self.is_null()) out["self"] = self;
  out["devices"] = devices;
  return out;
}

platform::Failure LinksFile::write() {
  // With `replace`, a device name that is not valid UTF-8 gets replacement characters; the default
  // handler would throw.
  std::string text = document(links_).dump(-1, ' ', false, json::error_handler_t::replace);
  if (written_ && *written_ == text) return std::nullopt;
  // A failure leaves `written_` as it was, so the next call tries again even with the same text.
  if (auto failed = folder_.replace(name, text)) return failed;
  written_ = std::move(text);
  return std::nullopt;
}

void LinksFile::remove() {
  (void)folder_.remove(name);
  // Forgotten, so that a later write() puts the file back even when the document is unchanged.
  written_.reset();
}

}  // namespace quelt::companion
