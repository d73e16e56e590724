// The companion delivering through real KDE Connect daemons: three peers in network
// namespaces of their own (scripts/link-peers.sh), A being this computer. The companion
// runs on A's session bus as a user's would; quelt-share hands it forwards; what B and C
// receive is read where their daemons put it. Skipped, saying why, where the peers cannot
// run (not root, no network namespaces, no KDE Connect).
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <list>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/ShareFailure.h"
#include "platform/Files.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/LinkPeers.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

const std::string kCompanion = QUELT_COMPANION_BINARY;
const std::string kShare = QUELT_SHARE_BINARY;

// The texts a KDE Connect daemon received: it writes each to a kdeconnect-XXXXXX.txt in
// its working folder.
std::multiset<std::string> textsIn(const std::string& cwd) {
  std::multiset<std::string> texts;
  for (const auto& name : entries(cwd)) {
    if (name.rfind("kdeconnect-", 0) == 0) texts.insert(readAll(cwd + "/" + name));
  }
  return texts;
}

class LinkDeliveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = new std::variant<LinkPeers, std::string>(
        LinkPeers::up({"kdeconnect:A", "kdeconnect:B", "kdeconnect:C"}));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  void SetUp() override {
    if (auto* why = std::get_if<std::string>(made_)) GTEST_SKIP() << *why;
    env_.emplace_back("XDG_DATA_HOME", home / "data");
    env_.emplace_back("XDG_CONFIG_HOME", home / "config");
    env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", peers()["A"].bus);
    env_.emplace_back("DISPLAY", std::nullopt);
    env_.emplace_back("WAYLAND_DISPLAY", std::nullopt);
  }
  void TearDown() override {
    // It ends as asked, and cleanly: under the sanitizers a leak would change the status.
    if (companion_ > 0) {
      EXPECT_EQ(stop(companion_), 0) << log();
    }
    // Peers a test stopped are started again for the next one.
    for (const char* name : {"A", "B", "C"}) {
      if (std::get_if<LinkPeers>(made_) && kill(peers()[name].pid, 0) != 0) peers().start(name);
    }
  }

  static LinkPeers& peers() { return std::get<LinkPeers>(*made_); }

  void startCompanion(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {kCompanion};
    argv.insert(argv.end(), extra.begin(), extra.end());
    companion_ = start(argv, home / ("companion" + std::to_string(++runs_) + ".log"));
    ASSERT_TRUE(spin([&] { return !events("ready").empty(); }, 20000)) << log();
  }
  void killCompanion() {
    kill(companion_, SIGKILL);
    waitpid(companion_, nullptr, 0);
    companion_ = -1;
  }
  std::string log(int run = 0) const {
    auto text = files::read(home / ("companion" + std::to_string(run ? run : runs_) + ".log"));
    return text ? *text : "";
  }
  std::vector<json> events(const std::string& kind) const { return eventsOf(log(), kind); }

  // What quelt-share --devices lists: "id\tname\tplatform" lines.
  std::string devices() const { return capture(quote(kShare) + " --devices 2>&1").text; }
  bool lists(const std::string& name) const {
    return devices().find("\t" + name + "\t") != std::string::npos;
  }
  int share(const std::string& args) const {
    return run(quote(kShare) + " " + args + " >>" + quote(home / "share.log") + " 2>&1");
  }

  // Nothing of a forward is left in the outbox or in the companion's folders.
  void expectNothingLeft() const {
    const std::string data = home / "data/org.quelt.Quelt";
    const std::string outbox =
        home / "data/group-containers/QUELT.org.quelt.Quelt/production/outbox";
    EXPECT_TRUE(spin([&] { return entries(data + "/queue").empty(); }, 5000))
        << ::testing::PrintToString(entries(data + "/queue"));
    EXPECT_TRUE(entries(data + "/outgoing").empty())
        << ::testing::PrintToString(entries(data + "/outgoing"));
    EXPECT_TRUE(entries(outbox).empty()) << ::testing::PrintToString(entries(outbox));
  }

  static inline std::variant<LinkPeers, std::string>* made_ = nullptr;
  TempDir home;
  std::list<ScopedEnv> env_;
  pid_t companion_ = -1;
  int runs_ = 0;
};

