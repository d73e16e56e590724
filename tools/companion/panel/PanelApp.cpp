// quelt-panel: the companion's window of what arrived, the mirrored notifications, the
// devices and the settings. One runs per session (org.quelt.Quelt.Panel); starting it
// again toggles the running one's window.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>

#include <iostream>
#include <memory>
#include <string>

#include "platform/CommandLine.h"
#include "platform/Container.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "quelt/Settings.h"
#include "tools/companion/panel/PanelWindow.h"

namespace {

namespace cl = quelt::platform::commandLine;
using quelt::panel::PanelWindow;

constexpr const char* program = "quelt-panel";
constexpr const char* panelId = "org.quelt.Quelt.Panel";

// What the command line asked for. An empty page leaves the choice to the window, and an empty
// screenshot folder means a normal run.
struct Options {
  std::string page;
  std::string screenshot;
  std::string environment = "production";
};

// GOption calls this once for each option given, with the name as typed, dashes included, and data
// pointing at the Options that parse fills.
gboolean take(const gchar* name, const gchar* given, gpointer data, GError** error) {
  auto& o = *static_cast<Options*>(data);
  const std::string_view option = name;
  const std::string value = given ? given : "";
  if (option == "--page") {
    // Checked here so that a wrong name ends the start with a message; the window itself ignores
    // names it does not know.
    if (value != "home" && value != "notifications" && value != "devices" && value != "settings" &&
        value != "more" && value != "setup") {
      return cl::fail(error,
                      "--page wants home, notifications, devices, settings, more or "
                      "setup, not " +
                          value);
    }
    o.page = value;
  } else if (option == "--screenshot") {
    if (value.empty()) return cl::fail(error, "--screenshot needs a folder");
    o.screenshot = value;
  } else if (option == "--environment") {
    o.environment = value;
  }
  return TRUE;
}

// Does not return on a mistake: it prints the usage message and exits with status 2, so main can
// rely on checked options.
Options parse(int argc, char** argv) {
  Options options;
  const std::vector<GOptionEntry> entries = {
      cl::valued("page", take,
                 "Open on this page: home, notifications, devices, settings, more or setup",
                 "NAME"),
      cl::valued("screenshot", take,
                 "Draw every page, light and dark, into DIR/<page>-<light|dark>.png, then exit "
                 "(needs a display)",
                 "DIR"),
      cl::valued("environment", take, "The environment: production (default) or development",
                 "NAME"),
  };
  if (auto mistake = cl::parse(argc, argv, entries, &options,
                               {program, nullptr,
                                "Shows what your devices sent, the phone's notifications, your "
                                "devices and quelt's settings.",
                                nullptr})) {
    std::cerr << cl::usageMessage(program, *mistake);
    std::exit(2);
  }
  return options;
}

PanelWindow::Options windowOptions(const Options& options, const std::string& dataFolder) {
  PanelWindow::Options o;
  o.environment = options.environment;
  o.dataFolder = dataFolder;
  // When no path can be found the empty string tells the window to run without settings.
  o.settingsPath =
      quelt::platform::FileDefaults::standardPath(quelt::settings::companionAppId).value_or("");
  o.page = options.page;
  return o;
}

// What the application's signal handlers share. The window is made at startup and dropped at
// shutdown, so it is null outside that span and the handlers check for it.
struct App {
  Options options;
  std::string dataFolder;
  std::unique_ptr<PanelWindow> window;
};

}  // namespace

