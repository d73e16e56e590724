// The phone-link apps' notifications read off a private session bus (the test runs
// inside its own dbus-run-session): what each app's way of posting reports, what is never
// reported (another program posting in a link's name among it), the identity an update
// keeps when a notification server answers, KDE Connect's own notification objects as a
// stand-in daemon publishes them, and the bounds on what is read from the bus.
#include "desktop/NotificationWatch.h"
#include "tests/MainLoop.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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

void closeConnection(GDBusConnection*& connection) {
  if (!connection) return;
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  connection = nullptr;
}

// Asks the bus for `name` (RequestName, or ReleaseName when `own` is false); true on
// success.
bool claim(GDBusConnection* connection, const char* name, bool own = true) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      own ? "RequestName" : "ReleaseName",
      own ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;  // primary owner / released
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
    // The poster stands for the links themselves: their calls count only from the owners
    // of their names. It offers no KDE Connect objects, so its Notify calls are read.
    ASSERT_TRUE(claim(poster, N::kKdeConnectBusName));
    ASSERT_TRUE(claim(poster, N::kGsConnectAppId));
    std::string error;
    watch = NotificationWatch::open(
        {N::kKdeConnect, N::kGsConnect, "My Link"},
        [this](const PhoneNotice& notice) { seen.push_back(notice); }, &error);
    if (!watch) GTEST_SKIP() << "the bus offers no monitoring: " << error;
  }
  void TearDown() override {
    // Every call's answer comes while this fixture, which counts them, is still there.
    pumpUntil([&] { return answers >= posted; });
    watch.reset();
    closeConnection(poster);
  }

  // Calls like an app would (from `from`, else the poster), counting the answers
  // (replies and errors alike) in `answers`.
  void post(const char* interface, const char* member, GVariant* args,
            GDBusConnection* from = nullptr) {
    const char* path = interface == std::string(kFdo) ? "/org/freedesktop/Notifications"
                                                      : "/org/gtk/Notifications";
    ++posted;
    g_dbus_connection_call(from ? from : poster, interface, path, interface, member, args, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, onAnswer, &answers);
  }
  static void onAnswer(GObject* source, GAsyncResult* result, gpointer count) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) g_variant_unref(reply);
    ++*static_cast<int*>(count);
  }
  // Posts and waits for the answer, then for any report.
  void postAndSettle(const char* interface, const char* member, GVariant* args,
                     GDBusConnection* from = nullptr) {
    const int before = answers;
    post(interface, member, args, from);
    ASSERT_TRUE(pumpUntil([&] { return answers > before; })) << "no answer to " << member;
  }

  GDBusConnection* poster = nullptr;
  std::unique_ptr<NotificationWatch> watch;
  std::vector<PhoneNotice> seen;
  int answers = 0;
  int posted = 0;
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
  EXPECT_EQ(seen[1], (PhoneNotice{"GSConnect", "gtk:a1b2|0|com.bank|17", "Bank",
                                  "Code 734 112 &amp;", "", false}))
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
  EXPECT_EQ(seen[0], (PhoneNotice{"GSConnect", "gtk:y", "", "", "", false}));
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

