// The panel's notifications, devices, settings, setup and "more" pages, each built alone
// on a temporary settings file, received store and links file under a private X server,
// and checked through what they show and what their controls change.
#include <gtk/gtk.h>

#include <chrono>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "MainLoop.h"
#include "QueltShared/devices/DefaultTarget.h"
#include "QueltShared/links/LicenceText.h"
#include "QueltShared/notices/MirrorNotice.h"
#include "QueltShared/preferences/LocalPreferences.h"
#include "QueltShared/setup/GetQuelt.h"
#include "QueltShared/setup/SetupCopy.h"
#include "TestSupport.h"
#include "tools/companion/panel/LinksFile.h"
#include "tools/companion/panel/MorePage.h"
#include "tools/companion/panel/Panel.h"
#include "tools/companion/panel/ShortcutField.h"

// After everything else: the X11 headers define words such as None and Status.
#include <gdk/x11/gdkx.h>
#undef None
#undef Status
#undef Bool

namespace quelt::panel {
namespace {

// Notices are listed for a day from their time: those of the tests are a minute old.
const std::int64_t kRecent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() -
                             60000;

namespace M = MirrorNotice;
using testing::pumpFor;
using testing::pumpUntil;
using Status = companion::ReceivedStore::Status;

// --- Walking the widgets

bool shown(GtkWidget* w) {
  // This reads the widget's own flag, not whether it is on screen, so a page that was not put into
  // a window can be examined too. Hidden ancestors are dealt with in walk().
  return gtk_widget_get_visible(w);
}

// Visits parents before children and siblings in order, and skips the whole subtree of a hidden
// widget. The next sibling is read after the visit, so f must not change the tree.
template <class F>
void walk(GtkWidget* w, F&& f) {
  if (!shown(w)) return;
  f(w);
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
    walk(c, f);
  }
}

// Every visible label's text, in the order they are laid out.
std::vector<std::string> texts(GtkWidget* root) {
  std::vector<std::string> out;
  walk(root, [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  });
  return out;
}

bool showsText(GtkWidget* root, std::string_view text) {
  auto all = texts(root);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// Position of a text among the labels; -1 when absent.
int positionOf(GtkWidget* root, std::string_view text) {
  auto all = texts(root);
  auto found = std::find(all.begin(), all.end(), text);
  return found == all.end() ? -1 : static_cast<int>(found - all.begin());
}

// Link buttons are buttons too in GTK and are left out here; linkUris() collects them. A button
// without a text label gives a null label, which must not reach the comparison.
std::vector<GtkWidget*> buttons(GtkWidget* root, std::string_view label) {
  std::vector<GtkWidget*> out;
  walk(root, [&](GtkWidget* w) {
    if (GTK_IS_BUTTON(w) && !GTK_IS_LINK_BUTTON(w)) {
      const char* l = gtk_button_get_label(GTK_BUTTON(w));
      if (l && label == l) out.push_back(w);
    }
  });
  return out;
}

// Returns null both when no button has the label and when several do, so clicking the result also
// checks that the label is unique under root.
GtkWidget* button(GtkWidget* root, std::string_view label) {
  auto all = buttons(root, label);
  return all.size() == 1 ? all.front() : nullptr;
}

// Finds the first visible match. Null can therefore mean hidden as well as absent, which is how
// the tests check for controls that are not offered yet.
GtkWidget* named(GtkWidget* root, std::string_view name) {
  GtkWidget* found = nullptr;
  walk(root, [&](GtkWidget* w) {
    if (!found && name == gtk_widget_get_name(w)) found = w;
  });
  return found;
}

// The card (row) that shows `text`.
GtkWidget* cardOf(GtkWidget* root, std::string_view text) {
  // First finds the label with exactly this text, then climbs to the nearest ancestor styled as a
  // card. The climb ends in null when the text is shown outside a card.
  GtkWidget* found = nullptr;
  walk(root, [&](GtkWidget* w) {
    if (!found && GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w))) found = w;
  });
  while (found && !gtk_widget_has_css_class(found, "card")) found = gtk_widget_get_parent(found);
  return found;
}

std::vector<std::string> linkUris(GtkWidget* root) {
  std::vector<std::string> out;
  walk(root, [&](GtkWidget* w) {
    if (GTK_IS_LINK_BUTTON(w)) out.emplace_back(gtk_link_button_get_uri(GTK_LINK_BUTTON(w)));
  });
  return out;
}

// Emitting the signal runs the handlers before this returns, without the main loop. It would also
// reach a greyed-out button, hence the check for sensitivity. A failed ASSERT leaves this helper
// but not the calling test.
void click(GtkWidget* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(gtk_widget_is_sensitive(w));
  g_signal_emit_by_name(w, "clicked");
}

// Elements that are not text are skipped, and a missing key gives the same empty list as an empty
// array.
std::vector<std::string> textArray(const platform::Defaults& d, const std::string& key) {
  std::vector<std::string> out;
  if (auto a = d.array(key)) {
    for (const auto& v : *a) {
      if (const auto* s = v.as<std::string>()) out.push_back(*s);
    }
  }
  return out;
}

// --- The fixture: a settings file, a store and a links file in a fresh folder

struct Sent {
  // The arguments of one call to context.send. The device is empty when the page named none.
  std::vector<OutboxRequest::Item> items;
  std::optional<std::string> device;
};

// Gives each test its own files and a Context whose callbacks record what the page asked for
// instead of acting on it. The context holds plain pointers to defaults and store, so the fixture
// must keep both alive for as long as a page uses them.
class PanelPagesTest : public ::testing::Test {
 protected:
  // Without a display gtk_init_check returns false, where gtk_init would end the whole program, so
  // the failure can carry a hint.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "run under xvfb-run"; }

