// The panel as its users meet it, on a private X server and session bus with the
// accessibility bus: the companion opens it (`quelt-companion --panel`), assistive
// technology finds its header buttons and rows by their names (tests/e2e/panel-atspi.py),
// and what the user does there reaches the received store and survives a restart.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <list>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "QueltShared/items/KeptItems.h"
#include "QueltShared/items/RowPicks.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/LinkPeers.h"
#include "tools/companion/store/ReceivedStore.h"

namespace quelt {
namespace {

using companion::ReceivedItem;
using companion::ReceivedStore;
using namespace quelt::testing;
namespace files = platform::files;

const std::string kCompanion = QUELT_COMPANION_BINARY;
const std::string kPanel = QUELT_PANEL_BINARY;
const std::string kDriver = QUELT_PANEL_ATSPI;
constexpr const char* kApp = "quelt-panel";

class PanelEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace_back("XDG_DATA_HOME", home / "data");
    env_.emplace_back("XDG_CONFIG_HOME", home / "config");
    env_.emplace_back("QUELT_PANEL", kPanel);
    env_.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    std::filesystem::create_directories(data());
    // Signed in: a link runs with a paired device.
    std::ofstream(data() + "/links.json")
        << R"({"v":1,"links":["kdeconnect"],"self":{"id":"me","name":"Desk"},)"
           R"("devices":[{"id":"p1","name":"Pixel","type":"phone","paired":true,)"
           R"("reachable":true,"canShare":true,"link":"kdeconnect"}]})";
    std::string error;
    store_ = ReceivedStore::open(data() + "/received.sqlite3", &error);
    ASSERT_TRUE(store_) << error;
    for (int i = 0; i < 12; ++i) {
      ReceivedItem item;
      item.id = "note-" + std::to_string(i);
      item.kind = "text";
      item.sender = "p1";
      item.senderName = "Pixel";
      item.recipient = "me";
      item.body = "Note number " + std::to_string(i);
      item.receivedAt = 1700000000000 + i * 1000;
      ASSERT_EQ(store_->add(item), ReceivedStore::Status::ok);
    }
    companion_ = start({kCompanion, "--inbox", home / "inbox", "--device", "p1:Pixel:android"},
                       home / "companion.log");
    ASSERT_TRUE(spin([&] { return !eventsOf(log(), "ready").empty(); }, 20000)) << log();
  }
  void TearDown() override {
    closePanel();
    if (companion_ > 0) EXPECT_EQ(stop(companion_), 0) << log();
  }

  // The panel's process, found by its name on this test's bus: 0 when none runs.
  static pid_t panelPid() {
    Output out = capture(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.quelt.Quelt.Panel "
        "2>/dev/null");
    // The answer reads "(uint32 1234,)".
    const auto at = out.text.find("uint32 ");
    return out.status == 0 && at != std::string::npos
               ? static_cast<pid_t>(std::stol(out.text.substr(at + 7)))
               : 0;
  }
  // Ends the panel as logging out does, and waits until it is gone.
  static void closePanel() {
    const pid_t pid = panelPid();
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    EXPECT_TRUE(spin([] { return panelPid() == 0; }, 10000));
  }

  std::string data() const { return home / "data/org.quelt.Quelt"; }
  std::string log() const {
    auto text = files::read(home / "companion.log");
    return text ? *text : "";
  }
  // Asks the running companion for the panel, as the desktop entry and the tray item do.
  void openPanel() {
    ASSERT_EQ(run(quote(kCompanion) + " --panel >>" + quote(home / "ask.log") + " 2>&1"), 0);
    ASSERT_EQ(atspi("wait Home 20"), 0) << log();
  }
  int atspi(const std::string& command) {
    return run(quote(kDriver) + " " + kApp + " " + command + " 2>>" + quote(home / "atspi.log"));
  }
  std::string atspiLog() const {
    auto text = files::read(home / "atspi.log");
    return text ? *text : "";
  }

  TempDir home;
  std::list<ScopedEnv> env_;
  std::unique_ptr<ReceivedStore> store_;
  pid_t companion_ = -1;
};

