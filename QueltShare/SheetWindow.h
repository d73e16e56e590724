// The share sheet in a window of its own: the desktop's counterpart of the Share
// popover. The window is as large as the sheet's fitting size and follows it when the
// intake changes the summary; closing it or pressing Escape cancels the request.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

#include "QueltShare/ShareViewController.h"
#include "QueltShared/handoff/ShareView.h"
#include "platform/gtk/HostingView.h"

namespace quelt {

// Builds the sheet a set of inputs describes.
[[nodiscard]] std::shared_ptr<ShareView> shareViewOf(SheetInputs inputs);

class SheetWindow : public SheetPresenter {
 public:
  using Size = platform::gtk::HostingView::Size;

  SheetWindow() = default;
  ~SheetWindow() override;
  SheetWindow(const SheetWindow&) = delete;
  SheetWindow& operator=(const SheetWindow&) = delete;

  void show(SheetInputs inputs, std::optional<platform::AppearanceName> appearance) override;
  void update(SheetInputs inputs) override;

  // The size the window asks for: the sheet's fitting size when it was last set.
  [[nodiscard]] Size preferredContentSize() const { return preferred_; }
  // How many times the preferred size was set (the first sheet counts once).
  [[nodiscard]] int preferredSizeChanges() const { return preferredChanges_; }
  // True once the user pressed Cancel or Escape or closed the window.
  [[nodiscard]] bool cancelledByUser() const { return cancelledByUser_; }
  [[nodiscard]] GtkWidget* window() const { return window_; }
  [[nodiscard]] platform::gtk::HostingView* host() const { return host_.get(); }
  // The sheet shown now.
  [[nodiscard]] const std::shared_ptr<ShareView>& view() const { return view_; }

  // Called once the first frame of the sheet has been drawn.
  std::function<void()> onFirstFrame;
  // When set, after each frame that shows a new sheet, the window's size, the summary
  // title and the frames of the sheet's labelled buttons are written there as JSON
  // (atomically), so that tests can point at a row as a user would.
  std::optional<std::string> geometryFile;

 private:
  void setPreferredContentSize(Size size);
  void watchFrames();
  void writeGeometry();
  // Notes the user's cancel on its way to the controller.
  SheetInputs watched(SheetInputs inputs);

  std::shared_ptr<ShareView> view_;
  std::unique_ptr<platform::gtk::HostingView> host_;
  GtkWidget* window_ = nullptr;
  std::function<void()> cancel_;
  Size preferred_;
  int preferredChanges_ = 0;
  bool cancelledByUser_ = false;
  std::string title_;          // of the sheet shown
  int generation_ = 0;         // sheets shown so far
  int writtenGeneration_ = 0;  // the sheet whose geometry was last written
};

}  // namespace quelt
