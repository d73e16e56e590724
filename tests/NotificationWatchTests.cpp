// The phone-link apps' notifications read off a private session bus (the test runs
// inside its own dbus-run-session): what each app's way of posting reports, what is never
// reported, the identity an update keeps when a notification server answers, and the
// bounds on what is read from the bus.
#include "desktop/NotificationWatch.h"
#include "tests/MainLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::desktop {
namespace {

namespace N = notificationcall;

constexpr const char* kFdo = "org.freedesktop.Notifications";
constexpr const char* kGtk = "org.gtk.Notifications";

using testing::pumpFor;
using testing::pumpUntil;

GVariant* notifyArgs(const char* app, guint32 replaces, const char* title, const char* body) {
  return g_variant_new("(susssasa{sv}i)", app, replaces, "", title, body, nullptr, nullptr, -1);
}

GVariant* addArgs(const char* appId, const char* id, const char* title, const char* body) {
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&dict, "{sv}", "title", g_variant_new_string(title));
  g_variant_builder_add(&dict, "{sv}", "body", g_variant_new_string(body));
  g_variant_builder_add(&dict, "{sv}", "priority", g_variant_new_string("normal"));
  return g_variant_new("(ss@a{sv})", appId, id, g_variant_builder_end(&dict));
}

GDBusConnection* newConnection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

// A stand-in notification server: owns org.freedesktop.Notifications on its own
// connection and answers each Notify with the replaced id, or a new one.
class FakeServer {
 public:
  FakeServer() : connection_(newConnection()) {
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                      info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kFdo, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~FakeServer() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

 private:
  static void onCall(GDBusConnection*, const char*, const char*, const char*, const char*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    guint32 replaces = 0;
    g_variant_get_child(parameters, 1, "u", &replaces);
    auto* server = static_cast<FakeServer*>(self);
    const guint32 id = replaces != 0 ? replaces : ++server->next_;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }
  GDBusConnection* connection_;
  guint32 next_ = 6;
};

class NotificationWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    poster = newConnection();
    ASSERT_NE(poster, nullptr) << "no session bus: run under dbus-run-session";
    std::string error;
    watch = NotificationWatch::open(
        {N::kKdeConnect, N::kGsConnect},
        [this](const PhoneNotice& notice) { seen.push_back(notice); }, &error);
    if (!watch) GTEST_SKIP() << "the bus offers no monitoring: " << error;
  }
  void TearDown() override {
    watch.reset();
    if (poster) {
      g_dbus_connection_close_sync(poster, nullptr, nullptr);
      g_object_unref(poster);
    }
  }

  // Calls like an app would, counting the answers (replies and errors alike) in `answers`.
  void post(const char* interface, const char* member, GVariant* args) {
    const char* path = interface == std::string(kFdo) ? "/org/freedesktop/Notifications"
                                                      : "/org/gtk/Notifications";
    g_dbus_connection_call(poster, interface, path, interface, member, args, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, onAnswer, &answers);
  }
  static void onAnswer(GObject* source, GAsyncResult* result, gpointer count) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) g_variant_unref(reply);
    ++*static_cast<int*>(count);
  }
  // Posts and waits for the answer, then for any report.
  void postAndSettle(const char* interface, const char* member, GVariant* args) {
    const int before = answers;
    post(interface, member, args);
    ASSERT_TRUE(pumpUntil([&] { return answers > before; })) << "no answer to " << member;
  }

  GDBusConnection* poster = nullptr;
  std::unique_ptr<NotificationWatch> watch;
  std::vector<PhoneNotice> seen;
  int answers = 0;
};

TEST_F(NotificationWatchTest, EachAppsWayOfPostingIsReportedWithoutAServer) {
  // No one owns either notification name here: the calls still pass the monitor.
  post(kFdo, "Notify",
       notifyArgs("KDE Connect", 0, "Bank &amp; Co", "Your code is &lt;482913&gt;"));
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0].app, "KDE Connect");
  EXPECT_EQ(seen[0].title, "Bank & Co");
  EXPECT_EQ(seen[0].body, "Your code is <482913>");
  EXPECT_FALSE(seen[0].id.empty());

  post(kGtk, "AddNotification",
       addArgs(N::kGsConnectAppId, "a1b2|0|com.bank|17", "Bank", "Code 734 112 &amp;"));
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1],
            (PhoneNotice{"GSConnect", "gtk:a1b2|0|com.bank|17", "Bank", "Code 734 112 &amp;"}))
      << "only KDE Connect escapes its texts";

  post(kFdo, "Notify", notifyArgs("GSConnect", 0, "Bank", "Code 555 123"));
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen[2].app, "GSConnect");
  EXPECT_EQ(seen[2].body, "Code 555 123");
  EXPECT_NE(seen[2].id, seen[0].id);
}