  void SetUp() override {
    defaults = std::make_unique<platform::FileDefaults>(settingsPath());
    std::string error;
    store = companion::ReceivedStore::open(dir / "received.sqlite3", &error);
    ASSERT_TRUE(store) << error;
    context.defaults = defaults.get();
    context.store = store.get();
    context.dataFolder = dir.path();
    context.settingsChanged = [this] { ++settingsChanged; };
    context.lookChanged = [this] { ++lookChanged; };
    context.say = [this](const std::string& s) { said.push_back(s); };
    context.show = [this](const std::string& s) { shownPages.push_back(s); };
    // Stands for the panel's sending: it keeps the request and gives back sendAnswer, which a test
    // may set beforehand to play a failure.
    context.send = [this](std::vector<OutboxRequest::Item> items,
                          std::optional<std::string> device) -> std::optional<std::string> {
      sent.push_back({std::move(items), std::move(device)});
      return sendAnswer;
    };
  }

  void TearDown() override {
    // A page is local to its test and has gone out of scope by now, while the window still has to
    // be destroyed here.
    if (window) gtk_window_destroy(GTK_WINDOW(window));
  }

  std::string settingsPath() { return dir / "settings.plist"; }

  // The settings as a program started afresh reads them.
  platform::FileDefaults reread() { return platform::FileDefaults(settingsPath()); }

  void writeLinks(const std::string& json) { testing::writeFile(dir / "links.json", json); }

  // Puts the page into a shown window, as the panel does.
  void present(Page& page) {
    // The window is stored in the fixture for TearDown to destroy. A second call in one test would
    // lose track of the first window.
    window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), page.widget());
    gtk_window_present(GTK_WINDOW(window));
    // Mapping happens in the main loop, so the loop is run until the page is on screen. The tests
    // of following a changed file rely on that state.
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(page.widget()); }));
  }

  // Declared first and so destroyed last, after the settings and the store whose files lie in this
  // folder.
  testing::TempDir dir;
  std::unique_ptr<platform::FileDefaults> defaults;
  std::unique_ptr<companion::ReceivedStore> store;
  Context context;
  int settingsChanged = 0;
  int lookChanged = 0;
  std::vector<std::string> said;
  std::vector<std::string> shownPages;
  std::vector<Sent> sent;
  // Empty means that the request was accepted; otherwise it holds an error code or a message for
  // the user.
  std::optional<std::string> sendAnswer;
  GtkWidget* window = nullptr;
};

// The three cover paired and reachable, paired but out of reach, and reachable but unpaired. Zed
// stands before anna, so a test that expects anna first cannot pass by file order alone.
constexpr const char* threeDevices = R"({"v":1,"links":["kdeconnect"],
  "self":{"id":"me","name":"Desk"},
  "devices":[
    {"id":"z","name":"Zed phone","type":"phone","paired":true,"reachable":true,"canShare":true,"link":"kdeconnect"},
    {"id":"a","name":"anna tablet","type":"tablet","paired":true,"reachable":false,"canShare":true,"link":"kdeconnect"},
    {"id":"m","name":"Mia","type":"phone","paired":false,"reachable":true,"canShare":false,"link":"kdeconnect"}]})";

// --- The links file

TEST(LinksFileTest, ReadsDevicesAndWhetherSignedIn) {
  auto links = LinksFile::parse(threeDevices);
  ASSERT_TRUE(links);
  EXPECT_EQ(links->links, std::vector<std::string>{"kdeconnect"});
  EXPECT_EQ(links->selfId, "me");
  ASSERT_EQ(links->devices.size(), 3u);
  EXPECT_EQ(links->devices[0],
            (LinkDevice{"z", "Zed phone", "phone", "kdeconnect", true, true, true}));
  // Mia is reachable but not paired, so two of the three remain.
  EXPECT_EQ(links->paired().size(), 2u);
  EXPECT_TRUE(links->signedIn());

  struct Row {
    const char* json;
    std::optional<bool> signedIn;  // nullopt: the file is refused
    const char* why;
  } rows[] = {
      {"", std::nullopt, "empty"},
      {"[1]", std::nullopt, "not an object"},
      {R"({"v":2,"links":["kdeconnect"]})", std::nullopt, "another version"},
      {R"({"links":["kdeconnect"]})", std::nullopt, "no version"},
      {R"({"v":1,"links":[],"devices":[{"id":"p","paired":true}]})", false, "no link runs"},
      {R"({"v":1,"links":["gsconnect"],"devices":[{"id":"p","paired":false}]})", false,
       "nothing paired"},
      {R"({"v":1,"links":["gsconnect"],"devices":[{"paired":true},{"id":7,"paired":true}]})", false,
       "devices without a text id are left out"},
      {R"({"v":1,"links":["gsconnect"],"devices":[{"id":"p","paired":"true"}]})", false,
       "a text is no Boolean"},
      {R"({"v":1,"links":["gsconnect"],"devices":[{"id":"p","paired":true}]})", true, "paired"},
  };
  for (const Row& r : rows) {
    auto parsed = LinksFile::parse(r.json);
    // Both optionals must agree before going on, since *r.signedIn below may be read only when the
    // row expects a parsed file.
    ASSERT_EQ(parsed.has_value(), r.signedIn.has_value()) << r.why;
    if (parsed) {
      EXPECT_EQ(parsed->signedIn(), *r.signedIn) << r.why;
    }
  }
  // The links list may be missing, unlike the version, and a device without a name goes by its id.
  auto unnamed = LinksFile::parse(R"({"v":1,"devices":[{"id":"p"}]})");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->devices.at(0).name, "p");
}

TEST(LinksFileTest, MissingOrOversizedFileReadsAsNoLink) {
  testing::TempDir dir;
  EXPECT_FALSE(LinksFile::read(dir.path()));
  // The padding alone is maxBytes long, so the file as a whole exceeds the limit while staying
  // well-formed JSON. The refusal must therefore come from its size.
  std::string big =
      R"({"v":1,"links":["kdeconnect"],"pad":")" + std::string(LinksFile::maxBytes, 'x') + "\"}";
  testing::writeFile(dir / "links.json", big);
  EXPECT_FALSE(LinksFile::read(dir.path()));
  // The same path is written again with good content, so an earlier refusal must not stick.
  testing::writeFile(dir / "links.json", threeDevices);
  ASSERT_TRUE(LinksFile::read(dir.path()));
  EXPECT_EQ(LinksFile::read(dir.path())->devices.size(), 3u);
}

