#include "platform/Container.h"

#include <cstdlib>

namespace quelt::platform::container {
namespace {

std::optional<std::string> absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

// A group or app identifier becomes one path component; one that could climb out of the
// data folder names no folder at all.
bool safeComponent(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::string> dataHome() {
  if (auto xdg = absoluteEnv("XDG_DATA_HOME")) return xdg;
  if (auto home = absoluteEnv("HOME")) return *home + "/.local/share";
  return std::nullopt;
}

std::optional<std::string> groupContainer(const std::string& group) {
  auto base = dataHome();
  if (!base || !safeComponent(group)) return std::nullopt;
  return *base + "/group-containers/" + group;
}

std::optional<std::string> appSupport(const std::string& appId) {
  auto base = dataHome();
  if (!base || !safeComponent(appId)) return std::nullopt;
  return *base + "/" + appId;
}

}  // namespace quelt::platform::container