TEST_F(NotificationWatchTest, OnlyTheOwnerOfALinksNameMayPostInItsName) {
  GDBusConnection* stranger = newConnection();
  ASSERT_NE(stranger, nullptr);
  // Another program posting as each link: none of it is reported. The poster's call
  // after them is reported after their verdicts (calls are reported in the order posted).
  postAndSettle(kFdo, "Notify", notifyArgs("KDE Connect", 0, "Bank", "Code 482913"), stranger);
  postAndSettle(kFdo, "Notify", notifyArgs("GSConnect", 0, "Bank", "Code 482913"), stranger);
  postAndSettle(kGtk, "AddNotification", addArgs(N::kGsConnectAppId, "d|1", "Bank", "482913"),
                stranger);
  // A name the user configured, with no bus name known for it: its app name is enough.
  postAndSettle(kFdo, "Notify", notifyArgs("My Link", 0, "Mine", "Code 111222"), stranger);
  postAndSettle(kFdo, "Notify", notifyArgs("KDE Connect", 0, "Bank", "Code 555123"));
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].app, "My Link");
  EXPECT_EQ(seen[1].app, "KDE Connect");
  EXPECT_EQ(seen[1].body, "Code 555123") << "the owner's own call is reported";

  // The name changes hands: the new owner's calls count, the former owner's do not,
  // whether or not the watch has heard of the change yet.
  ASSERT_TRUE(claim(poster, N::kKdeConnectBusName, false));
  ASSERT_TRUE(claim(stranger, N::kKdeConnectBusName));
  postAndSettle(kFdo, "Notify", notifyArgs("KDE Connect", 0, "T", "from the new owner"), stranger);
  postAndSettle(kFdo, "Notify", notifyArgs("KDE Connect", 0, "T", "from the former owner"));
  postAndSettle(kFdo, "Notify", notifyArgs("KDE Connect", 0, "T", "end"), stranger);
  ASSERT_TRUE(pumpUntil([&] { return !seen.empty() && seen.back().body == "end"; }));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].body, "from the new owner");
  closeConnection(stranger);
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

// A stand-in KDE Connect daemon on a connection of its own: it owns org.kde.kdeconnect,
// answers devices() and publishes notification objects of one device as 22.12 does.
class FakeLinkDaemon {
 public:
  static constexpr const char* kDevice = "_3f2a_9c_";
  using Properties = std::map<std::string, std::string>;  // strings; "silent": "1" or ""

  // `refusals`: how many devices() calls are refused first, as by a daemon that has taken
  // its name and not yet offered its objects.
  explicit FakeLinkDaemon(bool answersDevices = true, int refusals = 0)
      : connection_(newConnection()), refusals_(refusals) {
    static const char* xml =
        "<node>"
        "<interface name='org.kde.kdeconnect.daemon'>"
        "  <method name='devices'><arg type='as' direction='out'/></method></interface>"
        "<interface name='org.kde.kdeconnect.device.notifications.notification'>"
        "  <signal name='ready'/>"
        "  <property name='internalId' type='s' access='read'/>"
        "  <property name='appName' type='s' access='read'/>"
        "  <property name='title' type='s' access='read'/>"
        "  <property name='text' type='s' access='read'/>"
        "  <property name='ticker' type='s' access='read'/>"
        "  <property name='silent' type='b' access='read'/></interface>"
        "</node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (answersDevices) {
      static const GDBusInterfaceVTable daemon = {onDevices, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/modules/kdeconnect", info_->interfaces[0],
                                        &daemon, this, nullptr, nullptr);
    }
    owns_ = claim(connection_, N::kKdeConnectBusName);
  }
  ~FakeLinkDaemon() {
    closeConnection(connection_);
    g_dbus_node_info_unref(info_);
  }
  [[nodiscard]] bool owns() const { return owns_; }
  [[nodiscard]] GDBusConnection* connection() const { return connection_; }
  [[nodiscard]] int reads() const { return reads_; }
  [[nodiscard]] int devicesAsked() const { return devicesAsked_; }

  static std::string notifications() {
    return std::string("/modules/kdeconnect/devices/") + kDevice + "/notifications";
  }

  // Publishes the object `publicId` (or changes what it says) without announcing it.
  void set(const std::string& publicId, Properties properties) {
    const std::string path = notifications() + "/" + publicId;
    if (!objects_.count(path)) {
      static const GDBusInterfaceVTable object = {nullptr, onProperty, nullptr, {}};
      g_dbus_connection_register_object(connection_, path.c_str(), info_->interfaces[1], &object,
                                        this, nullptr, nullptr);
    }
    objects_[path] = std::move(properties);
  }
  // A new notification, as the daemon announces it.
  void post(const std::string& publicId, Properties properties) {
    set(publicId, std::move(properties));
    emit(notifications(), "org.kde.kdeconnect.device.notifications", "notificationPosted",
         g_variant_new("(s)", publicId.c_str()));
  }
  // An update, announced by the object's ready() (22.12) or by notificationUpdated.
  void update(const std::string& publicId, Properties properties, bool byReady = true) {
    set(publicId, std::move(properties));
    if (byReady) {
      emit(notifications() + "/" + publicId, "org.kde.kdeconnect.device.notifications.notification",
           "ready", nullptr);
    } else {
      emit(notifications(), "org.kde.kdeconnect.device.notifications", "notificationUpdated",
           g_variant_new("(s)", publicId.c_str()));
    }
  }
  void emit(const std::string& path, const char* interface, const char* member, GVariant* args,
            GDBusConnection* from = nullptr) {
    g_dbus_connection_emit_signal(from ? from : connection_, nullptr, path.c_str(), interface,
                                  member, args, nullptr);
    g_dbus_connection_flush_sync(from ? from : connection_, nullptr, nullptr);
  }

 private:
  static void onDevices(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* daemon = static_cast<FakeLinkDaemon*>(self);
    if (daemon->devicesAsked_++ < daemon->refusals_) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownObject", "not yet");
      return;
    }
    const char* devices[] = {kDevice, nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", devices));
  }
  static GVariant* onProperty(GDBusConnection*, const char*, const char* path, const char*,
                              const char* name, GError**, gpointer self) {
    auto* daemon = static_cast<FakeLinkDaemon*>(self);
    const Properties& properties = daemon->objects_[path];
    auto value = properties.find(name);
    const std::string text = value == properties.end() ? "" : value->second;
    if (std::string(name) == "silent") return g_variant_new_boolean(!text.empty());
    if (std::string(name) == "internalId") ++daemon->reads_;  // one per GetAll
    return g_variant_new_string(text.c_str());
  }

  GDBusConnection* connection_;
  GDBusNodeInfo* info_ = nullptr;
  bool owns_ = false;
  int refusals_ = 0;
  int devicesAsked_ = 0;
  int reads_ = 0;
  std::map<std::string, Properties> objects_;
};

class LinkObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon = std::make_unique<FakeLinkDaemon>();
    ASSERT_TRUE(daemon->owns()) << "no session bus: run under dbus-run-session";
    std::string error;
    watch = NotificationWatch::open(
        {N::kKdeConnect}, [this](const PhoneNotice& notice) { seen.push_back(notice); }, &error, "",
        [this](const std::string& app, bool objects) {
          EXPECT_EQ(app, "KDE Connect");
          statuses.push_back(objects);
        });
    if (!watch) GTEST_SKIP() << "the bus offers no monitoring: " << error;
    ASSERT_TRUE(pumpUntil([&] { return !statuses.empty(); })) << "the daemon was not read";
    EXPECT_EQ(statuses, std::vector<bool>{true});
  }
  void TearDown() override {
    watch.reset();
    daemon.reset();
  }

  std::unique_ptr<FakeLinkDaemon> daemon;
  std::unique_ptr<NotificationWatch> watch;
  std::vector<PhoneNotice> seen;
  std::vector<bool> statuses;
};

TEST_F(LinkObjectsTest, PostsAndUpdatesAreReadFromTheObjectsAndSilentOnesAreReplays) {
  const std::string id = std::string("kdeconnect:") + FakeLinkDaemon::kDevice + "/0|com.bank|7";
  daemon->post("1", {{"internalId", "0|com.bank|7"},
                     {"appName", "Bank"},
                     {"title", "Sign in"},
                     {"text", "Your code is 482913"},
                     {"ticker", "Sign in: Your code is 482913"}});
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0],
            (PhoneNotice{"KDE Connect", id, "Sign in", "Your code is 482913", "Bank", false}));

  // 22.12 announces an update by the object's ready(); newer daemons by
  // notificationUpdated. Either way the notice keeps its identity.
  daemon->update("1", {{"internalId", "0|com.bank|7"},
                       {"appName", "Bank"},
                       {"title", "Sign in"},
                       {"text", "Your new code is 555123"}});
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1].id, id);
  EXPECT_EQ(seen[1].body, "Your new code is 555123");
  daemon->update("1", {{"internalId", "0|com.bank|7"}, {"text", "third"}}, false);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen[2].id, id);
  EXPECT_EQ(seen[2].body, "third");

  // What a desktop peer sends: only the ticker.
  daemon->post(
      "2", {{"internalId", "4"}, {"appName", "Bank"}, {"ticker", "Sign in: Your code is 734112"}});
  // The phone sending what it had again on reconnecting.
  daemon->post("3", {{"internalId", "0|com.bank|7"},
                     {"appName", "Bank"},
                     {"text", "Your code is 482913"},
                     {"silent", "1"}});
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 5; }));
  EXPECT_EQ(seen[3].body, "Sign in: Your code is 734112");
  EXPECT_FALSE(seen[3].replay);
  EXPECT_EQ(seen[4].id, id) << "the same phone notification under a new public id";
  EXPECT_TRUE(seen[4].replay);
  EXPECT_EQ(daemon->reads(), 5) << "one GetAll per announcement";
}

