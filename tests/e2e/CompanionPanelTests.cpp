// The real quelt-companion's side of the panel on a private X display and session bus:
// its tray item registering with a StatusNotifierWatcher of the test's own and its menu
// acting, its global shortcut pressed with xdotool, and its actions asked from the
// command line and over org.gtk.Actions. The panel is a script of the test's own
// (QUELT_PANEL) that writes down each start; forwards go to the inbox. Skipped, saying
// which, when xclip or xdotool is missing.
//
// Nothing here proves that something did not happen by waiting a while: each such check
// waits for a later event that must come after it instead.
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "QueltShared/look/AppearanceChoice.h"
#include "QueltShared/preferences/Shortcut.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

const std::string kCompanion = QUELT_COMPANION_BINARY;
const std::string kXclip = QUELT_XCLIP;
const std::string kXdotool = QUELT_XDOTOOL;
const std::string kPortal = QUELT_SHORTCUTS_PORTAL;

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

constexpr const char* kApplicationXml = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";

// A service of the test's own: it owns `name` on a connection of its own, offers the one
// interface of `xml` at `path`, and writes down every call (its sender and its parameters
// as text), answering each with nothing.
class StandIn {
 public:
  StandIn(const char* name, const char* path, const char* xml) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus_) return;
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable table = {&StandIn::onCall, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, path, info_->interfaces[0], &table, this,
                                                nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<StandIn*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    spin([&] { return owned_; });
  }
  ~StandIn() {
    if (!bus_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
  }
  [[nodiscard]] bool owned() const { return owned_; }
  // (sender, parameters) of each call, in order.
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer self) {
    gchar* text = g_variant_print(parameters, FALSE);
    static_cast<StandIn*>(self)->calls.emplace_back(sender, text);
    g_free(text);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

// A StatusNotifierWatcher: its calls are the items that register, ('org.kde.…',).
struct Watcher : StandIn {
  Watcher() : StandIn("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml) {}
};

class CompanionPanelTest : public ::testing::Test {
 protected:
  CompanionPanelTest()
      : data_("XDG_DATA_HOME", home / "data"),
        config_("XDG_CONFIG_HOME", home / "config"),
        gl_("GDK_DEBUG", "gl-disable") {}

  void SetUp() override {
    for (const auto& [program, name] : {std::pair{kXclip, "xclip"}, {kXdotool, "xdotool"}}) {
      if (program.empty() || !files::exists(program)) {
        GTEST_SKIP() << name << " is not installed (scripts/deps.sh installs it)";
      }
    }
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr) << "run under dbus-run-session";
    // The panel: writes its arguments as one line to starts.txt.
    writeFile(home / "panel.sh",
              "#!/bin/sh\necho \"start $*\" >> " + quote(home / "starts.txt") + "\n");
    chmod((home / "panel.sh").c_str(), 0700);
  }

  void TearDown() override {
    if (companion_ > 0) {
      EXPECT_EQ(stop(companion_), 0) << log();
    }
    if (bus_) g_object_unref(bus_);
  }

  std::vector<std::string> companionArgs() const {
    return {kCompanion, "--inbox", home / "inbox", "--device", "pixel:Pixel:android"};
  }
  std::vector<std::string> environment() const { return {"QUELT_PANEL=" + home / "panel.sh"}; }

  void startCompanion() {
    companion_ = start(companionArgs(), home / "companion.log", environment());
    ASSERT_TRUE(spin([&] { return !events("ready").empty(); })) << log();
  }

  std::string log() { return readAll(home / "companion.log"); }
  std::vector<json> events(const std::string& kind) { return eventsOf(log(), kind); }

  // The panel's starts so far, one line each ("start", "start --page more").
  std::vector<std::string> starts() {
    std::vector<std::string> out;
    std::istringstream lines(readAll(home / "starts.txt"));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  // The texts that reached the inbox, in no order.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const auto& id : entries(home / "inbox")) {
      auto request = OutboxRequest::decode(readAll(home / "inbox/" + id + "/request.json"));
      if (!request) continue;
      for (const auto& item : request->items) {
        if (auto* text = std::get_if<OutboxRequest::Text>(&item.value)) out.push_back(text->text);
      }
    }
    return out;
  }

  void userCopies(const std::string& text) {
    writeFile(home / "copy.txt", text);
    ASSERT_EQ(run(quote(kXclip) + " -selection clipboard " + quote(home / "copy.txt")), 0);
    ASSERT_TRUE(spin([&] {
      return capture(quote(kXclip) + " -o -selection clipboard 2>/dev/null").text == text;
    }));
  }

  GVariant* callSync(const std::string& destination, const char* path, const char* interface,
                     const char* method, GVariant* parameters, const char* replyType = nullptr) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, destination.c_str(), path, interface, method, parameters,
                                    replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return reply;
  }
  void call(const std::string& destination, const char* path, const char* interface,
            const char* method, GVariant* parameters) {
    if (GVariant* reply = callSync(destination, path, interface, method, parameters)) {
      g_variant_unref(reply);
    }
  }
  // Activates one of the companion's actions, as the panel does.
  void activate(const char* action) {
    call(quelt::settings::companionAppId, "/org/quelt/Quelt", "org.gtk.Actions", "Activate",
         g_variant_new("(sava{sv})", action, nullptr, nullptr));
  }

  // Stores the shortcuts in the user defaults the companion reads.
  static void storeShortcuts(const std::optional<Shortcut>& clipboard,
                             const std::optional<Shortcut>& panel) {
    platform::FileDefaults store(
        *platform::FileDefaults::standardPath(quelt::settings::companionAppId));
    Shortcut::save(clipboard, ShortcutAction::clipboard, store);
    Shortcut::save(panel, ShortcutAction::openPanel, store);
  }

  TempDir home;
  ScopedEnv data_;
  ScopedEnv config_;
  ScopedEnv gl_;
  GDBusConnection* bus_ = nullptr;
  pid_t companion_ = -1;
};

