// What a device sends to this computer, end to end through real KDE Connect daemons
// (scripts/link-peers.sh): B sends to A, the companion runs on A's session bus, and the
// rows are read from A's received store as the panel reads them. Skipped, saying why,
// where the peers cannot run (not root, no network namespaces, no KDE Connect).
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "platform/Files.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/LinkPeers.h"
#include "tools/companion/store/ReceivedStore.h"

namespace quelt {
namespace {

using companion::ReceivedItem;
using companion::ReceivedStore;
using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

const std::string kCompanion = QUELT_COMPANION_BINARY;

class LinkReceiveTest : public LinkPeersSuite<LinkReceiveTest> {
 public:
  static std::vector<std::string> specs() { return {"kdeconnect:A", "kdeconnect:B"}; }

 protected:
  void SetUp() override {
    LinkPeersSuite::SetUp();
    if (IsSkipped()) return;
    env_.emplace_back("XDG_DATA_HOME", home / "data");
    env_.emplace_back("XDG_CONFIG_HOME", home / "config");
    env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", peers()["A"].bus);
    env_.emplace_back("DISPLAY", std::nullopt);
    env_.emplace_back("WAYLAND_DISPLAY", std::nullopt);
  }
  void TearDown() override {
    if (companion_ > 0) {
      EXPECT_EQ(stop(companion_), 0) << log();
    }
  }

  void startCompanion() {
    companion_ = start({kCompanion}, home / "companion.log");
    ASSERT_TRUE(spin([&] { return !eventsOf(log(), "ready").empty(); }, 20000)) << log();
  }
  std::string log() const {
    auto text = files::read(home / "companion.log");
    return text ? *text : "";
  }
  std::string storePath() const { return home / "data/org.quelt.Quelt/received.sqlite3"; }

  // kdeconnect-cli on B's bus, sending to A.
  int sendFromB(const std::string& args) const { return send("B", "A", args, home / "send.log"); }

  // Waits for the row after `before` rows and answers it, with how long it took.
  std::optional<ReceivedItem> nextRow(ReceivedStore& store, std::int64_t before, gint64 since,
                                      int ms, const std::string& what) {
    const bool came = spin([&] { return store.count() > before; }, ms);
    const gint64 took = (g_get_monotonic_time() - since) / 1000;
    if (!came) return std::nullopt;
    // Printed, and bounded only loosely: the daemons' transfer takes most of it.
    std::cout << what << ": row " << took << " ms after the send began\n";
    return store.items(0, 1).front();
  }

