// The received store: order and paging, the bounds and what they keep, texts cut and
// repaired, a damaged file put aside, a store another connection holds locked, and rows
// that survive a SIGKILL of the program adding them.
#include "tools/companion/store/ReceivedStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "tests/TestSupport.h"

namespace quelt::companion {
namespace {

// Notices are listed for a day from their time: those of the tests are a minute old.
const std::int64_t kRecent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() -
                             60000;

using Status = ReceivedStore::Status;
using quelt::testing::TempDir;

ReceivedItem textItem(const std::string& id, std::int64_t at, std::string body = "hello") {
  ReceivedItem item;
  item.id = id;
  item.kind = "text";
  item.sender = "phone-1";
  item.senderName = "Pixel";
  item.body = std::move(body);
  item.receivedAt = at;
  return item;
}

std::vector<std::string> idsOf(const std::vector<ReceivedItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

std::unique_ptr<ReceivedStore> openStore(const std::string& path) {
  std::string error;
  auto store = ReceivedStore::open(path, &error);
  EXPECT_TRUE(store) << error;
  return store;
}

// A raw connection of the test's own, as another program would hold one.
struct Connection {
  explicit Connection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  }
  ~Connection() { sqlite3_close_v2(db); }
  int exec(const std::string& sql) const {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  std::string quickCheck() const {
    sqlite3_stmt* s = nullptr;
    std::string answer;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    } else {
      answer = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    return answer;
  }
  sqlite3* db = nullptr;
};

TEST(ReceivedStore, KeepsEveryFieldAndListsNewestFirstInPages) {
  TempDir dir;
  auto store = openStore(dir / "received.sqlite3");
  ASSERT_TRUE(store);

  ReceivedItem file;
  file.id = "f";
  file.kind = "file";
  file.sender = "phone-1";
  file.senderName = "Pixel";
  file.recipient = "me";
  file.body = "report.pdf";
  file.path = std::string("/tmp/r\xFF\x00port.pdf", 17);  // bytes kept as they are
  file.size = 1234;
  file.contentType = "application/pdf";
  file.receivedAt = 1000;
  ASSERT_EQ(store->add(file), Status::ok);
  // Same time as "f": the later addition is newer.
  ASSERT_EQ(store->add(textItem("t", 1000)), Status::ok);
  ASSERT_EQ(store->add(textItem("old", 10)), Status::ok);
  ASSERT_EQ(store->add(textItem("new", 5000)), Status::ok);
  ASSERT_EQ(store->add(textItem("mid", 2000)), Status::ok);
  // A second item with a known identifier is refused, the first left as it was.
  EXPECT_EQ(store->add(textItem("mid", 9000, "other")), Status::failed);

  EXPECT_EQ(store->count(), 5);
  EXPECT_EQ(idsOf(store->items(0, 100)), (std::vector<std::string>{"new", "mid", "t", "f", "old"}));
  EXPECT_EQ(idsOf(store->items(0, 2)), (std::vector<std::string>{"new", "mid"}));
  EXPECT_EQ(idsOf(store->items(2, 2)), (std::vector<std::string>{"t", "f"}));
  EXPECT_EQ(idsOf(store->items(4, 2)), (std::vector<std::string>{"old"}));
  EXPECT_TRUE(store->items(5, 2).empty());
  EXPECT_EQ(store->item("f"), file);
  EXPECT_EQ(store->item("mid")->body, "hello");
  EXPECT_FALSE(store->item("missing"));

  ASSERT_EQ(store->setDone("f", true), Status::ok);
  ASSERT_EQ(store->setPreview("new", "A page", "https://example.org/p.png"), Status::ok);
  EXPECT_TRUE(store->item("f")->done);
  EXPECT_EQ(store->item("new")->title, "A page");
  EXPECT_EQ(store->item("new")->image, "https://example.org/p.png");
  ASSERT_EQ(store->setPreview("new", std::nullopt, std::nullopt), Status::ok);
  EXPECT_FALSE(store->item("new")->title);

  std::int64_t deleted = -1;
  ASSERT_EQ(store->remove({"f", "missing", "old"}, &deleted), Status::ok);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(idsOf(store->items(0, 100)), (std::vector<std::string>{"new", "mid", "t"}));
  EXPECT_EQ(store->count(), 3);

  // Everything is in the file: another object reads the same.
  store.reset();
  auto again = openStore(dir / "received.sqlite3");
  EXPECT_EQ(idsOf(again->items(0, 100)), (std::vector<std::string>{"new", "mid", "t"}));
  EXPECT_EQ(again->count(), 3);
}

TEST(ReceivedStore, DropsTheOldestNotKeptOverEitherBound) {
  TempDir dir;
  std::string error;
  // At most 4 items and 100 bytes of text.
  auto store = ReceivedStore::open(dir / "r.sqlite3", {4, 100, 10}, &error);
  ASSERT_TRUE(store) << error;
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(store->add(textItem("i" + std::to_string(i), i)), Status::ok);
  }
  // A fifth item: the oldest not kept (i1 and i2 are kept) goes.
  ASSERT_EQ(store->add(textItem("i5", 5), {"i1", "i2"}), Status::ok);
  EXPECT_EQ(idsOf(store->items(0, 10)), (std::vector<std::string>{"i5", "i4", "i2", "i1"}));
  EXPECT_EQ(store->count(), 4);

  // Over the bytes: 4 x 5 bytes so far, 90 more make 110; the oldest unkept (i2, then i4)
  // go until 100 (i1 is the only one kept now).
  ASSERT_EQ(store->add(textItem("big", 6, std::string(90, 'x')), {"i1"}), Status::ok);
  EXPECT_EQ(idsOf(store->items(0, 10)), (std::vector<std::string>{"big", "i5", "i1"}));
  EXPECT_EQ(store->count(), 3);

  // When the kept ones fill the bounds, a new item still comes in and nothing kept goes
  // (i5 does).
  ASSERT_EQ(store->add(textItem("huge", 7, std::string(120, 'y')), {"i1", "big"}), Status::ok);
  EXPECT_EQ(idsOf(store->items(0, 10)), (std::vector<std::string>{"huge", "big", "i1"}));
  // ... and the next unkept addition pushes out the oldest unkept ("huge").
  ASSERT_EQ(store->add(textItem("next", 8), {"i1", "big"}), Status::ok);
  EXPECT_EQ(idsOf(store->items(0, 10)), (std::vector<std::string>{"next", "big", "i1"}));

  // Removing frees its room: the totals follow deletions too.
  ASSERT_EQ(store->remove({"big"}), Status::ok);
  ASSERT_EQ(store->add(textItem("after", 9, std::string(90, 'z'))), Status::ok);
  EXPECT_EQ(idsOf(store->items(0, 10)), (std::vector<std::string>{"after", "next", "i1"}));
}

TEST(ReceivedStore, CutsTextsOnACharacterBoundaryAndRepairsThem) {
  const std::size_t max = ReceivedStore::maxText;
  const std::string e = "\xC3\xA9";         // é, two bytes
  const std::string fffd = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", std::string(max, 'a'), std::string(max, 'a'), false},
      {"one byte over", std::string(max + 1, 'a'), std::string(max, 'a'), true},
      {"a character across the limit", std::string(max - 1, 'a') + e, std::string(max - 1, 'a'),
       true},
      {"a character ending at the limit", std::string(max - 2, 'a') + e,
       std::string(max - 2, 'a') + e, false},
      {"an overlong form",
       "a\xC0\xAF"
       "b",
       "a" + fffd + fffd + "b", false},
      {"a cut-off sequence", "x\xF0\x9F\x98", "x" + fffd, false},
      {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd, false},
      // A stray byte grows to three when repaired, pushing the end over the limit.
      {"a repair over the limit", "\xFF" + std::string(max - 1, 'a'),
       fffd + std::string(max - 3, 'a'), true},
  };
  TempDir dir;
  auto store = openStore(dir / "r.sqlite3");
  ASSERT_TRUE(store);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "c" + std::to_string(n++);
    ASSERT_EQ(store->add(textItem(id, n, c.body)), Status::ok);
    const auto got = store->item(id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body.size(), c.expected.size());
    EXPECT_TRUE(got->body == c.expected);
    EXPECT_EQ(got->truncated, c.truncated);
  }
  // Cut by the link already: stays so.
  ReceivedItem item = textItem("pre", 100, "short");
  item.truncated = true;
  ASSERT_EQ(store->add(item), Status::ok);
  EXPECT_TRUE(store->item("pre")->truncated);
}

