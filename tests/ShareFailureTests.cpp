/*
 * Checks the small failure records the share extension leaves behind: record writes each one as a
 * JSON file of its own, and take reads the folder back, sorts by time and clears it. The trace
 * inside a record is built by traceOf and tested on its own first. Each test works on real files
 * in its own temporary folder. Recording is a last resort, so the tests also hold it to staying
 * quiet when there is no folder or none can be made.
 */
#include "QueltShared/handoff/ShareFailure.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "platform/Files.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using testing::TempDir;

// Sorted, so that the comparisons do not depend on the order in which the file system lists names.
// A folder that cannot be listed fails the test but still returns an empty list.
std::vector<std::string> names(const std::string& folder) {
  auto list = platform::files::list(folder);
  EXPECT_TRUE(list);
  std::vector<std::string> out = list ? *list : std::vector<std::string>{};
  std::sort(out.begin(), out.end());
  return out;
}

// Everything but the time is fixed, which gives the one trace "ShareViewController:42 send(to:)".
void recordOne(const platform::Url& folder, std::int64_t at) {
  ShareFailure::record(folder, at, "SHARE_HANDOFF_FAILED", nullptr,
                       "QueltShare/ShareViewController", 42, "send(to:)");
}

TEST(ShareFailureTest, Traces) {
  // Only the type, domain and code reach the trace; the text "gone" must not appear in it.
  platform::Error copyError{"FileError", "NSCocoaErrorDomain", 260, 2, "gone"};
  struct Case {
    const platform::Error* error;
    const char* file;
    std::int64_t line;
    const char* trace;
  } cases[] = {
      {nullptr, "QueltShare/ShareViewController", 120, "ShareViewController:120 send(to:)"},
      {nullptr, "a/b/c.swift", 7, "c.swift:7 send(to:)"},
      {nullptr, "plain", 1, "plain:1 send(to:)"},
      {nullptr, "a/b/", 9, "b:9 send(to:)"},  // a trailing slash is skipped
      {nullptr, "/", 3, "/:3 send(to:)"},     // no component at all: the whole path
      {nullptr, "", 3, ":3 send(to:)"},
      {nullptr, "x", -12, "x:-12 send(to:)"},
      {&copyError, "QueltShare/ShareViewController", 88,
       "FileError(NSCocoaErrorDomain,260) | ShareViewController:88 send(to:)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShareFailure::traceOf(c.error, c.file, c.line, "send(to:)"), c.trace) << c.file;
  }
}

TEST(ShareFailureTest, RecordWritesOneFileNamedByAnUpperCaseUuid) {
  // Neither env nor failures exists yet, so record has to make both levels.
  TempDir dir;
  auto folder = platform::Url::fileURL(dir / "env/failures", true);
  recordOne(folder, 1700000000000);
  auto files = names(dir / "env/failures");
  ASSERT_EQ(files.size(), 1u);
  // The fixed 4 and the [89AB] are the version and variant digits of a random UUID.
  EXPECT_TRUE(std::regex_match(
      files[0],
      std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.json")))
      << files[0];
  auto json = nlohmann::json::parse(testing::readFile(dir / ("env/failures/" + files[0])));
  // Compared as parsed JSON: key order and spacing are free, but a missing or additional key
  // fails.
  EXPECT_EQ(json, nlohmann::json::parse(R"j({"v":1,"at":1700000000000,"code":"SHARE_HANDOFF_FAILED",
                                            "trace":"ShareViewController:42 send(to:)"})j"));
  // Folder and file are open to their owner alone.
  EXPECT_EQ(testing::modeOf(dir / "env/failures"), 0700u);
  EXPECT_EQ(testing::modeOf(dir / ("env/failures/" + files[0])), 0600u);
}

TEST(ShareFailureTest, TheFolderKeepsAtMostFive) {
  TempDir dir;
  auto folder = platform::Url::fileURL(dir.path(), true);
  testing::writeFile(dir / "notes.txt", "not a record");
  // Four records and notes.txt make five files. The text file does not count toward the limit, so
  // a fifth record still fits and makes six; the next one is dropped and the older ones stay.
  for (int i = 0; i < 4; ++i) recordOne(folder, i);
  EXPECT_EQ(names(dir.path()).size(), 5u);
  recordOne(folder, 4);  // the fifth record
  EXPECT_EQ(names(dir.path()).size(), 6u);
  recordOne(folder, 5);  // dropped
  EXPECT_EQ(names(dir.path()).size(), 6u);

  // Any name ending in ".json" counts toward the limit.
  TempDir other;
  for (int i = 0; i < 5; ++i) testing::writeFile(other / (std::to_string(i) + ".json"), "junk");
  recordOne(platform::Url::fileURL(other.path(), true), 9);
  EXPECT_EQ(names(other.path()).size(), 5u);
}

TEST(ShareFailureTest, TakeKeepsVersionOneRecordsSortedAndDeletesEveryJsonFile) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& content) {
    testing::writeFile(dir / name, content);
  };
  // The times run against the names: A is 100, C is 200 and B is 300, so a result sorted by file
  // name would fail.
  write("B.json", R"({"v":1,"at":300,"code":"FILE_TOO_LARGE","trace":"t3"})");
  write("A.json", R"({"v":1,"at":100,"code":"SHARE_HANDOFF_FAILED","trace":"t1"})");
  write("C.json", R"({"v":1,"at":200,"code":"X","trace":"t2","extra":true})");
  // A newer version, broken JSON and a record without a trace are all left out of the result, yet
  // their files go too; otherwise they would use up the limit for good. The unknown key in C does
  // no harm.
  write("D.json", R"({"v":2,"at":50,"code":"NEWER","trace":"t"})");
  write("E.json", "garbage");
  write("F.json", R"({"v":1,"at":10,"code":"NO_TRACE"})");
  write("keep.txt", "not a record");
  write("keep.json.tmp", "half");

  auto taken = ShareFailure::take(platform::Url::fileURL(dir.path(), true));
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], ShareFailure(100, "SHARE_HANDOFF_FAILED", "t1"));
  EXPECT_EQ(taken[1].at, 200);
  EXPECT_EQ(taken[2].at, 300);
  // The ending decides what is deleted, so a half-written .json.tmp survives.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"keep.json.tmp", "keep.txt"}));
}

