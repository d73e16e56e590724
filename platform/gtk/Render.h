// Draws a view tree into a PNG file, at the tree's fitting size times `scale`: for
// screenshots and for checking the look without a person at the screen. The tree is
// realised in a short-lived undecorated window, so a display is needed (Xvfb will do).
// Main thread only; initialises GTK when needed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Appearance.h"
#include "platform/Error.h"
#include "platform/Ui.h"

namespace quelt::platform::gtk {

inline constexpr const char* renderErrorDomain = "QueltRenderErrorDomain";

enum RenderErrorCode : std::int64_t {
  renderNoDisplay = 1,  // GTK could not open a display
  renderFailed = 2,     // the window never drew or the renderer gave no picture
};

// Success, a RenderError (no display, nothing drawn) or the FileError of writing `path`.
// REQUIRES: scale >= 1.
[[nodiscard]] Failure renderPng(std::shared_ptr<ui::RootView> root,
                                std::optional<AppearanceName> appearance, const std::string& path,
                                int scale = 2);

}  // namespace quelt::platform::gtk
