// The panel's window in this process under a private X server, over a received store in
// a temporary data folder: the header per sign-in state, the home page's rows (order,
// wording, keep and done, picking and deleting), pictures that must not be decoded, and a
// full store that opens without reading it.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxNames.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "QueltShared/items/ForwardPictures.h"
#include "QueltShared/items/KeptItems.h"
#include "QueltShared/look/AppearanceChoice.h"
#include "QueltShared/preferences/LocalPreferences.h"
#include "platform/Container.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Workspace.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"
#include "tools/companion/panel/HomePage.h"
#include "tools/companion/panel/PanelWindow.h"
#include "tools/companion/panel/PictureView.h"

namespace quelt::panel {
namespace {

using companion::ReceivedItem;
using companion::ReceivedStore;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the default main context on this thread until `done` holds or the time is up, so timers,
// signals and frames go on while a test waits. `done` is called many times, and again after it
// first held, so anything it does must bear repeating.
template <class F>
bool pumpUntil(F done, int milliseconds = 5000) {
  // GLib's monotonic clock counts microseconds: 5000 ms becomes 5,000,000. The LL makes the
  // product 64-bit.
  const gint64 deadline = g_get_monotonic_time() + milliseconds * 1000LL;
  while (!done() && g_get_monotonic_time() < deadline) {
    // FALSE keeps the iteration from blocking: with no source ready it would otherwise sleep past
    // the deadline. The 2 ms nap is taken only when nothing was dispatched, so queued work runs
    // without pause.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  // Asked once more, so a condition that came true in the very last iteration still counts.
  return done();
}

// Unlike pumpUntil this runs for the whole time. It is for checks that something did not happen,
// which have no event to wait for, and for letting queued work finish.
void settle(int milliseconds = 300) {
  const gint64 end = g_get_monotonic_time() + milliseconds * 1000LL;
  while (g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

// Every widget below `root`, depth first in child order, that `wanted` accepts.
void collect(GtkWidget* root, const std::function<bool(GtkWidget*)>& wanted,
             std::vector<GtkWidget*>& out) {
  // The root itself is not tested, and an accepted widget is still searched, so nested matches are
  // found too.
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    if (wanted(c)) out.push_back(c);
    collect(c, wanted, out);
  }
}

// The rows the list view shows, each as its box (the widget the factory made).
std::vector<GtkWidget*> rows(GtkWidget* listView) {
  // The pointers belong to the list view and may be rebound or dropped when the list changes, so
  // the tests ask for the rows again after each step that changes them.
  std::vector<GtkWidget*> out;
  collect(
      listView,
      [](GtkWidget* w) {
        // The data key tells a row's box from the widgets GTK puts around it, and the mapped check
        // leaves out boxes that are not on screen as part of a shown tree.
        return g_object_get_data(G_OBJECT(w), "quelt-row") != nullptr && gtk_widget_get_mapped(w);
      },
      out);
  return out;
}

// The first label with the title class in child order; a row without one gives the empty string.
std::string titleOf(GtkWidget* row) {
  std::vector<GtkWidget*> labels;
  collect(
      row,
      [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "quelt-title"); },
      labels);
  return labels.empty() ? "" : gtk_label_get_text(GTK_LABEL(labels.front()));
}

std::vector<std::string> titles(GtkWidget* listView) {
  std::vector<std::string> out;
  for (GtkWidget* row : rows(listView)) out.push_back(titleOf(row));
  return out;
}

// The visible labels' texts of a row, in order.
std::vector<std::string> texts(GtkWidget* row) {
  std::vector<GtkWidget*> labels;
  collect(
      row,
      [](GtkWidget* w) {
        // Captions of buttons such as Keep and Done are not part of a row's wording. GtkMenuButton
        // does not derive from GtkButton, so it needs its own check, which also leaves out labels
        // inside its popover.
        return GTK_IS_LABEL(w) && gtk_widget_get_visible(w) &&
               !gtk_widget_get_ancestor(w, GTK_TYPE_BUTTON) &&
               !gtk_widget_get_ancestor(w, GTK_TYPE_MENU_BUTTON);
      },
      labels);
  std::vector<std::string> out;
  // get_text gives what is displayed, with the markup taken out; a test that wants the links reads
  // the label's source instead.
  for (GtkWidget* l : labels) out.push_back(gtk_label_get_text(GTK_LABEL(l)));
  return out;
}

// Finds the first visible push button with exactly this caption, or null. Callers assert on the
// result or pass it to click, which does.
GtkWidget* button(GtkWidget* root, const std::string& label) {
  std::vector<GtkWidget*> found;
  collect(
      root,
      [&](GtkWidget* w) {
        // Toggle buttons derive from GtkButton and are left out by name, so "Select" is never
        // found here. The label may be null, for a button with a child of its own, and must be
        // tested before the comparison.
        return GTK_IS_BUTTON(w) && !GTK_IS_TOGGLE_BUTTON(w) && gtk_widget_get_visible(w) &&
               gtk_button_get_label(GTK_BUTTON(w)) && label == gtk_button_get_label(GTK_BUTTON(w));
      },
      found);
  return found.empty() ? nullptr : found.front();
}

// A click on a button, as the pointer's release ends it.
void click(GtkWidget* button) {
  // A failed ASSERT returns from this helper only: the calling test is marked failed but runs on.
  ASSERT_TRUE(button);
  // Emitting the signal does not look at whether the button is sensitive, so a test that cares
  // must check that itself before clicking.
  g_signal_emit_by_name(button, "clicked");
}

// The row's check button whether visible or not, or null; the picking test relies on finding it
// while it is still hidden.
GtkWidget* pickBox(GtkWidget* row) {
  std::vector<GtkWidget*> found;
  collect(
      row, [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); }, found);
  return found.empty() ? nullptr : found.front();
}

// One paired device whose id and name are the sender that add() gives its rows.
constexpr const char* pairedLinks =
    R"({"v":1,"links":["kdeconnect"],"self":{"id":"me","name":"Desk"},)"
    R"("devices":[{"id":"p1","name":"Pixel","type":"phone","paired":true,"reachable":true,)"
    R"("canShare":true,"link":"kdeconnect"}]})";

// Each test gets its own folder, environment and store. The usual order is signIn, add, open: the
// rows are then there when the window is built. Tests that change the links file or the store
// after open wait for the window to notice.
class PanelWindowTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display where gtk_init would end the process, so the suite
  // fails with a hint instead.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "run under xvfb-run"; }

