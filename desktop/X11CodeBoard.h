// GTK's board on the X11 display, as a loadable module: a program maps GTK only once it
// asks for that board (openCodeBoard loads the module then), never when it copies nothing.
//
// The module exports one function, named by x11BoardSymbol, of type OpenX11Board.
#pragma once

#include <string>

#include "QueltShared/codes/CodeAutoCopy.h"

namespace quelt::desktop {

// The board of the X11 display named `display` (GTK is initialised on X11 when it was not
// yet), owned by the caller; nullptr with the reason in `why` when the display cannot be
// opened. Main thread only.
using OpenX11Board = CodeBoard* (*)(const char* display, std::string* why);
inline constexpr const char* x11BoardSymbol = "quelt_open_x11_code_board";

}  // namespace quelt::desktop
