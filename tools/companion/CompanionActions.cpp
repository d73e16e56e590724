/*
 * Runs the companion's user actions, whether they come from the tray, a global shortcut or a
 * direct call. start builds the tray item and the shortcuts, and their callbacks lead to the same
 * panel and sendClipboard methods. Results leave through the hooks: emit for events, tell for
 * words to the user, handedOver once a request is in the outbox.
 */
#include "tools/companion/CompanionActions.h"

#include <algorithm>
#include <utility>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/preferences/Shortcut.h"
#include "tools/companion/ClipboardSend.h"
#include "tools/companion/GlobalShortcuts.h"
#include "tools/companion/PanelControl.h"
#include "tools/companion/TrayItem.h"

namespace quelt::companion {

CompanionActions::CompanionActions(GDBusConnection* bus, std::string environment,
                                   platform::Defaults& settings, Hooks hooks)
    : bus_(bus),
      environment_(std::move(environment)),
      settings_(settings),
      hooks_(std::move(hooks)) {
  panel_ = std::make_unique<PanelControl>(bus_, hooks_.tell, [this](const std::string& program) {
    hooks_.emit({{"panel", {{"started", program}}}});
  });
}

// A clipboard read may answer after this object is gone. Its callback holds a weak pointer to
// alive_, which expires with the members, and returns before it touches this.
CompanionActions::~CompanionActions() {
  *alive_ = false;
}

void CompanionActions::start() {
  // Without a bus there is no tray item, but the shortcuts object is still made and given the null
  // bus.
  if (bus_) {
    TrayItem::Actions actions;
    actions.togglePanel = [this] { panel(); };
    actions.sendClipboard = [this] { sendClipboard(); };
    actions.about = [this] { panel_->showPage("more"); };
    actions.quit = [this] { hooks_.quit(); };
    tray_ = std::make_unique<TrayItem>(bus_, std::move(actions));
    tray_->onShown = [this](bool shown) { hooks_.emit({{"tray", {{"shown", shown}}}}); };
  }
  shortcuts_ = std::make_unique<GlobalShortcuts>(
      bus_,
      [this](const std::string& action) {
        hooks_.emit({{"shortcut", {{"action", action}}}});
        if (action == panelAction) {
          panel();
        } else if (action == sendClipboardAction) {
          sendClipboard();
        }
      },
      [this](const std::string& route, const std::string& detail) {
        hooks_.emit({{"shortcuts", {{"route", route}, {"detail", detail}}}});
      });
  registerShortcuts();
}

void CompanionActions::registerShortcuts() {
  // settings may run before start has made the shortcuts; start registers them itself.
  if (!shortcuts_) return;
  GlobalShortcuts::Bindings bindings;
  bindings.panel = Shortcut::saved(ShortcutAction::openPanel, settings_);
  bindings.sendClipboard = Shortcut::saved(ShortcutAction::clipboard, settings_);
  shortcuts_->set(bindings);
}

void CompanionActions::panel() {
  panel_->toggle();
}

void CompanionActions::settings() {
  // The reload comes first, so that the settingsRead hook and the shortcut registration below see
  // the new values. A store of another kind is used as it stands.
  if (auto* file = dynamic_cast<platform::FileDefaults*>(&settings_)) file->reload();
  if (hooks_.settingsRead) hooks_.settingsRead();
  registerShortcuts();
  hooks_.emit({{"settings", {{"read", true}}}});
}

void CompanionActions::sendClipboard() {
  const gint64 asked = g_get_monotonic_time();
  std::weak_ptr<bool> alive = alive_;
  hooks_.readClipboard([this, alive, asked](Items items) {
    if (alive.expired()) return;
    const auto text = items ? clipboardSend::textOf(*items) : std::nullopt;
    // The snapshot is read when the clipboard has answered, not when the send was asked for, so
    // the device choice uses the newer state.
    const auto outcome = clipboardSend::send(
        text, DeviceSnapshot::read(Handoff::devicesFile(environment_)), environment_);
    if (outcome.refused) {
      hooks_.tell(outcome.refused->summary, outcome.refused->body);
      return;
    }
    hooks_.emit({{"clipboardSent",
                  {{"id", outcome.sent->id},
                   {"device", outcome.sent->device},
                   {"ms", (g_get_monotonic_time() - asked) / 1000.0}}}});
    if (hooks_.handedOver) hooks_.handedOver();
  });
}

std::string CompanionActions::connection(const std::vector<links::Link*>& links) {
  bool running = false;
  std::vector<std::string> names;
  for (auto* link : links) {
    if (!link->present()) continue;
    running = true;
    for (const auto& d : link->devices()) {
      if (!d.paired || !d.reachable) continue;
      const std::string name = d.name.empty() ? d.id : d.name;
      // Compared by shown name, since two links may list the same phone; different devices that
      // share a name also appear once.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  if (!running) return "KDE Connect or GSConnect isn’t running";
  if (names.empty()) return "No device connected";
  std::string out = "Connected to " + names[0];
  for (std::size_t i = 1; i < names.size(); ++i) {
    // The last name is joined with "and", the ones before it with commas: A, B and C give
    // "Connected to A, B and C".
    out += (i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return out;
}

void CompanionActions::linksChanged(const std::vector<links::Link*>& links) {
  if (tray_) tray_->setToolTip(connection(links));
}

}  // namespace quelt::companion
