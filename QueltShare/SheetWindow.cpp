/*
 * Puts the share sheet into a GTK window and keeps the two in step. show builds the view, its host
 * and the window once; update swaps in a new view and resizes only if the fitting size changed.
 * Both raise a generation number, which the frame clock handler compares with the last one written
 * to decide whether the geometry file is due. The sheet's cancel action and the window's close
 * button run through one shared callback.
 */
#include "QueltShare/SheetWindow.h"

#include <nlohmann/json.hpp>

#include "platform/Files.h"

namespace quelt {

std::shared_ptr<ShareView> shareViewOf(SheetInputs inputs) {
  return std::make_shared<ShareView>(std::move(inputs.summary), std::move(inputs.snapshot),
                                     std::move(inputs.problem), std::move(inputs.send),
                                     std::move(inputs.cancel));
}

SheetWindow::~SheetWindow() {
  if (window_) {
    // The handlers carry this as their data, so they are disconnected before the window is
    // destroyed; otherwise a signal sent during or after that could reach a dead object.
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window_)) {
      g_signal_handlers_disconnect_by_data(clock, this);
    }
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(GTK_WINDOW(window_));
  }
}

SheetInputs SheetWindow::watched(SheetInputs inputs) {
  // The wrapper notes the user's cancel before passing it on, and each new sheet replaces the one
  // before it. It captures this, so it must not be called once the window object is gone.
  cancel_ = [this, cancel = std::move(inputs.cancel)] {
    cancelledByUser_ = true;
    if (cancel) cancel();
  };
  inputs.cancel = cancel_;
  return inputs;
}

void SheetWindow::show(SheetInputs inputs, std::optional<platform::AppearanceName> appearance) {
  // The title is copied before the inputs are moved into the view.
  title_ = inputs.summary.title;
  ++generation_;
  view_ = shareViewOf(watched(std::move(inputs)));
  host_ = std::make_unique<platform::gtk::HostingView>(view_, appearance);

  window_ = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window_), "quelt");
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_child(GTK_WINDOW(window_), host_->widget());
  // Closing the window is cancelling, as a click outside the popover would be.
  g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     auto* sheet = static_cast<SheetWindow*>(self);
                     if (sheet->cancel_) sheet->cancel_();
                     return TRUE;  // the request's end closes the window
                   }),
                   this);
  setPreferredContentSize(host_->fittingSize());

  // A widget has a frame clock only once it is realized, so the frame handler waits for map. This
  // is connected before the window is presented so that the first map is not missed.
  g_signal_connect(window_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<SheetWindow*>(self)->watchFrames();
                   }),
                   this);
  gtk_window_present(GTK_WINDOW(window_));
}

void SheetWindow::update(SheetInputs inputs) {
  // Without a host no sheet has been shown yet, and the update is dropped.
  if (!host_) return;
  title_ = inputs.summary.title;
  ++generation_;
  // The same sheet with new contents: what the pointer and the user did stays.
  auto next = shareViewOf(watched(std::move(inputs)));
  // The new view takes over the state while the old one is still held in view_.
  if (view_) next->continues(*view_);
  view_ = next;
  host_->setRootView(std::move(next));
  Size fitting = host_->fittingSize();
  if (fitting != preferred_) setPreferredContentSize(fitting);
}

void SheetWindow::watchFrames() {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  if (!clock) return;
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                     auto* sheet = static_cast<SheetWindow*>(self);
                     if (sheet->onFirstFrame) {
                       // The callback is moved out and cleared before it is called, so later
                       // frames do not run it again.
                       auto first = std::move(sheet->onFirstFrame);
                       sheet->onFirstFrame = nullptr;
                       first();
                     }
                     // The first sheet has generation 1 against a written 0, so its first frame
                     // writes; further frames write nothing until update makes it 2.
                     if (sheet->geometryFile && sheet->writtenGeneration_ != sheet->generation_) {
                       sheet->writeGeometry();
                     }
                   }),
                   this);
}

void SheetWindow::writeGeometry() {
  // The sheet counts as written before the attempt, so a failed write is not repeated on each
  // following frame.
  writtenGeneration_ = generation_;
  nlohmann::json buttons = nlohmann::json::array();
  for (const auto& frame : host_->labelledFrames()) {
    buttons.push_back({{"label", frame.label},
                       {"x", frame.x},
                       {"y", frame.y},
                       {"width", frame.width},
                       {"height", frame.height}});
  }
  nlohmann::json geometry = {{"width", gtk_widget_get_width(window_)},
                             {"height", gtk_widget_get_height(window_)},
                             {"title", title_},
                             {"buttons", buttons}};
  std::string text = geometry.dump();
  (void)platform::files::writeAtomically(*geometryFile, text);
}

void SheetWindow::setPreferredContentSize(Size size) {
  preferred_ = size;
  ++preferredChanges_;
  if (window_) {
    gtk_widget_set_size_request(host_->widget(), size.width, size.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
  }
}

}  // namespace quelt