  void SetUp() override {
    // The variables must be set before the container and the settings are asked for their paths
    // below, or those would point into the user's real folders.
    env_.push_back(std::make_unique<ScopedEnv>("HOME", dir_.path()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", dir_ / "data"));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir_ / "config"));
    data_ = *platform::container::appSupport(settings::companionAppId);
    // The call returns an error, so a false result is the success.
    ASSERT_FALSE(platform::files::createDirectories(data_));
    ASSERT_FALSE(platform::files::createDirectories(dir_ / "config"));
    settingsPath_ = *platform::FileDefaults::standardPath(settings::companionAppId);
    std::string error;
    // The test's own connection to the file the window opens as well: what one writes the other
    // has to read from disk.
    store_ = ReceivedStore::open(data_ + "/received.sqlite3", &error);
    ASSERT_TRUE(store_) << error;
  }

  void TearDown() override {
    // The window goes while the store, the environment and the folder still exist; the short run
    // of the main loop then handles what its destruction left queued.
    window_.reset();
    settle(50);
  }

  // Before open() this decides the window's first state; afterwards the window has to pick the
  // change up by itself, so the caller waits with pumpUntil.
  void signIn(const char* links = pairedLinks) { testing::writeFile(data_ + "/links.json", links); }

  // Opens the window and waits for its first frame; `firstFrame` gets how long that took
  // from the start of the window's construction.
  PanelWindow& open(double* firstFrame = nullptr) {
    PanelWindow::Options o;
    o.dataFolder = data_;
    o.settingsPath = settingsPath_;
    // The tests set the tray state by hand through setTray, so a tray on the desktop running them
    // cannot change the header.
    o.watchTray = false;
    // Taken before the constructor, so the building of the pages counts towards the first frame.
    const gint64 start = g_get_monotonic_time();
    window_ = std::make_unique<PanelWindow>(nullptr, o);
    gtk_window_present(window_->window());
    gint64 painted = 0;
    bool watching = false;
    // The frame clock exists only once the window is realized, so it is looked up in every round
    // and connected to once, when it first appears.
    EXPECT_TRUE(pumpUntil([&] {
      GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->window()));
      if (clock && !watching) {
        // The plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
        // can cast.
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer at) {
                           auto* p = static_cast<gint64*>(at);
                           // Only the first paint sets the time; zero means not painted yet.
                           if (!*p) *p = g_get_monotonic_time();
                         }),
                         &painted);
        watching = true;
      }
      return painted > 0;
    }));
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->window()))) {
      // `painted` is a local of this function. The handler has to go before the return, or a later
      // frame would write to a stack slot that is no longer in use for it.
      g_signal_handlers_disconnect_by_data(clock, &painted);
    }
    // Microseconds to milliseconds, so 45,000 becomes 45.0. If no frame came the value is
    // meaningless, but the expectation above has failed the test by then.
    if (firstFrame) *firstFrame = static_cast<double>(painted - start) / 1000.0;
    settle();
    return *window_;
  }

  // Needs an open window. A "home" page of another type would throw std::bad_cast here rather than
  // give a wrong reference.
  HomePage& home() { return dynamic_cast<HomePage&>(*window_->page("home")); }

  // Adds a row sent by the paired device. `at` decides its place, a larger value standing higher
  // in the list, whatever the order of the calls.
  void add(const std::string& id, const std::string& kind, const std::string& body, std::int64_t at,
           std::function<void(ReceivedItem&)> more = {}) {
    ReceivedItem item;
    item.id = id;
    item.kind = kind;
    item.sender = "p1";
    item.senderName = "Pixel";
    item.body = body;
    item.receivedAt = at;
    // Runs after the defaults are filled in, so it can replace any of them, the sender included.
    if (more) more(item);
    ASSERT_EQ(store_->add(item), ReceivedStore::Status::ok);
  }

  // Members are destroyed from the last to the first: the window before the store it reads, the
  // store before the environment, and the folder after all of them. Keep this order when adding
  // one.
  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::string data_;
  std::string settingsPath_;
  std::unique_ptr<ReceivedStore> store_;
  std::unique_ptr<PanelWindow> window_;
};

TEST_F(PanelWindowTest, HeaderFollowsTheSignInAndTheTray) {
  PanelWindow& w = open();
  // No links file: signed out, the setup page with More alone.
  EXPECT_EQ(w.headerLabels(), std::vector<std::string>{"More"});
  EXPECT_EQ(w.currentPage(), "setup");
  // Signed out, the header does not offer the settings, so asking for them changes nothing.
  w.show("settings");
  EXPECT_EQ(w.currentPage(), "setup");
  click(w.headerButton("More"));
  EXPECT_EQ(w.currentPage(), "more");

  // The companion writes the links file: the window follows within its next ticks.
  signIn();
  // The label count is the sign that the change has arrived; the exact labels and their order are
  // checked once it has.
  ASSERT_TRUE(pumpUntil([&] { return w.headerLabels().size() == 4; }));
  EXPECT_EQ(w.headerLabels(), (std::vector<std::string>{"Home", "Devices", "Settings", "More"}));
  // More is still offered after signing in, so the user is not moved off it.
  EXPECT_EQ(w.currentPage(), "more");
  click(w.headerButton("Devices"));
  EXPECT_EQ(w.currentPage(), "devices");
  click(w.headerButton("Home"));
  EXPECT_EQ(w.currentPage(), "home");

  // With a tray its menu stands in for More, and the notifications come into the header;
  // the page shown must be one the header offers.
  w.show("more");
  // More was on show and has just left the header, so the window falls back to the home page.
  w.setTray(true);
  EXPECT_EQ(w.headerLabels(),
            (std::vector<std::string>{"Home", "Notifications", "Devices", "Settings"}));
  EXPECT_EQ(w.currentPage(), "home");
  w.setTray(false);

  // The last device unpaired: signed out again.
  signIn(R"({"v":1,"links":["kdeconnect"],"devices":[{"id":"p1","paired":false}]})");
  // The device is still listed, but with paired false: the flag decides the sign-in state, not the
  // presence of an entry.
  ASSERT_TRUE(pumpUntil([&] { return w.headerLabels().size() == 1; }));
  EXPECT_EQ(w.currentPage(), "setup");
}