// Takes one of three ways after parsing: drawing pictures in a loop of its own, passing --page to
// a panel that already runs, or running as the application itself.
int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto data = quelt::platform::container::appSupport(quelt::settings::companionAppId);
  if (!data) {
    std::cerr << program << ": no data folder (HOME is not set)\n";
    return 1;
  }
  (void)quelt::platform::files::createDirectories(*data);

  if (!options.screenshot.empty()) {
    // No GtkApplication is made on this path, so GTK has to be initialised by hand. A running
    // panel is not involved either.
    if (!gtk_init_check()) {
      std::cerr << program << ": no display to draw on\n";
      return 1;
    }
    if (auto e = quelt::platform::files::createDirectories(options.screenshot)) {
      std::cerr << program << ": " << e->message << "\n";
      return 1;
    }
    auto o = windowOptions(options, *data);
    // Keeps a tray that comes or goes from rebuilding the header between pictures.
    o.watchTray = false;
    PanelWindow window(nullptr, o);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    quelt::platform::Failure failed;
    window.screenshots(options.screenshot, [&](quelt::platform::Failure f) {
      failed = std::move(f);
      g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (failed) {
      std::cerr << program << ": " << failed->message << "\n";
      return 1;
    }
    return 0;
  }

  // The handlers below keep this address, so it has to live until g_application_run has returned.
  App state{options, *data, nullptr};
  GtkApplication* app = gtk_application_new(panelId, G_APPLICATION_DEFAULT_FLAGS);

  // Shows a page, from this process or another start with --page.
  GSimpleAction* show = g_simple_action_new("page", G_VARIANT_TYPE_STRING);
  g_signal_connect(show, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* page, gpointer data) {
                     auto& s = *static_cast<App*>(data);
                     if (!s.window) return;
                     s.window->show(g_variant_get_string(page, nullptr));
                     s.window->present();
                   }),
                   &state);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(show));
  g_object_unref(show);

  // Emitted only in the process that becomes the primary instance; a second start makes no window.
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication* a, gpointer data) {
                     auto& s = *static_cast<App*>(data);
                     s.window = std::make_unique<PanelWindow>(
                         GTK_APPLICATION(a), windowOptions(s.options, s.dataFolder));
                   }),
                   &state);
  // Runs in the primary instance for its own start and for each later plain start, which is how
  // starting the program again toggles the window.
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto& s = *static_cast<App*>(data);
                     if (!s.window) return;
                     if (g_getenv("QUELT_EXIT_AFTER_FIRST_FRAME")) {
                       // For start-up measurements: the process ends once the window is
                       // painted the first time.
                       g_signal_connect(
                           s.window->window(), "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                             // The frame clock is there once the window is mapped. _exit skips all
                             // cleanup, which keeps shutdown out of the measured time.
                             g_signal_connect(gtk_widget_get_frame_clock(w), "after-paint",
                                              G_CALLBACK(+[](GdkFrameClock*) { _exit(0); }),
                                              nullptr);
                           }),
                           nullptr);
                     }
                     s.window->toggle();
                   }),
                   &state);
  // Drops the window while the application and its display connection still exist, rather than
  // when main leaves its scope.
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                     static_cast<App*>(data)->window.reset();
                   }),
                   &state);

  if (!options.page.empty()) {
    GError* error = nullptr;
    // Registering early tells whether a panel already runs. In the first process it emits startup
    // at once, so the handlers and the action must be connected before this point. That process
    // then goes on to run, and its window opens on the page given in the options.
    if (g_application_register(G_APPLICATION(app), nullptr, &error) &&
        g_application_get_is_remote(G_APPLICATION(app))) {
      // The running panel shows the page and presents its window. It is not toggled, so asking for
      // a page does not hide a window that is already in front.
      g_action_group_activate_action(G_ACTION_GROUP(app), "page",
                                     g_variant_new_string(options.page.c_str()));
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
        // The action is only queued on the connection; without the flush the process could end
        // before it is sent.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      // The application stays registered until the process ends, a moment later.
      return 0;
    }
    if (error) g_error_free(error);
  }
  // Stopped (as at logout), the panel ends as when its last window goes.
  for (int signal : {SIGTERM, SIGINT}) {
    // GLib calls this from the main loop and not inside the signal handler, so quitting the
    // application is allowed here.
    g_unix_signal_add(
        signal,
        [](gpointer a) -> gboolean {
          g_application_quit(G_APPLICATION(a));
          return G_SOURCE_CONTINUE;
        },
        app);
  }
  // Only the program name is passed on, since the options were parsed above and GApplication would
  // refuse those it does not know.
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
