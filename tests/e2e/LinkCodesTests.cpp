// Phone notifications from a real phone link: two KDE Connect daemons paired on this
// machine (scripts/link-peers.sh), B forwarding its desktop's notifications to A as a phone
// does. The companion runs on A's session bus and reads the notification objects A's
// daemon publishes: with code copying on, it copies each code once, although A's daemon
// also shows the same notification through Notify; and it keeps each notification once in
// its received store, for the panel, but not those of the apps the user muted. The
// clipboard is the private X server's, read with xclip. Skipped, saying why, when the
// peers cannot run here or xclip is missing.
//
// Nothing here proves that something did not happen by waiting a while: each such check
// waits for a later event that must come after it instead.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Defaults.h"
#include "platform/Files.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/LinkPeers.h"
#include "tools/companion/store/ReceivedStore.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

const std::string kCompanion = QUELT_COMPANION_BINARY;
const std::string kXclip = QUELT_XCLIP;

GDBusConnection* connectTo(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Calls a method of A's or B's daemon; the reply, or null (with the error in `why`).
GVariant* callDaemon(GDBusConnection* bus, const std::string& path, const char* interface,
                     const char* method, GVariant* args, std::string* why = nullptr) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.kde.kdeconnect", path.c_str(), interface, method, args,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply && why) *why = error->message;
  g_clear_error(&error);
  return reply;
}

class LinkCodesTest : public ::testing::Test {
 protected:
  LinkCodesTest()
      : data_("XDG_DATA_HOME", home.path()),
        config_("XDG_CONFIG_HOME", home / "config"),
        gl_("GDK_DEBUG", "gl-disable") {}

  void SetUp() override {
    if (kXclip.empty() || !files::exists(kXclip))
      GTEST_SKIP() << "xclip is not installed (scripts/deps.sh installs it)";
    made_ = std::make_unique<std::variant<LinkPeers, std::string>>(
        LinkPeers::up({"kdeconnect:A", "kdeconnect:B"}));
    if (auto* why = std::get_if<std::string>(made_.get())) GTEST_SKIP() << *why;
    a_ = connectTo(peers()["A"].bus);
    b_ = connectTo(peers()["B"].bus);
    ASSERT_TRUE(a_ && b_) << "no connection to the peers' buses";
  }

  void TearDown() override {
    if (companion_ > 0) {
      EXPECT_EQ(stop(companion_), 0) << log();
    }
    for (GDBusConnection* bus : {a_, b_}) {
      if (bus) g_object_unref(bus);
    }
    made_.reset();
  }

  LinkPeers& peers() { return std::get<LinkPeers>(*made_); }

  // B forwards the notifications shown on its desktop to A: its plugin for A on, and
  // loaded.
  void forwardFromB() {
    const std::string deviceA = "/modules/kdeconnect/devices/" + peers()["A"].id;
    std::string why;
    GVariant* done = callDaemon(b_, deviceA, "org.kde.kdeconnect.device", "setPluginEnabled",
                                g_variant_new("(sb)", "kdeconnect_sendnotifications", TRUE), &why);
    ASSERT_NE(done, nullptr) << why;
    g_variant_unref(done);
    ASSERT_TRUE(spin(
        [&] {
          GVariant* loaded =
              callDaemon(b_, deviceA, "org.kde.kdeconnect.device", "loadedPlugins", nullptr);
          if (!loaded) return false;
          gchar* text = g_variant_print(loaded, FALSE);
          const bool on =
              std::string(text).find("kdeconnect_sendnotifications") != std::string::npos;
          g_free(text);
          g_variant_unref(loaded);
          return on;
        },
        10000))
        << "B's daemon did not load its notification forwarding";
  }

  // Shows a notification on B's desktop; the id B's notification server gave it.
  guint32 notifyOnB(const char* app, guint32 replaces, const char* summary, const char* body) {
    GVariant* reply = g_dbus_connection_call_sync(
        b_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app, replaces, "", summary, body, nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(reply, nullptr) << "B's notification server did not answer";
    guint32 id = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
    }
    return id;
  }