// --- Notifications

TEST_F(PanelPagesTest, NotificationsNewestFirstWithTheVocabulary) {
  ASSERT_EQ(store->addNotice({"mirror:s:1", "Signal", "Anna", "see you", kRecent + 1000}),
            Status::ok);
  // The notices go in with offsets of 1000, 3000 and 2000 ms, so neither the order of adding nor
  // its reverse is the expected Invoice, Ben, Anna.
  ASSERT_EQ(store->addNotice({"mirror:s:2", "Mail", "Invoice", "due", kRecent + 3000}), Status::ok);
  ASSERT_EQ(store->addNotice({"mirror:s:3", "Signal", "Ben", "on my way", kRecent + 2000}),
            Status::ok);
  auto page = notificationsPage(context);
  GtkWidget* root = page->widget();
  EXPECT_TRUE(showsText(root, M::pageTitle));
  EXPECT_TRUE(showsText(root, M::historyDetail));
  int invoice = positionOf(root, "Invoice"), ben = positionOf(root, "Ben"),
      anna = positionOf(root, "Anna");
  // With the first position at least 0 and the next two rising, none of the three can be the -1 of
  // a missing text.
  ASSERT_GE(invoice, 0);
  EXPECT_LT(invoice, ben);
  EXPECT_LT(ben, anna);
  EXPECT_TRUE(showsText(root, "on my way"));
  // The mute button belongs to the notice, not to the app, so two Signal notices bring two of
  // them.
  EXPECT_EQ(buttons(root, M::muteLabel("Signal")).size(), 2u);
  EXPECT_EQ(buttons(root, M::muteLabel("Mail")).size(), 1u);
  EXPECT_FALSE(showsText(root, M::emptyHistoryTitle));
}

TEST_F(PanelPagesTest, MutingAnAppSavesItAndHidesItsNotices) {
  ASSERT_EQ(store->addNotice({"mirror:s:1", "Signal", "Anna", "hi", kRecent + 1000}), Status::ok);
  ASSERT_EQ(store->addNotice({"mirror:s:2", "Mail", "Invoice", "due", kRecent + 2000}), Status::ok);
  // An app muted earlier shows that muting adds to the stored list and keeps its order.
  defaults->set("mutedApps", platform::Array{platform::Value("Chess")});
  auto page = notificationsPage(context);
  click(buttons(page->widget(), M::muteLabel("Signal")).at(0));

  EXPECT_EQ(textArray(reread(), "mutedApps"), (std::vector<std::string>{"Chess", "Signal"}));
  EXPECT_EQ(settingsChanged, 1);
  EXPECT_EQ(said, std::vector<std::string>{M::mutedToast("Signal")});
  // No main loop runs between the click and this check: the page must have redrawn itself within
  // the click's handler.
  EXPECT_FALSE(showsText(page->widget(), "Anna"));
  EXPECT_TRUE(showsText(page->widget(), "Invoice"));
  // The notice stays stored: unmuting shows it again.
  EXPECT_EQ(store->notices(10).size(), 2u);
}

TEST_F(PanelPagesTest, ClearAllAsksFirstThenForgetsEveryNotice) {
  ASSERT_EQ(store->addNotice({"mirror:s:1", "Signal", "Anna", "hi", kRecent + 1000}), Status::ok);
  auto page = notificationsPage(context);
  GtkWidget* root = page->widget();
  // The first press brings up a second button with its own label, and the store is touched when
  // that one is pressed.
  click(button(root, M::clearAll));
  EXPECT_EQ(store->notices(10).size(), 1u) << "one press only asks";
  ASSERT_NE(button(root, M::clearAllConfirm), nullptr);
  click(button(root, M::clearAllConfirm));
  EXPECT_TRUE(store->notices(10).empty());
  EXPECT_TRUE(showsText(root, M::emptyHistoryTitle));
  EXPECT_TRUE(showsText(root, M::emptyHistory));
  // With nothing left to clear, the button stays in place but is greyed out.
  EXPECT_FALSE(gtk_widget_is_sensitive(button(root, M::clearAll)));
}

TEST_F(PanelPagesTest, NotificationsFollowTheStoreWhileShown) {
  auto page = notificationsPage(context);
  present(*page);
  EXPECT_TRUE(showsText(page->widget(), M::emptyHistoryTitle));
  // Another program (the companion) adds a notice.
  std::string error;
  // A second handle on the same database file plays the other program. The page's own store object
  // takes no part in the change, so the page has to find it by looking at the store again.
  auto companion = companion::ReceivedStore::open(dir / "received.sqlite3", &error);
  ASSERT_TRUE(companion) << error;
  ASSERT_EQ(companion->addNotice({"mirror:s:9", "Chat", "Late news", "x", kRecent + 5000}),
            Status::ok);
  EXPECT_TRUE(pumpUntil([&] { return showsText(page->widget(), "Late news"); }, 3000));
}

