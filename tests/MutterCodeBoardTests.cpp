// The board a GNOME session gets: headless mutter (started by the test on the private
// session bus the test runs in) offers no data-control protocol, so the code goes to the
// X11 clipboard of the XWayland display it serves. What Wayland programs would paste is
// mutter's own selection; the test reads it the way a remote-desktop client does
// (org.gnome.Mutter.RemoteDesktop: SelectionOwnerChanged, SelectionRead), since a
// headless seat has no keyboard to give a Wayland client focus.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "QueltShared/codes/CodeAutoCopy.h"
#include "desktop/CodeBoards.h"
#include "desktop/DataControlCodeBoard.h"
#include "tests/MainLoop.h"

namespace quelt::desktop {
namespace {

using testing::pumpUntil;

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Headless mutter with XWayland for the whole program, or the reason there is none.
class Mutter {
 public:
  Mutter() {
    for (const char* program : {"mutter", "Xwayland"}) {
      gchar* found = g_find_program_in_path(program);
      if (!found) {
        reason = std::string(program) + " is not installed (packages mutter, xwayland)";
        return;
      }
      g_free(found);
    }
    char pattern[] = "/tmp/quelt-mutter-XXXXXX";
    if (!mkdtemp(pattern)) {
      reason = "cannot make a runtime folder";
      return;
    }
    dir = pattern;
    const std::string log = dir + "/mutter.log";
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", dir.c_str(), TRUE);
    g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
    g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
    g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
    g_subprocess_launcher_set_flags(launcher, G_SUBPROCESS_FLAGS_STDERR_MERGE);
    const char* argv[] = {"mutter",    "--headless",
                          "--wayland", "--virtual-monitor",
                          "1280x800",  "--wayland-display=quelt-mutter",
                          nullptr};
    process = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
    g_object_unref(launcher);
    if (!process) {
      reason = "cannot start mutter";
      return;
    }
    // mutter names the X11 display once XWayland is up.
    const std::regex named("public X11 display (:[0-9]+)");
    const gint64 deadline = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
    while (display.empty() && g_get_monotonic_time() < deadline) {
      std::smatch match;
      const std::string text = fileText(log);
      if (std::regex_search(text, match, named)) display = match[1];
      if (display.empty()) g_usleep(50000);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename();
      if (name.rfind(".mutter-Xwaylandauth", 0) == 0) authority = entry.path();
    }
    if (display.empty() || authority.empty()) {
      reason = "mutter did not start XWayland (headless, on this machine)";
      return;
    }
    // The display is named before mutter listens on its Wayland socket and owns its
    // remote-desktop name: wait for both.
    const std::string socketPath = dir + "/quelt-mutter";
    while (!(accepts(socketPath) && remoteDesktopIsUp()) && g_get_monotonic_time() < deadline)
      g_usleep(50000);
    if (!accepts(socketPath)) reason = "mutter does not accept Wayland clients";
  }
  static bool accepts(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }
  static bool remoteDesktopIsUp() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.gnome.Mutter.RemoteDesktop"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
  }
  ~Mutter() {
    if (process) {
      g_subprocess_send_signal(process, SIGTERM);
      g_subprocess_wait(process, nullptr, nullptr);
      g_object_unref(process);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string reason, dir, display, authority;
  GSubprocess* process = nullptr;
};

Mutter* mutter = nullptr;

// A remote-desktop session of mutter's, with the clipboard enabled: it hears of every
// change of mutter's selection and can read it.
class RemoteClipboard {
 public:
  RemoteClipboard() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GError* error = nullptr;
    GVariant* reply = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                           "CreateSession", nullptr, &error);
    if (!reply) {
      reason = std::string("no remote-desktop session: ") + error->message;
      g_error_free(error);
      return;
    }
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    session_ = path;
    g_variant_unref(reply);
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, kSession, "SelectionOwnerChanged", session_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, this, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    for (const char* method : {"EnableClipboard", "Start"}) {
      GVariant* args =
          method == std::string("Start") ? nullptr : g_variant_new("(a{sv})", &options);
      reply = call(session_.c_str(), kSession, method, args, &error);
      if (!reply) {
        reason = std::string(method) + " failed: " + error->message;
        g_error_free(error);
        return;
      }
      g_variant_unref(reply);
    }
  }
  ~RemoteClipboard() {
    if (!session_.empty()) {
      GVariant* reply = call(session_.c_str(), kSession, "Stop", nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }

  // Reads mutter's selection in a type while this main context runs (so its owner in
  // this process can answer); nullopt when it cannot.
  std::optional<std::string> read(const char* type) {
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kService, session_.c_str(), kSession, "SelectionRead", g_variant_new("(s)", type),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
    if (!reply) {
      g_error_free(error);
      return std::nullopt;
    }
    gint32 index = 0;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    const int fd = g_unix_fd_list_get(fds, index, nullptr);
    g_object_unref(fds);
    if (fd < 0) return std::nullopt;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    bool ended = false;
    pumpUntil([&] {
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) ended = true;
      return ended;
    });
    close(fd);
    if (!ended) return std::nullopt;
    return out;
  }

  std::string reason;
  std::vector<std::vector<std::string>> owners;  // the types of each new owner, in order

 private:
  static constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
  static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                 GError** error) {
    return g_dbus_connection_call_sync(bus_, kService, path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
  }
  static void onOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, gpointer self) {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    std::vector<std::string> types;
    GVariant* listed = g_variant_lookup_value(options, "mime-types", G_VARIANT_TYPE("(as)"));
    if (listed) {
      GVariant* list = g_variant_get_child_value(listed, 0);
      gsize count = 0;
      const gchar** names = g_variant_get_strv(list, &count);
      types.assign(names, names + count);
      g_free(names);
      g_variant_unref(list);
      g_variant_unref(listed);
    }
    g_variant_unref(options);
    static_cast<RemoteClipboard*>(self)->owners.push_back(std::move(types));
  }

