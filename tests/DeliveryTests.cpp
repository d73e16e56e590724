// The delivery queue in the test's own process, over a link of the test's own that takes
// or refuses each share as told and reads handed files as a link does (opens, reads,
// closes). The real links are exercised end to end with real daemons.
#include "tools/companion/Delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "QueltShared/devices/TargetOrder.h"
#include "platform/Files.h"
#include "tests/MainLoop.h"
#include "tests/TestSupport.h"

namespace quelt::companion {
namespace {

using nlohmann::json;
using namespace quelt::testing;
using links::Device;
using links::Share;

// Names the request, its folder in the queue and its folder in outgoing; payload files add the
// item's index, as in kId + "-0".
const std::string kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Records every share and answers it at once, inside share() itself. An unset refuse means the
// share was taken; a text in it is the reason given for refusing.
class TestLink final : public links::Link {
 public:
  [[nodiscard]] std::string kind() const override { return "test"; }
  [[nodiscard]] bool present() const override { return present_; }
  [[nodiscard]] std::vector<Device> devices() const override { return devices_; }
  [[nodiscard]] std::optional<std::string> selfName() const override { return "Here"; }
  // The test reads handed files through readAsLink() in this same process, so the link's process
  // id is the test's own.
  [[nodiscard]] std::optional<int> processId() const override { return getpid(); }
  void share(const std::string& deviceId, const Share& share, Done done) override {
    shares.push_back({deviceId, share});
    done(refuse);
  }
  // The new list is in place before changed() runs, because start() connects that signal to
  // pump(), which may query the devices right away. Setting an equal list still signals, and some
  // tests use that to prompt another try.
  void set(std::vector<Device> devices) {
    devices_ = std::move(devices);
    changed();
  }

  struct Shared {
    std::string device;
    Share share;
  };
  std::vector<Shared> shares;
  std::optional<std::string> refuse;
  bool present_ = true;

 private:
  std::vector<Device> devices_;
};

// A device that is not reachable stays in the list; only its last two fields turn false. The name
// "Phone " plus the id is what messages to the user are searched for.
Device device(const std::string& id, bool reachable = true) {
  return {id, "Phone " + id, "phone", true, reachable, reachable};
}

// What the link does with a file it took: opens it, reads it to its end, closes it.
std::string readAsLink(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets up a queue folder and an outgoing folder on disk, with one TestLink and an in-memory store.
// A test normally sets the devices, calls queue() to lay out a request, then start(), and pumps
// the main loop until an event or a share appears. The callbacks given to Delivery only collect
// into events and told.
class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "queue").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "outgoing").c_str(), 0700), 0);
  }

  // A request as the collector leaves it in the queue, with its payloads.
  void queue(const std::string& id, std::optional<std::string> recipient,
             const std::vector<json>& items,
             const std::map<std::string, std::string>& payloads = {},
             const std::optional<json>& state = std::nullopt) {
    const std::string folder = dir / "queue/" + id;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    json request = {{"v", 1}, {"id", id}, {"createdAt", 1}, {"items", items}};
    // Without a recipient the field is left out entirely, which makes the request one for all
    // devices.
    if (recipient) request["recipient"] = *recipient;
    // write() returns an error when it fails, so a false result is the good case. An ASSERT in
    // this helper leaves only the helper, not the test that called it.
    ASSERT_FALSE(platform::files::write(folder + "/request.json", request.dump()));
    for (const auto& [name, bytes] : payloads) {
      ASSERT_FALSE(platform::files::write(folder + "/" + name, bytes));
    }
    // state.json stands for the progress an earlier run recorded; without it the request is new.
    if (state) {
      ASSERT_FALSE(platform::files::write(folder + "/state.json", state->dump()));
    }
  }

  void start(Delivery::Settings settings = {}) {
    // Overrides whatever the caller passed: in every test a device has to stay for just 20 ms
    // after taking a share.
    settings.stayMs = 20;
    auto queueFolder = platform::Folder::open(dir / "queue", 0, false);
    auto outgoing = platform::Folder::open(dir / "outgoing", 0, false);
    ASSERT_TRUE(queueFolder && outgoing);
    delivery = std::make_unique<Delivery>(
        std::move(*queueFolder), std::move(*outgoing), std::vector<links::Link*>{&link}, store,
        settings, [this](const json& e) { events.push_back(e); },
        [this](const std::string& summary, const std::string& body) {
          told.push_back(summary + " / " + body);
        });
    // Connected before load(), so a device change from then on reaches the queue through pump().
    link.onChanged([this] { delivery->pump(); });
    delivery->load();
  }

  [[nodiscard]] bool delivered(const std::string& id) const {
    for (const auto& e : events) {
      // Events without a "delivered" field fall back to the empty text and so never match an id.
      if (e.value("delivered", "") == id) return true;
    }
    return false;
  }
  // Finished means that both the staged request and the files presented to the link are gone.
  [[nodiscard]] bool queueEmpty() const {
    return !platform::files::exists(dir / "queue/" + kId) &&
           !platform::files::exists(dir / "outgoing/" + kId);
  }

  TempDir dir;
  TestLink link;
  platform::MemoryDefaults store;
  // Declared after link and store, so it is destroyed before them; it was given a pointer to the
  // one and access to the other.
  std::unique_ptr<Delivery> delivery;
  std::vector<json> events;
  std::vector<std::string> told;
};

