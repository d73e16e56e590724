// The panel's window: a header row of page buttons over a stack of pages, the panel's
// look, short messages over the page, and the watches that keep it current (the received
// store, the links file, a tray on the session bus). Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Defaults.h"
#include "platform/Error.h"
#include "tools/companion/panel/LinksFile.h"
#include "tools/companion/panel/Panel.h"
#include "tools/companion/panel/Style.h"

namespace quelt::platform::gtk {
class HostingView;
}

namespace quelt::panel {

class PanelWindow {
 public:
  struct Options {
    std::string environment = "production";
    std::string dataFolder;    // the companion's data folder (received store, links file)
    std::string settingsPath;  // the user-defaults file shared with the companion
    std::string page;          // the first page; empty: home, or setup when signed out
    bool watchTray = true;     // follow a tray on the session bus
    // Follow the desktop's colour scheme and contrast as the settings portal announces them.
    bool watchAppearance = true;
  };

  PanelWindow(GtkApplication* application, Options options);
  ~PanelWindow();
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  [[nodiscard]] GtkWindow* window() const { return GTK_WINDOW(window_); }
  // Hides a shown window that has the focus; presents it otherwise.
  void toggle();
  void present();
  // Switches to a page by name; signed out, the signed-in pages give the setup page.
  void show(const std::string& page);
  [[nodiscard]] std::string currentPage() const;

  // The header's buttons, left to right, by label ("Home", "More").
  [[nodiscard]] std::vector<std::string> headerLabels() const;
  [[nodiscard]] GtkWidget* headerButton(const std::string& label) const;
  // The last message shown over the page.
  [[nodiscard]] const std::string& said() const { return said_; }
  [[nodiscard]] Page* page(const std::string& name) const;
  [[nodiscard]] Context& context() { return context_; }

  // Whether a tray shows the status item (its menu then stands in for More).
  void setTray(bool present);
  // Reads the links file again and updates the header when the sign-in changed.
  void readLinks();
  [[nodiscard]] bool signedIn() const { return signedIn_; }
  // Reads the settings again and applies the look.
  void applyLook();
  [[nodiscard]] const Style& style() const { return style_; }

  // Draws every page the header offers, the notifications page and setup, light and dark,
  // into dir/<page>-<light|dark>.png, one after another as the window paints its frames;
  // `done` gets the first failure, or nothing once every picture is written. The caller's
  // main loop runs meanwhile.
  void screenshots(const std::string& dir, std::function<void(platform::Failure)> done);

 private:
  void buildHeader();
  void say(const std::string& message);
  void tick();
  void settingsChanged();
  // The screenshots' steps: the next picture set up, and the current one written.
  void nextShot();
  [[nodiscard]] platform::Failure writeShot();
  void endShots(platform::Failure failure);

  Options options_;
  std::unique_ptr<platform::FileDefaults> defaults_;
  std::unique_ptr<companion::ReceivedStore> store_;
  Context context_;
  Style style_;
  std::unique_ptr<platform::gtk::HostingView> backdrop_;
  std::map<std::string, std::unique_ptr<Page>> pages_;
  GtkWidget* window_ = nullptr;
  GtkWidget* header_ = nullptr;
  GtkWidget* stack_ = nullptr;
  GtkWidget* sayLabel_ = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> buttons_;  // page, button
  std::string said_;
  guint sayTimer_ = 0;
  guint tickTimer_ = 0;
  guint trayWatch_ = 0;
  GDBusConnection* bus_ = nullptr;  // while the desktop's appearance is followed
  guint appearanceSignal_ = 0;
  bool signedIn_ = false;
  bool tray_ = false;
  std::int64_t storeVersion_ = -1;
  std::optional<std::int64_t> linksStamp_;
  struct Shots {
    std::string dir;
    std::vector<std::string> pages;
    std::size_t next = 0;  // two pictures a page: light, then dark
    std::string kept;      // the page shown before
    std::function<void(platform::Failure)> done;
    GdkFrameClock* clock = nullptr;
    gint64 startFrame = 0;
    guint timeout = 0;  // writes the picture when the frames are slow to come
    guint idle = 0;     // writes the picture after the frame that completed it
    ~Shots();
  };
  std::unique_ptr<Shots> shots_;
};

}  // namespace quelt::panel
