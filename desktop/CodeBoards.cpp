// The clipboard for this session: see CodeBoards.h.
#include "desktop/CodeBoards.h"

#include <gtk/gtk.h>

#include "desktop/ClipboardCodeBoard.h"
#include "desktop/DataControlCodeBoard.h"

namespace quelt::desktop {
namespace {

// GTK's board on the X11 display named by DISPLAY, also when GTK itself runs on Wayland.
std::unique_ptr<CodeBoard> x11Board(std::string* reason) {
  const char* name = g_getenv("DISPLAY");
  if (!name || !*name) {
    *reason = "DISPLAY is not set";
    return nullptr;
  }
  if (!gtk_is_initialized()) {
    // GTK opens its default display at start: on X11 here. (Set once: GDK 4.8 does not
    // free the setting it replaces.)
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check()) {
      *reason = std::string("cannot open the X11 display ") + name;
      return nullptr;
    }
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || g_strcmp0(gdk_display_get_name(display), name) != 0) {
    display = gdk_display_open(name);
  }
  if (!display) {
    *reason = std::string("cannot open the X11 display ") + name;
    return nullptr;
  }
  return std::make_unique<ClipboardCodeBoard>(display);
}

}  // namespace

std::unique_ptr<CodeBoard> openCodeBoard(std::string* why) {
  std::string said;
  std::string* out = why ? why : &said;
  const bool wayland = g_getenv("WAYLAND_DISPLAY") != nullptr;
  if (wayland) {
    std::string dataControl;
    if (auto board = DataControlCodeBoard::open(&dataControl)) {
      *out = "the Wayland clipboard, through the data-control protocol";
      return board;
    }
    std::string x11;
    if (auto board = x11Board(&x11)) {
      *out = "the X11 clipboard that XWayland bridges to Wayland (" + dataControl + ")";
      return board;
    }
    *out = "no clipboard to reach without focus: " + dataControl + ", and " + x11;
    return nullptr;
  }
  std::string x11;
  if (auto board = x11Board(&x11)) {
    *out = "the X11 clipboard";
    return board;
  }
  *out = "no clipboard: not a Wayland session, and " + x11;
  return nullptr;
}

}  // namespace quelt::desktop
