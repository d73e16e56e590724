// The "more" page: about quelt (its name, version and web site) and the licences of the
// libraries it ships with, each read from the system's documentation folder when opened.
#pragma once

#include <string>
#include <vector>

#include "tools/companion/panel/Panel.h"

namespace quelt::panel {

struct Licence {
  std::string library;  // the name shown, "GTK"
  std::string package;  // its Debian package, whose copyright file holds the licence
};

// The libraries quelt's programs load, with their packages.
[[nodiscard]] const std::vector<Licence>& shippedLicences();

// The largest part of a copyright file that is read and shown.
inline constexpr std::size_t maxLicenceBytes = 512 * 1024;

// morePage(context) with the licences of `licences`, read from
// `<docFolder>/<package>/copyright`.
std::unique_ptr<Page> morePage(Context& context, std::string docFolder,
                               std::vector<Licence> licences);

}  // namespace quelt::panel
