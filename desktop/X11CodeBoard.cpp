// The loadable module of GTK's X11 board: see X11CodeBoard.h.
#include "desktop/X11CodeBoard.h"

#include <gtk/gtk.h>

#include <type_traits>

#include "desktop/ClipboardCodeBoard.h"

extern "C" __attribute__((visibility("default"))) quelt::CodeBoard* quelt_open_x11_code_board(
    const char* name, std::string* why) {
  static_assert(std::is_same_v<decltype(&quelt_open_x11_code_board), quelt::desktop::OpenX11Board>);
  if (!gtk_is_initialized()) {
    // GTK opens its default display at start: on X11 here. (Set once: GDK 4.8 does not
    // free the setting it replaces.)
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check()) {
      *why = std::string("cannot open the X11 display ") + name;
      return nullptr;
    }
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || g_strcmp0(gdk_display_get_name(display), name) != 0) {
    display = gdk_display_open(name);
  }
  if (!display) {
    *why = std::string("cannot open the X11 display ") + name;
    return nullptr;
  }
  return new quelt::desktop::ClipboardCodeBoard(display);
}
