/*
 * Pins down the hand-off's contract as a caller sees it: where its folders and files lie, which
 * file limit applies, how byte counts read, and what goes out on the session bus. The path tests
 * point the data-home variables at temporary or absent values and compare the resulting URLs as
 * whole strings. The size and limit tests are tables of boundary values fed to functions that need
 * no setup. The bus test is the one that needs a running service: it posts for two environments,
 * then spins the main loop until a marker signal shows that earlier signals have been delivered.
 */
#include "QueltShared/handoff/Handoff.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/NotifyCenter.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(HandoffTest, EnvironmentFolders) {
  TempDir home;
  ScopedEnv data("XDG_DATA_HOME", home.path());
  // The expected URL is spelled out by hand, so a changed folder layout fails here even if all the
  // locators change together.
  const std::string container =
      "file://" + home.path() + "/group-containers/" + std::string(Handoff::group);
  struct Case {
    const char* environment;
    const char* folder;
  } cases[] = {
      {"production", "production"}, {"development", "development"},
      {"", "development"},          {"Production", "development"},  // case-sensitive
      {"staging", "development"},                                   // any third name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    // Folder URLs end in a slash and the devices file's does not, which the string comparisons
    // below make part of the contract.
    std::string folder = container + "/" + c.folder + "/";
    EXPECT_EQ(Handoff::directory(c.environment)->absoluteString(), folder);
    EXPECT_EQ(Handoff::outbox(c.environment)->absoluteString(), folder + "outbox/");
    EXPECT_EQ(Handoff::devicesFile(c.environment)->absoluteString(), folder + "devices.json");
    EXPECT_EQ(Handoff::failures(c.environment)->absoluteString(), folder + "failures/");
    EXPECT_EQ(Handoff::notificationName(c.environment),
              std::string(settings::companionAppId) + ".outbox." + c.folder);
  }
  EXPECT_FALSE(platform::files::exists(home.path() + "/group-containers"))
      << "locating folders must not create them";
}

// With neither variable to start from, all four locators return an empty result, so callers must
// check before dereferencing.
TEST(HandoffTest, NoContainerWithoutAHome) {
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_FALSE(Handoff::directory("production"));
  EXPECT_FALSE(Handoff::outbox("production"));
  EXPECT_FALSE(Handoff::devicesFile("development"));
  EXPECT_FALSE(Handoff::failures("development"));
  // The signal's name does not depend on the container.
  EXPECT_EQ(Handoff::notificationName("production"),
            std::string(settings::companionAppId) + ".outbox.production");
}

// An absent snapshot, an absent limit, zero and negatives all give the default of 25000000.
// Positive limits pass through up to a ceiling of 100000000, so 250000000 comes back as 100000000.
TEST(HandoffTest, FileLimit) {
  auto withLimit = [](std::optional<std::int64_t> limit) {
    // Only the fourth argument varies between cases.
    DeviceSnapshot s(true, {}, std::nullopt, limit, AppearanceChoice::system, std::nullopt);
    return std::optional<DeviceSnapshot>(s);
  };
  EXPECT_EQ(Handoff::fileLimit(std::nullopt), 25000000);
  EXPECT_EQ(Handoff::fileLimit(withLimit(std::nullopt)), 25000000);
  EXPECT_EQ(Handoff::fileLimit(withLimit(0)), 25000000);
  EXPECT_EQ(Handoff::fileLimit(withLimit(-1)), 25000000);
  EXPECT_EQ(Handoff::fileLimit(withLimit(1)), 1);
  EXPECT_EQ(Handoff::fileLimit(withLimit(50000000)), 50000000);
  EXPECT_EQ(Handoff::fileLimit(withLimit(100000000)), 100000000);
  EXPECT_EQ(Handoff::fileLimit(withLimit(250000000)), 100000000);
}