// Names are limited to 255 bytes with the ending kept: 300 letters plus ".txt" become 251 letters
// plus ".txt". In the accents row a cut at 255 would split the first two-byte letter, so that
// letter goes too and 254 bytes remain. Slashes and zero bytes turn into "_", and "." and ".." get
// one in front, as they would otherwise name folders.
TEST(DeliveryFileName, NamesAreMadeFitForAFolder) {
  const std::string longName = std::string(300, 'a') + ".txt";
  const std::string accents = std::string(254, 'b') + "éé";  // a cut inside a letter
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"list.txt", "list.txt"},
      {"a/b/c.txt", "a_b_c.txt"},
      {std::string("nul\0here", 8), "nul_here"},
      {".", "_."},
      {"..", "_.."},
      {longName, std::string(251, 'a') + ".txt"},
      {accents, std::string(254, 'b')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Delivery::fileName(c.name), c.want) << c.name.size();
    EXPECT_LE(Delivery::fileName(c.name).size(), 255u);
  }
}

TEST_F(DeliveryTest, LinksAndTextsGoToTheDeviceInOrderAndTheQueueEmpties) {
  link.set({device("p1")});
  queue(
      kId, "p1",
      {{{"link", {{"url", "https://example.org/a"}, {"title", ""}}}}, {{"text", {{"_0", "hi"}}}}});
  start();
  ASSERT_TRUE(pumpUntil([&] { return delivered(kId); }, 3000));
  ASSERT_EQ(link.shares.size(), 2u);
  EXPECT_EQ(link.shares[0].share.kind, Share::Kind::link);
  EXPECT_EQ(link.shares[0].share.value, "https://example.org/a");
  EXPECT_EQ(link.shares[1].share.value, "hi");
  EXPECT_TRUE(queueEmpty());
  // The send counts as the device's last use.
  EXPECT_TRUE(TargetOrderStore(store).used().count("p1"));
}

// A file counts as sent only once the link has read it, not when the link accepts it. The slash in
// the item's name becomes "_", so the presented file stays directly in its own folder.
TEST_F(DeliveryTest, AFileIsPresentedUnderItsNameAndSentOnceTheLinkHasReadIt) {
  link.set({device("p1")});
  queue(kId, "p1", {{{"file", {{"file", kId + "-0"}, {"name", "my list/é.txt"}}}}},
        {{kId + "-0", "the bytes"}});
  start();
  ASSERT_TRUE(pumpUntil([&] { return !link.shares.empty(); }, 3000));
  const std::string path = link.shares[0].share.value;
  EXPECT_EQ(link.shares[0].share.kind, Share::Kind::file);
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "my list_é.txt");
  // The same file as the staged payload, not a copy.
  struct stat presented {
  }, staged{};
  ASSERT_EQ(stat(path.c_str(), &presented), 0);
  ASSERT_EQ(stat((dir / "queue/" + kId + "/" + kId + "-0").c_str(), &staged), 0);
  // Equal inode numbers show that both paths are hard links to one file.
  EXPECT_EQ(presented.st_ino, staged.st_ino);
  // Much longer than the 20 ms that suffice for a text, so staying reachable alone must not
  // complete a file.
  pumpFor(100);
  EXPECT_FALSE(delivered(kId)) << "sent before the link read it";
  EXPECT_EQ(readAsLink(path), "the bytes");
  ASSERT_TRUE(pumpUntil([&] { return delivered(kId); }, 3000));
  EXPECT_TRUE(queueEmpty());
  EXPECT_EQ(link.shares.size(), 1u);
}

TEST_F(DeliveryTest, AFileTheLinkNeverOpensIsHandedOverAgain) {
  link.set({device("p1")});
  queue(kId, "p1", {{{"file", {{"file", kId + "-0"}, {"name", "a.bin"}}}}}, {{kId + "-0", "x"}});
  Delivery::Settings settings;
  // Short enough for the wait for an opening to run out within the 4000 ms allowed below.
  settings.openWithin = 1;
  start(settings);
  ASSERT_TRUE(pumpUntil([&] { return link.shares.size() >= 2; }, 4000));
  // Reads the newest handover, since the first was given up as never opened.
  readAsLink(link.shares.back().share.value);
  EXPECT_TRUE(pumpUntil([&] { return delivered(kId); }, 3000));
}