TEST_F(PanelWindowTest, TheLookFollowsTheStoredAppearanceAndTextSize) {
  signIn();
  PanelWindow& w = open();
  GtkWidget* window = GTK_WIDGET(w.window());
  {
    // A second defaults object on the same file plays the other program. The window's own object
    // was loaded earlier and does not see these values until reload().
    platform::FileDefaults defaults(settingsPath_);
    AppearanceChoice::save(AppearanceChoice::dark, defaults);
    TextSizeChoice::save(TextSizeChoice::large, defaults);
  }
  // Another program wrote the settings; the panel reads them when told the look changed.
  w.context().defaults->reload();
  w.context().lookChanged();
  EXPECT_TRUE(gtk_widget_has_css_class(window, "quelt-dark"));
  EXPECT_FALSE(gtk_widget_has_css_class(window, "quelt-light"));
  // The large text size stands for a factor of 1.3, the default for 1.0.
  EXPECT_DOUBLE_EQ(TextScale::current, 1.3);
  // The count of style sheets made so far, compared below to tell a rebuild from a call that found
  // nothing new.
  const int builds = w.style().builds();
  w.context().lookChanged();
  EXPECT_EQ(w.style().builds(), builds);  // the same look: the sheet is not made again

  // Two settings change but lookChanged is called once, so one new sheet covers both: builds + 1,
  // not + 2.
  w.context().defaults->set("appearance", "light");
  w.context().defaults->set("textSize", "default");
  w.context().lookChanged();
  EXPECT_TRUE(gtk_widget_has_css_class(window, "quelt-light"));
  EXPECT_DOUBLE_EQ(TextScale::current, 1.0);
  EXPECT_EQ(w.style().builds(), builds + 1);
}

// The desktop's settings portal on the test's bus, answering from a thread of its own (the
// panel asks it with blocking calls): its colour scheme, and the signal that it changed.
class FakePortal {
 public:
  // Returns only when the thread has its name on the bus or has given up, so ok() and setScheme()
  // can be used at once. The predicate is tested before the first wait, so a thread that finishes
  // early is not missed.
  FakePortal() {
    thread_ = g_thread_new("portal", &FakePortal::run, this);
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return connection_ != nullptr || failed_; });
  }
  ~FakePortal() {
    g_main_loop_quit(loop_);
    g_thread_join(thread_);
  }
  [[nodiscard]] bool ok() const { return !failed_; }
  // 0 no preference, 1 dark, 2 light; announced as the portal does.
  void setScheme(std::uint32_t scheme) {
    // Stored before the signal goes out, so a panel that answers the signal with a Read gets the
    // new value and not the one before.
    scheme_ = scheme;
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    // Emitting only queues the message; the flush waits until it has been written to the bus.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static gpointer run(gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    GMainContext* context = g_main_context_new();
    // GDBus calls an object's methods in the thread-default context of the thread that registered
    // it. Pushing this one first keeps Read on the portal's thread, so it is answered even while
    // the test's thread blocks in the call.
    g_main_context_push_thread_default(context);
    self->loop_ = g_main_loop_new(context, FALSE);
    // A private connection, not the shared session one from g_bus_get, which code under test in
    // this process may hold. The message bus flag makes it introduce itself to the bus, which it
    // must do before it can own a name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Read is the one method declared: two strings in, one variant out. No property is declared,
    // so the table below leaves the property functions null.
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* portal = static_cast<FakePortal*>(data);
          const gchar* key = nullptr;
          // The & forms borrow the strings from `parameters` instead of copying, so nothing is
          // freed here. The null skips the first argument, the namespace.
          g_variant_get(parameters, "(&s&s)", nullptr, &key);
          // Keys other than the colour scheme are answered with 0 rather than an error.
          const std::uint32_t value =
              std::string(key) == "color-scheme" ? portal->scheme_.load() : 0;
          // Read's result is wrapped twice: the method returns a variant, and in it is another
          // variant that holds the number. For dark the reply is (<<uint32 1>>).
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(value))));
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so whoever finds the name finds the
    // object too. Without a connection the && stops before the call.
    bool registered = connection && g_dbus_connection_register_object(
                                        connection, "/org/freedesktop/portal/desktop",
                                        info->interfaces[0], &vtable, self, nullptr, nullptr) != 0;
    GVariant* owned = registered ? g_dbus_connection_call_sync(
                                       connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RequestName",
                                       g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4U),
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)
                                 : nullptr;
    {
      // Exactly one of connection_ and failed_ is set here, under the mutex the constructor waits
      // with; that is what ends its wait.
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (owned) {
        self->connection_ = connection;
        g_variant_unref(owned);
      } else {
        self->failed_ = true;
      }
    }
    self->ready_.notify_all();
    if (!self->failed_) g_main_loop_run(self->loop_);
    if (connection) {
      // Leaving the bus releases the name, so a later portal can take it.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(self->loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return nullptr;
  }

  GThread* thread_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Stays null until the name request has been answered, since the constructor takes a set pointer
  // as the sign that the portal is ready.
  GDBusConnection* connection_ = nullptr;
  // Written by the test's thread and read by the portal's, hence atomic. It starts as light, which
  // the first check of the window relies on.
  std::atomic<std::uint32_t> scheme_{2};
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
};

TEST_F(PanelWindowTest, TheSystemAppearanceFollowsTheDesktopAsItChanges) {
  // Made before the window, so the portal can already answer when the window first looks up the
  // scheme.
  FakePortal portal;
  ASSERT_TRUE(portal.ok());
  signIn();
  PanelWindow& w = open();
  GtkWidget* window = GTK_WIDGET(w.window());
  EXPECT_TRUE(gtk_widget_has_css_class(window, "quelt-light"));
  portal.setScheme(1);
  // The change arrives as a bus signal through the main loop, so it has to be waited for, unlike
  // lookChanged, which has taken effect when it returns.
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_has_css_class(window, "quelt-dark"); }));
  portal.setScheme(2);
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_has_css_class(window, "quelt-light"); }));

  // A forced appearance stays whatever the desktop says.
  w.context().defaults->set("appearance", "light");
  w.context().lookChanged();
  portal.setScheme(1);
  // Nothing should happen here, so there is no condition to wait for: the signal simply gets time
  // to arrive and be ignored.
  settle(300);
  EXPECT_TRUE(gtk_widget_has_css_class(window, "quelt-light"));
}