TEST_F(LinkDeliveryTest, AFileALinkAndATextReachTheDeviceAsSent) {
  const LinkPeer b = peers()["B"];  // a copy: a restart reloads the peers
  startCompanion();
  EXPECT_TRUE(spin([&] { return lists("B") && lists("C"); }, 2000)) << devices() << log();
  const json status = json::parse(readAll(home / "data/org.quelt.Quelt/native-status.json"));
  EXPECT_EQ(status.value("device_name", ""), "A") << status;
  EXPECT_EQ(status.value("device_id", ""), peers()["A"].id) << status;

  const std::string name = "my list – é ü.txt";
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>((i * 31 + i / 7) & 0xFF);
  const std::string path = home / name;
  std::ofstream(path, std::ios::binary) << content;
  const auto textsBefore = textsIn(b.cwd);
  ASSERT_EQ(share("--to " + quote(b.id) + " " + quote(path) +
                  " --url 'https://example.org/quelt?x=1' --text 'hello from quelt'"),
            0);
  EXPECT_TRUE(spin([&] { return readAll(b.received + "/" + name) == content; }, 20000))
      << ::testing::PrintToString(entries(b.received)) << log();
  EXPECT_TRUE(spin([&] { return textsIn(b.cwd).count("hello from quelt") == 1; }, 10000)) << log();
  EXPECT_TRUE(spin([&] { return !events("delivered").empty(); }, 10000)) << log();
  // The link item went as a link (the daemon says it received it).
  const auto sent = events("sent");
  EXPECT_EQ(sent.size(), 3u) << log();
  expectNothingLeft();
}

TEST_F(LinkDeliveryTest, AllDevicesReachesEveryPairedReachableDevice) {
  startCompanion();
  ASSERT_TRUE(spin([&] { return lists("B") && lists("C"); }, 2000)) << devices();
  ASSERT_EQ(share("--all --text 'to every device'"), 0);
  for (const char* name : {"B", "C"}) {
    EXPECT_TRUE(
        spin([&] { return textsIn(peers()[name].cwd).count("to every device") == 1; }, 10000))
        << name << log();
  }
  expectNothingLeft();
}

// C unpaired and paired again while the companion runs: it leaves the sheet's devices,
// and comes back within a second of the pairing.
TEST_F(LinkDeliveryTest, ADeviceIsOfferedWithinASecondOfPairing) {
  const LinkPeer a = peers()["A"];
  const LinkPeer c = peers()["C"];
  auto call = [](const LinkPeer& on, const std::string& device, const std::string& method) {
    return run("env DBUS_SESSION_BUS_ADDRESS=" + quote(on.bus) +
               " gdbus call --session -d org.kde.kdeconnect -o /modules/kdeconnect/devices/" +
               device + " -m org.kde.kdeconnect.device." + method + " >/dev/null");
  };
  startCompanion();
  ASSERT_TRUE(spin([&] { return lists("C"); }, 2000)) << devices();
  ASSERT_EQ(call(a, c.id, "unpair"), 0);
  EXPECT_TRUE(spin([&] { return !lists("C"); }, 2000)) << devices();
  ASSERT_EQ(call(a, c.id, "requestPair"), 0);
  ASSERT_TRUE(spin(
      [&] {
        return capture("env DBUS_SESSION_BUS_ADDRESS=" + quote(c.bus) +
                       " gdbus call --session -d org.kde.kdeconnect -o /modules/kdeconnect -m "
                       "org.freedesktop.DBus.Properties.Get org.kde.kdeconnect.daemon "
                       "pairingRequests 2>&1")
                   .text.find(a.id) != std::string::npos;
      },
      10000));
  ASSERT_EQ(call(c, a.id, "acceptPairing"), 0);
  const gint64 paired = g_get_monotonic_time();
  EXPECT_TRUE(spin([&] { return lists("C"); }, 1000))
      << "after " << (g_get_monotonic_time() - paired) / 1000 << " ms: " << devices();
  std::cout << "C offered " << (g_get_monotonic_time() - paired) / 1000
            << " ms after the pairing was accepted\n";
}

