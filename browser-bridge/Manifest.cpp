/*
 * Writes and removes the manifests that tell Chromium, Google Chrome and Firefox where the native
 * messaging host is and which extensions may start it. install sorts the identifiers by browser
 * family, takes the user's folders from the environment and hands both to writeManifests, which
 * works on whatever places and folder mode it is given. uninstall works out the folders and the
 * file name afresh instead of reading a record, so it finds the files only while hostName and
 * manifestPlaces give the same results as at install time.
 */
#include "browser-bridge/Manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "quelt/Settings.h"

namespace quelt::bridge {
namespace {

std::optional<std::string> absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// {8-4-4-4-12 hexadecimal digits}
bool isBracedGuid(std::string_view id) {
  // 38 is 32 digits, 4 dashes and 2 braces.
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  for (std::size_t i = 1; i + 1 < id.size(); ++i) {
    // With the brace at index 0, the digit groups fill 1-8, 10-13, 15-18, 20-23 and 25-36, which
    // leaves these four places for the dashes.
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? id[i] != '-' : !isHex(id[i])) return false;
  }
  return true;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Creates each missing folder of an absolute path with `mode`.
bool makeFolders(const std::string& path, mode_t mode) {
  // Starts at 1 so that the root itself is never created. For "/a/b" the loop makes "/a" at index
  // 2 and "/a/b" at index 4, the end of the path.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    // A folder that already exists is fine and keeps its own mode; `mode` applies only to new
    // ones, less the bits in the umask.
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // mkdir also reports EEXIST when a plain file has the name, so the last check makes sure that
  // the path really is a folder. A link to a folder passes.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Browsers may read the manifest while we write it: it appears whole or not at all.
bool writeAtomically(const std::string& path, const std::string& data) {
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within the same file system.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp creates the file with mode 0600, which would hide a system-wide manifest from other
  // users' browsers.
  bool ok = ::fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that a crash cannot leave the final name on a file
  // whose content never reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that it runs, and frees the descriptor, even when an earlier step has
  // failed.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

// Chromium accepts only lower-case letters, digits, underscores and dots in a host name, so
// everything else is mapped: "org.Example.My-App" becomes "org.example.my_app.bridge". Two
// identifiers that differ only in case get the same name.
std::string hostName(std::string_view appId) {
  std::string name;
  for (char c : appId) {
    if (c >= 'A' && c <= 'Z')
      name += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')
      name += c;
    else
      name += '_';
  }
  return name + ".bridge";
}

// Chromium writes its identifiers as 32 letters from a to p, one for each hexadecimal digit.
bool isChromiumExtensionId(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

bool isFirefoxExtensionId(std::string_view id) {
  if (isBracedGuid(id)) return true;
  std::size_t at = id.find('@');
  // Something must follow the at sign, but nothing need come before it: "@example" passes and
  // "name@" does not. A second at sign fails in the loop, as it is not a name character.
  if (at == std::string_view::npos || at + 1 == id.size() || id.size() > 255) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i != at && !isNameChar(id[i])) return false;
  }
  return true;
}

std::vector<std::string> splitIds(std::string_view list) {
  std::vector<std::string> ids;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    // Without a comma the count is npos, so substr takes the whole rest, and the loop ends after
    // that part.
    std::string_view part = list.substr(0, comma);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    // Empty parts are dropped, so " a, ,b," gives "a" and "b".
    if (!part.empty()) ids.emplace_back(part);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

std::vector<ManifestPlace> manifestPlaces() {
  std::vector<ManifestPlace> places;
  auto home = absoluteEnv("HOME");
  auto config = absoluteEnv("XDG_CONFIG_HOME");
  // Without XDG_CONFIG_HOME the Chromium folders fall back to HOME, while Firefox depends on HOME
  // alone. HOME by itself gives three places, XDG_CONFIG_HOME by itself two, and neither gives an
  // empty list.
  if (!config && home) config = *home + "/.config";
  if (config) {
    places.push_back({"Chromium", *config + "/chromium/NativeMessagingHosts", false});
    places.push_back({"Google Chrome", *config + "/google-chrome/NativeMessagingHosts", false});
  }
  if (home) places.push_back({"Firefox", *home + "/.mozilla/native-messaging-hosts", true});
  return places;
}

std::vector<ManifestPlace> systemManifestPlaces(const std::string& root) {
  return {{"Chromium", root + "/etc/chromium/native-messaging-hosts", false},
          {"Google Chrome", root + "/etc/opt/chrome/native-messaging-hosts", false},
          {"Firefox", root + "/usr/lib/mozilla/native-messaging-hosts", true}};
}

// No identifier fits both forms, since the Chromium one allows neither an at sign nor braces, so
// the order of the tests does not matter. Input order and duplicates are kept.
AllowedIds sortIds(const std::vector<std::string>& ids) {
  AllowedIds sorted;
  for (const auto& id : ids) {
    if (isChromiumExtensionId(id))
      sorted.chromium.push_back(id);
    else if (isFirefoxExtensionId(id))
      sorted.firefox.push_back(id);
    else
      sorted.unfit.push_back(id);
  }
  return sorted;
}

std::string manifestJson(std::string_view name, std::string_view path,
                         const std::vector<std::string>& extensionIds, bool firefox) {
  nlohmann::ordered_json manifest;
  manifest["name"] = name;
  manifest["description"] = "Tells the quelt browser extension whether the quelt app is running";
  manifest["path"] = path;
  manifest["type"] = "stdio";
  auto allowed = nlohmann::ordered_json::array();
  for (const auto& id : extensionIds) {
    // Chromium expects a full origin with its closing slash, Firefox the bare identifier.
    allowed.push_back(firefox ? id : "chrome-extension://" + id + "/");
  }
  manifest[firefox ? "allowed_extensions" : "allowed_origins"] = allowed;
  // The replace handler swaps invalid UTF-8, say in an odd host path, for U+FFFD, where the
  // default one would throw.
  return manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int install(const std::string& hostPath, const std::vector<std::string>& ids, std::FILE* out,
            std::FILE* err) {
  const AllowedIds allowed = sortIds(ids);
  // Unfit identifiers are only reported; one fit identifier of either family is enough to go on.
  for (const auto& id : allowed.unfit) {
    std::fprintf(err, "Ignored \"%s\": not a browser extension identifier\n", id.c_str());
  }
  if (allowed.chromium.empty() && allowed.firefox.empty()) {
    std::fprintf(err,
                 "No browser extension is allowed to start this host, so nothing was installed.\n"
                 "Build with QUELT_EXTENSION_IDS set to the extension identifiers, or pass "
                 "--extension-id ID.\n");
    return 1;
  }
  auto places = manifestPlaces();
  if (places.empty()) {
    std::fprintf(err, "Nothing was installed: neither HOME nor XDG_CONFIG_HOME is set.\n");
    return 1;
  }
  // The user's own folders stay private to the user.
  return writeManifests(hostPath, allowed, places, 0700, out, err) > 0 ? 0 : 1;
}

int writeManifests(const std::string& hostPath, const AllowedIds& ids,
                   const std::vector<ManifestPlace>& places, mode_t folderMode, std::FILE* out,
                   std::FILE* err) {
  const std::string name = hostName(settings::companionAppId);
  int written = 0;
  bool failed = false;
  for (const auto& place : places) {
    const auto& allowed = place.firefox ? ids.firefox : ids.chromium;
    // A browser family without identifiers is skipped and does not count as a failure.
    if (allowed.empty()) {
      std::fprintf(out, "Skipped %s: no %s extension identifier is allowed\n",
                   place.browser.c_str(), place.firefox ? "Firefox" : "Chromium");
      continue;
    }
    std::string path = place.folder + "/" + name + ".json";
    if (makeFolders(place.folder, folderMode) &&
        writeAtomically(path, manifestJson(name, hostPath, allowed, place.firefox))) {
      std::fprintf(out, "Installed for %s: %s\n", place.browser.c_str(), path.c_str());
      ++written;
    } else {
      std::fprintf(err, "Could not write %s: %s\n", path.c_str(), std::strerror(errno));
      failed = true;
    }
  }
  // One failure makes the result -1 even if other manifests were written, and those stay in place.
  // install then returns 1, as it does for 0 written.
  return failed ? -1 : written;
}

// A manifest that is already gone is no error, so a second run also returns 0. A real failure is
// remembered while the other places are still tried, and the folders are left alone.
int uninstall(std::FILE* out, std::FILE* err) {
  const std::string name = hostName(settings::companionAppId);
  bool failed = false;
  for (const auto& place : manifestPlaces()) {
    std::string path = place.folder + "/" + name + ".json";
    if (::unlink(path.c_str()) == 0) {
      std::fprintf(out, "Removed for %s: %s\n", place.browser.c_str(), path.c_str());
    } else if (errno == ENOENT) {
      std::fprintf(out, "Not installed for %s: %s\n", place.browser.c_str(), path.c_str());
    } else {
      std::fprintf(err, "Could not remove %s: %s\n", path.c_str(), std::strerror(errno));
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace quelt::bridge
