#include "platform/Workspace.h"

#include <gio/gio.h>

namespace quelt::platform::workspace {
namespace {

std::function<void(const Url&)>& testOpener() {
  static std::function<void(const Url&)> opener;
  return opener;
}

}  // namespace

void open(const Url& url) {
  if (testOpener()) {
    testOpener()(url);
    return;
  }
  // No launch context: nothing asks the desktop to bring the handler to the front.
  g_autoptr(GError) error = nullptr;
  g_app_info_launch_default_for_uri(url.absoluteString().c_str(), nullptr, &error);
}

void setOpenerForTesting(std::function<void(const Url&)> opener) {
  testOpener() = std::move(opener);
}

}  // namespace quelt::platform::workspace
