// The companion as the desktop's job-view service, on the test's private session bus: a
// connection of the test's own plays the program that reports its transfers (calling as
// KDE Connect's daemon does: requestView, then update and terminate without waiting for
// an answer), and a notification server of the test's own, on a thread of its own,
// records the notices it is asked to show and close. The pace is the library's own
// (2 s before the first notice, 3 s between two), so these tests take seconds.
#include "tools/companion/JobViews.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MainLoop.h"

namespace quelt::companion {
namespace {

using testing::pumpFor;
using testing::pumpUntil;

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

double seconds() {
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

GDBusConnection* connect() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

// A notification server on a connection and thread of its own: it numbers the notices it
// shows (a replacement keeps its number) and notes when each call came.
class StubServer {
 public:
  struct Shown {
    double at = 0;
    std::uint32_t replaces = 0;
    std::uint32_t id = 0;
    std::string summary, body, category;
  };

  StubServer() {
    thread_ = g_thread_new("notification-server", &StubServer::main, this);
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return started_; });
  }
  ~StubServer() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    g_thread_join(thread_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  [[nodiscard]] bool owned() const { return owned_; }
  // The user dismisses the notice: NotificationClosed(id, 2).
  void dismiss(std::uint32_t id) {
    auto* call = new std::pair<StubServer*, std::uint32_t>{this, id};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<StubServer*, std::uint32_t>> p(
              static_cast<std::pair<StubServer*, std::uint32_t>*>(data));
          g_dbus_connection_emit_signal(p->first->bus_, nullptr, kNotificationsPath, kNotifications,
                                        "NotificationClosed", g_variant_new("(uu)", p->second, 2u),
                                        nullptr);
          return G_SOURCE_REMOVE;
        },
        call);
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  static gpointer main(gpointer data) {
    auto* self = static_cast<StubServer*>(data);
    g_main_context_push_thread_default(self->context_);
    self->bus_ = connect();
    if (self->bus_) {
      static const char* xml = R"(<node><interface name="org.freedesktop.Notifications">
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
          <arg type="u" direction="out"/></method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
      </interface></node>)";
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {&StubServer::onMethod, nullptr, nullptr, {}};
      g_dbus_connection_register_object(self->bus_, kNotificationsPath, node->interfaces[0],
                                        &vtable, self, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kNotifications, 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        std::uint32_t answer = 0;
        g_variant_get(reply, "(u)", &answer);
        self->owned_ = answer == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(self->mutex_);
      self->started_ = true;
    }
    self->ready_.notify_all();
    g_main_loop_run(self->loop_);
    if (self->bus_) {
      g_dbus_connection_close_sync(self->bus_, nullptr, nullptr);
      g_object_unref(self->bus_);
    }
    g_main_context_pop_thread_default(self->context_);
    return nullptr;
  }

  static void onMethod(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
    auto* self = static_cast<StubServer*>(data);
    const std::string_view name = method;
    if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"body"};
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@as)", g_variant_new_strv(capabilities, 1)));
    } else if (name == "Notify") {
      Shown shown;
      shown.at = seconds();
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", nullptr, &shown.replaces, nullptr, &summary,
                    &body, nullptr, &hints, nullptr);
      shown.summary = summary;
      shown.body = body;
      const gchar* category = nullptr;
      if (g_variant_lookup(hints, "category", "&s", &category)) shown.category = category;
      g_variant_unref(hints);
      {
        std::lock_guard lock(self->mutex_);
        shown.id = shown.replaces ? shown.replaces : ++self->last_;
        self->shown_.push_back(shown);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
    } else if (name == "CloseNotification") {
      std::uint32_t id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        std::lock_guard lock(self->mutex_);
        self->closed_.push_back(id);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      g_dbus_connection_emit_signal(bus, nullptr, kNotificationsPath, kNotifications,
                                    "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    }
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GThread* thread_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::uint32_t last_ = 0;
  std::vector<Shown> shown_;
  std::vector<std::uint32_t> closed_;
};

// A call's answer, or the D-Bus error it got.
struct Answer {
  GVariant* value = nullptr;
  std::string error;
  ~Answer() {
    if (value) g_variant_unref(value);
  }
};

// Calls and runs the main context until the answer comes.
std::unique_ptr<Answer> call(GDBusConnection* bus, const char* destination, const char* path,
                             const char* interface, const char* method, GVariant* parameters) {
  auto answer = std::make_unique<Answer>();
  bool done = false;
  struct Waiting {
    Answer* answer;
    bool* done;
  };
  g_dbus_connection_call(
      bus, destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
        GError* error = nullptr;
        waiting->answer->value =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          gchar* remote = g_dbus_error_get_remote_error(error);
          waiting->answer->error = remote ? remote : error->message;
          g_free(remote);
          g_error_free(error);
        }
        *waiting->done = true;
      },
      new Waiting{answer.get(), &done});
  EXPECT_TRUE(pumpUntil([&] { return done; })) << method << " was not answered";
  return answer;
}