  void startCompanion(bool copyCodes = true) {
    std::vector<std::string> argv = {kCompanion};
    if (copyCodes) argv.emplace_back("--copy-codes");
    companion_ =
        start(argv, home / "companion.log", {"DBUS_SESSION_BUS_ADDRESS=" + peers()["A"].bus});
    ASSERT_TRUE(spin([&] { return !events("ready").empty(); }, 10000)) << log();
    ASSERT_EQ(events("ready")[0]["ready"]["copyCodes"].get<bool>(), copyCodes) << log();
    ASSERT_TRUE(spin([&] { return !events("linkObjects").empty(); }, 10000)) << log();
    EXPECT_EQ(events("linkObjects")[0]["linkObjects"],
              json({{"app", "KDE Connect"}, {"reading", true}}));
  }

  std::string clipboard() {
    return capture(quote(kXclip) + " -o -selection clipboard 2>/dev/null").text;
  }
  void userCopies(const std::string& text) {
    writeFile(home / "copy.txt", text);
    ASSERT_EQ(run(quote(kXclip) + " -selection clipboard " + quote(home / "copy.txt")), 0);
    ASSERT_TRUE(spin([&] { return clipboard() == text; }));
  }
  std::string log() {
    auto text = files::read(home / "companion.log");
    return text ? *text : "";
  }
  std::vector<json> events(const std::string& kind) { return eventsOf(log(), kind); }

  TempDir home;
  ScopedEnv data_, config_, gl_;
  std::unique_ptr<std::variant<LinkPeers, std::string>> made_;
  GDBusConnection* a_ = nullptr;
  GDBusConnection* b_ = nullptr;
  pid_t companion_ = -1;
};

TEST_F(LinkCodesTest, ACodeForwardedByTheLinkIsCopiedOnceItsUpdateNotAgainAndARestartIsFollowed) {
  forwardFromB();
  userCopies("former");
  startCompanion();

  const guint32 first = notifyOnB("Bank", 0, "Sign in", "Your code is 482913");
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(spin([&] { return !events("codeCopied").empty(); }, 15000)) << log();
  EXPECT_EQ(clipboard(), "482913");
  // Keyed by B's device id on A and B's own id for the notification (B numbers what it
  // forwards itself: not necessarily its notification server's id).
  const std::string fromB = "kdeconnect:" + peers()["B"].id + "/";
  const json firstCopy = events("codeCopied")[0]["codeCopied"];
  EXPECT_EQ(firstCopy["app"], "KDE Connect");
  EXPECT_EQ(firstCopy["phoneApp"], "Bank");
  EXPECT_EQ(firstCopy["id"].get<std::string>().rfind(fromB, 0), 0u) << firstCopy;

  // B changes the notification in place with the same code: A's daemon announces the
  // update, and the code, copied once already, is not copied again over the user's copy.
  userCopies("mine");
  EXPECT_EQ(notifyOnB("Bank", first, "Sign in", "Your code is 482913 (resent)"), first);
  // A new code after it: once it is on the clipboard, every copy before it has been made.
  ASSERT_NE(notifyOnB("Shop", 0, "Login", "Your login code: 777123"), 0u);
  ASSERT_TRUE(spin([&] { return events("codeCopied").size() >= 2; }, 15000)) << log();
  EXPECT_EQ(clipboard(), "777123");
  const auto copied = events("codeCopied");
  ASSERT_EQ(copied.size(), 2u) << log();
  EXPECT_EQ(copied[1]["codeCopied"]["id"].get<std::string>().rfind(fromB, 0), 0u) << log();
  EXPECT_NE(copied[1]["codeCopied"]["id"], firstCopy["id"]);

  // A's daemon showed both notices through its own Notify too, codes in the text; the
  // companion took neither from there. The notification server logs a Notify as it
  // answers it, and the daemon sends it before it is done with the notice.
  const std::string notices = peers()["A"].notices;
  ASSERT_TRUE(spin(
      [&] {
        auto text = files::read(notices);
        return text && text->find("777123") != std::string::npos;
      },
      5000));
  std::size_t kdeNotifies = 0;
  for (const json& line : eventsOf(*files::read(notices), "app_name")) {
    if (line["app_name"] == "KDE Connect") ++kdeNotifies;
  }
  EXPECT_GE(kdeNotifies, 2u) << *files::read(notices);
  EXPECT_EQ(log().find("482913"), std::string::npos) << "the code is never written out";

  // A's daemon stops and starts again: the companion follows its name to the new owner
  // and reads that one's objects.
  ASSERT_TRUE(peers().stop("A"));
  ASSERT_TRUE(spin([&] { return events("linkObjects").size() >= 2; }, 10000)) << log();
  EXPECT_FALSE(events("linkObjects")[1]["linkObjects"]["reading"].get<bool>());
  ASSERT_TRUE(peers().start("A"));
  ASSERT_TRUE(spin([&] { return events("linkObjects").size() >= 3; }, 10000)) << log();
  EXPECT_TRUE(events("linkObjects")[2]["linkObjects"]["reading"].get<bool>());
  ASSERT_TRUE(spin(
      [&] {
        GVariant* reachable = callDaemon(
            a_, "/modules/kdeconnect/devices/" + peers()["B"].id, "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.kde.kdeconnect.device", "isReachable"));
        if (!reachable) return false;
        GVariant* value = nullptr;
        g_variant_get(reachable, "(v)", &value);
        const bool yes = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reachable);
        return yes;
      },
      15000))
      << "B did not come back to A";
  ASSERT_NE(notifyOnB("Bank", 0, "Sign in", "Your code is 246810"), 0u);
  ASSERT_TRUE(spin([&] { return events("codeCopied").size() >= 3; }, 15000)) << log();
  EXPECT_EQ(clipboard(), "246810");
  EXPECT_EQ(events("codeCopied").size(), 3u) << log();
}

