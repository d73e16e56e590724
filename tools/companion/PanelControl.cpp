/*
 * Opens the panel program or, if its bus name is owned, asks it over the bus to activate. `toggle`
 * first asks who is there and falls back to `start` whenever the bus can't help: no connection, no
 * usable reply, or a failed activation. `showPage` skips the question and always starts the
 * program with arguments.
 */
#include "tools/companion/PanelControl.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "tools/companion/links/BusCall.h"

namespace quelt::companion {

PanelControl::PanelControl(GDBusConnection* bus, Tell tell,
                           std::function<void(const std::string&)> started)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      tell_(std::move(tell)),
      started_(std::move(started)),
      cancel_(g_cancellable_new()) {}

PanelControl::~PanelControl() {
  // Cancels bus calls still under way, whose callbacks hold `this`.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (bus_) g_object_unref(bus_);
}

std::optional<std::string> PanelControl::program() {
  // An empty variable counts as unset.
  if (const char* given = std::getenv("QUELT_PANEL"); given && *given) return std::string(given);
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  if (!self) return std::nullopt;
  gchar* folder = g_path_get_dirname(self);
  // The file isn't checked for here; if it is missing, `start` fails and tells the user.
  gchar* path = g_build_filename(folder, "quelt-panel", nullptr);
  std::string out = path;
  g_free(path);
  g_free(folder);
  g_free(self);
  return out;
}

void PanelControl::start(const std::vector<std::string>& arguments) {
  const auto path = program();
  // The pointers are borrowed from `path` and `arguments`, which outlive the launch; the list must
  // end in null.
  std::vector<const gchar*> argv;
  if (path) argv.push_back(path->c_str());
  for (const auto& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process =
      path ? g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDIN_INHERIT, &error) : nullptr;
  if (!process) {
    // `error` is still null when no path was found, as no launch was tried.
    if (error) g_error_free(error);
    tell_("quelt’s panel didn’t open",
          "quelt-panel couldn’t be started. Reinstall quelt, then try again.");
    return;
  }
  if (started_) started_(*path);
  // Reaped when it ends; nothing waits for it.
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        (void)g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        // Releases the reference g_subprocess_newv returned, held until the program ends.
        g_object_unref(source);
      },
      nullptr);
}

void PanelControl::toggle() {
  if (!bus_) return start({});
  links::call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", busName), G_VARIANT_TYPE("(b)"), cancel_,
              [this](GVariant* reply, GError*) {
                // Stays FALSE when the question fails, so the panel is started.
                gboolean running = FALSE;
                if (reply) g_variant_get(reply, "(b)", &running);
                if (!running) return start({});
                GVariantBuilder platformData;
                g_variant_builder_init(&platformData, G_VARIANT_TYPE_VARDICT);
                links::call(bus_, busName, objectPath, "org.freedesktop.Application", "Activate",
                            g_variant_new("(a{sv})", &platformData), nullptr, cancel_,
                            [this](GVariant*, GError* error) {
                              // It left between the two questions: start it.
                              if (error) start({});
                            });
              });
}

void PanelControl::showPage(const std::string& page) {
  start({"--page", page});
}

}  // namespace quelt::companion
