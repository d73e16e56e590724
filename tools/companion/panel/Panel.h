// The panel: the companion's GTK 4 window of what arrived, the mirrored notifications,
// the devices, the settings, the first-run steps and "more". It is a program of its own
// (`quelt-panel`, application id org.quelt.Quelt.Panel), started and toggled by the
// companion; it reads and changes the received store and the user's settings itself, and
// sends through the outbox as the share extension does.
//
// Each page is built once and refreshed when it is shown or what it shows changed. Main
// thread only; nothing here waits on the bus or on files of unknown size.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QueltShared/handoff/OutboxRequest.h"
#include "platform/Defaults.h"
#include "tools/companion/store/ReceivedStore.h"

namespace quelt::panel {

// What the pages share. Lives as long as the window.
struct Context {
  platform::FileDefaults* defaults = nullptr;  // the user's settings, shared with the companion
  companion::ReceivedStore* store = nullptr;   // nullptr while it cannot be opened
  std::string environment;                     // the hand-off environment name
  std::string dataFolder;                      // the companion's data folder
  // Tells the running companion that the settings changed, so it reads them again
  // (its GApplication action "settings").
  std::function<void()> settingsChanged;
  // Applies the appearance, contrast and text size again, at once.
  std::function<void()> lookChanged;
  // Shows a short message over the page (for example "Deleted 3 forwards").
  std::function<void(const std::string&)> say;
  // Hands items to a device (nullopt: all devices) through the outbox, as the share
  // extension does. Answers nothing when the request was written, else what went wrong.
  std::function<std::optional<std::string>(std::vector<OutboxRequest::Item>,
                                           std::optional<std::string> device)>
      send;
  // Switches the window to another page ("home", "notifications", "devices", "settings",
  // "more", or "setup" for the first-run steps).
  std::function<void(const std::string&)> show;
};

class Page {
 public:
  virtual ~Page() = default;
  [[nodiscard]] virtual GtkWidget* widget() = 0;
  // Reads what the page shows again.
  virtual void refresh() = 0;
};

std::unique_ptr<Page> homePage(Context& context);
std::unique_ptr<Page> notificationsPage(Context& context);
std::unique_ptr<Page> devicesPage(Context& context);
std::unique_ptr<Page> settingsPage(Context& context);
std::unique_ptr<Page> setupPage(Context& context);
std::unique_ptr<Page> morePage(Context& context);

}  // namespace quelt::panel