// B's daemon stops: B leaves the devices within a second; a forward made for B just
// before (as the sheet offered it) waits, and arrives once B is back.
TEST_F(LinkDeliveryTest, AForwardToADeviceThatLeftWaitsForIt) {
  const LinkPeer b = peers()["B"];  // a copy: a restart reloads the peers
  startCompanion();
  ASSERT_TRUE(spin([&] { return lists("B"); }, 2000)) << devices();
  ASSERT_TRUE(peers().stop("B"));
  const gint64 stopped = g_get_monotonic_time();
  EXPECT_TRUE(spin([&] { return !lists("B"); }, 1000))
      << "after " << (g_get_monotonic_time() - stopped) / 1000 << " ms: " << devices();
  // The request as quelt-share wrote it while B was still listed.
  const std::string id = "0A3E7C52-1B7D-4F7B-9C0E-2B1F4E6D8A90";
  const std::string outbox = Handoff::outbox("production")->path();
  ASSERT_FALSE(files::write(outbox + "/." + id + ".tmp",
                            json({{"v", 1},
                                  {"id", id},
                                  {"createdAt", 1},
                                  {"recipient", b.id},
                                  {"items", {{{"text", {{"_0", "while you were away"}}}}}}})
                                .dump()));
  ASSERT_EQ(rename((outbox + "/." + id + ".tmp").c_str(), (outbox + "/" + id + ".json").c_str()),
            0);
  ASSERT_EQ(run(quote(kCompanion) + " --wake quelt://outbox"), 0);
  ASSERT_TRUE(spin([&] { return !events("received").empty(); }, 5000)) << log();
  EXPECT_TRUE(events("sent").empty()) << log();

  ASSERT_TRUE(peers().start("B"));
  EXPECT_TRUE(spin([&] { return textsIn(b.cwd).count("while you were away") == 1; }, 15000))
      << log();
  EXPECT_TRUE(lists("B"));
  expectNothingLeft();
}

// The link itself stops and starts again: the snapshot says quelt is not set up while
// it is gone, and the devices come back with it.
TEST_F(LinkDeliveryTest, TheCompanionFollowsTheLinkStoppingAndStarting) {
  startCompanion();
  ASSERT_TRUE(spin([&] { return lists("B"); }, 2000)) << devices();
  const std::string snapshot = Handoff::devicesFile("production")->path();
  ASSERT_TRUE(peers().stop("A"));
  EXPECT_TRUE(spin(
      [&] {
        auto j = json::parse(readAll(snapshot), nullptr, false);
        return j.is_object() && j.value("active", true) == false;
      },
      2000))
      << readAll(snapshot);
  ASSERT_TRUE(peers().start("A"));
  EXPECT_TRUE(spin([&] { return lists("B") && lists("C"); }, 15000)) << devices() << log();
  ASSERT_EQ(share("--to " + quote(peers()["C"].id) + " --text 'after the restart'"), 0);
  EXPECT_TRUE(
      spin([&] { return textsIn(peers()["C"].cwd).count("after the restart") == 1; }, 10000))
      << log();
}

// The share plugin turned off for B on A's side: B is no longer offered, a forward made
// for it before is told to the user and waits, and goes once the plugin is back.
TEST_F(LinkDeliveryTest, ALinkThatRefusesSharesLosesNothing) {
  const LinkPeer b = peers()["B"];  // a copy: a restart reloads the peers
  startCompanion();
  ASSERT_TRUE(spin([&] { return lists("B"); }, 2000)) << devices();
  auto plugin = [&](bool on) {
    return run("env DBUS_SESSION_BUS_ADDRESS=" + quote(peers()["A"].bus) +
               " gdbus call --session -d org.kde.kdeconnect -o /modules/kdeconnect/devices/" +
               b.id + " -m org.kde.kdeconnect.device.setPluginEnabled kdeconnect_share " +
               (on ? "true" : "false") + " >/dev/null");
  };
  ASSERT_EQ(plugin(false), 0);
  EXPECT_TRUE(spin([&] { return !lists("B"); }, 2000)) << devices();
  const std::string id = "5D2C1B0A-3E4F-4A5B-8C7D-9E0F1A2B3C4D";
  const std::string outbox = Handoff::outbox("production")->path();
  ASSERT_FALSE(files::write(outbox + "/" + id + ".json",
                            json({{"v", 1},
                                  {"id", id},
                                  {"createdAt", 1},
                                  {"recipient", b.id},
                                  {"items", {{{"text", {{"_0", "plugin back"}}}}}}})
                                .dump()));
  ASSERT_EQ(run(quote(kCompanion) + " --wake quelt://outbox"), 0);
  EXPECT_TRUE(spin([&] { return !events("told").empty(); }, 5000)) << log();
  ASSERT_EQ(plugin(true), 0);
  EXPECT_TRUE(spin([&] { return textsIn(b.cwd).count("plugin back") == 1; }, 10000)) << log();
  expectNothingLeft();
}

