// Realises a declarative view tree (platform/Ui.h) as GTK 4 widgets and keeps them up to
// date: the root view's `invalidate` schedules one rebuild per main-loop turn, and a
// rebuild updates the existing widgets in place wherever the new tree has the same
// structure as the realised one (so the widget under the pointer stays put and hover
// state cannot feed back into crossing events); only subtrees whose structure changed
// are made afresh.
//
// Colours resolve for the environment's appearance: the forced one, else the desktop's
// colour scheme (the settings portal, else GTK's own settings). The GTK theme's dark
// variant follows the chosen scheme, for the widgets GTK draws itself.
//
// Main thread only, like every GTK call; gtk_init must have run.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Appearance.h"
#include "platform/Ui.h"

namespace quelt::platform::gtk {

class HostingView {
 public:
  explicit HostingView(std::shared_ptr<ui::RootView> root,
                       std::optional<AppearanceName> appearance = std::nullopt);
  ~HostingView();
  HostingView(const HostingView&) = delete;
  HostingView& operator=(const HostingView&) = delete;

  // One widget for the life of the hosting view; the content changes inside it.
  [[nodiscard]] GtkWidget* widget() const;
  // New content in the same widget.
  void setRootView(std::shared_ptr<ui::RootView> root);
  // Forces an appearance; nullopt follows the desktop's.
  void setAppearance(std::optional<AppearanceName> appearance);
  [[nodiscard]] const ui::Environment& environment() const;

  struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
  };
  // The tree's natural size: its natural width, and the height it needs at that width.
  [[nodiscard]] Size fittingSize() const;
  // Fires after every rebuild whose fitting size changed (window hosts resize then).
  std::function<void(Size)> onFittingSizeChanged;

  // Where the tree's buttons are, in this widget's coordinates, each named by its
  // accessibility label, else by the texts of its label; in tree order.
  struct LabelledFrame {
    std::string label;
    int x = 0, y = 0, width = 0, height = 0;
  };
  [[nodiscard]] std::vector<LabelledFrame> labelledFrames() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::platform::gtk