// Works on the sheet's text alone, so it needs neither the fixture nor a display.
TEST(StyleSheet, TakesItsColoursFromTheAppearanceAndItsSizesFromTheScale) {
  const std::string light = styleSheet({platform::AppearanceName::aqua, 1.0});
  const std::string dark = styleSheet({platform::AppearanceName::darkAqua, 1.0});
  const std::string large = styleSheet({platform::AppearanceName::aqua, 1.3});
  EXPECT_NE(light, dark);
  EXPECT_NE(light.find("font-size: 13.0px"), std::string::npos);
  // 13 times 1.3 is 16.9. The next check makes sure no 13 px size was left unscaled.
  EXPECT_NE(large.find("font-size: 16.9px"), std::string::npos);
  EXPECT_EQ(large.find("font-size: 13.0px"), std::string::npos);
  // Higher contrast draws the rows' borders in the text colour.
  const std::string contrast = styleSheet({platform::AppearanceName::highContrastAqua, 1.0});
  EXPECT_NE(contrast.find("border-bottom: 2px solid"), std::string::npos);
  EXPECT_EQ(light.find("border-bottom: 2px solid"), std::string::npos);
}

TEST_F(PanelWindowTest, ActivatingHidesTheFocusedWindowAndShowsAHiddenOne) {
  signIn();
  PanelWindow& w = open();
  GtkWidget* window = GTK_WIDGET(w.window());
  // toggle() hides a window only if it has the focus, and a bare X server without a window manager
  // may never give it. That is a property of the display, so the test is skipped and not failed.
  if (!pumpUntil([&] { return gtk_window_is_active(w.window()); }, 2000)) {
    GTEST_SKIP() << "the display gives the window no focus";
  }
  w.toggle();
  EXPECT_FALSE(gtk_widget_get_visible(window));
  w.toggle();
  EXPECT_TRUE(gtk_widget_get_visible(window));
  // Closing hides: the window and its pages stay for the next activation.
  gtk_window_close(w.window());
  EXPECT_FALSE(gtk_widget_get_visible(window));
  w.toggle();
  EXPECT_TRUE(gtk_widget_get_visible(window));
  EXPECT_EQ(w.currentPage(), "home");
}

TEST_F(PanelWindowTest, RowsAreNewestFirstInTheirWording) {
  signIn();
  add("older", "file", "report.pdf", 1000, [](ReceivedItem& i) {
    i.path = "/nowhere/report.pdf";
    i.size = 1500;
    i.contentType = "application/pdf";
  });
  // Added second but with the largest time, so it must come out on top: the order is 3000, 2000,
  // 1500, 1000 and not that of the calls.
  add("newest", "link", "https://example.com/news", 3000,
      [](ReceivedItem& i) { i.title = "Example News"; });
  add("middle", "text", "Read https://example.com/a. now", 2000);
  add("placeholder", "link", "https://Example.com/", 1500,
      [](ReceivedItem& i) { i.title = "example.com"; });
  PanelWindow& w = open();
  ASSERT_EQ(w.currentPage(), "home");
  GtkWidget* list = home().listView();
  ASSERT_TRUE(pumpUntil([&] { return rows(list).size() == 4; }));
  EXPECT_EQ(titles(list),
            (std::vector<std::string>{"Example News", "Text", "Example.com", "report.pdf"}));
  const auto shown = rows(list);
  EXPECT_EQ(texts(shown[0]),
            (std::vector<std::string>{"Example News", "example.com/news", "From Pixel"}));
  // The stored title merely repeats the host, so the row takes its title from the address, capital
  // E included, and drops the address line that would say the same again.
  EXPECT_EQ(texts(shown[2]), (std::vector<std::string>{"Example.com", "From Pixel"}));
  // Sizes are in decimal units: 1500 bytes are 1.5 kB. The row shows although its path does not
  // exist.
  EXPECT_EQ(texts(shown[3]), (std::vector<std::string>{"report.pdf", "1.5 kB \u00B7 From Pixel"}));
  // The text's link is a link of the label, without the sentence's full stop.
  std::vector<GtkWidget*> labels;
  collect(
      shown[1], [](GtkWidget* l) { return GTK_IS_LABEL(l); }, labels);
  bool linked = false;
  for (GtkWidget* l : labels) {
    // get_label returns the source with its markup, where the link can be seen; get_text would
    // return only the words.
    const std::string markup = gtk_label_get_label(GTK_LABEL(l));
    if (markup.find("<a href=\"https://example.com/a\">https://example.com/a</a>. now") !=
        std::string::npos)
      linked = true;
  }
  EXPECT_TRUE(linked);

  // A row the companion adds shows on top at the next check of the store.
  add("latest", "text", "hello", 4000);
  ASSERT_TRUE(pumpUntil([&] { return rows(list).size() == 5; }));
  // Index 0 is the title "Text", index 1 the body.
  EXPECT_EQ(texts(rows(list)[0])[1], "hello");
}

TEST_F(PanelWindowTest, KeepingAnEleventhSaysTheListIsFull) {
  signIn();
  std::vector<std::string> ids;
  for (int i = 1; i <= 10; ++i) {
    ids.push_back("k" + std::to_string(i));
    // The times 1 to 10 put k10 highest among the kept ones, and "new" at 100 goes above it: row 0
    // is "new", row 1 is k10.
    add(ids.back(), "text", "kept " + std::to_string(i), i);
  }
  add("new", "text", "not kept", 100);
  {
    platform::FileDefaults defaults(settingsPath_);
    // Saved before the window opens, so the window's own settings are loaded with the ten ids in
    // them.
    KeptItems(ids).save(defaults);
  }
  PanelWindow& w = open();
  GtkWidget* list = home().listView();
  ASSERT_TRUE(pumpUntil([&] { return rows(list).size() >= 2; }));

  GtkWidget* top = rows(list)[0];
  ASSERT_TRUE(button(top, "Keep"));
  click(button(top, "Keep"));
  EXPECT_EQ(w.said(), KeptItems::fullMessage());
  // Loaded afresh from the file: the refused keep must not have written anything.
  EXPECT_EQ(KeptItems::load(platform::FileDefaults(settingsPath_)).ids, ids);

  // Done on a kept one makes room; then the new one keeps.
  GtkWidget* second = rows(list)[1];
  ASSERT_TRUE(button(second, "Done"));
  click(button(second, "Done"));
  // Read through the test's own connection, so the flag has reached the database and not just the
  // page.
  EXPECT_TRUE(store_->item("k10")->done);
  ASSERT_TRUE(pumpUntil([&] { return button(rows(list)[0], "Keep") != nullptr; }));
  click(button(rows(list)[0], "Keep"));
  const KeptItems kept = KeptItems::load(platform::FileDefaults(settingsPath_));
  // Ten again, since k10 went out and "new" came in.
  EXPECT_EQ(kept.ids.size(), 10U);
  EXPECT_TRUE(kept.isKept("new"));
  EXPECT_FALSE(kept.isKept("k10"));
  ASSERT_TRUE(pumpUntil([&] { return button(rows(list)[0], "Done") != nullptr; }));
}

