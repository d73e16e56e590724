// The browser side of the host: the native-messaging manifests that tell Chromium, Google
// Chrome and Firefox where the host is and which extensions may start it.
//
// A manifest names the host, describes it, gives the absolute path of the binary, the
// type "stdio" and the allowed extensions: "allowed_origins" with chrome-extension://ID/
// for the Chromium family, "allowed_extensions" with add-on identifiers for Firefox.
// Only well-formed identifiers are listed; a wildcard is never written, and a browser
// with no allowed extension gets no manifest. Reads the environment; single thread.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::bridge {

// The host's name as browsers require it (lower-case letters, digits, "_" and "."),
// derived from the companion app identifier.
//   hostName("org.quelt.Quelt") == "org.quelt.quelt.bridge"
[[nodiscard]] std::string hostName(std::string_view appId);

// A Chromium extension identifier: 32 letters a to p.
[[nodiscard]] bool isChromiumExtensionId(std::string_view id);
// A Firefox add-on identifier: {GUID} or an e-mail-like name such as "quelt@quelt.example".
[[nodiscard]] bool isFirefoxExtensionId(std::string_view id);

// The comma-separated identifiers with white space around each removed and empty ones
// dropped.
//   splitIds(" a, ,b ") == {"a", "b"}
[[nodiscard]] std::vector<std::string> splitIds(std::string_view list);

// One browser's manifest folder.
struct ManifestPlace {
  std::string browser;  // "Chromium", "Google Chrome", "Firefox"
  std::string folder;   // absolute
  bool firefox = false;
};

// Chromium and Google Chrome under $XDG_CONFIG_HOME (absolute, else $HOME/.config),
// Firefox under $HOME/.mozilla; places without a base are left out.
[[nodiscard]] std::vector<ManifestPlace> manifestPlaces();

// The folders where the browsers read manifests for every user, below `root` (empty for
// the running system, else a staging folder such as a package's): Chromium's
// /etc/chromium/native-messaging-hosts, Google Chrome's /etc/opt/chrome/native-messaging-hosts
// and Firefox's /usr/lib/mozilla/native-messaging-hosts.
[[nodiscard]] std::vector<ManifestPlace> systemManifestPlaces(const std::string& root);

// The identifiers sorted by the browser they fit, in their order; those that fit none in
// `unfit`.
struct AllowedIds {
  std::vector<std::string> chromium;
  std::vector<std::string> firefox;
  std::vector<std::string> unfit;
};
[[nodiscard]] AllowedIds sortIds(const std::vector<std::string>& ids);

// The manifest as pretty-printed JSON for the host binary at `path` that the listed
// extensions may start; the identifiers must already be checked for the browser.
[[nodiscard]] std::string manifestJson(std::string_view name, std::string_view path,
                                       const std::vector<std::string>& extensionIds, bool firefox);

// Writes the manifests for `hostPath` into every place that has allowed extensions and
// reports each step on `out`, problems on `err`. Identifiers that fit no browser are
// reported and skipped. Returns the process exit status: 0 when at least one manifest
// was written and none failed, 1 otherwise.
[[nodiscard]] int install(const std::string& hostPath, const std::vector<std::string>& ids,
                          std::FILE* out, std::FILE* err);

// Writes the manifests for `hostPath` into each of `places` that has allowed extensions,
// creating missing folders with `folderMode` (less the umask), and reports each step as
// install() does. Returns how many were written, or -1 when one failed.
[[nodiscard]] int writeManifests(const std::string& hostPath, const AllowedIds& ids,
                                 const std::vector<ManifestPlace>& places, mode_t folderMode,
                                 std::FILE* out, std::FILE* err);

// Removes the host's manifests from every place and reports each; 0 unless a removal
// failed.
[[nodiscard]] int uninstall(std::FILE* out, std::FILE* err);

}  // namespace quelt::bridge