TEST(ReceivedStore, PutsADamagedFileAsideAndStartsAfresh) {
  TempDir dir;
  const std::string path = dir / "received.sqlite3";

  // Not a database at all.
  quelt::testing::writeFile(path, std::string(8192, 'j'));
  std::string error;
  std::string reset;
  auto store = ReceivedStore::open(path, &error, &reset);
  ASSERT_TRUE(store) << error;
  ASSERT_FALSE(reset.empty());
  EXPECT_EQ(reset.rfind(path + ".corrupt-", 0), 0U) << reset;
  EXPECT_EQ(quelt::testing::readFile(reset), std::string(8192, 'j'));
  EXPECT_EQ(store->count(), 0);
  ASSERT_EQ(store->add(textItem("a", 1)), Status::ok);
  store.reset();

  // A database whose pages were damaged: enough rows for several pages, then the middle
  // of the file overwritten.
  store = ReceivedStore::open(path, &error, &reset);
  ASSERT_TRUE(store) << error;
  EXPECT_TRUE(reset.empty());
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(store->add(textItem("r" + std::to_string(i), i, std::string(1000, 'q'))), Status::ok);
  }
  store.reset();  // the last connection folds the log into the file
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
  const auto size = std::filesystem::file_size(path);
  ASSERT_GT(size, 8 * 4096U);
  {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::fseek(f, 3 * 4096, SEEK_SET);
    const std::string junk(3 * 4096, '\x5A');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  EXPECT_NE(Connection(path).quickCheck(), "ok");
  store = ReceivedStore::open(path, &error, &reset);
  ASSERT_TRUE(store) << error;
  EXPECT_FALSE(reset.empty());
  EXPECT_EQ(store->count(), 0);
  ASSERT_EQ(store->add(textItem("fresh", 1)), Status::ok);
  EXPECT_EQ(Connection(path).quickCheck(), "ok");

  // A path that cannot be a file at all: no store, and why.
  EXPECT_FALSE(ReceivedStore::open(dir / "missing/folder/r.sqlite3", &error));
  EXPECT_FALSE(error.empty());
}