// The notifications the link delivers are kept for the panel, each once, with code copying
// off: a muted app's are not, and a notification changed in place stays as first kept.
TEST_F(LinkCodesTest, TheLinksNotificationsAreKeptOnceForThePanelButNotTheMutedApps) {
  auto settingsFile = platform::FileDefaults::standardPath(settings::companionAppId);
  ASSERT_TRUE(settingsFile);
  platform::FileDefaults(*settingsFile).set("mutedApps", platform::Array{"Games"});
  forwardFromB();
  startCompanion(false);

  auto nowMs = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  const std::int64_t before = nowMs();
  ASSERT_NE(notifyOnB("Games", 0, "Your turn", "Move now"), 0u);
  const guint32 bank = notifyOnB("Bank", 0, "Statement", "Ready to view");
  ASSERT_NE(bank, 0u);

  const std::string path = home / "org.quelt.Quelt/received.sqlite3";
  ASSERT_TRUE(spin([&] { return files::exists(path); }, 15000)) << log();
  std::string error;
  auto store = companion::ReceivedStore::open(path, &error);
  ASSERT_TRUE(store) << error;
  auto has = [&](const std::string& app) {
    for (const auto& n : store->notices(10))
      if (n.app == app) return true;
    return false;
  };
  ASSERT_TRUE(spin([&] { return has("Bank"); }, 15000)) << log();
  // Changed in place once kept (read before, it would be kept as it reads then).
  EXPECT_EQ(notifyOnB("Bank", bank, "Statement", "Ready to view (changed)"), bank);
  // The last one: once it is kept, every one before it has been read.
  ASSERT_NE(notifyOnB("Shop", 0, "Order", "Shipped"), 0u);
  ASSERT_TRUE(spin([&] { return has("Shop"); }, 15000)) << log();
  const std::int64_t after = nowMs();

  const auto kept = store->notices(10);
  ASSERT_EQ(kept.size(), 2u) << log();
  EXPECT_EQ(kept[0].app, "Shop");
  EXPECT_EQ(kept[1].app, "Bank");
  const std::string fromB = "mirror:kdeconnect:" + peers()["B"].id + "/";
  for (const auto& n : kept) {
    EXPECT_EQ(n.id.rfind(fromB, 0), 0u) << n.id;
    EXPECT_GE(n.postedAt, before);
    EXPECT_LE(n.postedAt, after);
  }
  EXPECT_NE(kept[0].id, kept[1].id);
  const std::string shop = kept[0].title + "\n" + kept[0].body;
  EXPECT_NE(shop.find("Shipped"), std::string::npos) << shop;
  const std::string statement = kept[1].title + "\n" + kept[1].body;
  EXPECT_NE(statement.find("Ready to view"), std::string::npos) << statement;
  EXPECT_EQ(statement.find("(changed)"), std::string::npos) << statement;
}

}  // namespace
}  // namespace quelt