TEST(ShareFailureTest, RecordThenTakeRoundTrip) {
  TempDir dir;
  auto folder = platform::Url::fileURL(dir / "failures", true);
  platform::Error e{"FileError", "NSCocoaErrorDomain", 4, 2, ""};
  ShareFailure::record(folder, 20, "B", &e, "f", 1, "g");
  ShareFailure::record(folder, 10, "A", nullptr, "f", 2, "g");
  ShareFailure::record(folder, 20, "C", nullptr, "f", 3, "g");
  auto taken = ShareFailure::take(folder);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].code, "A");
  EXPECT_EQ(taken[1].at, 20);
  EXPECT_EQ(taken[2].at, 20);
  // Two records share the time 20 and their file names are random, so either may come first.
  EXPECT_TRUE(taken[1].trace == "FileError(NSCocoaErrorDomain,4) | f:1 g" ||
              taken[2].trace == "FileError(NSCocoaErrorDomain,4) | f:1 g");
  EXPECT_TRUE(ShareFailure::take(folder).empty()) << "taking empties the folder";
}

TEST(ShareFailureTest, NoFolder) {
  // There is nothing to assert for the call itself; it only has to return.
  ShareFailure::record(std::nullopt, 1, "X", nullptr, "f", 1, "g");
  EXPECT_TRUE(ShareFailure::take(std::nullopt).empty());
  TempDir dir;
  EXPECT_TRUE(ShareFailure::take(platform::Url::fileURL(dir / "missing", true)).empty());
  // A folder that cannot be made: its parent is a file.
  testing::writeFile(dir / "file", "x");
  // The failure to make the folder is swallowed, and the file in its place keeps its content.
  ShareFailure::record(platform::Url::fileURL(dir / "file/failures", true), 1, "X", nullptr, "f", 1,
                       "g");
  EXPECT_EQ(testing::readFile(dir / "file"), "x");
}

}  // namespace
}  // namespace quelt