TEST_F(PanelWindowTest, PickingThreeAndDeletingRemovesThemFromTheStore) {
  signIn();
  // Each row's time is its number, so row 0 in the list is r4 and row 4 is r0.
  for (int i = 0; i < 5; ++i) add("r" + std::to_string(i), "text", "row " + std::to_string(i), i);
  PanelWindow& w = open();
  HomePage& page = home();
  GtkWidget* list = page.listView();
  ASSERT_TRUE(pumpUntil([&] { return rows(list).size() == 5; }));
  EXPECT_FALSE(gtk_widget_get_visible(pickBox(rows(list)[0])));

  std::vector<GtkWidget*> toggles;
  // button() passes over toggle buttons, so "Select" has to be looked for separately.
  collect(
      page.widget(), [](GtkWidget* b) { return GTK_IS_TOGGLE_BUTTON(b); }, toggles);
  GtkWidget* select = nullptr;
  for (GtkWidget* t : toggles) {
    const char* label = gtk_button_get_label(GTK_BUTTON(t));
    if (label && label == std::string("Select")) select = t;
  }
  ASSERT_TRUE(select);
  // Setting the state emits "toggled" just as a click would, which is what starts the picking.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(select), TRUE);
  settle(50);
  for (int index : {0, 2, 4}) {
    // The rows are looked up again for each pick, as a change may have replaced the widgets.
    // Indices 0, 2 and 4 are r4, r2 and r0.
    GtkWidget* pick = pickBox(rows(list)[static_cast<std::size_t>(index)]);
    ASSERT_TRUE(gtk_widget_get_visible(pick));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(pick), TRUE);
  }
  EXPECT_EQ(page.picks().ids.size(), 3U);
  GtkWidget* remove = button(page.widget(), "Delete");
  ASSERT_TRUE(remove);
  // click() would work on a greyed-out button too, so this is the check that the user could press
  // it.
  ASSERT_TRUE(gtk_widget_get_sensitive(remove));
  click(remove);

  EXPECT_EQ(w.said(), "Deleted 3 forwards");
  for (const char* gone : {"r4", "r2", "r0"}) EXPECT_FALSE(store_->item(gone)) << gone;
  EXPECT_EQ(store_->count(), 2);
  // Deleting also ends the picking; r3 and r1 are what is left, newest first.
  EXPECT_FALSE(page.picking());
  ASSERT_TRUE(pumpUntil([&] { return rows(list).size() == 2; }));
  EXPECT_EQ(texts(rows(list)[0])[1], "row 3");
  EXPECT_EQ(texts(rows(list)[1])[1], "row 1");
}

TEST_F(PanelWindowTest, ALockedOrCorruptStoreLeavesThePanelUp) {
  signIn();
  for (int i = 0; i < 3; ++i) add("r" + std::to_string(i), "text", "row " + std::to_string(i), i);
  // Another program holds the store's write lock: the rows show, and a delete says the
  // list is busy instead of waiting for the lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "/received.sqlite3").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, before any write. Readers may go on, which is
  // why the rows are still expected to show.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    PanelWindow& w = open();
    HomePage& page = home();
    ASSERT_TRUE(pumpUntil([&] { return rows(page.listView()).size() == 3; }));
    page.togglePick("r1");
    const gint64 before = g_get_monotonic_time();
    page.deletePicked();
    // The clock is in microseconds, so the limit is half a second: a busy timeout of seconds would
    // show up here.
    EXPECT_LT(g_get_monotonic_time() - before, 500000) << "the delete waited for the lock";
    EXPECT_EQ(w.said(), "The list is busy. Try again in a moment.");
    EXPECT_TRUE(store_->item("r1"));
    // The window goes while the lock is still held, and the block ends so that the references into
    // it cannot be used afterwards.
    window_.reset();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // A file that is no database: the panel opens on an empty list and leaves the file to
  // the companion, which owns it.
  store_.reset();
  // The write-ahead log and its index go too; left behind, they would belong to a database that is
  // no longer there.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::remove((data_ + "/received.sqlite3" + suffix).c_str());
  }
  // Two pages' worth of one repeated byte: long enough to hold a database header, but without
  // SQLite's signature.
  testing::writeFile(data_ + "/received.sqlite3", std::string(8192, '\x5a'));
  PanelWindow& w = open();
  HomePage& page = home();
  settle(300);
  EXPECT_TRUE(rows(page.listView()).empty());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w.window())));
  // Byte for byte the same: opening the panel neither repaired, replaced nor emptied the file.
  EXPECT_EQ(testing::readFile(data_ + "/received.sqlite3"), std::string(8192, '\x5a'));
}

// The request files in the outbox, decoded, and every name there.
std::vector<OutboxRequest> requests(std::vector<std::string>* names = nullptr) {
  const std::string outbox = Handoff::outbox("production")->path();
  auto listed = platform::files::list(outbox);
  std::vector<OutboxRequest> out;
  if (names) names->clear();
  // A folder that cannot be listed, for instance because nothing was sent yet, counts as an empty
  // outbox.
  if (!listed) return out;
  for (const std::string& name : *listed) {
    // Names are taken before any filtering, so payload files and requests that do not decode show
    // up here though not in the result.
    if (names) names->push_back(name);
    auto role = OutboxNames::classify(name);
    if (role && role->role == OutboxNames::Role::request) {
      if (auto request = OutboxRequest::decode(testing::readFile(outbox + "/" + name))) {
        out.push_back(*request);
      }
    }
  }
  return out;
}

