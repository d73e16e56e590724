// The companion's item in the desktop's tray: a StatusNotifierItem on the session bus
// (object /StatusNotifierItem, owned under org.kde.StatusNotifierItem-<pid>-1) with its
// menu (com.canonical.dbusmenu at /MenuBar). It registers with the
// org.kde.StatusNotifierWatcher whenever one owns that name, again when a new one comes.
// A click (Activate) shows or hides the panel; the menu offers "Show quelt", "Send
// clipboard", "About quelt" and "Quit quelt". Without a watcher nothing shows, and the
// companion works as before. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace quelt::companion {

class TrayItem {
 public:
  struct Actions {
    std::function<void()> togglePanel;
    std::function<void()> sendClipboard;
    std::function<void()> about;
    std::function<void()> quit;
  };

  static constexpr const char* itemPath = "/StatusNotifierItem";
  static constexpr const char* menuPath = "/MenuBar";
  static constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

  // One row of the menu: its dbusmenu id, label ("" for the separator) and what it does.
  struct Row {
    int id = 0;
    std::string label;
    std::function<void()> Actions::*action = nullptr;
  };
  // The menu's rows in order.
  [[nodiscard]] static const std::vector<Row>& rows();

  TrayItem(GDBusConnection* bus, Actions actions);
  ~TrayItem();
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  // Whether a watcher has taken the item (it shows in a tray).
  [[nodiscard]] bool shown() const { return registered_; }
  // The tooltip's text under the title "quelt" (the connection's state).
  void setToolTip(const std::string& text);

  // Called with true once a watcher took the item, with false when the watcher left.
  std::function<void(bool)> onShown;

 private:
  static void onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer self);
  static void onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer self);
  void registerWithWatcher();
  void run(int id);

  GDBusConnection* bus_;
  Actions actions_;
  std::string name_;
  std::string toolTip_;
  guint itemObject_ = 0;
  guint menuObject_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  bool haveName_ = false;
  bool watcherPresent_ = false;
  bool registered_ = false;
  GCancellable* cancel_;
};

}  // namespace quelt::companion