// A failure record the share left is taken and told to the user in plain words, once.
TEST_F(LinkDeliveryTest, AFailureRecordIsToldToTheUser) {
  startCompanion();
  ASSERT_TRUE(ShareFailure::record(Handoff::failures("production"), 1, "FILE_TOO_LARGE", nullptr,
                                   "QueltShare/ShareViewController", 1, "send(to:)"));
  ASSERT_EQ(run(quote(kCompanion) + " --wake quelt://outbox"), 0);
  ASSERT_TRUE(spin([&] { return !events("told").empty(); }, 5000)) << log();
  const json told = events("told").at(0)["told"];
  EXPECT_EQ(told.value("summary", ""), "A share didn’t reach quelt");
  EXPECT_NE(told.value("body", "").find("larger than quelt can send"), std::string::npos) << told;
  // The notice reached A's notification server.
  EXPECT_TRUE(
      spin([&] { return readAll(peers()["A"].notices).find("A share didn") != std::string::npos; },
           5000))
      << readAll(peers()["A"].notices);
  ASSERT_EQ(run(quote(kCompanion) + " --wake quelt://outbox"), 0);
  g_usleep(300000);
  EXPECT_EQ(events("told").size(), 1u) << log();
}

// The companion killed at random moments while a large file goes to B: after each
// restart the forward goes on, and in the end the file is there whole, at most once more
// than sent (the window between a hand-over and its record), and nothing is left.
TEST_F(LinkDeliveryTest, KilledMidTransferTheCompanionLosesNothing) {
  const LinkPeer b = peers()["B"];  // a copy: a restart reloads the peers
  const std::string path = home / "large.bin";
  {
    std::mt19937 random(7);
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int mb = 0; mb < 200; ++mb) {
      for (auto& c : block) c = static_cast<char>(random());
      out << block;
    }
  }
  const std::string content = readAll(path);
  std::mt19937 random(std::random_device{}());
  constexpr int kRuns = 3;
  for (int i = 0; i < kRuns; ++i) {
    for (const auto& name : entries(b.received)) (void)files::remove(b.received + "/" + name);
    startCompanion();
    ASSERT_TRUE(spin([&] { return lists("B"); }, 2000)) << devices();
    ASSERT_EQ(share("--to " + quote(b.id) + " " + quote(path)), 0);
    const int after = std::uniform_int_distribution<int>(0, 2500)(random);
    g_usleep(static_cast<gulong>(after) * 1000);
    killCompanion();
    startCompanion();
    ASSERT_TRUE(spin([&] { return readAll(b.received + "/large.bin") == content; }, 60000))
        << "killed after " << after << " ms: " << ::testing::PrintToString(entries(b.received))
        << "\nbefore the kill:\n"
        << log(runs_ - 1) << "after:\n"
        << log();
    EXPECT_TRUE(spin([&] { return !events("delivered").empty(); }, 60000))
        << "killed after " << after << " ms: " << log();
    const auto arrived = entries(b.received);
    EXPECT_LE(arrived.size(), 2u) << "killed after " << after
                                  << " ms: " << ::testing::PrintToString(arrived);
    std::cout << "killed after " << after << " ms: " << arrived.size() << " cop"
              << (arrived.size() == 1 ? "y" : "ies") << " arrived\n";
    expectNothingLeft();
    EXPECT_EQ(stop(companion_), 0) << log();
    companion_ = -1;
  }
}

// The companion on a desktop whose link is GSConnect (A), delivering to a KDE Connect
// daemon (B). Texts and links only: files between the two kinds are not reliable in
// these links themselves (GSConnect holds each file connection open for about 17 s and
// drops some of them; the peers' script says what was seen).
class GsConnectDeliveryTest : public LinkDeliveryTest {
 protected:
  static void SetUpTestSuite() {
    made_ =
        new std::variant<LinkPeers, std::string>(LinkPeers::up({"gsconnect:A", "kdeconnect:B"}));
  }
  static void TearDownTestSuite() { LinkDeliveryTest::TearDownTestSuite(); }
  void TearDown() override {
    // It ends as asked, and cleanly: under the sanitizers a leak would change the status.
    if (companion_ > 0) {
      EXPECT_EQ(stop(companion_), 0) << log();
    }
    companion_ = -1;
  }
};

TEST_F(GsConnectDeliveryTest, ATextAndALinkReachTheDeviceThroughGsConnect) {
  const LinkPeer b = peers()["B"];
  startCompanion();
  ASSERT_TRUE(spin([&] { return lists("B"); }, 15000)) << devices() << log();
  EXPECT_EQ(events("link").at(0)["link"].value("kind", ""), "gsconnect") << log();
  ASSERT_EQ(share("--to " + quote(b.id) +
                  " --url https://example.org/from-gsconnect --text "
                  "'through GSConnect'"),
            0);
  EXPECT_TRUE(spin([&] { return textsIn(b.cwd).count("through GSConnect") == 1; }, 20000)) << log();
  EXPECT_TRUE(spin([&] { return !events("delivered").empty(); }, 20000)) << log();
  EXPECT_EQ(events("sent").size(), 2u) << log();
  expectNothingLeft();
}

}  // namespace
}  // namespace quelt
