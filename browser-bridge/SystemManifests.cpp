// browser-bridge-system-manifests: writes the host manifests for every user of a system,
// for the installed host at --path, below --root (a package's staging folder). It runs
// when the package is made and is not installed itself; the manifests come from the same
// code as the per-user `browser-bridge --install`.
//
//   browser-bridge-system-manifests --root DIR --path /usr/bin/browser-bridge [--extension-id
//   ID]...
//
// Without --extension-id it allows those of the QUELT_EXTENSION_IDS build setting; with
// none that fits a browser it writes nothing and exits 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser-bridge/Manifest.h"
#include "quelt/Settings.h"

int main(int argc, char** argv) {
  std::string root;
  std::string path;
  std::vector<std::string> ids;
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (std::strcmp(argv[i], "--root") == 0 && value) {
      root = argv[++i];
    } else if (std::strcmp(argv[i], "--path") == 0 && value) {
      path = argv[++i];
    } else if (std::strcmp(argv[i], "--extension-id") == 0 && value) {
      given = true;
      ids.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: browser-bridge-system-manifests --root DIR --path HOST "
                   "[--extension-id ID]...\n");
      return 2;
    }
  }
  if (root.empty() || root[0] != '/' || path.empty() || path[0] != '/') {
    std::fprintf(stderr, "browser-bridge-system-manifests: --root and --path must be absolute\n");
    return 2;
  }
  if (!given) ids = quelt::bridge::splitIds(quelt::settings::extensionIds);
  const quelt::bridge::AllowedIds allowed = quelt::bridge::sortIds(ids);
  for (const auto& id : allowed.unfit) {
    std::fprintf(stderr, "Ignored \"%s\": not a browser extension identifier\n", id.c_str());
  }
  if (!allowed.unfit.empty()) return 1;
  if (allowed.chromium.empty() && allowed.firefox.empty()) {
    std::printf("No browser extension identifier is configured: no system-wide manifest\n");
    return 0;
  }
  // Folders every user and browser can read.
  const int written = quelt::bridge::writeManifests(
      path, allowed, quelt::bridge::systemManifestPlaces(root), 0755, stdout, stderr);
  return written > 0 ? 0 : 1;
}
