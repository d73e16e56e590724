// What the companion offers besides delivering: its GApplication actions "panel" (show or
// hide the panel), "settings" (read the settings again and apply them) and
// "send-clipboard" (send the clipboard's text to the default device); the same three
// from its tray item and its global shortcuts. Activated over org.gtk.Actions by the
// panel, by `quelt-companion --panel` and `--send-clipboard`, by the tray and by the
// shortcuts. Nothing here waits: the clipboard is read from the main loop, the bus is
// asked asynchronously. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/codes/CodeAutoCopy.h"
#include "platform/Defaults.h"
#include "tools/companion/links/Link.h"

namespace quelt::companion {

class PanelControl;
class TrayItem;
class GlobalShortcuts;

class CompanionActions {
 public:
  using Items = std::optional<std::vector<CodeBoard::Item>>;
  struct Hooks {
    // Reads the clipboard's items, answering from the main loop.
    std::function<void(std::function<void(Items)>)> readClipboard;
    // The settings were read again: apply what depends on them (the device snapshot).
    std::function<void()> settingsRead;
    // A request was written into the outbox: collect it now.
    std::function<void()> handedOver;
    // Tells the user in plain words.
    std::function<void(const std::string& summary, const std::string& body)> tell;
    // One event line.
    std::function<void(const nlohmann::json&)> emit;
    // Ends the companion.
    std::function<void()> quit;
  };

  // `settings` is the companion's settings store, read again on "settings".
  CompanionActions(GDBusConnection* bus, std::string environment, platform::Defaults& settings,
                   Hooks hooks);
  ~CompanionActions();
  CompanionActions(const CompanionActions&) = delete;
  CompanionActions& operator=(const CompanionActions&) = delete;

  // The action names.
  static constexpr const char* panelAction = "panel";
  static constexpr const char* settingsAction = "settings";
  static constexpr const char* sendClipboardAction = "send-clipboard";

  // Puts the item in the tray and registers the global shortcuts.
  void start();

  void panel();
  void settings();
  void sendClipboard();

  // The links changed: the tray's tooltip says what is connected.
  void linksChanged(const std::vector<links::Link*>& links);
  // The tooltip for these links: "Connected to Pixel", "No device connected", ...
  [[nodiscard]] static std::string connection(const std::vector<links::Link*>& links);

 private:
  void registerShortcuts();
  GDBusConnection* bus_;
  std::string environment_;
  platform::Defaults& settings_;
  Hooks hooks_;
  std::unique_ptr<PanelControl> panel_;
  std::unique_ptr<TrayItem> tray_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quelt::companion