// The link read the file but reported its transfer failed (the receiver went away
// mid-way): not sent; handed over again.
TEST_F(DeliveryTest, AFileWhoseTransferTheLinkReportsFailedIsHandedOverAgain) {
  link.set({device("p1")});
  queue(kId, "p1", {{{"file", {{"file", kId + "-0"}, {"name", "a.bin"}}}}}, {{kId + "-0", "x"}});
  start();
  ASSERT_TRUE(pumpUntil([&] { return !link.shares.empty(); }, 3000));
  readAsLink(link.shares[0].share.value);
  // Reported straight after the read with no pumping between, so the failure arrives before the
  // file could be taken as sent. The file is identified by the name it was presented under.
  delivery->transferFailed({"a.bin"});
  ASSERT_TRUE(pumpUntil([&] { return link.shares.size() == 2; }, 4000));
  EXPECT_FALSE(delivered(kId));
  readAsLink(link.shares[1].share.value);
  EXPECT_TRUE(pumpUntil([&] { return delivered(kId); }, 4000));
}

// The device left while its file was read: the link closes the file all the same.
TEST_F(DeliveryTest, AFileReadAsTheDeviceLeftIsHandedOverAgainWhenItIsBack) {
  link.set({device("p1")});
  queue(kId, "p1", {{{"file", {{"file", kId + "-0"}, {"name", "a.bin"}}}}}, {{kId + "-0", "x"}});
  start();
  ASSERT_TRUE(pumpUntil([&] { return !link.shares.empty(); }, 3000));
  readAsLink(link.shares[0].share.value);
  link.set({device("p1", false)});
  // Leaves ample time for the earlier read to be taken as success by mistake. When the device
  // returns, the same file has to be shared a second time.
  pumpFor(1500);
  EXPECT_FALSE(delivered(kId));
  link.set({device("p1")});
  ASSERT_TRUE(pumpUntil([&] { return link.shares.size() == 2; }, 3000));
  readAsLink(link.shares[1].share.value);
  EXPECT_TRUE(pumpUntil([&] { return delivered(kId); }, 4000));
}

// Waiting for an absent device is silent: the request stays in the queue, nothing is shared and
// the user is not told.
TEST_F(DeliveryTest, AForwardWaitsForItsDeviceAndGoesWhenItIsBack) {
  link.set({device("p1", false)});
  queue(kId, "p1", {{{"text", {{"_0", "later"}}}}});
  start();
  pumpFor(100);
  EXPECT_TRUE(link.shares.empty());
  EXPECT_FALSE(queueEmpty());
  link.set({device("p1")});
  ASSERT_TRUE(pumpUntil([&] { return delivered(kId); }, 3000));
  EXPECT_EQ(link.shares.size(), 1u);
  EXPECT_TRUE(told.empty());
}

TEST_F(DeliveryTest, PastTheBoundTheUserIsToldOnceAndNothingIsLeft) {
  link.set({device("p1", false)});
  queue(kId, "p1", {{{"file", {{"file", kId + "-0"}, {"name", "list.txt"}}}}}, {{kId + "-0", "x"}});
  Delivery::Settings settings;
  // Makes the time a request may wait for its device run out within the test. The "delivered"
  // event is sent then too, so it marks the request as finished, not as received; the empty shares
  // list below shows that nothing was handed over.
  settings.waitBound = 1;
  start(settings);
  ASSERT_TRUE(pumpUntil([&] { return delivered(kId); }, 5000));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("Phone p1"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("“list.txt”"), std::string::npos) << told[0];
  EXPECT_TRUE(link.shares.empty());
  EXPECT_TRUE(queueEmpty());
}

// A refusal keeps the request and tells the user the link's own reason. Only a change signalled by
// the link starts another try, and the success that follows adds no second message.
TEST_F(DeliveryTest, ARefusedShareIsToldOnceAndTriedAgainWhenTheLinkChanges) {
  link.set({device("p1")});
  link.refuse = "the share plugin is off";
  queue(kId, "p1", {{{"text", {{"_0", "hi"}}}}});
  start();
  ASSERT_TRUE(pumpUntil([&] { return !link.shares.empty(); }, 3000));
  pumpFor(100);
  EXPECT_EQ(link.shares.size(), 1u) << "a refusal is not retried in a loop";
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("the share plugin is off"), std::string::npos) << told[0];
  link.refuse.reset();
  link.set({device("p1")});
  ASSERT_TRUE(pumpUntil([&] { return delivered(kId); }, 3000));
  EXPECT_EQ(told.size(), 1u);
}