TEST_F(PanelPagesTest, ManyNotificationsShowAPageAtATime) {
  // Times rise with i, so Message 119 is the newest and Message 0 the oldest.
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(store->addNotice({"mirror:s:" + std::to_string(i), "Chat",
                                "Message " + std::to_string(i), "", kRecent + 1000 + i}),
              Status::ok);
  }
  auto page = notificationsPage(context);
  GtkWidget* root = page->widget();
  // Counts visible cards afresh at each call, adding 1 for each widget with the style class.
  auto cards = [&] {
    int n = 0;
    walk(root, [&](GtkWidget* w) { n += gtk_widget_has_css_class(w, "card"); });
    return n;
  };
  EXPECT_EQ(cards(), 50);
  EXPECT_TRUE(showsText(root, "Message 119"));
  // The first 50 are messages 119 down to 70, so 69 is the first one held back.
  EXPECT_FALSE(showsText(root, "Message 69"));
  click(button(root, "Show older notifications"));
  EXPECT_EQ(cards(), 100);
  click(button(root, "Show older notifications"));
  // The last step adds the 20 that remain, not another 50, and the button for older ones goes away
  // with nothing left to load.
  EXPECT_EQ(cards(), 120);
  EXPECT_TRUE(showsText(root, "Message 0"));
  EXPECT_EQ(button(root, "Show older notifications"), nullptr);

  // A received item moves the store's version, but the notices stay as they are.
  present(*page);
  // The extra reference keeps the row alive even if the page drops it, so its parent can be
  // examined afterwards. A dropped row would have no parent.
  GtkWidget* first = g_object_ref(cardOf(root, "Message 119"));
  std::string error;
  auto companion = companion::ReceivedStore::open(dir / "received.sqlite3", &error);
  ASSERT_TRUE(companion) << error;
  companion::ReceivedItem item;
  item.id = "i1";
  item.kind = "text";
  item.body = "hello";
  ASSERT_EQ(companion->add(item), Status::ok);
  // Nothing is expected to happen, so there is no condition to wait for. The loop just runs long
  // enough for the page to notice the new version and, wrongly, rebuild.
  pumpFor(600);
  EXPECT_NE(gtk_widget_get_parent(first), nullptr) << "rows are not made again";
  g_object_unref(first);
  EXPECT_EQ(cards(), 120);
}

// --- Devices

TEST_F(PanelPagesTest, DevicesInTheChosenOrderWithReachability) {
  writeLinks(threeDevices);
  // The larger value is the later use: 10 for anna beats 5 for Zed, which turns the order of the
  // links file around.
  defaults->set("targetUsed",
                platform::Dictionary{{"a", std::int64_t{10}}, {"z", std::int64_t{5}}});
  auto page = devicesPage(context);
  GtkWidget* root = page->widget();
  // Recent: anna was used last.
  EXPECT_LT(positionOf(root, "anna tablet"), positionOf(root, "Zed phone"));
  // Labels are compared whole, so "Not connected" does not pass for "Connected".
  EXPECT_TRUE(showsText(cardOf(root, "Zed phone"), "Connected"));
  EXPECT_TRUE(showsText(cardOf(root, "anna tablet"), "Not connected"));
  EXPECT_EQ(cardOf(root, "Mia"), nullptr) << "an unpaired device is no target";
  // The unpaired device appears in a line of its own, as a hint rather than as a row that can be
  // sent to.
  EXPECT_GE(positionOf(root, "Mia \u2014 pair it from the phone link to send to it"), 0);

  GtkWidget* sort = named(root, "targetSort");
  ASSERT_NE(sort, nullptr);
  // Changing the selection notifies the page at once, so the file can be read on the next line. By
  // name anna must precede Zed, which needs a comparison that ignores case: by bytes "Z" (0x5A)
  // sorts before "a" (0x61).
  gtk_drop_down_set_selected(GTK_DROP_DOWN(sort), 1);  // Name
  EXPECT_EQ(reread().string("targetSort"), "name");
  EXPECT_EQ(settingsChanged, 1);
  EXPECT_LT(positionOf(root, "anna tablet"), positionOf(root, "Zed phone"));
  gtk_drop_down_set_selected(GTK_DROP_DOWN(sort), 0);
  EXPECT_EQ(reread().string("targetSort"), "recent");
  // A rebuilt page starts from the stored choice.
  gtk_drop_down_set_selected(GTK_DROP_DOWN(sort), 1);
  auto again = devicesPage(context);
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(named(again->widget(), "targetSort"))), 1u);
}

TEST_F(PanelPagesTest, ChoosingTheDefaultDeviceExplainsItOnce) {
  writeLinks(threeDevices);
  // Sorting by name puts anna first, so Zed can come first further down just because it was made
  // the default.
  defaults->set("targetSort", "name");
  auto page = devicesPage(context);
  GtkWidget* root = page->widget();
  EXPECT_TRUE(showsText(root, "Default device: None"));
  // Each paired device offers this label while there is no default, and button() gives null for a
  // repeated label, so the search is kept to one card.
  click(button(cardOf(root, "Zed phone"), "Make default"));

  EXPECT_EQ(reread().string("defaultDevice"), "z");
  EXPECT_EQ(settingsChanged, 1);
  EXPECT_TRUE(showsText(root, "Default device: Zed phone"));
  EXPECT_LT(positionOf(root, "Zed phone"), positionOf(root, "anna tablet")) << "default first";
  EXPECT_TRUE(showsText(root, DefaultTarget::noteTitle("Zed phone")));
  EXPECT_TRUE(showsText(root, DefaultTarget::noteBody("Zed phone")));
  // Acknowledging the note is what stores the flag, and the flag is what keeps the note away when
  // another default is chosen below.
  click(button(root, DefaultTarget::noteAction));
  EXPECT_EQ(reread().boolean("defaultDeviceExplained"), true);
  EXPECT_FALSE(showsText(root, DefaultTarget::noteTitle("Zed phone")));

  // Another default: the note was acknowledged, so it does not come back.
  click(button(cardOf(root, "anna tablet"), "Make default"));
  EXPECT_EQ(reread().string("defaultDevice"), "a");
  EXPECT_FALSE(showsText(root, DefaultTarget::noteTitle("anna tablet")));
  // The default device's own button now clears it. Clearing removes the key, so the read below
  // finds no value rather than an empty text.
  click(button(cardOf(root, "anna tablet"), "Clear default"));
  EXPECT_FALSE(reread().string("defaultDevice"));
  EXPECT_TRUE(showsText(root, "Default device: None"));
}

