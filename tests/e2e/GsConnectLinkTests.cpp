// The GSConnect link against a real GSConnect service (A) paired with a real KDE Connect
// daemon (B), each in a network namespace of its own: the link runs in this process on
// A's private session bus, and what it shares must arrive on B. Then B leaves, and A's
// service stops and starts again.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MainLoop.h"
#include "tests/TestSupport.h"
#include "tests/e2e/LinkPeers.h"
#include "tools/companion/links/GsConnect.h"

namespace quelt::companion::links {
namespace {

using namespace quelt::testing;

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The texts B's daemon wrote: kdeconnect-XXXXXX.txt files in its working folder.
std::vector<std::string> textsIn(const std::string& folder) {
  std::vector<std::string> texts;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return texts;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "kdeconnect-") && g_str_has_suffix(name, ".txt")) {
      texts.push_back(contentsOf(folder + "/" + name));
    }
  }
  g_dir_close(dir);
  return texts;
}

GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(bus, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return bus;
}

// What B's daemon says it received from A (URLs and finished files), heard on B's bus.
struct Received {
  GDBusConnection* bus;
  guint subscription = 0;
  std::vector<std::string> urls;

  explicit Received(GDBusConnection* b) : bus(G_DBUS_CONNECTION(g_object_ref(b))) {
    subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.kde.kdeconnect.device.share", "shareReceived", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
          const gchar* url = nullptr;
          g_variant_get(parameters, "(&s)", &url);
          static_cast<Received*>(self)->urls.emplace_back(url);
        },
        this, nullptr);
  }
  ~Received() {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_object_unref(bus);
  }
  [[nodiscard]] bool has(const std::string& url) const {
    for (const auto& u : urls) {
      if (u == url) return true;
    }
    return false;
  }
};

struct Link {
  std::unique_ptr<GsConnect> link;
  int changes = 0;

  [[nodiscard]] std::optional<Device> device(const std::string& id) const {
    for (auto& d : link->devices()) {
      if (d.id == id) return d;
    }
    return std::nullopt;
  }
  // Whether the device is listed and `test` holds for it.
  template <typename F>
  [[nodiscard]] bool listed(const std::string& id, F test) const {
    auto d = device(id);
    return d && test(*d);
  }

  std::optional<std::string> share(const std::string& id, Share::Kind kind,
                                   const std::string& value) {
    std::optional<std::optional<std::string>> answer;
    link->share(id, Share{kind, value},
                [&](std::optional<std::string> refused) { answer = std::move(refused); });
    EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }, 30000));
    return answer.value_or("no answer");
  }
};