TEST_F(CompanionPanelTest, TheTrayItemRegistersAndItsClickAndMenuAct) {
  Watcher watcher;
  ASSERT_TRUE(watcher.owned());
  startCompanion();
  ASSERT_TRUE(spin([&] { return !watcher.calls.empty(); })) << log();
  const std::string item = watcher.calls[0].second.substr(2, watcher.calls[0].second.size() - 5);
  EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

  GVariant* all = callSync(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  ASSERT_NE(all, nullptr);
  GVariant* props = g_variant_get_child_value(all, 0);
  for (const auto& [name, value] : {std::pair{"Id", "quelt"},
                                    {"Title", "quelt"},
                                    {"Category", "ApplicationStatus"},
                                    {"Status", "Active"},
                                    {"Menu", "/MenuBar"}}) {
    GVariant* v = g_variant_lookup_value(props, name, nullptr);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_STREQ(g_variant_get_string(v, nullptr), value) << name;
    g_variant_unref(v);
  }
  GVariant* icon = g_variant_lookup_value(props, "IconName", G_VARIANT_TYPE_STRING);
  ASSERT_NE(icon, nullptr);
  EXPECT_STRNE(g_variant_get_string(icon, nullptr), "");
  g_variant_unref(icon);
  g_variant_unref(props);
  g_variant_unref(all);

  // A click shows the panel: the program starts.
  call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
       g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(spin([&] { return starts().size() == 1; })) << log();
  EXPECT_EQ(starts()[0], "start ");

  // The menu: its rows' labels in order, the separator as its type.
  GVariant* layout =
      callSync(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  ASSERT_NE(layout, nullptr);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<int, std::string>> rows;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* childProps = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &childProps, nullptr);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    if (g_variant_lookup(childProps, "label", "&s", &label)) {
      rows.emplace_back(id, label);
    } else if (g_variant_lookup(childProps, "type", "&s", &type)) {
      rows.emplace_back(id, std::string("<") + type + ">");
    }
    g_variant_unref(childProps);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> labels;
  for (const auto& [id, label] : rows) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Show quelt", "Send clipboard", "<separator>",
                                              "About quelt", "Quit quelt"}));
  auto click = [&](const std::string& label) {
    for (const auto& [id, l] : rows) {
      if (l == label) {
        call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
      }
    }
  };

  click("About quelt");
  ASSERT_TRUE(spin([&] { return starts().size() == 2; })) << log();
  EXPECT_EQ(starts()[1], "start --page more");

  userCopies("from the tray");
  click("Send clipboard");
  ASSERT_TRUE(spin([&] { return received().size() == 1; })) << log();
  EXPECT_EQ(received()[0], "from the tray");

  click("Quit quelt");
  int status = -1;
  ASSERT_TRUE(spin([&] { return waitpid(companion_, &status, WNOHANG) == companion_; })) << log();
  companion_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log();
}