TEST(ReceivedStore, AnswersBusyWithoutWaitingWhileAnotherHoldsTheLock) {
  TempDir dir;
  const std::string path = dir / "received.sqlite3";
  auto store = openStore(path);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->add(textItem("a", 1)), Status::ok);
  ASSERT_EQ(store->addNotice({"n1", "Mail", "t", "b", kRecent + 1}), Status::ok);

  Connection other(path);
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store->add(textItem("b", 2)), Status::busy);
  EXPECT_EQ(store->setDone("a", true), Status::busy);
  EXPECT_EQ(store->setPreview("a", "t", std::nullopt), Status::busy);
  EXPECT_EQ(store->remove({"a"}), Status::busy);
  EXPECT_EQ(store->addNotice({"n2", "Mail", "t", "b", kRecent + 2}), Status::busy);
  EXPECT_EQ(store->forgetNotices(std::nullopt), Status::busy);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // Reading goes on, and a second program opens the locked store.
  EXPECT_EQ(idsOf(store->items(0, 10)), (std::vector<std::string>{"a"}));
  auto second = openStore(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->count(), 1);
  EXPECT_EQ(second->add(textItem("c", 3)), Status::busy);

  ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(store->add(textItem("b", 2)), Status::ok);
  EXPECT_EQ(second->add(textItem("c", 3)), Status::ok);
  EXPECT_EQ(idsOf(store->items(0, 10)), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ReceivedStore, OpensAFileAnotherIsStillMaking) {
  TempDir dir;
  const std::string path = dir / "received.sqlite3";
  Connection other(path);
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE; CREATE TABLE unrelated(x)"), SQLITE_OK);
  std::string error;
  auto store = ReceivedStore::open(path, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->count(), 0);
  EXPECT_TRUE(store->items(0, 10).empty());
  EXPECT_EQ(store->add(textItem("a", 1)), Status::busy);
  ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(store->add(textItem("a", 1)), Status::ok);
  EXPECT_EQ(store->count(), 1);
}

TEST(ReceivedStore, VersionMovesWithEveryConnectionsCommits) {
  TempDir dir;
  const std::string path = dir / "received.sqlite3";
  auto panel = openStore(path);
  auto companion = openStore(path);
  ASSERT_TRUE(panel && companion);

  std::set<std::int64_t> seen{panel->version()};
  const auto changed = [&] { return seen.insert(panel->version()).second; };
  EXPECT_FALSE(changed());  // nothing happened: the same value

  ASSERT_EQ(companion->add(textItem("a", 1)), Status::ok);
  EXPECT_TRUE(changed());
  ASSERT_EQ(panel->setDone("a", true), Status::ok);
  EXPECT_TRUE(changed());
  ASSERT_EQ(companion->addNotice({"n", "Mail", "t", "b", kRecent + 1}), Status::ok);
  EXPECT_TRUE(changed());
  ASSERT_EQ(panel->remove({"a"}), Status::ok);
  EXPECT_TRUE(changed());
  EXPECT_FALSE(changed());

  // A change refused for the lock changes nothing.
  Connection other(path);
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(panel->add(textItem("b", 2)), Status::busy);
  EXPECT_FALSE(changed());
  ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_FALSE(changed());
}