TEST(GsConnectLinkE2e, ListsSharesAndFollowsThePeerAndTheService) {
  auto made = LinkPeers::up({"gsconnect:A", "kdeconnect:B"});
  if (auto* why = std::get_if<std::string>(&made)) GTEST_SKIP() << *why;
  LinkPeers& peers = std::get<LinkPeers>(made);
  const LinkPeer a = peers["A"];
  const LinkPeer b = peers["B"];

  GDBusConnection* busA = connect(a.bus);
  GDBusConnection* busB = connect(b.bus);
  ASSERT_TRUE(busA && busB);
  // A's service keeps its settings in a key file of its own.
  const std::string keyfile = peers.dir() + "/A/config/glib-2.0/settings/keyfile";
  ASSERT_TRUE(g_file_test(keyfile.c_str(), G_FILE_TEST_IS_REGULAR)) << keyfile;
  GSettingsBackend* backend = g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr);
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, gsconnect::busName, TRUE) : nullptr;
  ASSERT_NE(schema, nullptr);
  GSettings* settings = g_settings_new_full(schema, backend, nullptr);
  g_settings_schema_unref(schema);
  g_object_unref(backend);

  Link l;
  l.link = std::make_unique<GsConnect>(busA, settings);
  l.link->onChanged([&] { ++l.changes; });
  ASSERT_TRUE(pumpUntil([&] { return l.listed(b.id, [](auto& d) { return d.canShare; }); }, 20000))
      << "B never listed as able to take shares";
  EXPECT_TRUE(l.link->present());
  EXPECT_EQ(l.link->kind(), "gsconnect");
  EXPECT_EQ(*l.device(b.id), (Device{b.id, "B", "desktop", true, true, true}));
  EXPECT_EQ(l.link->devices().size(), 1U);
  EXPECT_EQ(l.link->selfName(), "A");
  EXPECT_EQ(l.link->processId(), static_cast<int>(a.pid));

  // A link, a text and a file, each taken by A's service and arriving on B.
  Received received(busB);
  // (B's daemon reports a link with its escapes decoded: this one has none.)
  const std::string url = "https://example.org/a/b?c=d&e=f#g";
  const std::string text = "Hello from A — Grüße, ✓";
  EXPECT_EQ(l.share(b.id, Share::Kind::link, url), std::nullopt);
  EXPECT_EQ(l.share(b.id, Share::Kind::text, text), std::nullopt);
  EXPECT_TRUE(pumpUntil([&] { return received.has(url); }, 10000))
      << "the link never arrived; B had " << ::testing::PrintToString(received.urls);
  EXPECT_TRUE(pumpUntil([&] { return textsIn(b.cwd) == std::vector<std::string>{text}; }, 10000))
      << "the text never arrived";

  TempDir files;
  const std::string name = "a file – Grüße été.bin";
  std::string content(300 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  const std::string path = files / name;
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  EXPECT_EQ(l.share(b.id, Share::Kind::file, path), std::nullopt);
  // GSConnect closes a file's connection, and the file is complete, some 17 s after.
  const std::string arrived = b.received + "/" + name;
  EXPECT_TRUE(pumpUntil([&] { return contentsOf(arrived) == content; }, 45000))
      << arrived << " holds " << contentsOf(arrived).size() << " bytes";

  auto refused = l.share("no-such-device", Share::Kind::text, "x");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("no device with the id \"no-such-device\""), std::string::npos)
      << *refused;

  // B leaves: still paired, no longer reachable, and the caller is told.
  int before = l.changes;
  ASSERT_TRUE(peers.stop("B"));
  EXPECT_TRUE(
      pumpUntil([&] { return l.listed(b.id, [](auto& d) { return !d.reachable; }); }, 10000));
  EXPECT_GT(l.changes, before);
  EXPECT_TRUE(l.listed(b.id, [](auto& d) { return d.paired && !d.canShare; }));
  auto away = l.share(b.id, Share::Kind::text, "x");
  ASSERT_TRUE(away);
  EXPECT_NE(away->find("\"B\" is not connected"), std::string::npos) << *away;
  ASSERT_TRUE(peers.start("B"));
  EXPECT_TRUE(pumpUntil(
      [&] { return l.listed(b.id, [](auto& d) { return d.reachable && d.canShare; }); }, 20000));

  // A's service stops: the link is absent with no devices; it starts again: they are back.
  before = l.changes;
  ASSERT_TRUE(peers.stop("A"));
  EXPECT_TRUE(pumpUntil([&] { return !l.link->present(); }, 10000));
  EXPECT_TRUE(l.link->devices().empty());
  EXPECT_FALSE(l.link->processId());
  EXPECT_GT(l.changes, before);
  ASSERT_TRUE(peers.start("A"));
  EXPECT_TRUE(pumpUntil([&] { return l.link->present() && l.device(b.id).has_value(); }, 20000));
  EXPECT_TRUE(l.listed(b.id, [](auto& d) { return d.paired; }));
  EXPECT_EQ(l.link->processId(), static_cast<int>(peers["A"].pid));
  EXPECT_TRUE(pumpUntil(
      [&] { return l.listed(b.id, [](auto& d) { return d.reachable && d.canShare; }); }, 30000))
      << "B never reachable again after A's service came back";

  l.link.reset();
  g_object_unref(settings);
  g_object_unref(busA);
  g_object_unref(busB);
}

}  // namespace
}  // namespace quelt::companion::links