TEST_F(PanelWindowTest, SendToHandsTheRowToTheDeviceThroughTheOutbox) {
  std::vector<std::string> opened;
  // Keeps the send from opening anything on the desktop and records the URL instead. The hook
  // refers to the local vector, so the last line of the test takes it out again.
  platform::workspace::setOpenerForTesting(
      [&](const platform::Url& url) { opened.push_back(url.absoluteString()); });
  signIn();
  DeviceSnapshot snapshot;
  snapshot.active = true;
  snapshot.devices = {{"p1", "Pixel", "android", std::nullopt},
                      {"m1", "Mac", "macos", std::nullopt}};
  // Written before the window opens: the names in the snapshot are the captions the send menu is
  // expected to offer.
  snapshot.write(Handoff::devicesFile("production"));
  const std::string source = dir_ / "report.pdf";
  testing::writeFile(source, "%PDF-1.4 report");
  add("file", "file", "report.pdf", 1, [&](ReceivedItem& i) {
    i.path = source;
    i.size = 15;
  });
  add("link", "link", "https://example.com/a", 2, [](ReceivedItem& i) { i.title = "A page"; });
  // This path is never written, so the row exists while its file does not.
  add("gone", "file", "gone.pdf", 3, [&](ReceivedItem& i) {
    i.path = dir_ / "gone.pdf";
    i.size = 10;
  });
  PanelWindow& w = open();
  HomePage& page = home();
  ASSERT_TRUE(pumpUntil([&] { return rows(page.listView()).size() == 3; }));

  // Through the row's menu, as the user picks the device.
  auto sendFrom = [&](std::size_t index, const std::string& device) {
    GtkWidget* row = rows(page.listView())[index];
    std::vector<GtkWidget*> menus;
    collect(
        row, [](GtkWidget* m) { return GTK_IS_MENU_BUTTON(m); }, menus);
    ASSERT_EQ(menus.size(), 1U);
    gtk_menu_button_popup(GTK_MENU_BUTTON(menus[0]));
    GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menus[0])));
    ASSERT_TRUE(popover);
    EXPECT_TRUE(button(popover, "All Devices"));
    click(button(popover, device));
  };

  sendFrom(2, "Pixel");  // the oldest row: the file
  EXPECT_EQ(w.said(), "Sent");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].recipient, std::optional<std::string>("p1"));
  ASSERT_EQ(sent[0].items.size(), 1U);
  // get_if gives null for an item of another kind, which the next line turns into a failure.
  const auto* file = std::get_if<OutboxRequest::File>(&sent[0].items[0].value);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "report.pdf");
  // `name` is what the receiver sees, `file` the name of the copy in the outbox; the copy must
  // hold the source's bytes.
  EXPECT_EQ(testing::readFile(Handoff::outbox("production")->path() + "/" + file->file),
            "%PDF-1.4 report");
  // One send opens the URL exactly once.
  EXPECT_EQ(opened, std::vector<std::string>{"quelt://outbox"});

  sendFrom(1, "All Devices");  // the link, to every device
  sent = requests();
  ASSERT_EQ(sent.size(), 2U);
  bool linkSent = false;
  // The folder lists its files in no fixed order, so the link's request is found by its kind and
  // not by its position.
  for (const auto& r : sent) {
    if (const auto* link = std::get_if<OutboxRequest::Link>(&r.items[0].value)) {
      EXPECT_EQ(link->url, "https://example.com/a");
      EXPECT_EQ(link->title, "A page");
      // No recipient is how a request says every device.
      EXPECT_FALSE(r.recipient);
      linkSent = true;
    }
  }
  EXPECT_TRUE(linkSent);

  // A file that is gone: said so, and nothing is left in the outbox for it.
  std::vector<std::string> before;
  requests(&before);
  sendFrom(0, "Mac");
  EXPECT_EQ(w.said(), "gone.pdf is no longer on this computer.");
  std::vector<std::string> after;
  EXPECT_EQ(requests(&after).size(), 2U);
  // Sorted because two listings of the same folder may differ in order. Comparing all names also
  // catches a payload copied before the send failed, which the count of requests would miss.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  platform::workspace::setOpenerForTesting(nullptr);
}