TEST(ReceivedStore, KeepsTheNewestNoticesAndForgetsThemByApp) {
  TempDir dir;
  std::string error;
  auto store = ReceivedStore::open(dir / "r.sqlite3", {100, 1000, 3}, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_EQ(store->addNotice({"mirror:a:1", "Mail", "One", "1", kRecent + 10}), Status::ok);
  ASSERT_EQ(store->addNotice({"mirror:a:2", "Chat", "Two", "2", kRecent + 20}), Status::ok);
  ASSERT_EQ(store->addNotice({"mirror:a:3", "Mail", "Three", "3", kRecent + 30}), Status::ok);
  ASSERT_EQ(store->addNotice({"mirror:a:4", "Chat", "Four", "4", kRecent + 40}), Status::ok);
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& n : store->notices(100)) out.push_back(n.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"mirror:a:4", "mirror:a:3", "mirror:a:2"}));
  EXPECT_EQ(store->notices(1).size(), 1U);

  // The same notice again replaces it and counts as new.
  ASSERT_EQ(store->addNotice({"mirror:a:2", "Chat", "Two again", "2b", kRecent + 50}), Status::ok);
  EXPECT_EQ(ids(), (std::vector<std::string>{"mirror:a:2", "mirror:a:4", "mirror:a:3"}));
  EXPECT_EQ(store->notices(1).front(),
            (StoredNotice{"mirror:a:2", "Chat", "Two again", "2b", kRecent + 50}));

  ASSERT_EQ(store->forgetNotices(std::string("Chat")), Status::ok);
  EXPECT_EQ(ids(), (std::vector<std::string>{"mirror:a:3"}));
  ASSERT_EQ(store->addNotice({"mirror:a:5", "Chat", "Five", "5", kRecent + 60}), Status::ok);
  ASSERT_EQ(store->forgetNotices(std::nullopt), Status::ok);
  EXPECT_TRUE(store->notices(100).empty());
  // Items are not notices: forgetting leaves them.
  ASSERT_EQ(store->add(textItem("i", 1)), Status::ok);
  ASSERT_EQ(store->forgetNotices(std::nullopt), Status::ok);
  EXPECT_EQ(store->count(), 1);

  // A day old, a notice is no longer listed, and the next one added removes it.
  const std::int64_t dayAgo = kRecent + 60000 - ReceivedStore::noticeLifetime;
  ASSERT_EQ(store->addNotice({"mirror:a:old", "Mail", "Old", "o", dayAgo - 60000}), Status::ok);
  EXPECT_TRUE(store->notices(100).empty());
  ASSERT_EQ(store->addNotice({"mirror:a:new", "Mail", "New", "n", kRecent}), Status::ok);
  EXPECT_EQ(ids(), std::vector<std::string>{"mirror:a:new"});
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "r.sqlite3").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(raw, "SELECT count(*) FROM notices", -1, &count, nullptr);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 1);
  sqlite3_finalize(count);
  sqlite3_close(raw);
}

TEST(ReceivedStore, EveryRowReportedCommittedSurvivesASigkill) {
  TempDir dir;
  const std::string path = dir / "received.sqlite3";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string error;
    auto store = ReceivedStore::open(path, &error);
    if (!store) _exit(2);
    for (std::uint32_t n = 0;; ++n) {
      if (store->add(textItem("k" + std::to_string(n), n, std::string(200 + n % 700, 'p'))) !=
          ReceivedStore::Status::ok) {
        _exit(3);
      }
      if (write(fds[1], &n, sizeof n) != sizeof n) _exit(4);
    }
  }
  close(fds[1]);
  std::vector<std::uint32_t> committed;
  std::uint32_t n = 0;
  while (committed.size() < 300 && read(fds[0], &n, sizeof n) == sizeof n) {
    committed.push_back(n);
  }
  ASSERT_EQ(kill(child, SIGKILL), 0);
  while (read(fds[0], &n, sizeof n) == sizeof n) committed.push_back(n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
  ASSERT_GE(committed.size(), 300U);

  std::string error;
  std::string reset;
  auto store = ReceivedStore::open(path, &error, &reset);
  ASSERT_TRUE(store) << error;
  EXPECT_TRUE(reset.empty()) << reset;
  EXPECT_GE(store->count(), static_cast<std::int64_t>(committed.size()));
  for (const std::uint32_t k : committed) {
    const auto item = store->item("k" + std::to_string(k));
    ASSERT_TRUE(item) << "row " << k << " was reported committed and is gone";
    ASSERT_EQ(item->body.size(), 200 + k % 700);
  }
  EXPECT_EQ(Connection(path).quickCheck(), "ok");
  ASSERT_EQ(store->add(textItem("after", 1)), Status::ok);
}

}  // namespace
}  // namespace quelt::companion
