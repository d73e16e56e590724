// The real quelt-companion showing mirrored phone notifications: records handed over with
// `quelt mirror` on a private session bus, a real notification server (dunst) on a
// private X display, and the real clipboard read with xclip. The clock of the clipboard's
// give-back is moved forward through the file that QUELT_CODE_CLOCK_SHIFT names, to pass
// its 90 seconds. Skipped, saying which, when one of these programs is missing.
//
// Nothing here proves that something did not happen by waiting a while: each such check
// waits for a later event that must come after it instead.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QueltShared/notices/MirrorNotice.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"
#include "tools/companion/store/ReceivedStore.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;
namespace M = MirrorNotice;

const std::string kCompanion = QUELT_COMPANION_BINARY;
const std::string kQuelt = QUELT_QUELT_BINARY;
const std::string kDunst = QUELT_DUNST;
const std::string kDunstctl = QUELT_DUNSTCTL;
const std::string kXclip = QUELT_XCLIP;

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A record as the phone link writes it, posted now.
json record(const std::string& source, const std::string& key, const std::string& title,
            const std::string& text) {
  const std::int64_t now = nowMs();
  return {{"source", source}, {"key", key},      {"app", "Messages"},     {"title", title},
          {"text", text},     {"postedAt", now}, {"serverNow", now + 300}};
}

class MirrorTest : public ::testing::Test {
 protected:
  MirrorTest()
      : data_("XDG_DATA_HOME", home.path()),
        config_("XDG_CONFIG_HOME", home / "config"),
        gl_("GDK_DEBUG", "gl-disable") {}

