// Shows or hides the panel, the separate program quelt-panel (the GtkApplication
// org.quelt.Quelt.Panel): when it runs, it is activated, and activation toggles its
// window; otherwise it is started. The program is $QUELT_PANEL when set, else
// quelt-panel beside the companion's own executable. A start that fails is told to the
// user. Nothing waits: the bus is asked asynchronously and the started program is reaped
// from the main loop. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace quelt::companion {

class PanelControl {
 public:
  static constexpr const char* busName = "org.quelt.Quelt.Panel";
  static constexpr const char* objectPath = "/org/quelt/Quelt/Panel";

  // `tell(summary, body)` tells the user in plain words; `started(argv0)` reports each
  // start (for the companion's event lines).
  using Tell = std::function<void(const std::string& summary, const std::string& body)>;
  PanelControl(GDBusConnection* bus, Tell tell, std::function<void(const std::string&)> started);
  ~PanelControl();
  PanelControl(const PanelControl&) = delete;
  PanelControl& operator=(const PanelControl&) = delete;

  // Shows the panel when hidden, hides it when shown.
  void toggle();
  // Shows one page of the panel ("more", "settings", ...): the program is started with
  // --page, which a running panel receives as its command line.
  void showPage(const std::string& page);

  // The panel's executable: $QUELT_PANEL, else quelt-panel in the folder of
  // /proc/self/exe. nullopt when neither can be found.
  [[nodiscard]] static std::optional<std::string> program();

 private:
  void start(const std::vector<std::string>& arguments);
  GDBusConnection* bus_;
  Tell tell_;
  std::function<void(const std::string&)> started_;
  GCancellable* cancel_;
};

}  // namespace quelt::companion