TEST_F(PanelPagesTest, DevicesFollowTheLinksFileWhileShown) {
  writeLinks(threeDevices);
  auto page = devicesPage(context);
  present(*page);
  EXPECT_TRUE(showsText(cardOf(page->widget(), "anna tablet"), "Not connected"));
  std::string reached = threeDevices;
  // The 17 characters are the length of "reachable":false with its quotes. The first match is
  // anna's entry, since Zed's, standing before it, says true.
  reached.replace(reached.find(R"("reachable":false)"), 17, R"("reachable":true)");
  writeLinks(reached);
  EXPECT_TRUE(pumpUntil(
      [&] {
        // The card is looked up again on each poll, because the page may replace its rows. It can
        // be missing for a moment, hence the null check.
        GtkWidget* card = cardOf(page->widget(), "anna tablet");
        return card && showsText(card, "Connected");
      },
      3000));
}

TEST_F(PanelPagesTest, DownloadLinksForThePlatformsNotLinkedYet) {
  auto unlinked = devicesPage(context);
  // With no links file nothing counts as linked, so both downloads are offered, in this order.
  EXPECT_EQ(linkUris(unlinked->widget()),
            (std::vector<std::string>{GetQuelt::url("chromium").absoluteString(),
                                      GetQuelt::url("android").absoluteString()}));
  click(button(unlinked->widget(), "Set up a phone"));
  // The page does not switch by itself: it asks the panel for another page by name through
  // context.show.
  EXPECT_EQ(shownPages, std::vector<std::string>{"setup"});

  writeLinks(threeDevices);
  auto linked = devicesPage(context);
  EXPECT_EQ(linkUris(linked->widget()),
            std::vector<std::string>{GetQuelt::url("chromium").absoluteString()})
      << "a paired phone runs the Android app";
}

// --- Settings

TEST_F(PanelPagesTest, SettingsChoicesAreSavedAndSurviveARestart) {
  auto page = settingsPage(context);
  GtkWidget* root = page->widget();
  struct Row {
    const char* widget;
    guint pick;
    const char* key;
    const char* stored;
    bool look;
  } rows[] = {
      {"textSize", 2, "textSize", "large", true},
      {"textSize", 1, "textSize", "medium", true},
      {"appearance", 2, "appearance", "dark", true},
      {"appearance", 0, "appearance", "system", true},
  };
  for (const Row& r : rows) {
    // The counters run on through the rows, so each row compares with their values just before its
    // own change.
    int looks = lookChanged, changes = settingsChanged;
    GtkWidget* choice = named(root, r.widget);
    ASSERT_NE(choice, nullptr) << r.widget;
    gtk_drop_down_set_selected(GTK_DROP_DOWN(choice), r.pick);
    EXPECT_EQ(reread().string(r.key), r.stored) << r.widget << " " << r.pick;
    EXPECT_EQ(lookChanged - looks, r.look ? 1 : 0) << r.widget;
    EXPECT_EQ(settingsChanged - changes, 1) << r.widget;
  }
  // Moves the text size away from the last row's medium, so the restarted page below must show 2
  // and not a leftover 1.
  gtk_drop_down_set_selected(GTK_DROP_DOWN(named(root, "textSize")), 2);

  GtkWidget* tap = named(root, "tapOpensLinks");
  ASSERT_NE(tap, nullptr);
  // Nothing is stored for this switch yet, so it shows its default, which is on. Turning it off
  // must therefore write a value.
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(tap)));
  gtk_switch_set_active(GTK_SWITCH(tap), FALSE);
  EXPECT_FALSE(TapOpensLinks::saved(reread()));
  gtk_switch_set_active(GTK_SWITCH(named(root, "copySignInCodes")), TRUE);
  EXPECT_EQ(reread().boolean("copySignInCodes"), true);

  // A new panel on the same file shows what was chosen.
  platform::FileDefaults after = reread();
  // The copy shares the store and the callbacks with the first page; the settings alone are
  // replaced. They are declared before the page that uses them, so they outlive it.
  Context fresh = context;
  fresh.defaults = &after;
  auto restarted = settingsPage(fresh);
  GtkWidget* r = restarted->widget();
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(named(r, "textSize"))), 2u);
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(named(r, "appearance"))), 0u);
  EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(named(r, "tapOpensLinks"))));
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(named(r, "copySignInCodes"))));
}

TEST_F(PanelPagesTest, AutoSaveRecordsWhenItWasTurnedOn) {
  defaults->set("downloadFolder", dir / "in\xff");  // a path's bytes, not UTF-8
  auto page = settingsPage(context);
  GtkWidget* root = page->widget();
  // GTK labels need valid UTF-8, so the stray byte is shown as U+FFFD while the setting keeps the
  // real path.
  EXPECT_TRUE(showsText(root, "Folder: " + (dir / "in\uFFFD")));
  // GLib gives microseconds; the division brings them to the milliseconds that are stored. The
  // handler runs inside the switch call, so the stored time must lie between the two readings.
  std::int64_t before = g_get_real_time() / 1000;
  gtk_switch_set_active(GTK_SWITCH(named(root, "autoSave")), TRUE);
  std::int64_t after = g_get_real_time() / 1000;
  auto saved = reread();
  EXPECT_EQ(saved.boolean("autoSave"), true);
  ASSERT_TRUE(saved.integer("autoSaveSince"));
  EXPECT_GE(*saved.integer("autoSaveSince"), before);
  EXPECT_LE(*saved.integer("autoSaveSince"), after);
  std::int64_t since = *saved.integer("autoSaveSince");
  gtk_switch_set_active(GTK_SWITCH(named(root, "autoSave")), FALSE);
  EXPECT_EQ(reread().boolean("autoSave"), false);
  EXPECT_EQ(reread().integer("autoSaveSince"), since) << "turning off keeps the time";
  // One change for on and one for off; writing the time along with the switch does not count
  // separately.
  EXPECT_EQ(settingsChanged, 2);
}