TEST_F(PanelEndToEnd, TheHeaderButtonsAreFoundByNameAndEachSwitchesItsPage) {
  openPanel();
  // Newest first on the home page.
  EXPECT_EQ(atspi("wait-part 'Note number 11'"), 0) << atspiLog();
  EXPECT_EQ(atspi("selected Home"), 0) << atspiLog();
  // Signed in without a tray: Home, Devices, Settings and More, each a tab that, pressed,
  // becomes the selected one, with what only its page shows.
  struct Case {
    const char* button;
    const char* shows;
  } cases[] = {
      {"Devices", "Make default Pixel"},
      {"Settings", "Open links with one click"},
      {"More", "Licences"},
      {"Home", "Note number 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_EQ(atspi(std::string("press ") + c.button), 0) << atspiLog();
    EXPECT_EQ(atspi(std::string("selected ") + c.button), 0) << atspiLog();
    EXPECT_EQ(atspi(std::string("wait-part ") + quote(c.shows)), 0) << atspiLog();
  }
}

TEST_F(PanelEndToEnd, KeepingAnEleventhShowsTheFullMessage) {
  openPanel();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(atspi("press Keep"), 0) << atspiLog();
  ASSERT_TRUE(spin([&] {
    platform::FileDefaults settings(home / "config/org.quelt.Quelt.plist");
    return KeptItems::load(settings).ids.size() == 10;
  }));
  ASSERT_EQ(atspi("press Keep"), 0) << atspiLog();
  EXPECT_EQ(atspi("wait-part " + quote(KeptItems::fullMessage())), 0) << atspiLog();
  platform::FileDefaults settings(home / "config/org.quelt.Quelt.plist");
  EXPECT_EQ(KeptItems::load(settings).ids.size(), 10u);
}

TEST_F(PanelEndToEnd, PickingThreeRowsAndDeletingThemLastsPastARestart) {
  openPanel();
  ASSERT_EQ(atspi("press Select"), 0) << atspiLog();
  for (int i : {11, 9, 7}) {
    ASSERT_EQ(atspi("pick-row " + quote("Note number " + std::to_string(i))), 0) << atspiLog();
  }
  ASSERT_EQ(atspi("press Delete"), 0) << atspiLog();
  EXPECT_EQ(atspi("wait " + quote(RowPicks::deletedMessage(3, false))), 0) << atspiLog();
  EXPECT_EQ(store_->count(), 9);
  for (const char* gone : {"note-11", "note-9", "note-7"}) EXPECT_FALSE(store_->item(gone)) << gone;
  // Closed and opened again: the three stay gone, the rest are there.
  closePanel();
  openPanel();
  EXPECT_EQ(atspi("wait 'Note number 10'"), 0) << atspiLog();
  for (const char* gone : {"'Note number 11'", "'Note number 9'", "'Note number 7'"}) {
    EXPECT_EQ(atspi(std::string("gone ") + gone + " 2"), 0) << atspiLog();
  }
}

// What B sends through KDE Connect shows in A's panel: the companion runs on A's bus
// (scripts/link-peers.sh), the panel on this test's bus with the accessibility bus, both
// on one data folder. Skipped, saying why, where the peers cannot run.
class PanelFromAPeer : public LinkPeersSuite<PanelFromAPeer> {
 public:
  static std::vector<std::string> specs() { return {"kdeconnect:A", "kdeconnect:B"}; }

 protected:
  void SetUp() override {
    LinkPeersSuite::SetUp();
    if (IsSkipped()) return;
    env_.emplace_back("XDG_DATA_HOME", home / "data");
    env_.emplace_back("XDG_CONFIG_HOME", home / "config");
  }
  void TearDown() override {
    if (panel_ > 0) EXPECT_EQ(stop(panel_), 0);
    if (companion_ > 0) EXPECT_EQ(stop(companion_), 0) << log();
  }
  std::string log() const {
    auto text = files::read(home / "companion.log");
    return text ? *text : "";
  }
  int sendFromB(const std::string& args) const { return send("B", "A", args, home / "send.log"); }
  int atspi(const std::string& command) {
    return run(quote(kDriver) + " " + kApp + " " + command + " 2>>" + quote(home / "atspi.log"));
  }

  TempDir home;
  std::list<ScopedEnv> env_;
  pid_t companion_ = -1;
  pid_t panel_ = -1;
};

TEST_F(PanelFromAPeer, AFileALinkAndATextFromBShowAsRows) {
  companion_ = start({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + peers()["A"].bus, kCompanion},
                     home / "companion.log");
  ASSERT_TRUE(spin([&] { return !eventsOf(log(), "ready").empty(); }, 20000)) << log();
  // Signed in once the companion has written the link's devices.
  panel_ = start({kPanel}, home / "panel.log");
  ASSERT_EQ(atspi("selected Home 20"), 0) << log();

  const std::string name = "panel notes \xC3\xA9.txt";
  std::ofstream(home / name) << "notes";
  const std::string url = "https://example.org/from-b";
  const std::string text = "hello from B, see https://example.org/x";
  struct Case {
    std::string send;
    std::string shows;
  } cases[] = {
      {"--share " + quote(home / name), name},
      {"--share " + quote(url), "example.org/from-b"},
      {"--share-text " + quote(text), text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    const gint64 began = g_get_monotonic_time();
    ASSERT_EQ(sendFromB(c.send), 0);
    EXPECT_EQ(atspi("wait-part " + quote(c.shows) + " 10"), 0) << log();
    const gint64 took = (g_get_monotonic_time() - began) / 1000;
    // Printed, not bounded: the daemons' transfer takes most of it, and a loaded machine
    // more (the figures in the README come from quiet runs).
    std::cout << c.shows << ": in the panel " << took << " ms after the send began\n";
  }
}

}  // namespace
}  // namespace quelt