// An a{sv} from a text such as {'percent': <uint32 20>}.
GVariant* dict(const char* text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
  if (!v) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  }
  return v;
}

// The program that reports its transfers, on a connection of its own.
class Reporter {
 public:
  Reporter() : bus_(connect()) {}
  ~Reporter() { leave(); }
  void leave() {
    if (!bus_) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  GDBusConnection* bus() { return bus_; }

  // The job's object path, or "" with the error in `refused`.
  std::string requestView(const char* hints, std::string* refused = nullptr) {
    auto answer = call(bus_, JobViews::serviceName, JobViews::objectPath, "org.kde.JobViewServerV2",
                       "requestView",
                       g_variant_new("(si@a{sv})", "org.kde.kdeconnect.daemon", 1, dict(hints)));
    if (refused) *refused = answer->error;
    if (!answer->value) return "";
    const gchar* path = nullptr;
    g_variant_get(answer->value, "(&o)", &path);
    return path;
  }
  // As Qt sends calls marked as needing no reply.
  void send(const std::string& path, const char* method, GVariant* parameters) {
    GDBusMessage* message = g_dbus_message_new_method_call(JobViews::serviceName, path.c_str(),
                                                           "org.kde.JobViewV3", method);
    g_dbus_message_set_body(message, parameters);
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    g_dbus_connection_send_message(bus_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(message);
  }
  void update(const std::string& path, const char* properties) {
    send(path, "update", g_variant_new("(@a{sv})", dict(properties)));
  }
  void terminate(const std::string& path, std::uint32_t code, const char* message) {
    send(path, "terminate", g_variant_new("(us@a{sv})", code, message, dict("{}")));
  }

 private:
  GDBusConnection* bus_;
};

class JobViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.owned()) << "another notification server has the name";
    bus_ = connect();
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    views_.reset();
    notices_.reset();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }

  void start(JobViews::Options options = {}) {
    DesktopNotices::Events events;
    events.closed = [&](std::uint32_t id, std::uint32_t reason) {
      closedEvents_.push_back(id);
      if (views_) views_->noticeClosed(id, reason);
    };
    notices_ = std::make_unique<DesktopNotices>(bus_, "quelt", "org.quelt.Quelt", events);
    views_ = std::make_unique<JobViews>(
        bus_, *notices_, [&](const JobViews::Report& r) { reports_.push_back(r); },
        std::move(options));
    ASSERT_TRUE(pumpUntil([&] { return views_->offered(); }));
  }

  std::vector<JobViews::Report> reportsOf(JobViews::Report::Stage stage) {
    std::vector<JobViews::Report> out;
    for (const auto& r : reports_) {
      if (r.stage == stage) out.push_back(r);
    }
    return out;
  }

  StubServer server_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<DesktopNotices> notices_;
  std::unique_ptr<JobViews> views_;
  std::vector<JobViews::Report> reports_;
  std::vector<std::uint32_t> closedEvents_;
};

using Stage = JobViews::Report::Stage;

// A transfer over within the first two seconds shows nothing; its owner hears it start,
// move and end with the program's error.
TEST_F(JobViewsTest, JobEndingWithinTheFirstSecondsShowsNothing) {
  start();
  Reporter daemon;
  const std::string path = daemon.requestView(
      "{'title': <'Sending to Pixel'>, 'descriptionValue1': <'a.pdf'>, "
      "'totalBytes': <uint64 1000>, 'destUrl': <''>}");
  ASSERT_FALSE(path.empty());
  daemon.update(path, "{'processedBytes': <uint64 400>, 'percent': <uint32 40>}");
  daemon.terminate(path, 1, "The transfer was cancelled");
  ASSERT_TRUE(pumpUntil([&] { return !reportsOf(Stage::ended).empty(); }));
  pumpFor(2500);
  EXPECT_TRUE(server_.shown().empty());
  EXPECT_TRUE(server_.closed().empty());
  EXPECT_EQ(views_->jobs(), 0u);

  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[0].stage, Stage::started);
  EXPECT_EQ(reports_[0].kind, TransferKind::send);
  EXPECT_EQ(reports_[0].total, 1000u);
  EXPECT_EQ(reports_[1].stage, Stage::progress);
  EXPECT_EQ(reports_[1].processed, 400u);
  EXPECT_EQ(reports_[1].total, 1000u);
  EXPECT_EQ(reports_[2].stage, Stage::ended);
  EXPECT_EQ(reports_[2].errorCode, 1u);
  EXPECT_EQ(reports_[2].errorMessage, "The transfer was cancelled");
  EXPECT_EQ(reports_[0].job, reports_[2].job);
}