TEST_F(PanelPagesTest, WatchedAndMutedAppListsAreEditable) {
  defaults->set("mutedApps", platform::Array{platform::Value("Signal")});
  auto page = settingsPage(context);
  GtkWidget* root = page->widget();
  // Entry and button are looked up again on each call, since an addition may have rebuilt the list
  // around them.
  auto add = [&](const char* app) {
    gtk_editable_set_text(GTK_EDITABLE(named(root, "codeAppEntry")), app);
    click(button(root, "Add"));
  };
  add("  Authy ");
  add("Bank");
  add("Authy");
  add("   ");
  // Of the four additions two count: "  Authy " is trimmed to "Authy", the second "Authy" is a
  // duplicate and the blanks leave nothing. The refused ones must not report a change either.
  EXPECT_EQ(textArray(reread(), "copyCodesFrom"), (std::vector<std::string>{"Authy", "Bank"}));
  EXPECT_EQ(settingsChanged, 2);
  // Each watched app has its own Remove button in list order, so the first one belongs to Authy.
  click(buttons(root, "Remove").at(0));
  EXPECT_EQ(textArray(reread(), "copyCodesFrom"), std::vector<std::string>{"Bank"});

  EXPECT_TRUE(showsText(root, M::mutedAppsTitle));
  click(button(root, M::unmute));
  EXPECT_TRUE(textArray(reread(), "mutedApps").empty());
  // The section goes as a whole, heading included, once its last app is unmuted.
  EXPECT_FALSE(showsText(root, M::mutedAppsTitle));
}

TEST_F(PanelPagesTest, EraseOnLeaveAsksThenErasesOnlyItsKeys) {
  defaults->set("downloadFolder", "/tmp/x");
  defaults->set("defaultDevice", "z");
  defaults->set("kept", platform::Array{platform::Value("id1")});
  defaults->set("appearance", "dark");
  defaults->set("targetSort", "name");
  auto page = settingsPage(context);
  GtkWidget* root = page->widget();
  EXPECT_EQ(button(root, "Erase"), nullptr) << "the confirmation is hidden at first";
  // This label ends in an ellipsis and the confirmation's does not. They are matched whole, so the
  // two buttons cannot be mixed up.
  click(button(root, "Erase\u2026"));
  click(button(root, "Erase"));
  auto after = reread();
  // Goes through the very list that defines what is erased, so a key added there is checked here
  // too. Keys not set above were absent from the start.
  for (std::string_view key : LocalPreferences::erasedOnLeave) {
    EXPECT_FALSE(after.object(std::string(key))) << key;
  }
  EXPECT_EQ(after.string("appearance"), "dark");
  EXPECT_EQ(after.string("targetSort"), "name");
  // Erasing reports once as a whole, not once per key, and the look is told to refresh as well.
  EXPECT_EQ(settingsChanged, 1);
  EXPECT_EQ(lookChanged, 1);
}

TEST_F(PanelPagesTest, ShortcutCommandsStayHiddenWhereShortcutsCanBeSet) {
  // The tests' display is X11, where the companion registers the shortcuts itself.
  auto page = settingsPage(context);
  // Runs the main loop for a while, so that commands revealed some time after the page was built
  // would be caught too.
  pumpFor(200);
  GtkWidget* commands = nullptr;
  // A separate search is needed because walk() skips hidden widgets. This one visits them all,
  // which tells "there but hidden" from "not there". It is a std::function so that it can call
  // itself.
  std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
    if (std::string_view(gtk_widget_get_name(w)) == "shortcutCommands") commands = w;
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
      find(c);
    }
  };
  find(page->widget());
  ASSERT_NE(commands, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(commands));
}

// Turns the field's drawn shortcut into a list such as ⌃, ⌥, ⌘, V. It relies on the order of the
// labels, so a label placed before the title or between the title and the caps would break it.
std::vector<std::string> caps(const ShortcutField& field) {
  auto all = texts(field.widget());
  // The title comes first; the caps (or "Off") follow, before the buttons' labels.
  std::vector<std::string> out;
  for (std::size_t i = 1; i < all.size(); ++i) {
    // The record button shows one of these two texts depending on the state, so either of them
    // marks the end of the caps.
    if (all[i] == ShortcutField::recordText || all[i] == ShortcutField::recordingText) break;
    out.push_back(all[i]);
  }
  return out;
}

TEST_F(PanelPagesTest, ShortcutFieldRecordsTurnsOffAndResets) {
  int changes = 0;
  ShortcutField clipboard(ShortcutAction::clipboard, *defaults, [&] { ++changes; });
  EXPECT_EQ(caps(clipboard), (std::vector<std::string>{"⌃", "⌥", "⌘", "V"}));
  using Event = Shortcut::KeyEvent;
  // The result of take() says whether the key was used up. While the field is not recording it
  // must be false, so that the key can go on to others.
  EXPECT_FALSE(clipboard.take({0, Event::command, "a"})) << "not recording";

  clipboard.startRecording();
  // Shift alone is not enough of a modifier. The key is still swallowed and recording goes on,
  // with a message, so the user can try again.
  EXPECT_TRUE(clipboard.take({0, Event::shift, "a"})) << "refused, but taken";
  EXPECT_TRUE(clipboard.recording());
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(showsText(clipboard.widget(), ShortcutField::refusedText));
  EXPECT_TRUE(clipboard.take({0, Event::command | Event::shift, "a"}));
  EXPECT_FALSE(clipboard.recording());
  // The letter arrives in lower case and is stored in upper case; Command with Shift is stored as
  // 0x300.
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, reread()), (Shortcut{0, 0x300, "A"}));
  EXPECT_EQ(caps(clipboard), (std::vector<std::string>{"⇧", "⌘", "A"}));
  EXPECT_EQ(changes, 1);

  clipboard.startRecording();
  EXPECT_TRUE(clipboard.take({53, 0, std::nullopt}));  // Escape
  EXPECT_FALSE(clipboard.recording());
  EXPECT_EQ(changes, 1) << "Escape changes nothing";

  // Off is a state of its own: nothing is saved as the shortcut, yet the default does not come
  // back until reset().
  clipboard.turnOff();
  EXPECT_FALSE(Shortcut::saved(ShortcutAction::clipboard, reread()));
  EXPECT_EQ(caps(clipboard), std::vector<std::string>{"Off"});
  clipboard.reset();
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, reread()), Shortcut::defaultShortcut());
  // Recording, turning off and resetting make three; the refused key and Escape added none.
  EXPECT_EQ(changes, 3);

  ShortcutField panel(ShortcutAction::openPanel, *defaults, [&] { ++changes; });
  EXPECT_EQ(caps(panel), std::vector<std::string>{"Off"});
  panel.startRecording();
  panel.take({96, Event::control, std::nullopt});  // F5
  EXPECT_EQ(caps(panel), (std::vector<std::string>{"⌃", "F5"}));
  // This action's default is no shortcut at all, so its reset leaves it off, where the clipboard's
  // reset restored a key.
  panel.reset();
  EXPECT_FALSE(Shortcut::saved(ShortcutAction::openPanel, reread()));
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, reread()), Shortcut::defaultShortcut())
      << "one action's reset leaves the other";
}