  TempDir home;
  std::list<ScopedEnv> env_;
  pid_t companion_ = -1;
};

TEST_F(LinkReceiveTest, AFileALinkAndATextFromBAreRows) {
  const LinkPeer a = peers()["A"];
  const LinkPeer b = peers()["B"];
  // Auto-save on, into a folder of the test's own.
  const std::string saved = home / "Saved";
  std::filesystem::create_directories(saved);
  {
    platform::FileDefaults settings(home / "config/org.quelt.Quelt.plist");
    settings.set("autoSave", true);
    settings.set("autoSaveSince", std::int64_t{0});
    settings.set("downloadFolder", saved);
  }
  startCompanion();
  std::string error;
  auto store = ReceivedStore::open(storePath(), &error);
  ASSERT_TRUE(store) << error;

  const std::string name = "holiday notes \xC3\xA9 1.txt";
  const std::string content(300000, 'h');
  std::ofstream(home / name, std::ios::binary) << content;
  gint64 began = g_get_monotonic_time();
  ASSERT_EQ(sendFromB("--share " + quote(home / name)), 0);
  auto file = nextRow(*store, 0, began, 5000, "file");
  ASSERT_TRUE(file) << log();
  EXPECT_EQ(file->kind, "file");
  EXPECT_EQ(file->body, name);
  EXPECT_EQ(file->path, a.received + "/" + name);
  EXPECT_EQ(file->size, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(file->contentType, "text/plain");
  EXPECT_EQ(file->sender, b.id);
  EXPECT_EQ(file->senderName, "B");
  EXPECT_EQ(file->recipient, a.id);
  // Saved into the chosen folder as well.
  EXPECT_TRUE(spin([&] { return readAll(saved + "/" + name) == content; }, 5000))
      << ::testing::PrintToString(entries(saved)) << log();

  const std::string url = "https://example.org/quelt?x=1&y=two words";
  began = g_get_monotonic_time();
  ASSERT_EQ(sendFromB("--share " + quote(url)), 0);
  auto link = nextRow(*store, 1, began, 5000, "link");
  ASSERT_TRUE(link) << log();
  EXPECT_EQ(link->kind, "link");
  EXPECT_EQ(link->body, url);

  const std::string text = "hello from B \xC3\xA9\nsecond line";
  began = g_get_monotonic_time();
  ASSERT_EQ(sendFromB("--share-text " + quote(text)), 0);
  auto textRow = nextRow(*store, 2, began, 5000, "text");
  ASSERT_TRUE(textRow) << log();
  EXPECT_EQ(textRow->kind, "text");
  EXPECT_EQ(textRow->body, text);
  EXPECT_FALSE(textRow->truncated);
  EXPECT_EQ(textRow->path.rfind(a.cwd + "/kdeconnect-", 0), 0U) << textRow->path;

  // One event line per row, naming it.
  const auto added = eventsOf(log(), "received_item");
  ASSERT_EQ(added.size(), 3U) << log();
  EXPECT_EQ(added[0]["received_item"]["id"], file->id);
  EXPECT_EQ(added[2]["received_item"]["kind"], "text");
}

TEST_F(LinkReceiveTest, ATenMegabyteTextIsCutAndTheCompanionKeepsAnswering) {
  const LinkPeer a = peers()["A"];
  const LinkPeer b = peers()["B"];
  startCompanion();
  std::string error;
  auto store = ReceivedStore::open(storePath(), &error);
  ASSERT_TRUE(store) << error;
  const std::int64_t before = store->count();

  // Too long for a command line: sent over B's bus as kdeconnect-cli would.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      b.bus.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_TRUE(bus);
  std::string big;
  big.reserve(10 * 1024 * 1024);
  while (big.size() < 10 * 1024 * 1024) big += "0123456789abcd\xC3\xA9";
  const gint64 began = g_get_monotonic_time();
  GError* callError = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.kdeconnect", ("/modules/kdeconnect/devices/" + a.id + "/share").c_str(),
      "org.kde.kdeconnect.device.share", "shareText", g_variant_new("(s)", big.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &callError);
  ASSERT_TRUE(reply) << callError->message;
  g_variant_unref(reply);
  g_object_unref(bus);

  auto row = nextRow(*store, before, began, 10000, "10 MB text");
  ASSERT_TRUE(row) << log();
  EXPECT_EQ(row->kind, "text");
  EXPECT_TRUE(row->truncated);
  EXPECT_LE(row->body.size(), static_cast<std::size_t>(ReceivedStore::maxText));
  EXPECT_GT(row->body.size(), static_cast<std::size_t>(ReceivedStore::maxText) - 4);
  EXPECT_EQ(row->body, big.substr(0, row->body.size()));
  EXPECT_EQ(row->size, static_cast<std::int64_t>(big.size()));

  // Still answering: a ping over A's bus at once, and the next item a row (the time printed).
  const gint64 pinged = g_get_monotonic_time();
  EXPECT_EQ(run("env DBUS_SESSION_BUS_ADDRESS=" + quote(a.bus) +
                " gdbus call --session -d org.quelt.Quelt -o /org/quelt/Quelt -m "
                "org.freedesktop.DBus.Peer.Ping >/dev/null"),
            0);
  std::cout << "companion answered a ping in " << (g_get_monotonic_time() - pinged) / 1000
            << " ms\n";
  const gint64 next = g_get_monotonic_time();
  ASSERT_EQ(sendFromB("--share 'https://example.org/after'"), 0);
  auto after = nextRow(*store, before + 1, next, 5000, "link after the big text");
  ASSERT_TRUE(after) << log();
  EXPECT_EQ(after->body, "https://example.org/after");
}

}  // namespace
}  // namespace quelt