// The first notice after two seconds, changed in place no sooner than three seconds later
// and only for a new percent, closed at the end. The title is in another language: the
// device is the known one it names.
TEST_F(JobViewsTest, NoticeIsPacedReplacedInPlaceAndClosed) {
  start({256, [] { return std::vector<std::string>{"Pix", "Pixel 7", "Mac mini"}; }});
  Reporter daemon;
  const double t0 = seconds();
  const std::string path = daemon.requestView(
      "{'title': <'Senden an Pixel 7'>, 'descriptionLabel1': <'Datei'>, "
      "'descriptionValue1': <'report.pdf'>, 'percent': <uint32 10>}");
  ASSERT_FALSE(path.empty());
  daemon.update(path, "{'percent': <uint32 20>, 'speed': <uint64 5000>}");

  ASSERT_TRUE(pumpUntil([&] { return !server_.shown().empty(); }, 4000));
  const auto first = server_.shown()[0];
  // Times are when the server got the calls; the upper bounds leave room for a busy machine.
  EXPECT_GE(first.at - t0, 2.0);
  EXPECT_LT(first.at - t0, 3.5);
  EXPECT_EQ(first.replaces, 0u);
  EXPECT_EQ(first.summary, "Sending report.pdf");
  EXPECT_EQ(first.body, "20% \u00b7 to Pixel 7");
  EXPECT_EQ(first.category, "transfer");

  pumpFor(200);
  daemon.update(path, "{'percent': <uint32 20>}");
  pumpFor(200);
  daemon.update(path, "{'percent': <uint32 50>}");
  ASSERT_TRUE(pumpUntil([&] { return server_.shown().size() >= 2; }, 4000));
  const auto second = server_.shown()[1];
  // Sent 3 s apart at the least; each call's way to the server may differ a little.
  EXPECT_GE(second.at - first.at, 2.9);
  EXPECT_LT(second.at - first.at, 4.5);
  EXPECT_EQ(second.replaces, first.id);
  EXPECT_EQ(second.body, "50% \u00b7 to Pixel 7");

  // The same percent again, past the three seconds: nothing new.
  daemon.update(path, "{'percent': <uint32 50>, 'processedBytes': <uint64 10>}");
  pumpFor(3500);
  EXPECT_EQ(server_.shown().size(), 2u);
  EXPECT_TRUE(server_.closed().empty());

  daemon.terminate(path, 0, "");
  ASSERT_TRUE(pumpUntil([&] { return !server_.closed().empty(); }));
  EXPECT_EQ(server_.closed(), std::vector<std::uint32_t>{first.id});
  ASSERT_EQ(reportsOf(Stage::ended).size(), 1u);
  EXPECT_EQ(reportsOf(Stage::ended)[0].errorCode, 0u);
}

