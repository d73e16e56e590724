// The two system-wide shortcuts as the desktop offers them. Under X11 (DISPLAY set and no
// WAYLAND_DISPLAY) each stored shortcut's key is grabbed on the root window, with and
// without Caps Lock and Num Lock; the display connection is watched from the main loop
// and never waited on. Elsewhere the desktop portal's GlobalShortcuts interface is asked,
// asynchronously, to bind "panel" and "send-clipboard" with the stored keys as preferred
// triggers; without that interface nothing is registered (the settings page says what to
// bind in the desktop's own settings). Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QueltShared/preferences/Shortcut.h"

namespace quelt::companion {

// What the shortcut's key is called in X11's keysym names ("v", "Return", "F5"), from the
// named-key table for named keys and else from the key's text; nullopt when it has none.
[[nodiscard]] std::optional<std::string> keysymName(const Shortcut& shortcut);
// The X11 keysym of the shortcut's key; 0 when it has none.
[[nodiscard]] unsigned long keysymOf(const Shortcut& shortcut);
// The X11 modifier mask (ControlMask, Mod1Mask for Option, Mod4Mask for Command,
// ShiftMask).
[[nodiscard]] unsigned int x11Modifiers(const Shortcut& shortcut);
// The desktop portal's trigger text: "CTRL+ALT+LOGO+v".
[[nodiscard]] std::optional<std::string> portalTrigger(const Shortcut& shortcut);

class GlobalShortcuts {
 public:
  struct Bindings {
    std::optional<Shortcut> panel;
    std::optional<Shortcut> sendClipboard;
  };
  // `fired` gets "panel" or "send-clipboard"; `emit` reports how the shortcuts were
  // registered, or why not, as one line ("x11", "portal", "none").
  GlobalShortcuts(GDBusConnection* bus, std::function<void(const std::string& action)> fired,
                  std::function<void(const std::string& route, const std::string& detail)> report);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Registers these shortcuts, replacing those registered before.
  void set(const Bindings& bindings);

 private:
  struct X11;
  struct Portal;
  std::function<void(const std::string&)> fired_;
  std::function<void(const std::string&, const std::string&)> report_;
  GDBusConnection* bus_;
  std::unique_ptr<X11> x11_;
  std::unique_ptr<Portal> portal_;
};

}  // namespace quelt::companion
