// The companion's main loop never waits on itself: under a private X server and session
// bus, with the real companion, xclip as the other program on the clipboard, and either
// a notification server of the test's own (which presses an action and closes the notice
// at once, as servers do after an action) or dunst stopped with SIGSTOP.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

// Drives a real companion process from outside and judges it by the events in its log, the text
// xclip reads from the clipboard, and exit codes. The fixture starts the processes under a
// temporary home and polls with spin until the expected event or text is there. StubServer answers
// notification calls on its own thread, so it can reply while the test thread is blocked. A record
// goes through `quelt mirror` to the companion and on to the notification server, whose answer
// lets mirror end. One test then sends signals back the other way; the other freezes the server
// while a call is open.
const std::string kCompanion = QUELT_COMPANION_BINARY;
const std::string kQuelt = QUELT_QUELT_BINARY;
const std::string kShare = QUELT_SHARE_BINARY;
const std::string kDunst = QUELT_DUNST;
const std::string kXclip = QUELT_XCLIP;

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// Wall-clock time, for the timestamps inside records; the durations in the second test use
// steady_clock, which a clock change cannot bend.
std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

json record(const std::string& key, const std::string& text) {
  // The clock is read once, so serverNow is exactly 300 ms after postedAt however slowly the
  // record is built.
  const std::int64_t now = nowMs();
  return {{"source", "pixel"}, {"key", key},      {"app", "Messages"},     {"title", "Sign in"},
          {"text", text},      {"postedAt", now}, {"serverNow", now + 300}};
}