// What KDE Connect's daemon sends for a file it receives (the folder it writes to, the
// device it comes from, the file's path) and for several files it sends.
TEST_F(JobViewsTest, KindTitleAndDeviceComeFromWhatTheDaemonSends) {
  start();
  Reporter daemon;
  struct Case {
    const char* hints;
    TransferKind kind;
    const char* summary;
    const char* body;
  };
  const Case cases[] = {
      {"{'title': <'Receiving file'>, 'descriptionLabel1': <'Source'>, "
       "'descriptionValue1': <'Pixel'>, 'descriptionLabel2': <'Destination'>, "
       "'descriptionValue2': <'/home/u/Downloads/photo.jpg'>, "
       "'destUrl': <'file:///home/u/Downloads'>, 'totalBytes': <uint64 1000>, "
       "'processedBytes': <uint64 250>, 'immediate': <true>}",
       TransferKind::download, "Downloading photo.jpg", "25% \u00b7 from Pixel"},
      {"{'title': <'Sending to Mac mini'>, 'descriptionValue1': <'b.txt'>, "
       "'totalFiles': <uint64 3>, 'processedFiles': <uint64 1>, 'destUrl': <''>, "
       "'percent': <'90'>, 'totalBytes': <int64 -5>}",
       TransferKind::send, "Sending 3 files", "Encrypting \u00b7 to Mac mini"},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(daemon.requestView(c.hints));
  ASSERT_TRUE(pumpUntil([&] { return server_.shown().size() >= 2; }, 4000));
  const auto shown = server_.shown();
  ASSERT_EQ(reportsOf(Stage::started).size(), 2u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].summary);
    EXPECT_EQ(reportsOf(Stage::started)[i].kind, cases[i].kind);
    auto found = std::find_if(shown.begin(), shown.end(),
                              [&](const auto& s) { return s.summary == cases[i].summary; });
    ASSERT_NE(found, shown.end());
    EXPECT_EQ(found->body, cases[i].body);
  }
  EXPECT_EQ(reportsOf(Stage::started)[1].total, 0u);  // a negative count is passed over
}

