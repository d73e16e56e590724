// The phone-link peers that the companion's end-to-end tests stand on: two KDE Connect
// daemons and a GSConnect service, each in a network namespace of its own, paired with
// the first (A, "this computer"). What those tests rely on is checked over A's session
// bus, as the companion sees it: both others are paired and reachable, a file shared with
// the link's own command line arrives whole under its name, and a peer that leaves is
// seen to leave at once and comes back paired.
#include <gio/gio.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/LinkPeers.h"

namespace quelt {
namespace {

using namespace quelt::testing;

const std::string kKdeconnectCli = QUELT_KDECONNECT_CLI;

class LinkPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = new std::variant<LinkPeers, std::string>(
        LinkPeers::up({"kdeconnect:A", "kdeconnect:B", "gsconnect:C"}));
    if (auto* peers = std::get_if<LinkPeers>(made_)) {
      bus_ = g_dbus_connection_new_for_address_sync(
          (*peers)["A"].bus.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
  }
  static void TearDownTestSuite() {
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
    delete made_;
    made_ = nullptr;
  }
  void SetUp() override {
    if (auto* why = std::get_if<std::string>(made_)) GTEST_SKIP() << *why;
    ASSERT_NE(bus_, nullptr) << "no connection to A's bus";
  }

  static LinkPeers& peers() { return std::get<LinkPeers>(*made_); }

  // A flag of a device as A's daemon sees it (isTrusted, isReachable); nullopt when A
  // does not answer.
  static std::optional<bool> onA(const std::string& id, const char* property) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.kde.kdeconnect", ("/modules/kdeconnect/devices/" + id).c_str(),
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.kdeconnect.device", property), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> flag;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) flag = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return flag;
  }

  static inline std::variant<LinkPeers, std::string>* made_ = nullptr;
  static inline GDBusConnection* bus_ = nullptr;
};

TEST_F(LinkPeersTest, EveryOtherPeerIsPairedWithTheFirstAndReachable) {
  for (const char* name : {"B", "C"}) {
    const LinkPeer& peer = peers()[name];
    SCOPED_TRACE(name);
    EXPECT_FALSE(peer.id.empty());
    EXPECT_EQ(onA(peer.id, "isTrusted"), true);
    EXPECT_EQ(onA(peer.id, "isReachable"), true);
    EXPECT_EQ(kill(peer.pid, 0), 0) << "no daemon with pid " << peer.pid;
  }
  EXPECT_EQ(peers()["C"].id.size(), 32u) << peers()["C"].id;
  EXPECT_NE(peers()["A"].bus, peers()["B"].bus);
}

// A file named with spaces, letters beyond ASCII and a dash, holding every byte value,
// shared from A with kdeconnect-cli: it lands in B's folder for received files under
// that name, byte for byte, and nothing else does.
TEST_F(LinkPeersTest, AFileSharedFromTheFirstArrivesWholeUnderItsName) {
  if (kKdeconnectCli.empty()) GTEST_SKIP() << "kdeconnect-cli is not installed";
  const std::string name = "Grüße aus Köln – für Zoë 2.bin";
  std::string content;
  for (int i = 0; i < 300000; ++i) content += static_cast<char>((i * 7 + i / 256) & 0xFF);
  const std::string path = peers().dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << content;

  const LinkPeer& b = peers()["B"];
  const std::string arrived = b.received + "/" + name;
  ASSERT_EQ(
      run("env DBUS_SESSION_BUS_ADDRESS=" + quote(peers()["A"].bus) + " " + quote(kKdeconnectCli) +
          " --device " + quote(b.id) + " --share " + quote(path) + " >/dev/null 2>&1"),
      0);
  EXPECT_TRUE(spin([&] { return readAll(arrived) == content; }, 20000))
      << "received: " << ::testing::PrintToString(entries(b.received));
  EXPECT_EQ(entries(b.received), std::vector<std::string>{name});
}

// B's daemon ends: A reports B unreachable within 2 s and keeps it paired; B's daemon
// starts again with the same identity, and A reaches it, still paired.
TEST_F(LinkPeersTest, APeerThatLeavesIsUnreachableAtOnceAndComesBackPaired) {
  const std::string id = peers()["B"].id;
  const pid_t before = peers()["B"].pid;
  ASSERT_EQ(onA(id, "isReachable"), true);

  const gint64 stopped = g_get_monotonic_time();
  ASSERT_TRUE(peers().stop("B"));
  EXPECT_TRUE(spin([&] { return onA(id, "isReachable") == false; }, 2000))
      << "after " << (g_get_monotonic_time() - stopped) / 1000 << " ms";
  EXPECT_EQ(onA(id, "isTrusted"), true);

  ASSERT_TRUE(peers().start("B"));
  EXPECT_NE(peers()["B"].pid, before);
  EXPECT_EQ(peers()["B"].id, id);
  EXPECT_TRUE(spin([&] { return onA(id, "isReachable") == true; }, 10000));
  EXPECT_EQ(onA(id, "isTrusted"), true);
}

}  // namespace
}  // namespace quelt