TEST_F(LinkObjectsTest, OnlyTheDaemonsOwnSignalsAndObjectsCount) {
  GDBusConnection* stranger = newConnection();
  ASSERT_NE(stranger, nullptr);
  // An object the daemon holds but has not announced: another program announcing it, or
  // an object path of its own, makes nothing be read.
  daemon->set("9", {{"internalId", "9"}, {"text", "Code 111222"}});
  daemon->emit(FakeLinkDaemon::notifications(), "org.kde.kdeconnect.device.notifications",
               "notificationPosted", g_variant_new("(s)", "9"), stranger);
  daemon->emit(FakeLinkDaemon::notifications() + "/9",
               "org.kde.kdeconnect.device.notifications.notification", "ready", nullptr, stranger);
  // Paths that are not a device's notifications are not read either.
  for (const char* path : {"/modules/kdeconnect/devices/x/share", "/modules/kdeconnect"}) {
    daemon->emit(path, "org.kde.kdeconnect.device.notifications", "notificationPosted",
                 g_variant_new("(s)", "9"));
  }
  // While the objects are read, the daemon's own Notify of the same notice is not used.
  GVariant* reply = g_dbus_connection_call_sync(
      daemon->connection(), kFdo, "/org/freedesktop/Notifications", kFdo, "Notify",
      notifyArgs("KDE Connect", 0, "Bank", "Code 482913"), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  daemon->post("10", {{"internalId", "10"}, {"text", "last"}});
  ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "last");
  EXPECT_EQ(daemon->reads(), 1);
  closeConnection(stranger);

  // The daemon goes away: the watch says so, and the link's Notify calls count again.
  daemon.reset();
  ASSERT_TRUE(pumpUntil([&] { return statuses.size() == 2; }));
  EXPECT_FALSE(statuses[1]);
  FakeLinkDaemon plain(false);  // owns the name, offers no objects
  ASSERT_TRUE(plain.owns());
  GVariant* again =
      g_dbus_connection_call_sync(plain.connection(), kFdo, "/org/freedesktop/Notifications", kFdo,
                                  "Notify", notifyArgs("KDE Connect", 0, "Bank", "Code 482913"),
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  if (again) g_variant_unref(again);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1].body, "Code 482913");
  EXPECT_EQ(statuses.size(), 2u);
}

