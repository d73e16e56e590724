// The clipboard a companion app copies sign-in codes to, chosen for the session it runs
// in. A companion runs in the background, without keyboard focus:
//
//   Wayland with data-control (KDE's KWin, sway and other wlroots compositors)
//     → DataControlCodeBoard: the protocol is made for programs without focus.
//   Wayland without it (GNOME's mutter) → GTK's board on the X11 display that XWayland
//     serves (DISPLAY): an X11 client may own the CLIPBOARD selection without focus, and
//     the compositor hands X11 selections on to Wayland programs. A Wayland client of
//     mutter cannot: it only gets the selection while it has keyboard focus.
//   X11 → ClipboardCodeBoard on the display.
//   Neither → nullptr.
//
// GTK's board lives in a loadable module (X11CodeBoard.h), found in QUELT_MODULE_DIR or
// else in modules/ beside the executable, and loaded only when that board is chosen: a
// program that copies nothing, or copies through data-control, never maps GTK.
#pragma once

#include <memory>
#include <string>

#include "QueltShared/codes/CodeAutoCopy.h"

namespace quelt::desktop {

// The board for this session, or nullptr. `why`, when given, says which route was taken
// and why (or, with nullptr, why there is none), in a sentence a program can print.
// Main thread only; may load GTK's board and initialise GTK.
[[nodiscard]] std::unique_ptr<CodeBoard> openCodeBoard(std::string* why = nullptr);

}  // namespace quelt::desktop