  void SetUp() override {
    for (const auto& [program, name] :
         {std::pair{kDunst, "dunst"}, {kDunstctl, "dunstctl"}, {kXclip, "xclip"}}) {
      if (program.empty() || !files::exists(program)) {
        GTEST_SKIP() << name << " is not installed (scripts/deps.sh installs it)";
      }
    }
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr) << "run under dbus-run-session";
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.quelt.Companion", nullptr, "/org/quelt/Companion", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &MirrorTest::onSignal, this, nullptr);
    // The server's context menu is this script: it picks the line that holds the text in
    // pick.txt, if any, and then puts what it offered in menu.txt, whole, in one step.
    const std::string offered = quote(home / "menu.part");
    writeFile(home / "menu.sh",
              "#!/bin/sh\ncat > " + offered + "\nif [ -s " + quote(home / "pick.txt") +
                  " ]; then grep -F -f " + quote(home / "pick.txt") + " " + offered +
                  " | head -n 1; fi\nmv " + offered + " " + quote(home / "menu.txt") + "\n");
    chmod((home / "menu.sh").c_str(), 0700);
    writeFile(home / "dunstrc",
              "[global]\n    timeout = 0\n    dmenu = " + home / "menu.sh" + "\n");
    dunst_ = start({kDunst, "-config", home / "dunstrc"}, home / "dunst.log");
    // Asked of the bus, so that no call starts another server (with its default settings)
    // by activation before this one has the name.
    ASSERT_TRUE(spin([&] { return hasOwner("org.freedesktop.Notifications"); }))
        << "the notification server did not start";
    writeFile(home / "clock-shift", "+0\n");
    // Who opens the clock file and when the test writes it, in order.
    clockWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(clockWatch_, 0);
    ASSERT_GE(inotify_add_watch(clockWatch_, home.path().c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
  }

  void TearDown() override {
    if (companion_ > 0) {
      EXPECT_EQ(stop(companion_), 0) << log();
    }
    if (dunst_ > 0) stop(dunst_);
    if (bus_) {
      g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_object_unref(bus_);
    }
    if (clockWatch_ >= 0) close(clockWatch_);
  }

  void startCompanion(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {kCompanion};
    argv.insert(argv.end(), extra.begin(), extra.end());
    companion_ =
        start(argv, home / "companion.log", {"QUELT_CODE_CLOCK_SHIFT=" + home / "clock-shift"});
    ASSERT_TRUE(spin([&] { return !events("ready").empty(); })) << log();
    ASSERT_TRUE(events("ready")[0]["ready"]["mirroring"].get<bool>()) << log();
  }

  // Hands the record over; the exit status and what `quelt mirror` said.
  Output mirror(const std::string& bytes) {
    writeFile(home / "record.json", bytes);
    return capture(quote(kQuelt) + " mirror < " + quote(home / "record.json") + " 2>&1");
  }
  json shown(const json& r) {
    std::size_t before = events("shown").size();
    Output out = mirror(r.dump());
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(events("shown").size(), before + 1) << "shown before `quelt mirror` returned";
    auto all = events("shown");
    return all.size() > before ? all.back()["shown"] : json();
  }

  // Moves the give-back's clock to `shift` seconds ahead; true once the companion has
  // opened the clock file `opens` times since: the first of those reads the new time, and
  // its check is over by the time the next one starts (once a second while a copy waits).
  bool moveClock(const std::string& shift, int opens) {
    writeFile(home / "clock-shift", shift + "\n");
    bool written = false;
    int seen = 0;
    return spin(
        [&] {
          alignas(inotify_event) char buffer[4096];
          for (ssize_t n; (n = read(clockWatch_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
              const auto* e = reinterpret_cast<const inotify_event*>(at);
              at += sizeof(inotify_event) + e->len;
              if (e->len == 0 || std::string(e->name) != "clock-shift") continue;
              if (e->mask & IN_CLOSE_WRITE) written = true;  // this write, the last one
              if ((e->mask & IN_OPEN) && written) ++seen;
            }
          }
          return seen >= opens;
        },
        10000);
  }

  bool hasOwner(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }
  int displayed() { return std::stoi(capture(quote(kDunstctl) + " count displayed").text); }
  // The notifications the server closed, newest first, as {id: {summary, body}}.
  std::map<std::int64_t, std::pair<std::string, std::string>> history() {
    std::map<std::int64_t, std::pair<std::string, std::string>> out;
    auto j = json::parse(capture(quote(kDunstctl) + " history").text, nullptr, false);
    if (!j.is_object()) return out;
    for (const json& n : j["data"][0]) {
      out[n["id"]["data"].get<std::int64_t>()] = {n["summary"]["data"], n["body"]["data"]};
    }
    return out;
  }
  // What the server's context menu offers for every notification shown, one per line:
  // "#Reply (Anna · Messages) [7,phone-action:reply]".
  std::string menu(const std::string& pick = "") {
    writeFile(home / "pick.txt", pick.empty() ? "" : pick + "\n");
    (void)files::remove(home / "menu.txt");
    capture(quote(kDunstctl) + " context");
    spin([&] { return files::exists(home / "menu.txt"); });
    return files::exists(home / "menu.txt") ? readFile(home / "menu.txt") : "";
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

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GVariant* parameters, gpointer self) {
    gchar* text = g_variant_print(parameters, FALSE);
    static_cast<MirrorTest*>(self)->signals.push_back(std::string(name) + text);
    g_free(text);
  }

  TempDir home;
  ScopedEnv data_, config_, gl_;
  pid_t dunst_ = -1, companion_ = -1;
  int clockWatch_ = -1;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::vector<std::string> signals;
};

TEST_F(MirrorTest, ANoticeShowsWithItsWordingIsReplacedInPlaceAndClosedByThePhone) {
  startCompanion();
  json r = record("pixel", "k1", " Anna ", "Hi");
  r["chat"] = {{{"sender", "Anna"}, {"text", "Are you there?"}},
               {{"text", "Yes"}, {"fromMe", true}}};
  r["actions"] = {{{"id", "reply"}, {"title", "Reply"}, {"input", true}},
                  {{"id", "archive"}, {"title", "Archive"}}};
  json first = shown(r);
  EXPECT_FALSE(first["replaced"].get<bool>());
  EXPECT_EQ(displayed(), 1);
  const std::string summary = M::title(" Anna ", "Messages");
  const std::string id = std::to_string(first["id"].get<std::int64_t>());
  // The phone's actions, under their action identifiers; no code, so no "Copy code".
  std::string offered = menu();
  EXPECT_NE(offered.find("#Reply (" + summary + ") [" + id + ",phone-action:reply]"),
            std::string::npos)
      << offered;
  EXPECT_NE(offered.find("#Archive (" + summary + ") [" + id + ",phone-action:archive]"),
            std::string::npos)
      << offered;
  EXPECT_EQ(offered.find("copy-code"), std::string::npos) << offered;

  // The same source and key again: the one notification changes in place.
  r["chat"].push_back({{"sender", "Anna"}, {"text", "Great"}});
  r["actions"] = json::array();
  json second = shown(r);
  EXPECT_TRUE(second["replaced"].get<bool>());
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(displayed(), 1);
  EXPECT_EQ(menu().find("phone-action"), std::string::npos) << "the actions went with the update";

  // Cleared on the phone: closed here, and not reported back as the user's dismissal.
  EXPECT_EQ(run(quote(kQuelt) + " mirror --dismiss pixel k1"), 0);
  EXPECT_EQ(displayed(), 0);
  auto closed = history();
  ASSERT_EQ(closed.size(), 1u);
  const std::vector<M::ChatLine> chat = {
      {"Anna", "Are you there?", false}, {std::nullopt, "Yes", true}, {"Anna", "Great", false}};
  EXPECT_EQ(closed.begin()->first, first["id"].get<std::int64_t>());
  EXPECT_EQ(closed.begin()->second,
            std::pair(summary, M::body(" Anna ", "Hi", chat, std::nullopt, false, false)));
  EXPECT_EQ(closed.begin()->second.second, "Are you there?\nYou: Yes\nGreat");
  // Clearing what is not shown changes nothing.
  EXPECT_EQ(run(quote(kQuelt) + " mirror --dismiss pixel k1"), 0);
  EXPECT_EQ(run(quote(kQuelt) + " mirror --dismiss pixel never-shown"), 0);
  // The user then closes a later notice of the same phone: its dismissal goes back alone.
  // The server reported each close in order, and a dismissal taken from the closes above
  // would have gone back before this one or in its batch.
  shown(record("pixel", "later", "Bob", "Bye"));
  ASSERT_EQ(run(quote(kDunstctl) + " close-all"), 0);
  ASSERT_TRUE(spin([&] { return !events("dismissed").empty(); })) << log();
  EXPECT_EQ(events("dismissed"),
            std::vector<json>{
                json({{"dismissed", {{"source", "pixel"}, {"keys", json::array({"later"})}}}})})
      << log();
}

TEST_F(MirrorTest, DismissalsGoBackPerPhonePressedActionsAreReportedAndCopyCodeCopies) {
  startCompanion();
  json first = shown(record("pixel", "k1", "Anna", "one"));
  shown(record("tablet", "t1", "Bob", "two"));
  shown(record("pixel", "k2", "Cleo", "three"));
  EXPECT_EQ(displayed(), 3);
  // Another program on the bus cannot dismiss a notice or press its actions in the
  // user's name: only the notification service's own signals count.
  const auto id = static_cast<guint32>(first["id"].get<std::int64_t>());
  ASSERT_TRUE(g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", "NotificationClosed",
                                            g_variant_new("(uu)", id, 2u), nullptr));
  ASSERT_TRUE(g_dbus_connection_emit_signal(
      bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "ActionInvoked", g_variant_new("(us)", id, "phone-action:reply"), nullptr));
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  // The same notice again, handed over after those signals reached the companion: it is
  // still shown, so it changes in place, and no action went back.
  json again = shown(record("pixel", "k1", "Anna", "one"));
  EXPECT_TRUE(again["replaced"].get<bool>()) << log();
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_TRUE(events("action").empty()) << log();
  ASSERT_EQ(run(quote(kDunstctl) + " close-all"), 0);
  ASSERT_TRUE(spin([&] { return events("dismissed").size() == 2; })) << log();
  std::map<std::string, std::set<std::string>> back;
  for (const json& e : events("dismissed")) {
    auto keys = e["dismissed"]["keys"].get<std::vector<std::string>>();
    back[e["dismissed"]["source"]] = std::set<std::string>(keys.begin(), keys.end());
  }
  EXPECT_EQ(back, (std::map<std::string, std::set<std::string>>{{"pixel", {"k1", "k2"}},
                                                                {"tablet", {"t1"}}}));
  ASSERT_TRUE(spin([&] { return signals.size() == 2; }));
  std::set<std::string> heard(signals.begin(), signals.end());
  EXPECT_TRUE(heard.count("Dismissed('tablet', ['t1'])")) << signals[0] << " " << signals[1];

  // The user presses one of the phone's actions.
  signals.clear();
  json r = record("pixel", "k3", "Dan", "four");
  r["actions"] = {{{"id", "archive"}, {"title", "Archive"}}};
  shown(r);
  menu("Archive (");
  ASSERT_TRUE(spin([&] { return !events("action").empty(); })) << log();
  ASSERT_EQ(events("action").size(), 1u) << log();
  EXPECT_EQ(events("action")[0]["action"],
            json({{"source", "pixel"}, {"key", "k3"}, {"id", "archive"}}));
  ASSERT_TRUE(spin([&] { return !signals.empty(); }));
  EXPECT_EQ(signals[0], "Action('pixel', 'k3', 'archive')");

  // Without --copy-codes a code is not copied until the user presses "Copy code".
  userCopies("former");
  json code = shown(record("pixel", "c1", "Verification", "Your code is 482913"));
  EXPECT_FALSE(code["codeCopied"].get<bool>());
  EXPECT_EQ(clipboard(), "former");
  menu("Copy code (");
  ASSERT_TRUE(spin([&] { return !events("codeCopied").empty(); })) << log();
  EXPECT_EQ(clipboard(), "482913");
  EXPECT_EQ(std::count_if(signals.begin(), signals.end(),
                          [](const std::string& s) { return s.rfind("Action(", 0) == 0; }),
            1)
      << "copying is the companion's own business, not the phone's";
}

TEST_F(MirrorTest, ACodeIsCopiedOnceAndTheClipboardComesBackAfterNinetySeconds) {
  userCopies("former");
  startCompanion({"--copy-codes"});
  ASSERT_TRUE(events("ready")[0]["ready"]["copyCodes"].get<bool>()) << log();
  json code = record("pixel", "c1", "Verification", "Your code is 482913");
  json first = shown(code);
  EXPECT_TRUE(first["codeCopied"].get<bool>());
  EXPECT_EQ(clipboard(), "482913");
  std::string offered = menu();
  EXPECT_NE(offered.find("#Copy code (Verification · Messages) [" +
                         std::to_string(first["id"].get<std::int64_t>()) + ",copy-code]"),
            std::string::npos)
      << offered;

  // The same notice again is not copied again: what the user copied since stays.
  userCopies("mine");
  json again = shown(code);
  EXPECT_TRUE(again["codeCopied"].get<bool>()) << "it still shows the code it copied";
  EXPECT_EQ(clipboard(), "mine");
  // ... and 90 seconds on the user's copy is left alone. The next notice is handed over
  // once the companion has checked at that time, so that a wrong give-back would come
  // first (and the next give-back would then bring back the wrong text).
  ASSERT_TRUE(moveClock("+100", 1)) << log();
  EXPECT_EQ(clipboard(), "mine");

  // A new code: copied, and given back 90 seconds later.
  json other = shown(record("pixel", "c2", "Sign in", "Your login code: 777123"));
  EXPECT_TRUE(other["codeCopied"].get<bool>());
  EXPECT_EQ(clipboard(), "777123");
  // Not due, the copy keeps being checked; a give-back now would end the checks.
  const bool checked = moveClock("+185", 2);
  EXPECT_EQ(clipboard(), "777123") << "85 seconds: not yet";
  ASSERT_TRUE(checked) << log();
  writeFile(home / "clock-shift", "+195\n");
  EXPECT_TRUE(spin([&] { return clipboard() == "mine"; }, 4000)) << clipboard();

  // The notice says it copied the code, in the library's words.
  EXPECT_EQ(run(quote(kQuelt) + " mirror --dismiss pixel c2"), 0);
  auto closed = history();
  ASSERT_TRUE(closed.count(other["id"].get<std::int64_t>()));
  EXPECT_EQ(closed[other["id"].get<std::int64_t>()].second,
            M::body("Sign in", "Your login code: 777123", {}, std::nullopt, false, true));
}

// The notifications that phone-link apps show on this desktop: their codes are copied
// when the stored setting says so, and no other app's are.
TEST_F(MirrorTest, CodesInWatchedAppsNotificationsAreCopiedAndOtherAppsAreLeftAlone) {
  {
    auto path = platform::FileDefaults::standardPath(settings::companionAppId);
    ASSERT_TRUE(path);
    platform::FileDefaults stored(*path);
    stored.set("copySignInCodes", true);
    ASSERT_FALSE(stored.lastWrite());
  }
  userCopies("former");
  startCompanion();
  ASSERT_TRUE(events("ready")[0]["ready"]["copyCodes"].get<bool>()) << log();
  ASSERT_TRUE(events("ready")[0]["ready"]["watchingApps"].get<bool>()) << log();
  auto post = [&](GDBusConnection* from, const char* app, const char* title, const char* body) {
    GVariant* reply = g_dbus_connection_call_sync(
        from, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new_parsed("(%s, uint32 0, '', %s, %s, @as [], @a{sv} {}, -1)", app, title, body),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  };
  // The test's connection stands for KDE Connect's daemon: it owns the daemon's name (and
  // offers none of its objects, so its Notify calls are what the companion reads).
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.kdeconnect", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);
  GDBusConnection* stranger = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(stranger, nullptr);

  // Another app's notification is not read, nor another program's posting as KDE
  // Connect: the companion sees the three in order, and only the last one's code is
  // copied.
  post(bus_, "Firefox", "Bank", "Your code is 111222");
  post(stranger, "KDE Connect", "Pixel: Bank", "Your code is 333444");
  post(bus_, "KDE Connect", "Pixel: Bank", "Your code is 482913");
  EXPECT_TRUE(spin([&] { return clipboard() == "482913"; }, 4000)) << clipboard();
  ASSERT_EQ(events("codeCopied").size(), 1u) << log();
  EXPECT_EQ(events("codeCopied")[0]["codeCopied"]["app"], "KDE Connect");
  EXPECT_EQ(log().find("482913"), std::string::npos) << "the code is never written out";
  g_dbus_connection_close_sync(stranger, nullptr, nullptr);
  g_object_unref(stranger);

  // 90 seconds on, the clipboard holds what it held before.
  writeFile(home / "clock-shift", "+95\n");
  EXPECT_TRUE(spin([&] { return clipboard() == "former"; }, 4000)) << clipboard();
}

// A muted app's notices are taken and neither shown nor kept; the others are shown and
// kept for the panel in the received store. The list is read for each notice: an app
// muted while the companion runs (as the panel does it) is muted at once.
TEST_F(MirrorTest, MutedAppsShowNothingAndAreNotKeptTheOthersAreShownAndKept) {
  const std::string settingsFile = home / "config/org.quelt.Quelt.plist";
  platform::FileDefaults(settingsFile).set("mutedApps", platform::Array{"Games"});
  startCompanion();
  json chat = record("pixel", "k1", " Anna ", "");
  chat["chat"] = {{{"sender", "Anna"}, {"text", "Lunch?"}}, {{"text", "Yes"}, {"fromMe", true}}};
  shown(chat);
  json game = record("pixel", "k2", "Your turn", "Move now");
  game["app"] = "Games";
  Output out = mirror(game.dump());
  EXPECT_EQ(out.status, 0) << "a muted app's notice is taken: " << out.text;
  platform::FileDefaults(settingsFile).set("mutedApps", platform::Array{"Games", "Bank"});
  json bank = record("tablet", "b1", "Bank", "Your balance");
  bank["app"] = "Bank";
  out = mirror(bank.dump());
  EXPECT_EQ(out.status, 0) << out.text;
  shown(record("pixel", "k3", "Bob", "See you"));

  // The server was asked to show the two others alone: a Notify for a muted notice would
  // have come before the last one's.
  EXPECT_EQ(displayed(), 2);
  EXPECT_EQ(events("shown").size(), 2u) << log();
  EXPECT_EQ(
      events("muted"),
      (std::vector<json>{{{"muted", {{"app", "Games"}, {"id", M::identifier("pixel", "k2")}}}},
                         {{"muted", {{"app", "Bank"}, {"id", M::identifier("tablet", "b1")}}}}}))
      << log();
  // An app taken off the list shows again.
  platform::FileDefaults(settingsFile).set("mutedApps", platform::Array{"Games"});
  json again = shown(bank);
  EXPECT_FALSE(again.is_null()) << log();
  EXPECT_EQ(displayed(), 3);

  std::string error;
  auto store = companion::ReceivedStore::open(home / "org.quelt.Quelt/received.sqlite3", &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(spin([&] { return store->notices(10).size() >= 3; })) << log();
  const auto kept = store->notices(10);
  ASSERT_EQ(kept.size(), 3U);
  // Newest posted first: the bank's notice was posted before Bob's.
  EXPECT_EQ(kept[0].id, M::identifier("pixel", "k3"));
  EXPECT_EQ(kept[0].body, "See you");
  EXPECT_EQ(kept[1].id, M::identifier("tablet", "b1"));
  EXPECT_EQ(kept[2].id, M::identifier("pixel", "k1"));
  EXPECT_EQ(kept[2].app, "Messages");
  EXPECT_EQ(kept[2].title, " Anna ");
  EXPECT_EQ(kept[2].body,
            M::body(" Anna ", "", {{"Anna", "Lunch?", false}, {std::nullopt, "Yes", true}},
                    std::nullopt, false, false));
  EXPECT_EQ(kept[2].postedAt, chat["postedAt"].get<std::int64_t>());
}

TEST_F(MirrorTest, BadRecordsAreRefusedAndShowNothing) {
  startCompanion({"--copy-codes"});
  userCopies("former");
  json deep = record("pixel", "k", "Deep", "x");
  std::string nested = deep.dump();
  nested.insert(nested.size() - 1, ",\"x\":" + std::string(20, '[') + std::string(20, ']'));
  json huge = record("pixel", "k", "Huge", std::string(70000, 'x'));
  json code = record("pixel", "k", "Verification", "Your code is 482913");
  json typed = code;
  typed["postedAt"] = "now";
  const struct {
    std::string bytes;
    std::string says;
  } cases[] = {
      {"{\"source\": \"pixel\",", "not valid JSON"},
      {"[]", "Expected an object at the top level"},
      {record("pixel", "", "T", "x").dump(), "key is empty"},
      {typed.dump(), "Expected an integer at postedAt"},
      {nested, "nests deeper than 8 levels"},
      {huge.dump(), "text is 70000 bytes; at most 65536"},
      {"{\"source\":\"p\xff\"}", "not valid UTF-8"},
      {std::string(2 << 20, ' '), "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    Output out = mirror(c.bytes);
    EXPECT_EQ(out.status, 2) << c.says;
    EXPECT_NE(out.text.find(c.says), std::string::npos) << out.text;
  }
  // The companion's error itself, as any caller on the bus gets it.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.quelt.Quelt", "/org/quelt/Companion",
                                                "org.quelt.Companion", "Mirror",
                                                g_variant_new("(s)", typed.dump().c_str()), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_EQ(reply, nullptr);
  gchar* name = g_dbus_error_get_remote_error(error);
  EXPECT_STREQ(name, "org.quelt.Companion.Error.BadRecord");
  g_free(name);
  g_error_free(error);

  EXPECT_EQ(displayed(), 0);
  EXPECT_TRUE(events("shown").empty()) << log();
  EXPECT_EQ(clipboard(), "former") << "a refused code notice copies nothing";
  EXPECT_EQ(run(quote(kQuelt) + " mirror --dismiss only-one"), 2);
}

TEST_F(MirrorTest, AStopClosesTheNoticesAndTakesTheCodeOffTheClipboard) {
  userCopies("former");
  startCompanion({"--copy-codes"});
  shown(record("pixel", "c1", "Verification", "Your code is 482913"));
  shown(record("pixel", "k1", "Anna", "Hi"));
  EXPECT_EQ(displayed(), 2);
  EXPECT_EQ(clipboard(), "482913");
  EXPECT_EQ(stop(companion_), 0) << log();
  companion_ = -1;
  EXPECT_EQ(displayed(), 0);
  EXPECT_EQ(history().size(), 2u);
  EXPECT_NE(clipboard(), "482913") << "the code does not outlive the companion";
  EXPECT_TRUE(events("dismissed").empty()) << "closed by the companion, not the user";
  // With no companion, `quelt mirror` says so.
  Output out = mirror(record("pixel", "k", "T", "x").dump());
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.text.find("no companion is running"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace quelt