// A notification server on a connection and thread of its own. It numbers the notices
// it is asked to show and, when told, presses an action on one and closes it in the
// same breath.
class StubServer {
 public:
  // Returns only after the server thread has tried to connect and to take the name, so owned() has
  // its final answer and a companion started next finds the server there.
  StubServer() {
    thread_ = g_thread_new("notification-server", &StubServer::main, this);
    std::unique_lock lock(mutex_);
    // The predicate covers a thread that finished before this wait began, as well as spurious
    // wakeups.
    ready_.wait(lock, [&] { return started_; });
  }
  ~StubServer() {
    // The quit is queued as a source on the server's context and not called from here:
    // g_main_loop_run marks the loop as running when it starts, so a direct quit that came just
    // before it would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the loop, the context and the bus until it ends, so the join must come
    // before the unrefs.
    g_thread_join(thread_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Needs no lock: owned_ is written before started_ is set under the mutex, the constructor waits
  // for that, and nothing writes it later.
  [[nodiscard]] bool owned() const { return owned_; }

  // The action identifiers of every notice shown, in order.
  std::vector<std::vector<std::string>> shown() {
    // Hands out a copy, since the server thread may append to the list as soon as the lock is
    // gone.
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // ActionInvoked(id, action) and NotificationClosed(id, 2: dismissed) back to back.
  void pressAndClose(std::uint32_t id, const std::string& action) {
    // On the heap because the callback runs later on the server's thread, after this call has
    // returned; the unique_ptr there takes it over and frees it.
    auto* press =
        new std::pair<StubServer*, std::pair<std::uint32_t, std::string>>{this, {id, action}};
    // Both signals go out from one callback, so the server handles no method call between them.
    // The caller gets no word of their arrival and has to poll for the effect.
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<StubServer*, std::pair<std::uint32_t, std::string>>> p(
              static_cast<std::pair<StubServer*, std::pair<std::uint32_t, std::string>>*>(data));
          GDBusConnection* bus = p->first->bus_;
          const auto& [id, action] = p->second;
          // A null destination broadcasts the signal to whoever subscribed to it.
          g_dbus_connection_emit_signal(bus, nullptr, kNotificationsPath, kNotifications,
                                        "ActionInvoked", g_variant_new("(us)", id, action.c_str()),
                                        nullptr);
          g_dbus_connection_emit_signal(bus, nullptr, kNotificationsPath, kNotifications,
                                        "NotificationClosed", g_variant_new("(uu)", id, 2u),
                                        nullptr);
          // Waits until both signals have left the send queue, so they do not linger in this
          // process.
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        press);
  }

 private:
  static gpointer main(gpointer data) {
    auto* self = static_cast<StubServer*>(data);
    // GDBus delivers calls to the context that was the thread's default when the object was
    // registered. Without this push onMethod would be sent to the main default context, which this
    // thread does not run.
    g_main_context_push_thread_default(self->context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own, not the shared one from g_bus_get_sync, so closing it below affects
    // no other user of the session bus in this process.
    self->bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (self->bus_) {
      static const char* xml = R"(<node><interface name="org.freedesktop.Notifications">
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
          <arg type="u" direction="out"/></method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
        <method name="GetServerInformation"><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/></method>
      </interface></node>)";
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {&StubServer::onMethod, nullptr, nullptr, {}};
      // Registered before the name is requested, so a client that sees the name appear already
      // finds the object behind it.
      g_dbus_connection_register_object(self->bus_, kNotificationsPath, node->interfaces[0],
                                        &vtable, self, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // Flag 4 tells the bus not to queue the request: if another server holds the name, the
      // answer comes at once and is not 1. Only 1, primary owner, counts as owned; a failed call
      // gives no reply and leaves owned_ false.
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
      // Reached without a connection or a name too; otherwise the constructor would wait forever
      // instead of letting the test report that owned() is false.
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
      const gchar* capabilities[] = {"actions", "body"};
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@as)", g_variant_new_strv(capabilities, 2)));
    } else if (name == "Notify") {
      std::uint32_t replaces = 0;
      GVariantIter* actions = nullptr;
      // The nulls skip the arguments that are not needed. The action array comes back as an
      // iterator that must be freed here.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", nullptr, &replaces, nullptr, nullptr,
                    nullptr, &actions, nullptr, nullptr);
      std::vector<std::string> ids;
      const gchar* id = nullptr;
      const gchar* label = nullptr;
      // The array alternates identifier and label, so each turn takes two strings and keeps the
      // first: "copy-code", "Copy" gives "copy-code". The strings are borrowed from the parameters
      // and copied into ids.
      while (g_variant_iter_next(actions, "&s", &id) && g_variant_iter_next(actions, "&s", &label))
        ids.emplace_back(id);
      g_variant_iter_free(actions);
      std::uint32_t given = 0;
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back(ids);
        // A new notice gets the length of the list after its own entry: 1 for the first, 2 for the
        // second. A replacement keeps the id it names but still adds an entry, so after new,
        // replacement of 1, new, the ids given are 1, 1, 3.
        given = replaces ? replaces : static_cast<std::uint32_t>(self->shown_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", given));
    } else if (name == "CloseNotification") {
      std::uint32_t id = 0;
      g_variant_get(parameters, "(u)", &id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Reason 3 means closed by a call, unlike the 2 that pressAndClose sends for the user's
      // dismissal.
      g_dbus_connection_emit_signal(bus, nullptr, kNotificationsPath, kNotifications,
                                    "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    } else {
      // GetServerInformation is the one method of the interface left for this branch; GDBus itself
      // refuses names that the XML does not declare.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "stub", "quelt", "1", "1.2"));
    }
  }

  // Declared before loop_, whose initializer uses it. Both exist before the constructor body
  // starts the thread.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GThread* thread_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<std::vector<std::string>> shown_;
};

class CompanionLoopTest : public ::testing::Test {
 protected:
  CompanionLoopTest()
      : data_("XDG_DATA_HOME", home.path()),
        config_("XDG_CONFIG_HOME", home / "config"),
        gl_("GDK_DEBUG", "gl-disable") {}

  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs; the pids are then -1
    // and it stops nothing.
    for (const auto& [program, name] : {std::pair{kDunst, "dunst"}, {kXclip, "xclip"}}) {
      if (program.empty() || !files::exists(program)) {
        GTEST_SKIP() << name << " is not installed (scripts/deps.sh installs it)";
      }
    }
  }

  void TearDown() override {
    if (companion_ > 0) {
      // A pid above 0 means the test has not stopped the companion itself; a test that does sets
      // it back to -1, so no process is stopped twice.
      EXPECT_EQ(stop(companion_), 0) << "the companion did not end well\n" << log();
    }
    if (dunst_ > 0) {
      // A test that failed between SIGSTOP and SIGCONT leaves dunst frozen, and a frozen process
      // cannot act on a request to end. SIGCONT does no harm to one that is running.
      kill(dunst_, SIGCONT);
      stop(dunst_);
    }
  }

  void startCompanion(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {kCompanion, "--device", "pixel:Pixel:android"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // A log of its own for each start: the last one's is never read for this one's.
    logName_ = "companion-" + std::to_string(++starts_) + ".log";
    companion_ = start(argv, home / logName_);
    // A failed assertion here returns from this helper only, not from the test that called it.
    ASSERT_TRUE(spin([&] { return !events("ready").empty(); })) << log();
    ASSERT_TRUE(events("ready")[0]["ready"]["mirroring"].get<bool>()) << log();
  }

  // Hands a record over with `quelt mirror`, which returns once the notice is shown.
  pid_t mirror(const json& r) {
    // Each call overwrites the same record.json, so the process from the former call must have
    // read it before the next one; the tests wait for that process first. The caller also has to
    // reap the returned pid.
    writeFile(home / "record.json", r.dump());
    return start({"/bin/sh", "-c", quote(kQuelt) + " mirror < " + quote(home / "record.json")},
                 home / "mirror.log");
  }

  std::string clipboard() {
    return capture(quote(kXclip) + " -o -selection clipboard 2>/dev/null").text;
  }
  void userCopies(const std::string& text) {
    writeFile(home / "copy.txt", text);
    ASSERT_EQ(run(quote(kXclip) + " -selection clipboard " + quote(home / "copy.txt")), 0);
    // Copying counts as done only when a second xclip reads the text back, so the steps that
    // follow do not race with the change of clipboard owner.
    ASSERT_TRUE(spin([&] { return clipboard() == text; }));
  }
  std::string log() {
    auto text = files::read(home / logName_);
    // A log that cannot be read yet counts as empty, which lets spin poll from the moment the
    // process is started.
    return text ? *text : "";
  }
  std::vector<json> events(const std::string& kind) { return eventsOf(log(), kind); }

  // Must stay above the ScopedEnv members: their initializers use its path, and members are built
  // in order of declaration.
  TempDir home;
  ScopedEnv data_, config_, gl_;
  pid_t dunst_ = -1, companion_ = -1;
  int starts_ = 0;
  std::string logName_ = "companion.log";
};

// The notice is pressed and closed at once: the copy goes ahead with the code it had, and
// the close goes back to the phone as the user's dismissal. Run under the sanitizers,
// this is where a handler that kept a reference into the notices shown would read freed
// memory.
TEST_F(CompanionLoopTest, CopyCodePressedAndClosedAtOnceCopiesTheCodeItShowed) {
  StubServer server;
  ASSERT_TRUE(server.owned()) << "another notification server has the name";
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "with --copy-codes" : "without --copy-codes");
    userCopies("former");
    startCompanion(automatic ? std::vector<std::string>{"--copy-codes"}
                             : std::vector<std::string>{});
    // The server outlives both rounds and its list keeps growing, so each round compares with the
    // count at its start: 0 then 1 in the first, 1 then 2 in the second.
    const std::size_t before = server.shown().size();
    pid_t handing = mirror(record("c1", "Your code is 482913"));
    int status = 0;
    waitpid(handing, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0) << capture("cat " + quote(home / "mirror.log")).text;
    ASSERT_EQ(server.shown().size(), before + 1);
    const auto actions = server.shown().back();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "copy-code"), actions.end());
    ASSERT_EQ(events("shown").size(), 1u) << log();
    // Taken from the companion's log, so the signal names the id the companion itself recorded for
    // the notice.
    const auto id = events("shown")[0]["shown"]["id"].get<std::uint32_t>();

    // With --copy-codes the code may already be on the clipboard from when the notice was shown.
    // Overwriting it means that a 482913 found later can only come from the pressed action.
    userCopies("between");
    server.pressAndClose(id, "copy-code");
    ASSERT_TRUE(spin([&] { return events("dismissed").size() == 1; })) << log();
    ASSERT_TRUE(spin([&] { return !events("codeCopied").empty(); })) << log();
    EXPECT_EQ(clipboard(), "482913");
    // The dismissal names the record by its source and key, not by the server's numeric id.
    EXPECT_EQ(events("dismissed")[0]["dismissed"], json({{"source", "pixel"}, {"keys", {"c1"}}}));
    EXPECT_EQ(kill(companion_, 0), 0) << log();
    EXPECT_EQ(stop(companion_), 0) << log();
    // Tells TearDown there is nothing to stop, and leaves the next round to start its own
    // companion.
    companion_ = -1;
  }
}