TEST_F(CompanionPanelTest, AWatcherThatComesLaterGetsTheItemAgain) {
  startCompanion();
  for (int round = 1; round <= 2; ++round) {
    Watcher watcher;
    ASSERT_TRUE(watcher.owned());
    ASSERT_TRUE(spin([&] { return watcher.calls.size() == 1; })) << "round " << round << log();
    EXPECT_EQ(watcher.calls[0].second.rfind("('org.kde.StatusNotifierItem-", 0), 0u);
  }
  // Shown, gone, shown, gone.
  ASSERT_TRUE(spin([&] { return events("tray").size() == 4; })) << log();
  EXPECT_EQ(events("tray")[1]["tray"]["shown"], false);
  EXPECT_EQ(events("tray")[2]["tray"]["shown"], true);
}

TEST_F(CompanionPanelTest, TheShortcutSendsTheClipboardAndSettingsRegisterItAgain) {
  startCompanion();
  // The default clipboard shortcut, ⌃⌥⌘V, is grabbed as Control+Alt+Super+V.
  ASSERT_TRUE(spin([&] { return !events("shortcuts").empty(); })) << log();
  EXPECT_EQ(events("shortcuts")[0]["shortcuts"]["route"], "x11") << log();
  userCopies("by the keys");
  using clock = std::chrono::steady_clock;
  const auto pressed = clock::now();
  ASSERT_EQ(run(quote(kXdotool) + " key ctrl+alt+super+v"), 0);
  ASSERT_TRUE(spin([&] { return received().size() == 1; })) << log();
  const auto ms =
      std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - pressed).count() /
      1000.0;
  EXPECT_EQ(received()[0], "by the keys");
  std::printf("key press to forward in the inbox: %.1f ms\n", ms);
  // With Num Lock on the key is still grabbed. The clipboard is open by now.
  userCopies("with num lock");
  ASSERT_EQ(run(quote(kXdotool) + " key Num_Lock"), 0);
  const auto again = clock::now();
  ASSERT_EQ(run(quote(kXdotool) + " key ctrl+alt+super+v"), 0);
  ASSERT_TRUE(spin([&] { return received().size() == 2; })) << log();
  std::printf(
      "again, with the clipboard open: %.1f ms\n",
      std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - again).count() / 1000.0);
  ASSERT_EQ(run(quote(kXdotool) + " key Num_Lock"), 0);

  // New shortcuts: clipboard off, the panel on ⌃⇧P. Read after "settings".
  storeShortcuts(std::nullopt, Shortcut{35, Shortcut::controlKey | Shortcut::shiftKey, "P"});
  const auto before = events("shortcuts").size();
  activate("settings");
  ASSERT_TRUE(spin([&] { return events("shortcuts").size() > before; })) << log();
  ASSERT_EQ(run(quote(kXdotool) + " key ctrl+alt+super+v"), 0);
  ASSERT_EQ(run(quote(kXdotool) + " key ctrl+shift+p"), 0);
  ASSERT_TRUE(spin([&] { return starts().size() == 1; })) << log();
  // The panel's shortcut came after the clipboard's, which sent nothing.
  EXPECT_EQ(events("shortcut").size(), 3u) << log();
  EXPECT_EQ(received().size(), 2u);
}

TEST_F(CompanionPanelTest, CommandLineActionsGoToTheRunningCompanionOrStartOne) {
  // None runs: this one becomes the companion and sends once it runs. The clipboard
  // holds no text: it says so in plain words.
  ASSERT_EQ(run(quote(kXclip) + " -selection clipboard /dev/null"), 0);
  std::vector<std::string> argv = companionArgs();
  argv.push_back("--send-clipboard");
  companion_ = start(argv, home / "companion.log", environment());
  ASSERT_TRUE(spin([&] { return !events("told").empty(); })) << log();
  EXPECT_EQ(events("told")[0]["told"]["summary"], "Nothing to send");

  // One runs: the second start asks it and ends at once.
  userCopies("asked from a shell");
  Output sent = capture(quote(kCompanion) + " --send-clipboard 2>&1");
  EXPECT_EQ(sent.status, 0) << sent.text;
  ASSERT_TRUE(spin([&] { return received().size() == 1; })) << log();
  EXPECT_EQ(received()[0], "asked from a shell");
  Output panel = capture("QUELT_PANEL=" + quote(home / "elsewhere.sh") + " " + quote(kCompanion) +
                         " --panel 2>&1");
  EXPECT_EQ(panel.status, 0) << panel.text;
  // The running companion started its own panel program, not the asker's.
  ASSERT_TRUE(spin([&] { return starts().size() == 1; })) << log();

  // A panel that cannot start is told to the user.
  ASSERT_EQ(unlink((home / "panel.sh").c_str()), 0);
  activate("panel");
  ASSERT_TRUE(spin([&] { return events("told").size() == 2; })) << log();
  EXPECT_EQ(events("told")[1]["told"]["summary"], "quelt’s panel didn’t open");
}

