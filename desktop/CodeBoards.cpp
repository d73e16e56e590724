// The clipboard for this session: see CodeBoards.h.
#include "desktop/CodeBoards.h"

#include <gmodule.h>

#include "desktop/DataControlCodeBoard.h"
#include "desktop/X11CodeBoard.h"

namespace quelt::desktop {
namespace {

// The folder of the program's own modules: QUELT_MODULE_DIR when set, else modules/ in the
// folder the executable is in (links resolved).
std::string moduleFolder() {
  const char* given = g_getenv("QUELT_MODULE_DIR");
  if (given && *given) return given;
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  if (!self) return "modules";
  gchar* folder = g_path_get_dirname(self);
  std::string out = std::string(folder) + "/modules";
  g_free(folder);
  g_free(self);
  return out;
}

// The X11 board's entry in its module, loaded (and kept) on first use; nullptr with the
// reason when the module cannot be loaded.
OpenX11Board x11Opener(std::string* reason) {
  static OpenX11Board opener = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    gchar* path = g_build_filename(moduleFolder().c_str(), QUELT_X11_BOARD_MODULE, nullptr);
    GModule* module = g_module_open(path, G_MODULE_BIND_LOCAL);
    gpointer symbol = nullptr;
    if (!module) {
      failure = std::string("cannot load the X11 clipboard: ") + g_module_error();
    } else if (!g_module_symbol(module, x11BoardSymbol, &symbol)) {
      failure = std::string("cannot load the X11 clipboard: ") + g_module_error();
      g_module_close(module);
    } else {
      g_module_make_resident(module);
      opener = reinterpret_cast<OpenX11Board>(symbol);
    }
    g_free(path);
  }
  if (!opener) *reason = failure;
  return opener;
}

// GTK's board on the X11 display named by DISPLAY, also when GTK itself runs on Wayland.
std::unique_ptr<CodeBoard> x11Board(std::string* reason) {
  const char* name = g_getenv("DISPLAY");
  if (!name || !*name) {
    *reason = "DISPLAY is not set";
    return nullptr;
  }
  OpenX11Board open = x11Opener(reason);
  if (!open) return nullptr;
  return std::unique_ptr<CodeBoard>(open(name, reason));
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