// With the notification server stopped, a notice waits for its answer, and meanwhile the
// companion hands over the code it holds to a paste and takes a forward.
TEST_F(CompanionLoopTest, AStoppedNotificationServerHoldsUpNeitherAPasteNorAForward) {
  dunst_ = start({kDunst}, home / "dunst.log");
  // Waits for the name on the bus, since a companion started earlier could find no notification
  // server.
  ASSERT_TRUE(spin([&] {
    return capture(
               "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
               "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
               "string:org.freedesktop.Notifications")
               .text.find("true") != std::string::npos;
  })) << "the notification server did not start";
  userCopies("former");
  startCompanion({"--copy-codes"});
  pid_t first = mirror(record("c1", "Your code is 482913"));
  // Once mirror has ended the notice has been shown, and the code is written before that, so the
  // next line can read the clipboard without polling.
  waitpid(first, nullptr, 0);
  ASSERT_EQ(clipboard(), "482913");

  // A stopped dunst keeps its connection and its name, so a call to it is neither refused nor
  // answered: it stays open.
  ASSERT_EQ(kill(dunst_, SIGSTOP), 0);
  // The next notice's code is written before the notice is shown, whose call now waits.
  pid_t waiting = mirror(record("c2", "Your login code: 777123"));
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  ASSERT_TRUE(spin([&] { return clipboard() == "777123"; })) << log();
  // Restarted after the wait, so the figure covers one paste and not the time the record took to
  // arrive.
  t0 = clock::now();
  EXPECT_EQ(clipboard(), "777123");
  const auto paste = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0);

  // This span includes starting the share program and the polling for the event, so it is an upper
  // bound on the companion's own part.
  t0 = clock::now();
  ASSERT_EQ(run(quote(kShare) + " --text 'while the server sleeps' --to pixel"), 0);
  ASSERT_TRUE(spin([&] { return !events("received").empty(); })) << log();
  const auto forward = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0);
  // Shows that the second notice was still waiting when the paste and the forward had finished;
  // without this the test could pass with nothing held up.
  EXPECT_TRUE(events("shown").size() == 1u) << "the second notice cannot have been shown yet";
  RecordProperty("paste_ms", static_cast<int>(paste.count()));
  RecordProperty("forward_ms", static_cast<int>(forward.count()));
  std::printf("with the notification server stopped: a paste took %lld ms, a forward %lld ms\n",
              static_cast<long long>(paste.count()), static_cast<long long>(forward.count()));

  // Has to come before the waitpid: mirror ends only when its notice is shown, so with dunst still
  // stopped the test could block there.
  ASSERT_EQ(kill(dunst_, SIGCONT), 0);
  int status = 0;
  waitpid(waiting, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << capture("cat " + quote(home / "mirror.log")).text;
  // The held call was completed, not dropped: the notice from before the stop and the one that
  // waited make two.
  EXPECT_EQ(events("shown").size(), 2u) << log();
}

}  // namespace
}  // namespace quelt