// Runs the program to its end and returns true when it started and exited with 0. The path must be
// complete, since the default flags do not search PATH. The pointers refer to the strings in args,
// which live until the call returns, and the closing nullptr marks the end for GLib.
bool xdotool(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(QUELT_XDOTOOL)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = -1;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

TEST_F(PanelPagesTest, ShortcutFieldRecordsARealKeyPress) {
  int changes = 0;
  ShortcutField field(ShortcutAction::openPanel, *defaults, [&] { ++changes; });
  window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), field.widget());
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(field.widget()); }));
  // The window has an X11 surface to ask for its id once it is realized, which the wait above
  // ensures.
  std::string xid =
      std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
  // The synthetic keys go to the window with the focus, so it must be focused first; --sync waits
  // for that. The loop then runs briefly to let GTK handle the focus event.
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", xid}));
  pumpFor(100);
  field.startRecording();
  pumpFor(50);
  ASSERT_TRUE(xdotool({"key", "k"}));  // no modifier: refused, still recording
  // A refused key leaves no state to wait for, so the loop runs for a fixed time before the field
  // is checked.
  pumpFor(150);
  EXPECT_TRUE(field.recording());
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+k"}));
  EXPECT_TRUE(pumpUntil([&] { return !field.recording(); }, 2000));
  // K's key position, with Control and Option.
  EXPECT_EQ(Shortcut::saved(ShortcutAction::openPanel, reread()), (Shortcut{40, 0x1800, "K"}));
  EXPECT_EQ(changes, 1);
}

// --- Setup

TEST_F(PanelPagesTest, SetupShowsTheStepsAndWaitsForAPairedDevice) {
  auto page = setupPage(context);
  GtkWidget* root = page->widget();
  bool namesTheApp = false;
  for (const std::string& t : texts(root)) {
    if (t.find("kdeconnect-app") != std::string::npos) namesTheApp = true;
  }
  EXPECT_TRUE(namesTheApp);
  EXPECT_TRUE(showsText(root, "With GSConnect (GNOME)"));
  // Without a links file no device is paired, and there is nothing to send a test to.
  EXPECT_EQ(named(root, "testButton"), nullptr);

  // The page is shown before the file exists, so the button can come only from noticing the
  // change, not from building the page.
  present(*page);
  writeLinks(threeDevices);
  EXPECT_TRUE(pumpUntil([&] { return named(root, "testButton") != nullptr; }, 3000))
      << "the page notices the pairing";
}

TEST_F(PanelPagesTest, TestSendGoesToTheDefaultOrOnlyDevice) {
  struct Row {
    const char* devices;
    std::optional<std::string> defaultDevice;
    // The device the request must name: the default if there is one, else the sole paired device.
    // With two devices and no default it stays empty, and so does the name in the note.
    std::optional<std::string> to;
    std::optional<std::string> name;
  } rows[] = {
      {R"([{"id":"z","name":"Zed phone","paired":true,"reachable":true}])", std::nullopt, "z",
       "Zed phone"},
      {R"([{"id":"z","name":"Zed","paired":true,"reachable":true},
           {"id":"a","name":"Anna","paired":true,"reachable":true}])",
       "a", "a", "Anna"},
      {R"([{"id":"z","name":"Zed","paired":true,"reachable":true},
           {"id":"a","name":"Anna","paired":true,"reachable":false}])",
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    sent.clear();
    writeLinks(std::string(R"({"v":1,"links":["kdeconnect"],"devices":)") + r.devices + "}");
    // The settings are shared by all rows, so this also has to undo the row before: the third row
    // saves "no default" over the second row's "a".
    DefaultTarget::save(r.defaultDevice, *defaults);
    auto page = setupPage(context);
    GtkWidget* root = page->widget();
    GtkWidget* test = named(root, "testButton");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(test)), SetupCopy::testButton(false, false));
    click(test);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].device, r.to);
    EXPECT_EQ(sent[0].items, std::vector<OutboxRequest::Item>{
                                 OutboxRequest::Item::text(std::string(SetupCopy::testText))});
    // Looked up again, because the click may have replaced the button. Its new label and
    // greyed-out state show that a test is under way.
    GtkWidget* after = named(root, "testButton");
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(after)), SetupCopy::testButton(true, false));
    EXPECT_FALSE(gtk_widget_is_sensitive(after)) << "one test at a time";
    EXPECT_TRUE(showsText(root, SetupCopy::testSentNote(r.name)));
  }
}