// A PNG file whose header says width x height, with no pixels after it.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  // PNG stores its numbers with the high byte first: 30000 is 0x7530 and becomes 00 00 75 30.
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The length counts the body alone, while the checksum covers the type and the body. Both must
  // be right, or a reader would reject the file for that and never get to its dimensions.
  auto chunk = [&](const std::string& type, const std::string& body) {
    const std::string typed = type + body;
    std::uint32_t crc = 0xFFFFFFFFU;
    for (unsigned char c : typed) {
      crc ^= c;
      // One bit of the usual CRC-32 at a time. 0 - (crc & 1) is all ones when the low bit is set
      // and zero otherwise, so the polynomial is mixed in only then, without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return be(static_cast<std::uint32_t>(body.size())) + typed + be(crc ^ 0xFFFFFFFFU);
  };
  // Thirteen bytes: width, height, then 8 bits per channel, colour type 6 for RGBA, and zeros for
  // compression, filter and interlace.
  const std::string ihdr = be(width) + be(height) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

TEST_F(PanelWindowTest, PicturesTooLargeOrBrokenShowNoThumbnail) {
  signIn();
  const std::string fine = dir_ / "fine.png";
  {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, fine.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  const std::string huge = dir_ / "huge.png";
  // A file of a few dozen bytes that would need 30000 x 30000 x 4 bytes, about 3.6 GB, to decode:
  // a byte limit alone does not stop it.
  testing::writeFile(huge, pngHeader(30000, 30000));
  const std::string text = dir_ / "text.png";
  testing::writeFile(text, "this is no picture at all\n");
  struct Case {
    const char* id;
    std::string path;
    std::int64_t size;
    HomePage::Thumbnail expected;
  };
  // The sizes are what the rows claim, not what the files measure. The last two use the good
  // picture, so the claimed size is the one reason they can be turned down.
  const Case cases[] = {
      {"fine", fine, 100, HomePage::Thumbnail::shown},
      {"huge", huge, 100, HomePage::Thumbnail::refused},
      {"text", text, 26, HomePage::Thumbnail::refused},
      // Over the byte limit, or of no known size: never read.
      {"heavy", fine, 10000001, HomePage::Thumbnail::none},
      {"unknown", fine, -1, HomePage::Thumbnail::none},
  };
  std::int64_t at = 0;
  for (const Case& c : cases) {
    add(c.id, "file", std::string(c.id) + ".png", ++at, [&](ReceivedItem& i) {
      i.path = c.path;
      i.size = c.size;
      i.contentType = "image/png";
    });
  }
  PanelWindow& w = open();
  HomePage& page = home();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pumpUntil([&] {
    for (const Case& c : cases)
      if (page.thumbnail(c.id) == HomePage::Thumbnail::loading) return false;
    // Before loading starts the state may still be none, which is not loading either. Waiting for
    // the good picture to leave none keeps the check from passing too early.
    return page.thumbnail("fine") != HomePage::Thumbnail::none;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  for (const Case& c : cases) EXPECT_EQ(page.thumbnail(c.id), c.expected) << c.id;

  // Only the fine picture's row shows a thumbnail, and the window is still there.
  settle(100);
  int shown = 0;
  for (GtkWidget* row : rows(page.listView())) {
    std::vector<GtkWidget*> pictures;
    collect(
        row, [](GtkWidget* p) { return GTK_IS_PICTURE(p) && gtk_widget_get_visible(p); }, pictures);
    if (!pictures.empty()) {
      ++shown;
      EXPECT_EQ(titleOf(row), "fine.png");
    }
  }
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w.window())));
}

TEST_F(PanelWindowTest, APictureZoomsAtTheClickAndPansWithinItsBounds) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 400, 300);
  gdk_pixbuf_fill(pixbuf, 0x808080ff);
  GdkTexture* texture = gdk_texture_new_for_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GtkWidget* view = pictureZoomView(texture);
  g_object_unref(texture);
  gtk_window_set_child(GTK_WINDOW(window), view);
  gtk_window_present(GTK_WINDOW(window));
  // The width stays 0 until the first layout; the zoom's arithmetic needs the real size.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_width(view) > 0; }));
  // The size the view was given, which need not be the 400 x 300 asked for; the expected values
  // are worked out from the same numbers.
  const PictureZoom::Size size{static_cast<double>(gtk_widget_get_width(view)),
                               static_cast<double>(gtk_widget_get_height(view))};
  PictureZoom* zoom = pictureZoomOf(view);
  ASSERT_TRUE(zoom);

  GtkGesture* clicks = nullptr;
  GtkGesture* drags = nullptr;
  GListModel* controllers = gtk_widget_observe_controllers(view);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    // get_item hands out a new reference, dropped below. The pointers kept stay valid because the
    // view holds its controllers for as long as it lives.
    auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_GESTURE_CLICK(c)) clicks = GTK_GESTURE(c);
    if (GTK_IS_GESTURE_DRAG(c)) drags = GTK_GESTURE(c);
    g_object_unref(c);
  }
  g_object_unref(controllers);
  ASSERT_TRUE(clicks && drags);

  // A click zooms in at the point, as PictureZoom places it; a second one fits again.
  PictureZoom expected;
  expected.toggle({40, 30}, size);
  // The arguments are the number of presses and the point. They go through varargs, so the
  // coordinates must be written as doubles.
  g_signal_emit_by_name(clicks, "released", 1, 40.0, 30.0);
  EXPECT_EQ(*zoom, expected);
  EXPECT_TRUE(zoom->zoomed());

  // A drag far past the edge stops where the picture still covers the view.
  g_signal_emit_by_name(drags, "drag-begin", 100.0, 100.0);
  // The values are offsets from where the drag began, not positions: far to the right and far up.
  g_signal_emit_by_name(drags, "drag-update", 5000.0, -5000.0);
  // The full 5000 is handed to place(), which does the limiting, so the view is compared with the
  // rule itself and not with numbers copied from it.
  expected.place(expected.scale, {expected.offset.width + 5000, expected.offset.height - 5000},
                 size);
  EXPECT_EQ(*zoom, expected);
  // Shows that the limit did take effect; the comparison above would also hold if neither side had
  // limited anything.
  EXPECT_LT(zoom->offset.width, 5000);

  // Another point than the first click: zooming out fits the whole picture wherever the click
  // lands.
  g_signal_emit_by_name(clicks, "released", 1, 10.0, 10.0);
  EXPECT_FALSE(zoom->zoomed());
  EXPECT_EQ(zoom->offset, PictureZoom::Size{});
  gtk_window_destroy(GTK_WINDOW(window));
}

struct Outcome {
  // -1 stands for no exit code, either because the program did not start or because a signal ended
  // it.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the panel program to its end and collects its output. The child inherits this process's
// environment, so it works in the test's folder and reads the same links file.
Outcome runPanel(const std::vector<std::string>& args) {
  std::vector<const char*> argv{QUELT_PANEL_BINARY};
  // Only pointers are stored; the strings belong to `args`, which outlives the call. The null
  // after them ends the list for the spawn.
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  Outcome run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr,
                    nullptr, &out, &err, &run.status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return run;
  }
  // The spawn reports a raw wait status, not an exit code: an exit with 2 arrives as 512 on Linux.
  run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free(out);
  g_free(err);
  return run;
}

TEST_F(PanelWindowTest, TheProgramDrawsEveryPageTheHeaderOffersLightAndDark) {
  Outcome bad = runPanel({"--page", "inbox"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("quelt-panel: --page wants home"), std::string::npos) << bad.err;

  auto pictures = [&](const std::string& dir) {
    std::vector<std::string> names;
    auto listed = platform::files::list(dir);
    if (listed) names = *listed;
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      int width = 0;
      int height = 0;
      // Reads the format and dimensions from the file's start, so a file that is no picture fails
      // here without a full decode.
      EXPECT_TRUE(gdk_pixbuf_get_file_info((dir + "/" + name).c_str(), &width, &height)) << name;
      EXPECT_GT(width, 100) << name;
      EXPECT_GT(height, 100) << name;
    }
    return names;
  };
  Outcome out = runPanel({"--screenshot", dir_ / "signed-out"});
  EXPECT_EQ(out.status, 0) << out.err;
  // Signed out there are two pages in two looks, four files. Signed in there are six pages, so
  // twelve.
  EXPECT_EQ(pictures(dir_ / "signed-out"),
            (std::vector<std::string>{"more-dark.png", "more-light.png", "setup-dark.png",
                                      "setup-light.png"}));
  signIn();
  Outcome in = runPanel({"--screenshot", dir_ / "signed-in"});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(
      pictures(dir_ / "signed-in"),
      (std::vector<std::string>{
          "devices-dark.png", "devices-light.png", "home-dark.png", "home-light.png",
          "more-dark.png", "more-light.png", "notifications-dark.png", "notifications-light.png",
          "settings-dark.png", "settings-light.png", "setup-dark.png", "setup-light.png"}));
}

