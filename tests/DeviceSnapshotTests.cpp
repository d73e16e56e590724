/*
 * Covers the snapshot of devices that is written to a JSON file and read back, both at plain URLs
 * and at the place Handoff gives for an environment. Round trips compare whole snapshots. The
 * reading tests feed hand-written JSON or awkward file system entries and expect either a full
 * snapshot or nothing. The writing tests make sure that a reader in another thread sees complete
 * files only, and that symbolic links never redirect a write.
 */
#include "QueltShared/handoff/DeviceSnapshot.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QueltShared/handoff/Handoff.h"
#include "platform/Files.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using testing::TempDir;

// Builds an equal value on every call, so tests can compare against a fresh one. The second device
// has no emoji, which takes an absent optional through the round trip as well.
DeviceSnapshot sample() {
  return DeviceSnapshot(
      true,
      {{"p1", "Pixel", "android", "\xF0\x9F\x93\xB1"}, {"m1", "Mac mini", "macos", std::nullopt}},
      "p1", 50000000, AppearanceChoice::dark, "all");
}

// The folder lives only during the call, and the snapshot is returned by value, so each text is
// read in isolation.
std::optional<DeviceSnapshot> readText(const std::string& json) {
  TempDir dir;
  testing::writeFile(dir / "devices.json", json);
  return DeviceSnapshot::read(platform::Url::fileURL(dir / "devices.json", false));
}

TEST(DeviceSnapshotTest, WriteThenReadRoundTrips) {
  TempDir dir;
  auto url = platform::Url::fileURL(dir.path() + "/a/b/devices.json", false);
  sample().write(url);
  auto back = DeviceSnapshot::read(url);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(back->v, 1);
  // Missing folders were created for the user alone.
  EXPECT_EQ(testing::modeOf(dir.path() + "/a"), 0700u);
  EXPECT_EQ(testing::modeOf(dir.path() + "/a/b"), 0700u);
  EXPECT_EQ(testing::modeOf(dir.path() + "/a/b/devices.json"), 0600u);
}

