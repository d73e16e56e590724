// The device snapshot the companion writes from its links, over links of the test's own.
#include "tools/companion/SnapshotWriter.h"

#include <gtest/gtest.h>

#include "QueltShared/devices/DefaultTarget.h"
#include "QueltShared/devices/TargetOrder.h"
#include "QueltShared/handoff/Handoff.h"
#include "tests/MainLoop.h"
#include "tests/TestSupport.h"

namespace quelt::companion {
namespace {

using links::Device;
using namespace quelt::testing;

// A link with fixed answers. It lists its devices even when it is not present, so a test can tell
// whether the writer checks present() itself.
class FixedLink final : public links::Link {
 public:
  FixedLink(bool present, std::vector<Device> devices)
      : present_(present), devices_(std::move(devices)) {}
  [[nodiscard]] std::string kind() const override { return "fixed"; }
  [[nodiscard]] bool present() const override { return present_; }
  [[nodiscard]] std::vector<Device> devices() const override { return devices_; }
  [[nodiscard]] std::optional<std::string> selfName() const override { return std::nullopt; }
  // Answers at once, within the call, with an error text; no test here sends anything.
  void share(const std::string&, const links::Share&, Done done) override { done("no"); }

 private:
  bool present_;
  std::vector<Device> devices_;
};

// Only the last of the three flags can be chosen, since the tests vary nothing but whether a
// device takes shares.
Device device(std::string id, std::string name, std::string type, bool canShare = true) {
  return {std::move(id), std::move(name), std::move(type), true, true, canShare};
}

std::vector<std::string> ids(const DeviceSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& d : s.devices) out.push_back(d.id);
  return out;
}

// The match is exact: "Phone" with a capital is not "phone". Every type in the table that is not
// one of the three mobile ones, the empty one included, becomes "macos".
TEST(SnapshotWriter, DeviceTypesBecomeThePlatformsTheSheetDraws) {
  struct Case {
    const char* type;
    const char* platform;
  } cases[] = {{"phone", "android"}, {"smartphone", "android"}, {"tablet", "android"},
               {"desktop", "macos"}, {"laptop", "macos"},       {"tv", "macos"},
               {"", "macos"},        {"Phone", "macos"}};
  for (const auto& c : cases) EXPECT_EQ(SnapshotWriter::platformOf(c.type), c.platform) << c.type;
}

TEST(SnapshotWriter, WithoutARunningLinkQueltIsNotSetUp) {
  platform::MemoryDefaults store;
  FixedLink gone(false, {device("p1", "Pixel", "phone")});
  SnapshotWriter writer(*Handoff::devicesFile("production"), {&gone}, store);
  const DeviceSnapshot s = writer.current();
  // The link still reports the phone, so both the inactive state and the empty list must come from
  // its not being present.
  EXPECT_FALSE(s.active);
  EXPECT_TRUE(s.devices.empty());
}

TEST(SnapshotWriter, TheDevicesThatTakeSharesInTheUsersOrderWithTheDefaultFirst) {
  platform::MemoryDefaults store;
  FixedLink kde(true, {device("a", "Alpha", "phone"), device("b", "Beta", "laptop"),
                       device("off", "Off", "phone", false), device("c", "Gamma", "tablet")});
  // The same phone through the second link is listed once.
  FixedLink gs(true, {device("b", "Beta again", "laptop"), device("d", "Delta", "desktop")});
  SnapshotWriter writer(*Handoff::devicesFile("production"), {&kde, &gs}, store);

  TargetOrderStore order(store);
  order.sentTo("c", 100);
  order.sentTo("a", 200);
  DeviceSnapshot s = writer.current();
  EXPECT_TRUE(s.active);
  // Device "a" was used at 200 and "c" at 100, so they lead; "b" and "d" were never used and keep
  // the order of the links. "off" is dropped because it takes no shares.
  EXPECT_EQ(ids(s), (std::vector<std::string>{"a", "c", "b", "d"}));
  EXPECT_EQ(s.lastTarget, "a");
  // When two links report the same identifier the first link wins, so the name is "Beta" and not
  // "Beta again".
  EXPECT_EQ(s.devices[2].name, "Beta");
  EXPECT_EQ(s.devices[2].platform, "macos");
  EXPECT_EQ(s.defaultDevice, std::nullopt);

  DefaultTarget::save("d", store);
  order.setSort(TargetSort::name);
  s = writer.current();
  // By name alone the order would be Alpha, Beta, Delta, Gamma. The default "d" is moved to the
  // front and the others keep their order. The writer picks up the changed settings on the next
  // call to current().
  EXPECT_EQ(ids(s), (std::vector<std::string>{"d", "a", "b", "c"}));
  EXPECT_EQ(s.defaultDevice, "d");
  // A default whose device is not offered is not named.
  DefaultTarget::save("off", store);
  EXPECT_EQ(writer.current().defaultDevice, std::nullopt);
}

TEST(SnapshotWriter, WritesOnceAfterAChangeAndOnlyWhatDiffers) {
  TempDir dir;
  // The data folder is redirected before the devices file is asked for, so its path falls inside
  // the temporary folder.
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  platform::MemoryDefaults store;
  FixedLink kde(true, {device("a", "Alpha", "phone")});
  const auto file = *Handoff::devicesFile("production");
  SnapshotWriter writer(file, {&kde}, store, 10);
  writer.changed();
  writer.changed();
  // The write happens while the main loop runs, so the test pumps it until the file can be read.
  // The assertion guards the dereference that follows.
  ASSERT_TRUE(pumpUntil([&] { return DeviceSnapshot::read(file).has_value(); }, 2000));
  EXPECT_EQ(ids(*DeviceSnapshot::read(file)), std::vector<std::string>{"a"});
  // Removed by hand: the same snapshot is not written again.
  ASSERT_EQ(std::remove(file.path().c_str()), 0);
  // The writer compares with the snapshot it wrote last, not with the disk, so a deleted file does
  // not come back until the content differs.
  writer.changed();
  // That nothing is written can only be seen after giving the loop time to do it.
  pumpFor(100);
  EXPECT_FALSE(DeviceSnapshot::read(file).has_value());
}

}  // namespace
}  // namespace quelt::companion