TEST_F(PanelWindowTest, ALinksPictureComesFromTheWebWithinBounds) {
  // A web server in this process, on the loopback interface.
  std::map<std::string, std::string> served;
  {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    gdk_pixbuf_fill(pixbuf, 0xcc6633ff);
    gchar* buffer = nullptr;
    gsize length = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr));
    served["/fine.png"] = std::string(buffer, length);
    g_free(buffer);
    g_object_unref(pixbuf);
  }
  served["/huge.png"] = pngHeader(30000, 30000);
  // A good picture followed by as many zero bytes as the limit allows in total, so it is over the
  // limit by the picture's own length and can be refused for nothing but its size.
  served["/long.png"] = served["/fine.png"] + std::string(ForwardPictures::limit, '\0');
  served["/text.png"] = "no picture here";
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        // The map is passed by address and must outlive the server. The handler runs on this
        // thread's main loop, so the requests are answered while pumpUntil waits below.
        const auto& files = *static_cast<std::map<std::string, std::string>*>(data);
        auto it = files.find(path);
        if (it == files.end()) {
          soup_server_message_set_status(message, 404, nullptr);
          return;
        }
        soup_server_message_set_status(message, 200, nullptr);
        // COPY makes the message keep bytes of its own, independent of the map.
        soup_server_message_set_response(message, "image/png", SOUP_MEMORY_COPY, it->second.data(),
                                         it->second.size());
      },
      &served, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free one, so parallel runs do not collide; the port chosen is
  // read back below.
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
      << (error ? error->message : "");
  GSList* uris = soup_server_get_uris(server);
  ASSERT_TRUE(uris);
  const std::string base =
      "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  signIn();
  struct Case {
    const char* id;
    const char* title;
    std::string image;
    HomePage::Thumbnail expected;
  };
  const Case cases[] = {
      {"fine", "A page", base + "/fine.png", HomePage::Thumbnail::shown},
      {"huge", "A page", base + "/huge.png", HomePage::Thumbnail::refused},
      {"long", "A page", base + "/long.png", HomePage::Thumbnail::refused},
      {"text", "A page", base + "/text.png", HomePage::Thumbnail::refused},
      {"missing", "A page", base + "/missing.png", HomePage::Thumbnail::refused},
      {"local", "A page", "file://" + (dir_ / "fine.png"), HomePage::Thumbnail::refused},
      // A title not worth showing takes its picture with it.
      {"placeholder", "example.com", base + "/fine.png", HomePage::Thumbnail::none},
      {"sign-in", "Sign in to continue", base + "/fine.png", HomePage::Thumbnail::none},
  };
  std::int64_t at = 0;
  for (const Case& c : cases) {
    add(c.id, "link", "https://example.com/" + std::string(c.id), ++at, [&](ReceivedItem& i) {
      i.title = c.title;
      i.image = c.image;
    });
  }
  PanelWindow& w = open();
  HomePage& page = home();
  ASSERT_TRUE(pumpUntil(
      [&] {
        for (const Case& c : cases)
          if (page.thumbnail(c.id) == HomePage::Thumbnail::loading) return false;
        return page.thumbnail("fine") != HomePage::Thumbnail::none;
      },
      10000));
  for (const Case& c : cases) EXPECT_EQ(page.thumbnail(c.id), c.expected) << c.id;
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w.window())));
  // The window goes first and the loop runs on for a moment, so that what it still had under way
  // ends while the server exists.
  window_.reset();
  settle(50);
  g_object_unref(server);
}

// Fills the store with `count` small texts in one transaction, as the companion's rows
// look on disk (the store's own add syncs each row, far too slow for this many).
void fill(const std::string& path, int count) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO items(id, kind, sender, sender_name, body, path, size, "
                               "content_type, truncated, received_at, bytes) VALUES "
                               "(?1, 'text', 'p1', 'Pixel', ?2, X'', -1, '', 0, ?3, length(?2))",
                               -1, &insert, nullptr),
            SQLITE_OK);
  for (int i = 0; i < count; ++i) {
    const std::string id = "item-" + std::to_string(i);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // The string is a temporary that dies at the end of this statement, so SQLite must copy it,
    // which TRANSIENT asks for.
    sqlite3_bind_text(insert, 2, ("text " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
    // The time is the row's number, so the last one inserted is the newest: "text 99999" stands on
    // top and "text 0" at the bottom.
    sqlite3_bind_int64(insert, 3, i);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(PanelWindowTest, AFullStoreOpensReadingOnlyTheRowsShown) {
  signIn();
  double empty = 0;
  // The same window over an empty store gives a time to compare with. Both are printed and
  // recorded, but no limit is set on them, as they depend on the machine.
  open(&empty);
  window_.reset();
  fill(data_ + "/received.sqlite3", 100000);
  ASSERT_EQ(store_->count(), 100000);
  double full = 0;
  PanelWindow& w = open(&full);
  std::cout << "first frame: " << empty << " ms empty, " << full << " ms with 100,000 rows\n";
  RecordProperty("firstFrameEmptyMs", std::to_string(empty));
  RecordProperty("firstFrameFullMs", std::to_string(full));
  HomePage& page = home();
  GtkWidget* list = page.listView();
  ASSERT_TRUE(pumpUntil([&] { return !rows(list).empty(); }));
  EXPECT_EQ(page.list().count(), 100000);
  EXPECT_EQ(titleOf(rows(list)[0]), "Text");
  EXPECT_EQ(texts(rows(list)[0])[1], "text 99999");
  // Only the rows the list view makes widgets for (up to 200 around what shows) are read.
  ASSERT_FALSE(page.list().pagesRead().empty());
  // The set is ordered, so rbegin is the highest page read. If a page held 50 rows, row 200 would
  // lie on page 4, and nothing beyond that may have been touched.
  EXPECT_LE(*page.list().pagesRead().rbegin(), 200 / ReceivedList::pageSize);

  // To the end: the oldest rows show, and only the pages around them were read.
  GtkWidget* scroller = gtk_widget_get_parent(list);
  GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list));
  ASSERT_TRUE(adjustment);
  // The scroll range is an estimate that changes as the list view measures rows, so one jump may
  // fall short. Each round goes to the end as it is then known, until the oldest row is the last
  // shown.
  ASSERT_TRUE(pumpUntil([&] {
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment) -
                                             gtk_adjustment_get_page_size(adjustment));
    settle(20);
    auto shown = rows(list);
    return !shown.empty() && texts(shown.back())[1] == "text 0";
  }));
  // Rows are counted from 0, so the oldest is index 99,999.
  const std::int64_t last = 99999 / ReceivedList::pageSize;
  EXPECT_TRUE(page.list().pagesRead().count(last));
  // Two places were visited, the top and the end. Each may take 200 rows' worth of pages and two
  // more, for windows that begin or end inside a page.
  EXPECT_LE(page.list().pagesRead().size(), 2 * (200 / ReceivedList::pageSize + 2));
  EXPECT_TRUE(gtk_widget_get_mapped(scroller));
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w.window())));
}

}  // namespace
}  // namespace quelt::panel
