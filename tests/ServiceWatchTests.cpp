// The companion's outages: a link that goes and comes back soon is no gap; a sleep and
// wake is one. The computer's sleep comes from logind's signal on the system bus, which
// here is the test's private bus with the test owning logind's name.
#include "tools/companion/ServiceWatch.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "tests/MainLoop.h"
#include "tests/TestSupport.h"

namespace quelt::companion {
namespace {

using namespace quelt::testing;

class OneDeviceLink final : public links::Link {
 public:
  [[nodiscard]] std::string kind() const override { return "test"; }
  [[nodiscard]] bool present() const override { return present_; }
  [[nodiscard]] std::vector<links::Device> devices() const override {
    return {{"p1", "Phone", "phone", true, true, true}};
  }
  [[nodiscard]] std::optional<std::string> selfName() const override { return std::nullopt; }
  void share(const std::string&, const links::Share&, Done done) override { done("no"); }
  bool present_ = true;
};

TEST(ServiceWatch, ALinkBackSoonIsNoGapASleepIsOne) {
  const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session, nullptr) << "the tests run on a private session bus";
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", std::string(session));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);
  auto sleep = [&](bool going) {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", going), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  };

  OneDeviceLink link;
  std::vector<double> gaps;
  ServiceWatch watch({&link}, [&](double seconds) { gaps.push_back(seconds); });
  EXPECT_TRUE(watch.up());
  pumpFor(300);  // the system bus reached, the signal subscribed

  link.present_ = false;
  watch.changed();
  EXPECT_FALSE(watch.up());
  link.present_ = true;
  watch.changed();
  EXPECT_TRUE(watch.up());
  EXPECT_TRUE(gaps.empty()) << "a short outage is no gap";

  // A signal of the same name from a connection that is not logind's is not a sleep.
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      session,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", FALSE), nullptr);
  g_dbus_connection_flush_sync(other, nullptr, nullptr);
  pumpFor(200);
  EXPECT_TRUE(gaps.empty());

  sleep(true);
  ASSERT_TRUE(pumpUntil([&] { return !watch.up(); }, 2000));
  sleep(false);
  ASSERT_TRUE(pumpUntil([&] { return gaps.size() == 1; }, 2000));
  EXPECT_TRUE(watch.up());
  g_object_unref(other);
  g_object_unref(bus);
}

}  // namespace
}  // namespace quelt::companion