  GDBusConnection* bus_ = nullptr;
  std::string session_;
  guint subscription_ = 0;
};

class MutterCodeBoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mutter = new Mutter;
    if (mutter->reason.empty()) {
      g_setenv("XDG_RUNTIME_DIR", mutter->dir.c_str(), TRUE);
      g_setenv("WAYLAND_DISPLAY", "quelt-mutter", TRUE);
      g_setenv("DISPLAY", mutter->display.c_str(), TRUE);
      g_setenv("XAUTHORITY", mutter->authority.c_str(), TRUE);
    }
  }
  static void TearDownTestSuite() {
    delete mutter;
    mutter = nullptr;
  }
  void SetUp() override {
    if (!mutter->reason.empty()) GTEST_SKIP() << mutter->reason;
  }
};

TEST_F(MutterCodeBoardTest, ACodeReachesMuttersSelectionThroughXWayland) {
  std::string why;
  EXPECT_EQ(DataControlCodeBoard::open(&why), nullptr);
  EXPECT_EQ(why, "the compositor offers no data-control protocol");

  RemoteClipboard remote;
  if (!remote.reason.empty()) GTEST_SKIP() << remote.reason;
  auto board = openCodeBoard(&why);
  ASSERT_TRUE(board) << why;
  EXPECT_NE(why.find("XWayland"), std::string::npos) << why;

  board->write("482913");
  ASSERT_TRUE(pumpUntil([&] { return !remote.owners.empty(); }))
      << "mutter never took the X11 clipboard as its selection";
  const auto& types = remote.owners.back();
  for (const std::string type :
       {"text/plain;charset=utf-8", "x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType"})
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  EXPECT_EQ(remote.read("text/plain;charset=utf-8"), "482913");
  // The hints are listed but their bytes do not cross X11: GTK 4.8 refuses to convert the
  // selection to those targets (an X11 client such as xclip is refused the same way), so
  // a clipboard manager sees the types only.

  const auto owners = remote.owners.size();
  board->clear();
  ASSERT_TRUE(pumpUntil([&] { return remote.owners.size() > owners; }));
  EXPECT_EQ(remote.read("text/plain;charset=utf-8").value_or(""), "");
}

}  // namespace
}  // namespace quelt::desktop