TEST_F(PanelPagesTest, TestSendTellsWhatWentWrong) {
  // Both codes have a message of their own; the dereference depends on that, since errorMessage
  // returns an optional.
  const std::string offline(*SetupCopy::errorMessage(std::string("NETWORK_ERROR")));
  const std::string limited(*SetupCopy::errorMessage(std::string("RATE_LIMITED")));
  struct Row {
    bool reachable;
    std::optional<std::string> answer;
    std::string shown;
    std::size_t sends;
  } rows[] = {
      {false, std::nullopt, offline, 0},
      {true, "RATE_LIMITED", limited, 1},
      {true, "The outbox folder is full", "The outbox folder is full", 1},
  };
  for (const Row& r : rows) {
    sent.clear();
    sendAnswer = r.answer;
    writeLinks(std::string(R"({"v":1,"links":["kdeconnect"],"devices":[{"id":"z","name":"Zed",)") +
               R"("paired":true,"reachable":)" + (r.reachable ? "true" : "false") + "}]}");
    auto page = setupPage(context);
    click(named(page->widget(), "testButton"));
    EXPECT_EQ(sent.size(), r.sends) << r.shown;
    EXPECT_TRUE(showsText(page->widget(), r.shown)) << r.shown;
    GtkWidget* test = named(page->widget(), "testButton");
    // The first argument was true after a successful send; here the label is back at its initial
    // form.
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(test)), SetupCopy::testButton(false, false))
        << "it can be tried again";
  }
}

// --- More

TEST_F(PanelPagesTest, MoreShowsTheVersionAndReadsLicencesWhenOpened) {
  std::string docs = dir / "doc";
  std::string wrapped =
      "Format: x\n\nFiles: *\nCopyright: 2020 Ren\xe9 Someone\nLicense: MIT\n Permission is\n "
      "hereby granted.\n";  // Latin-1, as some copyright files are
  ASSERT_EQ(g_mkdir_with_parents((docs + "/libfine").c_str(), 0700), 0);
  testing::writeFile(docs + "/libfine/copyright", wrapped);
  ASSERT_EQ(g_mkdir_with_parents((docs + "/libhuge").c_str(), 0700), 0);
  // Twice the limit, so the page has to cut the text and say so.
  testing::writeFile(docs + "/libhuge/copyright", std::string(maxLicenceBytes * 2, 'a'));
  auto page =
      morePage(context, docs, {{"Fine", "libfine"}, {"Gone", "libgone"}, {"Huge", "libhuge"}});
  GtkWidget* root = page->widget();
  EXPECT_TRUE(showsText(root, std::string("Version ") + QUELT_TEST_VERSION));
  EXPECT_EQ(named(root, "licenceText"), nullptr) << "nothing is read before it is opened";

  // Opening an expander starts the reading of its file. All three are opened before the loop runs,
  // so each answer must find its own expander, whichever comes first.
  for (const char* package : {"libfine", "libgone", "libhuge"}) {
    gtk_expander_set_expanded(GTK_EXPANDER(named(root, package)), TRUE);
  }
  GtkWidget* fine = named(root, "libfine");
  ASSERT_TRUE(pumpUntil([&] { return named(fine, "licenceText") != nullptr; }));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(named(fine, "licenceText")));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* shownText = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  // The Latin-1 byte is not decoded to its letter but replaced by U+FFFD, on a copy of the
  // original, before the wrapped lines are reflowed in the same way as on the page.
  EXPECT_EQ(std::string(shownText),
            LicenceText::reflow(std::string(wrapped).replace(wrapped.find('\xe9'), 1, "\uFFFD")));
  g_free(shownText);

  GtkWidget* gone = named(root, "libgone");
  std::string missing = "The licence file " + docs +
                        "/libgone/copyright is missing: the package libgone is not "
                        "installed here.";
  // Searching inside this expander makes sure that the message stands under the package it is
  // about.
  EXPECT_TRUE(pumpUntil([&] { return showsText(gone, missing); }));

  GtkWidget* huge = named(root, "libhuge");
  ASSERT_TRUE(pumpUntil([&] { return named(huge, "licenceText") != nullptr; }));
  // The count is in characters and the limit in bytes. They agree here because the text is plain
  // ASCII without line breaks to reflow.
  EXPECT_EQ(gtk_text_buffer_get_char_count(
                gtk_text_view_get_buffer(GTK_TEXT_VIEW(named(huge, "licenceText")))),
            static_cast<int>(maxLicenceBytes));
  EXPECT_TRUE(showsText(
      huge, "Only the beginning is shown; the whole text is in " + docs + "/libhuge/copyright."));
}

TEST_F(PanelPagesTest, MorePageGoesWhileALicenceIsRead) {
  std::string docs = dir / "doc";
  ASSERT_EQ(g_mkdir_with_parents((docs + "/big").c_str(), 0700), 0);
  std::string text;
  // A long text keeps the reading and reflowing busy, which makes it likely that the page goes
  // first.
  for (int i = 0; i < 20000; ++i)
    text += "Permission is hereby granted to line " + std::to_string(i) + "\n";
  testing::writeFile(docs + "/big/copyright", text);
  auto page = morePage(context, docs, {{"Big", "big"}});
  gtk_expander_set_expanded(GTK_EXPANDER(named(page->widget(), "big")), TRUE);
  // The page is destroyed before the main loop has run again, so an answer delivered through the
  // loop finds it gone. There is no expectation to check: the test passes if nothing crashes.
  page.reset();
  pumpFor(300);  // the reading's answer arrives after the page went, and touches nothing
}

TEST(ShippedLicencesTest, EachPackageHasItsCopyrightFileHere) {
  // The build machine has every library installed, so a misspelt package shows here.
  std::set<std::string> packages;
  for (const Licence& l : shippedLicences()) {
    // insert() reports false for a package already seen. Uniqueness matters because the more page
    // names each expander after its package, and a search by that name finds the first one.
    EXPECT_TRUE(packages.insert(l.package).second) << l.package << " twice";
    EXPECT_TRUE(
        g_file_test(("/usr/share/doc/" + l.package + "/copyright").c_str(), G_FILE_TEST_IS_REGULAR))
        << l.library << ": " << l.package;
  }
}

}  // namespace
}  // namespace quelt::panel