TEST(LinkObjectsStartTest, ADaemonThatIsNotReadyYetIsAskedAgain) {
  FakeLinkDaemon daemon(true, 2);
  ASSERT_TRUE(daemon.owns()) << "no session bus: run under dbus-run-session";
  std::vector<bool> statuses;
  std::string error;
  auto watch = NotificationWatch::open(
      {N::kKdeConnect}, [](const PhoneNotice&) {}, &error, "",
      [&](const std::string&, bool objects) { statuses.push_back(objects); });
  if (!watch) GTEST_SKIP() << "the bus offers no monitoring: " << error;
  ASSERT_TRUE(pumpUntil([&] { return !statuses.empty(); }));
  EXPECT_EQ(statuses, std::vector<bool>{true});
  EXPECT_EQ(daemon.devicesAsked(), 3);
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

TEST(NotificationCallTest, LinkObjectsAreFoundOnlyWhereTheDaemonPutsThem) {
  const std::string base = "/modules/kdeconnect/devices/_a1_/notifications";
  const N::LinkObject one{"_a1_", base + "/3"};
  EXPECT_EQ(N::linkObject(base, "3"), one);
  EXPECT_EQ(N::linkObject(base + "/3"), one) << "the object's own signal";
  const std::string longId(N::kMaxName + 1, '7');
  const struct {
    std::string path;
    std::string publicId;
  } refused[] = {
      {base, ""},                                           // no id
      {base + "/3", "4"},                                   // an id on the object itself
      {base + "/", ""},                                     // an empty id
      {"/modules/kdeconnect/devices/_a1_/share", "3"},      // another plugin
      {"/modules/kdeconnect/devices//notifications", "3"},  // no device
      {"/modules/kdeconnect", "3"},
      {"/other/devices/_a1_/notifications", "3"},
      {base, "a/b"},  // two path elements
      {base + "/3/4", ""},
      {base, "a-b"},  // not an object path
      {base, longId},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(N::linkObject(c.path, c.publicId)) << c.path << " " << c.publicId;
  }
}

TEST(NotificationCallTest, LinkNotificationsAreReadWithinBounds) {
  auto parse = [](GVariant* value) {
    g_variant_ref_sink(value);
    auto out = N::parseLinkNotification(value);
    g_variant_unref(value);
    return out;
  };
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += "\u00e9";
  const std::string longId(N::kMaxName + 1, '7');
  auto props = [](std::vector<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
    for (auto& [key, value] : entries) g_variant_builder_add(&dict, "{sv}", key, value);
    return g_variant_builder_end(&dict);
  };
  auto full = parse(
      g_variant_new("(@a{sv})", props({{"internalId", g_variant_new_string("0|a|1")},
                                       {"appName", g_variant_new_string("Bank")},
                                       {"title", g_variant_new_string(longText.c_str())},
                                       {"text", g_variant_new_int32(5)},  // mistyped: left empty
                                       {"ticker", g_variant_new_string("t")},
                                       {"silent", g_variant_new_boolean(TRUE)}})));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->internalId, "0|a|1");
  EXPECT_EQ(full->title.size(), N::kMaxText);
  EXPECT_EQ(full->text, "");
  EXPECT_TRUE(full->silent);
  EXPECT_FALSE(parse(props({{"title", g_variant_new_string("no id")}})));
  EXPECT_FALSE(parse(props({{"internalId", g_variant_new_string(longId.c_str())}})));
  EXPECT_FALSE(parse(g_variant_new("(s)", "x")));
  std::vector<std::pair<const char*, GVariant*>> many;
  for (std::size_t i = 0; i < N::kMaxEntries; ++i)
    many.push_back({"icon", g_variant_new_string("")});
  many.push_back({"internalId", g_variant_new_string("late")});
  EXPECT_FALSE(parse(props(many))) << "entries past the limit are not read";

  // The notice: the text, else (a desktop peer's way) the ticker.
  N::LinkNotification n{"7", "Bank", "", "", "Sign in: 482913", false};
  EXPECT_EQ(N::linkNotice("_d_", n),
            (PhoneNotice{"KDE Connect", "kdeconnect:_d_/7", "", "Sign in: 482913", "Bank", false}));
  n.title = "Sign in";
  EXPECT_EQ(N::linkNotice("_d_", n).body, "");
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