// Folder and file names that are not UTF-8 are written and read by their bytes, not by
// their repaired spelling.
TEST(DeviceSnapshotTest, NamesThatAreNotUtf8ReachTheirFile) {
  TempDir dir;
  // A lone 0xE9 byte is not valid UTF-8. The name checked below holds U+FFFD, the replacement
  // character, in its place, which is the folder a repaired path would have led to.
  const std::string raw = dir.path() + "/caf\xE9/d\xE9vices.json";
  auto url = platform::Url::fileURL(raw, false);
  sample().write(url);
  // Both sides are parsed first, so key order and spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(testing::readFile(raw)),
            nlohmann::json::parse(sample().encode()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/caf\xEF\xBF\xBD")) << "the repaired name";
  auto back = DeviceSnapshot::read(url);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
}

TEST(DeviceSnapshotTest, AbsentOptionalsAreLeftOut) {
  DeviceSnapshot s(false, {{"x", "X", "chromium", std::nullopt}}, std::nullopt, std::nullopt,
                   AppearanceChoice::system, std::nullopt);
  auto json = nlohmann::json::parse(s.encode());
  EXPECT_EQ(json, nlohmann::json::parse(
                      R"({"v":1,"active":false,"appearance":"system",
                          "devices":[{"id":"x","name":"X","platform":"chromium"}]})"));
  DeviceSnapshot bare;
  // Absent values must not be written as null either; the empty snapshot has every optional unset.
  EXPECT_EQ(bare.encode().find("null"), std::string::npos);
}

TEST(DeviceSnapshotTest, Reading) {
  // A higher version number and unknown keys are accepted, and the version is passed on as read.
  auto v7 = readText(R"({"v":7,"active":true,"devices":[],"unknown":{"x":[1]}})");
  ASSERT_TRUE(v7);
  EXPECT_EQ(v7->v, 7);

  auto minimal =
      readText(R"({"v":1,"active":false,"devices":[{"id":"a","name":"A","platform":"macos"}]})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->lastTarget);
  EXPECT_FALSE(minimal->fileLimitBytes);
  EXPECT_FALSE(minimal->appearance);
  EXPECT_FALSE(minimal->defaultDevice);
  EXPECT_FALSE(minimal->devices[0].emoji);

  // An explicit null reads the same as a missing key.
  auto nulls =
      readText(R"({"v":1,"active":true,"devices":[],"lastTarget":null,"appearance":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->lastTarget);

  // One bad field makes the whole read fail; no partial snapshot comes back. The limit 2.5e7
  // equals the whole number 25000000 but is refused because it is written as a floating value.
  struct Bad {
    const char* json;
    const char* why;
  } bad[] = {
      {R"({"v":1,"devices":[]})", "no active"},
      {R"({"v":1,"active":true})", "no devices"},
      {R"({"active":true,"devices":[]})", "no v"},
      {R"({"v":1,"active":true,"devices":[{"id":"a","name":"A"}]})", "device without platform"},
      {R"({"v":1,"active":"true","devices":[]})", "active as text"},
      {R"({"v":1,"active":1,"devices":[]})", "active as number"},
      {R"({"v":1,"active":true,"devices":[],"fileLimitBytes":2.5e7})", "limit with exponent"},
      {R"({"v":1,"active":true,"devices":{}})", "devices an object"},
      {R"({"v":1,"active":true,"devices":[]} trailing)", "trailing garbage"},
      {"", "empty file"},
  };
  for (const auto& b : bad) EXPECT_FALSE(readText(b.json)) << b.why;
}

TEST(DeviceSnapshotTest, ReadingWhatIsNotThere) {
  TempDir dir;
  EXPECT_FALSE(DeviceSnapshot::read(std::nullopt));
  EXPECT_FALSE(DeviceSnapshot::read(platform::Url::fileURL(dir / "missing.json", false)));
  EXPECT_FALSE(DeviceSnapshot::read(platform::Url::fileURL(dir.path(), true))) << "a folder";
  // Opening a FIFO for reading normally waits for a writer, so without a check on the kind of file
  // this test would hang.
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(DeviceSnapshot::read(platform::Url::fileURL(dir / "fifo.json", false)))
      << "a FIFO must be refused, not block";
  // The link's target is a valid snapshot, so a refusal can only be due to the link.
  sample().write(platform::Url::fileURL(dir / "elsewhere.json", false));
  ASSERT_EQ(symlink((dir / "elsewhere.json").c_str(), (dir / "link.json").c_str()), 0);
  EXPECT_FALSE(DeviceSnapshot::read(platform::Url::fileURL(dir / "link.json", false)))
      << "a link is not followed";
  std::string big = sample().encode();
  // Inserted just before the closing brace, so the text stays valid JSON with one unknown key. The
  // padding alone is maxFileBytes long, which leaves size as the only reason to refuse it.
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string(DeviceSnapshot::maxFileBytes, 'p') + "\"");
  testing::writeFile(dir / "big.json", big);
  EXPECT_FALSE(DeviceSnapshot::read(platform::Url::fileURL(dir / "big.json", false)))
      << "larger than a snapshot can be";
}

TEST(DeviceSnapshotTest, WritingWithoutAUrlOrAPlaceDoesNothing) {
  sample().write(std::nullopt);  // must not crash or write anywhere
  TempDir dir;
  testing::writeFile(dir / "file", "x");
  // The parent of the target is a regular file, so no folder can be made there; the write gives up
  // without an error and leaves that file alone.
  sample().write(platform::Url::fileURL(dir / "file/devices.json", false));
  EXPECT_EQ(testing::readFile(dir / "file"), "x");
}

// Only the exact lower-case words select a look. Any other text, such as "Dark" or an empty one,
// falls back to system, as does an absent value.
TEST(DeviceSnapshotTest, AppearanceChoice) {
  auto with = [](std::optional<std::string> text) {
    DeviceSnapshot s;
    s.appearance = std::move(text);
    return s.appearanceChoice();
  };
  EXPECT_EQ(with("dark"), AppearanceChoice::dark);
  EXPECT_EQ(with("light"), AppearanceChoice::light);
  EXPECT_EQ(with("Dark"), AppearanceChoice::system);
  EXPECT_EQ(with(std::nullopt), AppearanceChoice::system);
  EXPECT_EQ(with("system"), AppearanceChoice::system);
  EXPECT_EQ(with(""), AppearanceChoice::system);
}

TEST(DeviceSnapshotTest, ReaderNeverSeesAHalfWrittenFile) {
  TempDir dir;
  auto url = platform::Url::fileURL(dir / "devices.json", false);
  DeviceSnapshot big = sample();
  // Adds 500 devices with names of 100 letters, over 50,000 bytes in names alone. The two
  // snapshots then differ greatly in size, and a partly written file would fail to parse or match
  // neither.
  for (int i = 0; i < 500; ++i) {
    big.devices.push_back(
        {"id" + std::to_string(i), std::string(100, 'n'), "android", std::nullopt});
  }
  // Written before the thread starts, so the reader finds a file from its first try and any failed
  // read counts as an error.
  big.write(url);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even rounds write the small snapshot and odd rounds the big one, so each write replaces a
    // file of the other size.
    for (int i = 0; i < 60; ++i) (i % 2 ? big : sample()).write(url);
    done = true;
  });
  int reads = 0;
  int failures = 0;
  while (!done) {
    auto s = DeviceSnapshot::read(url);
    ++reads;
    if (!s || (*s != big && *s != sample())) ++failures;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(failures, 0) << "of " << reads << " reads";
}

// Each environment has its own file: after a write for "production", reading "development" still
// finds nothing.
TEST(DeviceSnapshotTest, HandoffFileRoundTrip) {
  TempDir home;
  testing::ScopedEnv data("XDG_DATA_HOME", home.path());
  sample().write(Handoff::devicesFile("production"));
  EXPECT_EQ(DeviceSnapshot::read(Handoff::devicesFile("production")), sample());
  EXPECT_FALSE(DeviceSnapshot::read(Handoff::devicesFile("development")));
  auto folder = Handoff::directory("production")->path();
  EXPECT_EQ(testing::modeOf(folder), 0700u);
  // An environment folder that is a link elsewhere is not read through.
  ASSERT_EQ(rename(folder.c_str(), (home / "elsewhere").c_str()), 0);
  ASSERT_EQ(symlink((home / "elsewhere").c_str(), folder.c_str()), 0);
  EXPECT_FALSE(DeviceSnapshot::read(Handoff::devicesFile("production")));
}

// The snapshot is written where it is read: a link planted at the environment folder or at
// the file never carries the write elsewhere.
TEST(DeviceSnapshotTest, WritingNeverFollowsALink) {
  namespace files = platform::files;
  for (bool atFile : {false, true}) {
    SCOPED_TRACE(atFile ? "a link at devices.json" : "a link at the environment folder");
    TempDir home;
    testing::ScopedEnv data("XDG_DATA_HOME", home.path());
    const std::string env = Handoff::directory("production")->path();
    // For a link at the folder only the parent is created, because symlink() fails if the name
    // already exists.
    ASSERT_FALSE(files::createDirectories(atFile ? env : files::parent(env)));
    if (atFile) {
      testing::writeFile(home / "elsewhere", "private");
    } else {
      ASSERT_FALSE(files::createDirectories(home / "elsewhere"));
    }
    const std::string link = atFile ? env + "/devices.json" : env;
    ASSERT_EQ(symlink((home / "elsewhere").c_str(), link.c_str()), 0);

    sample().write(Handoff::devicesFile("production"));

    // The two cases end differently. A link at the file is replaced by a regular file with mode
    // 0600 and its target keeps the text "private"; a link at the folder stops the write, so the
    // folder it points to stays empty.
    if (atFile) {
      EXPECT_EQ(testing::readFile(home / "elsewhere"), "private");
      EXPECT_EQ(DeviceSnapshot::read(Handoff::devicesFile("production")), sample())
          << "the link itself is replaced by the snapshot";
      EXPECT_EQ(testing::modeOf(link), 0600u);
    } else {
      EXPECT_TRUE(files::list(home / "elsewhere")->empty()) << "nothing is written through it";
    }
  }
}

}  // namespace
}  // namespace quelt