TEST_F(NotificationWatchTest, OtherAppsAndMalformedCallsReportNothing) {
  struct Case {
    const char* what;
    const char* interface;
    const char* member;
    GVariant* args;
  };
  GVariantBuilder ints;
  g_variant_builder_init(&ints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&ints, "{sv}", "title", g_variant_new_int32(4));
  const Case cases[] = {
      {"another app", kFdo, "Notify", notifyArgs("Firefox", 0, "Code", "482913")},
      {"another app's GNotification", kGtk, "AddNotification",
       addArgs("org.mozilla.firefox", "x", "Code", "482913")},
      {"a name that only starts like a watched one", kFdo, "Notify",
       notifyArgs("KDE Connect2", 0, "Code", "482913")},
      {"too few arguments", kFdo, "Notify", g_variant_new("(su)", "KDE Connect", 0u)},
      {"the timeout missing", kFdo, "Notify",
       g_variant_new("(susssasa{sv})", "KDE Connect", 0u, "", "t", "b", nullptr, nullptr)},
      {"the id as a number", kGtk, "AddNotification",
       g_variant_new("(sia{sv})", N::kGsConnectAppId, 4, nullptr)},
      {"an empty id", kGtk, "AddNotification", addArgs(N::kGsConnectAppId, "", "t", "b")},
      {"a dictionary of strings", kGtk, "AddNotification",
       g_variant_new("(ssa{ss})", N::kGsConnectAppId, "x", nullptr)},
      {"another member", kFdo, "CloseNotification", g_variant_new("(u)", 7u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    postAndSettle(c.interface, c.member, c.args);
  }
  // A title that is not a string is left out, not a reason to drop the notification.
  postAndSettle(kGtk, "AddNotification",
                g_variant_new("(ss@a{sv})", N::kGsConnectAppId, "y", g_variant_builder_end(&ints)));
  post(kFdo, "Notify", notifyArgs("KDE Connect", 0, "last", ""));
  ASSERT_TRUE(pumpUntil([&] { return !seen.empty() && seen.back().title == "last"; }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (PhoneNotice{"GSConnect", "gtk:y", "", ""}));
}

TEST_F(NotificationWatchTest, AnUpdateKeepsItsIdentityWhenAServerAnswers) {
  FakeServer server;  // started after the watch, as a server restarting would be
  postAndSettle(kFdo, "Notify", notifyArgs("KDE Connect", 0, "Bank", "first"));
  postAndSettle(kFdo, "Notify", notifyArgs("KDE Connect", 0, "Shop", "other"));
  // The first notification got server id 7: KDE Connect updates it by that id.
  postAndSettle(kFdo, "Notify", notifyArgs("KDE Connect", 7, "Bank", "updated"));
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen[2].body, "updated");
  EXPECT_EQ(seen[2].id, seen[0].id);
  EXPECT_NE(seen[1].id, seen[0].id);

  postAndSettle(kGtk, "AddNotification", addArgs(N::kGsConnectAppId, "d|1", "A", "one"));
  postAndSettle(kGtk, "AddNotification", addArgs(N::kGsConnectAppId, "d|1", "A", "two"));
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 5; }));
  EXPECT_EQ(seen[3].id, seen[4].id);
}

TEST_F(NotificationWatchTest, NothingIsDeliveredAfterTheWatchIsGone) {
  // A blocking call leaves this main context alone: the watch's filter (on its own
  // thread) queues the report here, where nothing runs it before the watch goes.
  GVariant* reply =
      g_dbus_connection_call_sync(poster, kFdo, "/org/freedesktop/Notifications", kFdo, "Notify",
                                  notifyArgs("KDE Connect", 0, "t", "b"), nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_usleep(200000);
  EXPECT_TRUE(seen.empty());
  watch.reset();
  pumpFor(200);
  EXPECT_TRUE(seen.empty());
}

// The parser alone: the bounds on what is read.
TEST(NotificationCallTest, TextsAndDictionariesAreBounded) {
  std::string longTitle;
  for (int i = 0; i < 3000; ++i) longTitle += "\u00e9";  // two bytes each
  GVariant* args = g_variant_ref_sink(notifyArgs("KDE Connect", 0, longTitle.c_str(), "b"));
  auto call = N::parse(kFdo, "Notify", args, {N::kKdeConnect});
  g_variant_unref(args);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->title.size(), N::kMaxText);
  EXPECT_TRUE(g_utf8_validate(call->title.data(), call->title.size(), nullptr));

  const std::string odd = "a" + longTitle;  // the cut falls inside a character
  EXPECT_EQ(N::bounded(odd).size(), N::kMaxText - 1);

  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
  for (std::size_t i = 0; i < N::kMaxEntries; ++i)
    g_variant_builder_add(&dict, "{sv}", "icon", g_variant_new_string("x"));
  g_variant_builder_add(&dict, "{sv}", "title", g_variant_new_string("late"));
  args = g_variant_ref_sink(
      g_variant_new("(ss@a{sv})", N::kGsConnectAppId, "k", g_variant_builder_end(&dict)));
  call = N::parse(kGtk, "AddNotification", args, {N::kGsConnect});
  g_variant_unref(args);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->title, "") << "entries past the limit are not read";

  const std::string longName(N::kMaxName + 1, 'K');
  args = g_variant_ref_sink(notifyArgs(longName.c_str(), 0, "t", "b"));
  EXPECT_FALSE(N::parse(kFdo, "Notify", args, {longName}));
  g_variant_unref(args);
}

TEST(NotificationCallTest, MatchRulesSelectOnlyTheWatchedNames) {
  const auto rules = N::matchRules({"GSConnect", "KDE Connect", "It's Mine"});
  const std::vector<std::string> expected = {
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify',"
      "arg0='GSConnect'",
      "type='method_call',interface='org.gtk.Notifications',member='AddNotification',"
      "arg0='org.gnome.Shell.Extensions.GSConnect'",
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify',"
      "arg0='KDE Connect'",
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify',"
      "arg0='It'\\''s Mine'",
      "type='method_return',sender='org.freedesktop.Notifications'",
  };
  EXPECT_EQ(rules, expected);
  EXPECT_TRUE(N::matchRules({}).empty());
}

}  // namespace
}  // namespace quelt::desktop