// Only the connection that asked for a job may feed or end it; ill-typed arguments are
// refused; a notice the user dismissed stays away; the jobs of a program that leaves the
// bus end, and its notice closes.
TEST_F(JobViewsTest, JobsAnswerOnlyTheirOwnProgram) {
  start();
  Reporter daemon;
  Reporter stranger;
  const std::string path = daemon.requestView("{'descriptionValue1': <'a.pdf'>}");
  ASSERT_FALSE(path.empty());

  for (const char* method : {"update", "terminate"}) {
    SCOPED_TRACE(method);
    GVariant* parameters = std::string_view(method) == "update"
                               ? g_variant_new("(@a{sv})", dict("{'percent': <uint32 5>}"))
                               : g_variant_new("(us@a{sv})", 0u, "", dict("{}"));
    auto answer = call(stranger.bus(), JobViews::serviceName, path.c_str(), "org.kde.JobViewV3",
                       method, parameters);
    EXPECT_EQ(answer->error, "org.freedesktop.DBus.Error.AccessDenied");
  }
  EXPECT_EQ(views_->jobs(), 1u);
  EXPECT_TRUE(reportsOf(Stage::progress).empty());
  EXPECT_TRUE(reportsOf(Stage::ended).empty());

  auto wrong =
      call(daemon.bus(), JobViews::serviceName, JobViews::objectPath, "org.kde.JobViewServerV2",
           "requestView", g_variant_new("(ss@a{sv})", "app", "icon", dict("{}")));
  EXPECT_EQ(wrong->error, "org.freedesktop.DBus.Error.InvalidArgs");
  auto badUpdate = call(daemon.bus(), JobViews::serviceName, path.c_str(), "org.kde.JobViewV3",
                        "update", g_variant_new("(s)", "percent"));
  EXPECT_EQ(badUpdate->error, "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(views_->jobs(), 1u);

  // Shown and dismissed by the user: a new percent does not bring it back.
  ASSERT_TRUE(pumpUntil([&] { return !server_.shown().empty(); }, 4000));
  server_.dismiss(server_.shown()[0].id);
  ASSERT_TRUE(pumpUntil([&] { return !closedEvents_.empty(); }));
  daemon.update(path, "{'percent': <uint32 70>}");
  pumpFor(3500);
  EXPECT_EQ(server_.shown().size(), 1u);
  ASSERT_EQ(reportsOf(Stage::ended).size(), 0u);

  // Its program goes.
  daemon.leave();
  ASSERT_TRUE(pumpUntil([&] { return !reportsOf(Stage::ended).empty(); }));
  EXPECT_EQ(reportsOf(Stage::ended)[0].errorCode, JobViews::clientLeft);
  EXPECT_EQ(views_->jobs(), 0u);
  ASSERT_TRUE(pumpUntil([&] { return !server_.closed().empty(); }));
  EXPECT_EQ(server_.closed()[0], server_.shown()[0].id);
}

// At most 256 jobs at once; one more is refused until one ends.
TEST_F(JobViewsTest, LiveJobsAreBounded) {
  start();
  Reporter daemon;
  std::vector<std::string> paths;
  for (int i = 0; i < 256; ++i) {
    paths.push_back(daemon.requestView("{}"));
    ASSERT_FALSE(paths.back().empty()) << i;
  }
  std::string refused;
  EXPECT_EQ(daemon.requestView("{}", &refused), "");
  EXPECT_EQ(refused, JobViews::tooManyJobs);
  daemon.terminate(paths[0], 0, "");
  ASSERT_TRUE(pumpUntil([&] { return views_->jobs() == 255; }));
  EXPECT_NE(daemon.requestView("{}"), "");
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
}

// KDE's programs ask org.kde.kuiserver whether they need a tracker of their own and look
// for the second interface in its introspection; a second companion, while the first has
// the names, offers nothing and takes the service once the first is gone.
TEST_F(JobViewsTest, SecondServerOffersNothingUntilTheFirstLeaves) {
  start();
  Reporter daemon;
  ASSERT_TRUE(pumpUntil([&] {
    auto owner =
        call(daemon.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", g_variant_new("(s)", JobViews::trackerServiceName));
    gboolean has = FALSE;
    if (owner->value) g_variant_get(owner->value, "(b)", &has);
    return has;
  }));
  auto asked = call(daemon.bus(), JobViews::trackerServiceName, JobViews::objectPath,
                    "org.kde.kuiserver", "requiresJobTracker", nullptr);
  ASSERT_NE(asked->value, nullptr) << asked->error;
  gboolean needed = TRUE;
  g_variant_get(asked->value, "(b)", &needed);
  EXPECT_FALSE(needed);
  auto introspected = call(daemon.bus(), JobViews::trackerServiceName, JobViews::objectPath,
                           "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
  ASSERT_NE(introspected->value, nullptr);
  const gchar* xml = nullptr;
  g_variant_get(introspected->value, "(&s)", &xml);
  EXPECT_NE(std::string(xml).find("\"org.kde.JobViewServerV2\""), std::string::npos);

  GDBusConnection* otherBus = connect();
  DesktopNotices otherNotices(otherBus, "quelt", "org.quelt.Quelt", {});
  int changes = 0;
  auto other = std::make_unique<JobViews>(otherBus, otherNotices, nullptr);
  other->onOfferChanged([&] { ++changes; });
  ASSERT_TRUE(pumpUntil([&] { return changes > 0; }));
  EXPECT_FALSE(other->offered());
  EXPECT_TRUE(views_->offered());
  // Its own object, called by its unique name, takes no jobs either.
  auto direct = call(daemon.bus(), g_dbus_connection_get_unique_name(otherBus),
                     JobViews::objectPath, "org.kde.JobViewServerV2", "requestView",
                     g_variant_new("(si@a{sv})", "x", 0, dict("{}")));
  EXPECT_EQ(direct->error, JobViews::notOffered);

  views_.reset();
  ASSERT_TRUE(pumpUntil([&] { return other->offered(); }));
  EXPECT_NE(daemon.requestView("{}"), "");
  EXPECT_EQ(other->jobs(), 1u);
  other.reset();
  g_dbus_connection_close_sync(otherBus, nullptr, nullptr);
  g_object_unref(otherBus);
}

// A program that asks to replace this one gets the service: the jobs end here, their
// notices close.
TEST_F(JobViewsTest, JobsEndWhenAnotherProgramTakesTheService) {
  start();
  Reporter daemon;
  const std::string path = daemon.requestView("{'descriptionValue1': <'a.pdf'>}");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(pumpUntil([&] { return !server_.shown().empty(); }, 4000));

  GDBusConnection* shell = connect();
  constexpr guint32 replaceExisting = 0x2, doNotQueue = 0x4;
  auto taken = call(shell, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName",
                    g_variant_new("(su)", JobViews::serviceName, replaceExisting | doNotQueue));
  ASSERT_NE(taken->value, nullptr) << taken->error;
  std::uint32_t answer = 0;
  g_variant_get(taken->value, "(u)", &answer);
  EXPECT_EQ(answer, 1u);  // its primary owner
  ASSERT_TRUE(pumpUntil([&] { return !views_->offered(); }));
  ASSERT_EQ(reportsOf(Stage::ended).size(), 1u);
  EXPECT_EQ(reportsOf(Stage::ended)[0].errorCode, JobViews::serviceTaken);
  ASSERT_TRUE(pumpUntil([&] { return !server_.closed().empty(); }));
  EXPECT_EQ(server_.closed()[0], server_.shown()[0].id);
  g_dbus_connection_close_sync(shell, nullptr, nullptr);
  g_object_unref(shell);
  // The shell gone, the service is offered here again.
  EXPECT_TRUE(pumpUntil([&] { return views_->offered(); }));
}

}  // namespace
}  // namespace quelt::companion