// The set of devices is fixed when the request is first seen. "p3" is not reachable then, so it is
// left out and the request finishes without waiting for it.
TEST_F(DeliveryTest, AllDevicesAreThoseThatTakeSharesWhenTheForwardIsFirstSeen) {
  link.set({device("p1"), device("p2"), device("p3", false)});
  queue(kId, std::nullopt, {{{"text", {{"_0", "to all"}}}}});
  start();
  ASSERT_TRUE(pumpUntil([&] { return delivered(kId); }, 3000));
  std::set<std::string> to;
  for (const auto& s : link.shares) to.insert(s.device);
  EXPECT_EQ(to, (std::set<std::string>{"p1", "p2"}));
}

// Taking a text is not enough, as the device also has to remain for the stay time. It leaves as
// soon as the share is seen, so the text is handed over again on its return, making two shares in
// total.
TEST_F(DeliveryTest, ALinkThatLeavesRightAfterTakingATextGetsItAgain) {
  link.set({device("p1")});
  queue(kId, "p1", {{{"text", {{"_0", "hi"}}}}});
  Delivery::Settings settings;
  start(settings);
  ASSERT_TRUE(pumpUntil([&] { return !link.shares.empty(); }, 3000));
  link.set({device("p1", false)});  // gone within the moment it must stay
  pumpFor(200);
  EXPECT_FALSE(delivered(kId));
  link.set({device("p1")});
  ASSERT_TRUE(pumpUntil([&] { return delivered(kId); }, 3000));
  EXPECT_EQ(link.shares.size(), 2u);
}

// What an earlier run left: a file handed over and read since, a file handed over and
// never read, a text handed over just before the kill.
TEST_F(DeliveryTest, AfterARestartHandedItemsAreSentOrHandedOverAgain) {
  link.set({device("p1")});
  // Says that items 0, 1 and 2 were all handed to "p1" and none is confirmed as sent, so the new
  // run has to work out the fate of each.
  const json state = {{"v", 1},
                      {"accepted", 1},
                      {"targets", {"p1"}},
                      {"sent", json::object()},
                      {"handed", {{"p1", {{"0", 1}, {"1", 1}, {"2", 1}}}}},
                      {"gaveUp", json::object()}};
  queue(kId, "p1",
        {{{"file", {{"file", kId + "-0"}, {"name", "read.txt"}}}},
         {{"file", {{"file", kId + "-1"}, {"name", "unread.txt"}}}},
         {{"text", {{"_0", "hi"}}}}},
        {{kId + "-0", "read"}, {kId + "-1", "unread"}}, state);
  // The presented files as the earlier run made them; the first one read by the link.
  for (auto [n, name] : {std::pair{0, "read.txt"}, std::pair{1, "unread.txt"}}) {
    const std::string leaf = dir / "outgoing/" + kId + "/0-" + std::to_string(n);
    ASSERT_EQ(g_mkdir_with_parents(leaf.c_str(), 0700), 0);
    ASSERT_EQ(::link((dir / "queue/" + kId + "/" + kId + "-" + std::to_string(n)).c_str(),
                     (leaf + "/" + name).c_str()),
              0);
  }
  g_usleep(20000);
  // Happens before any Delivery exists in this test, so the new run cannot have watched the file
  // being read and has to find that out afterwards.
  readAsLink(dir / "outgoing/" + kId + "/0-0/read.txt");
  Delivery::Settings settings;
  // Comes to 3,153,600,000 seconds, about a hundred years. The LL is needed because the product
  // does not fit in a 32-bit int.
  settings.waitBound = 365LL * 24 * 3600 * 100;  // the state's acceptance is long ago
  start(settings);
  ASSERT_TRUE(pumpUntil([&] { return link.shares.size() >= 2; }, 3000));
  std::vector<std::string> again;
  for (const auto& s : link.shares) again.push_back(s.share.value);
  // Two shares and not three: "read.txt" counts as sent, while the unread file and the text go out
  // again in item order. A text leaves nothing to show that it arrived, so it is repeated.
  EXPECT_EQ(again.size(), 2u);
  EXPECT_NE(again[0].find("unread.txt"), std::string::npos);
  EXPECT_EQ(again[1], "hi");
  readAsLink(link.shares[0].share.value);
  ASSERT_TRUE(pumpUntil([&] { return delivered(kId); }, 3000));
  EXPECT_TRUE(queueEmpty());
}

}  // namespace
}  // namespace quelt::companion