TEST(HandoffTest, Sizes) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {-5, "-5 B"},
      {INT64_MIN, "-9223372036854775808 B"},
      {1000, "1.0 kB"},
      {1500, "1.5 kB"},
      {1050, "1.1 kB"},  // one-decimal rows round
      {9999, "10.0 kB"},
      {10000, "10 kB"},
      {999999, "999 kB"},  // integer rows truncate
      {1000000, "1.0 MB"},
      {2500000, "2.5 MB"},
      {9999999, "10.0 MB"},
      {25000000, "25 MB"},
      {999999999, "999 MB"},
      {1000000000, "1 GB"},
      {1990000000, "1.9 GB"},
      {9999999999, "9.9 GB"},  // the gigabyte tenth truncates
      {10000000000, "10 GB"},
      {15500000000, "15 GB"},
      {INT64_MAX, "9223372036 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Handoff::size(c.bytes), c.text) << c.bytes;
}

TEST(HandoffTest, SizesIgnoreTheProcessLocale) {
  // A desktop program sets its locale from the environment; the sheet still shows "1.5".
  const char* old = setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  std::string saved = old ? old : "C";
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  EXPECT_EQ(Handoff::size(1500), "1.5 kB");
  setlocale(LC_NUMERIC, saved.c_str());
}

// Whole megabytes, truncated, with a floor of one: 1999999 gives "1 MB", and so do 0 and -1.
TEST(HandoffTest, Megabytes) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "1 MB"},       {-1, "1 MB"},        {1999999, "1 MB"},     {2000000, "2 MB"},
      {2999999, "2 MB"}, {25000000, "25 MB"}, {100000000, "100 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Handoff::megabytes(c.bytes), c.text) << c.bytes;
}

TEST(HandoffTest, PostReachesAnObserverOnTheSessionBus) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  // The signal as other programs listen for it, written out: path, interface, member.
  GDBusConnection* bus = platform::notify::sessionBus();
  ASSERT_NE(bus, nullptr);
  std::vector<std::string> wire;
  auto onWire = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer seen) {
    const gchar* name = nullptr;
    // The type is checked before unpacking because g_variant_get requires a matching format. "&s"
    // borrows the string from the variant, and push_back makes the copy that outlives it.
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
      g_variant_get(parameters, "(&s)", &name);
      static_cast<std::vector<std::string>*>(seen)->push_back(name);
    }
  };
  // The null sender and null first argument match any sender and any name, so `wire` records both
  // posts in order.
  guint raw = g_dbus_connection_signal_subscribe(bus, nullptr, "org.quelt.Notify", "Posted",
                                                 "/org/quelt/Notify", nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, onWire, &wire, nullptr);
  int production = 0;
  int development = 0;
  platform::notify::Observer a(Handoff::channel(), Handoff::notificationName("production"),
                               [&] { ++production; });
  platform::notify::Observer b(Handoff::channel(), Handoff::notificationName("development"),
                               [&] { ++development; });
  int marks = 0;
  // On a channel of the test's own, so the wire above sees only the hand-off's posts.
  const platform::notify::Channel test{"/org/quelt/Test", "org.quelt.Test"};
  platform::notify::Observer marker(test, "org.quelt.Test.marker", [&] { ++marks; });
  ASSERT_TRUE(a.active());
  Handoff::post("production");
  // An unknown environment name falls back to development, as it does for the folders.
  Handoff::post("other");
  // Posted last, the marker arrives after any stray signal of the posts above.
  platform::notify::post(test, "org.quelt.Test.marker");
  // Polling without blocking lets the five-second deadline end the wait if the marker is lost.
  gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (marks < 1 && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  ASSERT_EQ(marks, 1) << "the marker did not come back";
  EXPECT_EQ(production, 1);
  EXPECT_EQ(development, 1);
  EXPECT_EQ(wire, (std::vector<std::string>{Handoff::notificationName("production"),
                                            Handoff::notificationName("development")}));
  // The subscription holds a pointer to `wire`, so it ends before that vector goes out of scope.
  g_dbus_connection_signal_unsubscribe(bus, raw);
  g_object_unref(bus);
}

}  // namespace
}  // namespace quelt
