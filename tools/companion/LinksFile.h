// links.json in the companion's data folder: which phone links run, this computer as they
// know it, and every device they report, for the panel's devices and first-run pages.
//
//   {"v":1,"links":["kdeconnect"],"self":{"id":"…","name":"…"},
//    "devices":[{"id":"…","name":"…","type":"phone","paired":true,"reachable":true,
//                "canShare":true,"link":"kdeconnect"}]}
//
// Written in one step (a temporary file renamed), and only when it differs from what was
// last written; removed when the companion stops, so that a missing file means no link
// runs. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Folder.h"
#include "tools/companion/links/Link.h"

namespace quelt::companion {

class LinksFile {
 public:
  static constexpr const char* name = "links.json";

  LinksFile(platform::Folder folder, std::vector<links::Link*> links);

  // The document the links give now: the present links in their order; "self" from the
  // first present link that names this computer; a device reported by two links once,
  // through the first.
  [[nodiscard]] static nlohmann::json document(const std::vector<links::Link*>& links);

  // Writes the document when it differs from the last one written; the failure, if any.
  platform::Failure write();
  // Removes the file.
  void remove();

 private:
  platform::Folder folder_;
  std::vector<links::Link*> links_;
  std::optional<std::string> written_;
};

}  // namespace quelt::companion