// A panel that runs is activated, not started again: activation toggles its window.
TEST_F(CompanionPanelTest, ARunningPanelIsActivated) {
  startCompanion();
  StandIn panel("org.quelt.Quelt.Panel", "/org/quelt/Quelt/Panel", kApplicationXml);
  ASSERT_TRUE(panel.owned());
  activate("panel");
  activate("panel");
  ASSERT_TRUE(spin([&] { return panel.calls.size() == 2; })) << log();
  EXPECT_EQ(panel.calls[0].second, "({},)");
  // Nothing was started: both went to the running panel.
  EXPECT_TRUE(starts().empty());
}

// With the phone links (none runs on the private bus) links.json says so, and goes when the
// companion stops; "settings" puts a changed appearance into the device snapshot.
TEST_F(CompanionPanelTest, LinksJsonAndTheSnapshotFollowTheLinksAndTheSettings) {
  companion_ = start({kCompanion}, home / "companion.log", environment());
  const std::string file = home / "data/org.quelt.Quelt/links.json";
  ASSERT_TRUE(spin([&] { return !readAll(file).empty(); })) << log();
  EXPECT_EQ(json::parse(readAll(file)), json::parse(R"({"v":1,"links":[],"devices":[]})"));

  const std::string devices = Handoff::devicesFile("production")->path();
  auto appearance = [&] {
    auto j = json::parse(readAll(devices), nullptr, false);
    return j.is_object() ? j.value("appearance", std::string()) : std::string();
  };
  ASSERT_TRUE(spin([&] { return appearance() == "system"; })) << readAll(devices);
  {
    platform::FileDefaults store(
        *platform::FileDefaults::standardPath(quelt::settings::companionAppId));
    store.set(std::string(AppearanceChoice::key), "dark");
  }
  activate("settings");
  ASSERT_TRUE(spin([&] { return appearance() == "dark"; })) << readAll(devices);
  EXPECT_EQ(stop(companion_), 0) << log();
  companion_ = -1;
  EXPECT_FALSE(files::exists(file));
}

// Without X11 the shortcuts go to the desktop portal: bound with the stored keys as the
// preferred triggers, bound again after "settings", and the portal's Activated acts.
TEST_F(CompanionPanelTest, WithoutX11ThePortalBindsTheShortcuts) {
  storeShortcuts(Shortcut::defaultShortcut(), std::nullopt);
  const pid_t portal = start({kPortal, home / "bound.json"}, home / "portal.log");
  ASSERT_TRUE(spin([&] { return readAll(home / "portal.log") == "ready\n"; }))
      << readAll(home / "portal.log");
  auto bound = [&] { return json::parse(readAll(home / "bound.json"), nullptr, false); };

  std::vector<std::string> env = environment();
  env.push_back("DISPLAY=");
  companion_ = start(companionArgs(), home / "companion.log", env);
  ASSERT_TRUE(spin([&] { return bound().is_array(); })) << log();
  const json first = bound()[0];
  EXPECT_EQ(first["shortcuts"],
            json::parse(R"({"send-clipboard":{"description":"Send the clipboard to your default )"
                        R"(device","preferred_trigger":"CTRL+ALT+LOGO+v"}})"));
  ASSERT_TRUE(spin([&] { return !events("shortcuts").empty(); })) << log();
  EXPECT_EQ(events("shortcuts")[0]["shortcuts"]["route"], "portal");

  storeShortcuts(std::nullopt, Shortcut{122, Shortcut::controlKey | Shortcut::shiftKey, "F1"});
  activate("settings");
  // The old session is closed, a new one bound.
  ASSERT_TRUE(spin([&] { return bound().size() == 3; })) << log();
  EXPECT_EQ(bound()[1]["closed"], first["session"]);
  EXPECT_EQ(bound()[2]["shortcuts"]["panel"]["preferred_trigger"], "CTRL+SHIFT+F1");
  EXPECT_FALSE(bound()[2]["shortcuts"].contains("send-clipboard"));

  call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.quelt.Test",
       "Press", g_variant_new("(s)", "panel"));
  ASSERT_TRUE(spin([&] { return starts().size() == 1; })) << log();
  EXPECT_EQ(events("shortcut")[0]["shortcut"]["action"], "panel");
  EXPECT_EQ(stop(companion_), 0) << log();
  companion_ = -1;
  stop(portal);
}

}  // namespace
}  // namespace quelt
