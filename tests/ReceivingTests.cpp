// What devices send, as the companion keeps it: KDE Connect's `shareReceived` texts read
// as the items they name, the rows made for each kind over a link of the test's own, a
// large text read only so far, a locked store tried again, the muted apps' notices left
// out, and auto-save's copies (never over a file, never through a link).
#include "tools/companion/Receiving.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "tests/MainLoop.h"
#include "tests/TestSupport.h"
#include "tools/companion/links/KdeConnect.h"

namespace quelt::companion {
namespace {

using links::Received;
using nlohmann::json;
using quelt::testing::pumpUntil;
using quelt::testing::readFile;
using quelt::testing::TempDir;
using quelt::testing::writeFile;
using Kind = Received::Kind;

TEST(KdeConnectReceived, ReadsWhatTheDaemonNames) {
  struct Case {
    std::string text;
    std::optional<Received> expected;
  };
  const std::string id = "dev_1";
  // As the 22.12 daemon emits them: files as file URLs with only some characters encoded,
  // texts as the plain path of the file it wrote, links as they are.
  const std::vector<Case> cases = {
      {"file:///tmp/A/received/my file \xC3\xA9.txt",
       Received{id, Kind::file, "/tmp/A/received/my file \xC3\xA9.txt"}},
      {"file:///tmp/A/inc/b%252.txt", Received{id, Kind::file, "/tmp/A/inc/b%2.txt"}},
      {"FILE://localhost/x/y", Received{id, Kind::file, "/x/y"}},
      {"file://elsewhere/x", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file://", std::nullopt},
      {"/tmp/A/kdeconnect-JBhstI.txt", Received{id, Kind::text, "/tmp/A/kdeconnect-JBhstI.txt"}},
      // Only the daemon's own text files are texts; another path is just what was sent.
      {"/etc/passwd", Received{id, Kind::link, "/etc/passwd"}},
      {"/tmp/kdeconnect-.txt", Received{id, Kind::link, "/tmp/kdeconnect-.txt"}},
      {"https://example.org/a?b=c d", Received{id, Kind::link, "https://example.org/a?b=c d"}},
      {"", Received{id, Kind::link, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(links::KdeConnect::readShared(id, c.text), c.expected);
  }
}

// A link of the test's own: one paired phone, this computer "me".
class FakeLink final : public links::Link {
 public:
  std::string kind() const override { return "fake"; }
  bool present() const override { return true; }
  std::vector<links::Device> devices() const override {
    return {{"phone", "Pixel", "phone", true, true, true}};
  }
  std::optional<std::string> selfName() const override { return "Desk"; }
  std::optional<std::string> selfId() const override { return "me"; }
  void share(const std::string&, const links::Share&, Done done) override { done(std::nullopt); }
  void send(Kind kind, const std::string& value) { received({"phone", kind, value}); }
};

struct Fixture {
  TempDir dir;
  FakeLink link;
  platform::MemoryDefaults settings;
  std::vector<json> events;
  std::vector<std::string> told;
  std::unique_ptr<Receiving> receiving;

  explicit Fixture(std::optional<std::string> storePath = std::nullopt) {
    receiving = std::make_unique<Receiving>(
        storePath.value_or(dir / "received.sqlite3"), std::vector<links::Link*>{&link}, settings,
        [this](const json& e) { events.push_back(e); },
        [this](const std::string& summary, const std::string&) { told.push_back(summary); });
  }
  ReceivedStore& store() const { return *receiving->store(); }
  std::vector<json> named(const std::string& name) const {
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.contains(name)) out.push_back(e[name]);
    }
    return out;
  }
  bool rows(std::int64_t n) {
    return pumpUntil([&] { return store().count() >= n; }, 5000);
  }
};

TEST(Receiving, MakesARowForEachKind) {
  Fixture f;
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // A name with a control character, a direction override and a byte that is not UTF-8.
  const std::string name =
      "a\x01"
      "b\xE2\x80\xAE"
      "gnp\xFF.png";
  writeFile(f.dir / name, png + std::string(10000, 'x'));
  writeFile(f.dir / "kdeconnect-Ab12Cd.txt", "hello \xC3\xA9");

  f.link.send(Kind::file, f.dir / name);
  f.link.send(Kind::link, "https://example.org/a?b=c d");
  f.link.send(Kind::text, f.dir / "kdeconnect-Ab12Cd.txt");
  ASSERT_TRUE(f.rows(3));

  const auto items = f.store().items(0, 10);
  std::map<std::string, ReceivedItem> byKind;
  for (const auto& item : items) byKind[item.kind] = item;
  ASSERT_EQ(byKind.size(), 3U);
  const ReceivedItem& file = byKind["file"];
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(file.body, "a" + fffd + "b" + fffd + "gnp" + fffd + ".png");
  EXPECT_EQ(file.path, f.dir / name);
  EXPECT_EQ(file.size, 10016);
  EXPECT_EQ(file.contentType, "image/png");
  EXPECT_EQ(file.sender, "phone");
  EXPECT_EQ(file.senderName, "Pixel");
  EXPECT_EQ(file.recipient, "me");
  EXPECT_FALSE(file.truncated);
  EXPECT_GT(file.receivedAt, 0);
  EXPECT_EQ(byKind["link"].body, "https://example.org/a?b=c d");
  EXPECT_TRUE(byKind["link"].path.empty());
  EXPECT_EQ(byKind["text"].body, "hello \xC3\xA9");
  EXPECT_EQ(byKind["text"].path, f.dir / "kdeconnect-Ab12Cd.txt");
  EXPECT_FALSE(byKind["text"].truncated);

  // One event per row, naming it.
  const auto added = f.named("received_item");
  ASSERT_EQ(added.size(), 3U);
  for (const auto& e : added) {
    const auto item = f.store().item(e["id"]);
    ASSERT_TRUE(item) << e;
    EXPECT_EQ(item->kind, e["kind"]);
  }

  // A file that cannot be read still makes a row, of unknown size.
  f.link.send(Kind::file, f.dir / "gone.pdf");
  ASSERT_TRUE(f.rows(4));
  const auto gone = f.store().items(0, 1).front();
  EXPECT_EQ(gone.body, "gone.pdf");
  EXPECT_EQ(gone.size, -1);
  EXPECT_EQ(gone.contentType, "application/pdf");
}

TEST(Receiving, ReadsOnlyTheStartOfALargeTextWithoutHoldingTheLoop) {
  Fixture f;
  const std::string path = f.dir / "kdeconnect-big001.txt";
  writeFile(path, std::string(10 * 1024 * 1024, 'w'));
  // The main loop's pulse: the longest gap between two ticks while the text is read.
  gint64 last = g_get_monotonic_time();
  gint64 longest = 0;
  struct Pulse {
    gint64* last;
    gint64* longest;
  } pulse{&last, &longest};
  const guint tick = g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pulse*>(data);
        const gint64 now = g_get_monotonic_time();
        *p->longest = std::max(*p->longest, now - *p->last);
        *p->last = now;
        return G_SOURCE_CONTINUE;
      },
      &pulse);
  const gint64 start = g_get_monotonic_time();
  f.link.send(Kind::text, path);
  ASSERT_TRUE(f.rows(1));
  const gint64 took = g_get_monotonic_time() - start;
  g_source_remove(tick);
  const auto item = f.store().items(0, 1).front();
  EXPECT_TRUE(item.truncated);
  EXPECT_EQ(item.body.size(), static_cast<std::size_t>(ReceivedStore::maxText));
  EXPECT_EQ(item.size, 10 * 1024 * 1024);
  EXPECT_EQ(item.path, path);
  std::cout << "10 MB text to row: " << took / 1000 << " ms; longest main-loop gap "
            << longest / 1000 << " ms\n";
  EXPECT_LT(longest, 250 * 1000);
}

TEST(Receiving, KeepsItemsInOrderWhileTheStoreIsLocked) {
  Fixture f;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((f.dir / "received.sqlite3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  f.link.send(Kind::link, "https://one.example/");
  f.link.send(Kind::link, "https://two.example/");
  quelt::testing::pumpFor(3 * Receiving::retryMs);
  EXPECT_EQ(f.receiving->waiting(), 2U);
  EXPECT_EQ(f.store().count(), 0);
  EXPECT_TRUE(f.named("received_item").empty());
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(f.rows(2));
  EXPECT_EQ(f.receiving->waiting(), 0U);
  const auto items = f.store().items(0, 10);
  EXPECT_EQ(items[0].body, "https://two.example/");
  EXPECT_EQ(items[1].body, "https://one.example/");
  EXPECT_EQ(f.named("received_item").size(), 2U);
}

TEST(Receiving, HoldsOnlySoMuchWhileTheStoreIsLocked) {
  Fixture f;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((f.dir / "received.sqlite3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Texts over the limit: each waits with its first maxText + 1 bytes.
  const std::size_t each = ReceivedStore::maxText + 1;
  const std::size_t fit = Receiving::maxWaitingBytes / each;
  const std::string path = f.dir / "kdeconnect-long01.txt";
  writeFile(path, std::string(2 * each, 'l'));
  for (std::size_t i = 0; i < fit + 2; ++i) f.link.send(Kind::text, path);
  const auto refused = [&] {
    std::size_t n = 0;
    for (const auto& e : f.events) n += e.contains("error") && e.value("kind", "") == "text";
    return n;
  };
  ASSERT_TRUE(pumpUntil([&] { return f.receiving->waiting() + refused() == fit + 2; }));
  EXPECT_EQ(f.receiving->waiting(), fit);
  EXPECT_EQ(refused(), 2U);
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(f.rows(static_cast<std::int64_t>(fit)));
  EXPECT_EQ(f.receiving->waiting(), 0U);
}

TEST(Receiving, TellsOnceWhenTheStoreCannotOpenAndGoesOn) {
  TempDir elsewhere;
  Fixture f(elsewhere / "no/such/folder/received.sqlite3");
  EXPECT_EQ(f.told.size(), 1U);
  f.link.send(Kind::link, "https://one.example/");
  f.link.send(Kind::link, "https://two.example/");
  quelt::testing::pumpFor(50);
  EXPECT_EQ(f.told.size(), 1U);
  EXPECT_EQ(f.receiving->waiting(), 0U);
  EXPECT_TRUE(f.named("received_item").empty());
}

TEST(Receiving, LeavesTheMutedAppsNoticesOut) {
  Fixture f;
  f.settings.set("mutedApps", platform::Array{"Chat", "Games"});
  // A minute ago: notices are listed for a day.
  const std::int64_t recent = g_get_real_time() / 1000 - 60000;
  f.receiving->noticeShown({"mirror:s:1", "Mail", "Anna", "Lunch?", recent + 10});
  f.receiving->noticeShown({"mirror:s:2", "Chat", "Bob", "Hi", recent + 20});
  f.receiving->noticeShown({"mirror:s:3", "Chats", "Cid", "Yo", recent + 30});
  const auto notices = f.store().notices(10);
  ASSERT_EQ(notices.size(), 2U);
  EXPECT_EQ(notices[0].id, "mirror:s:3");
  EXPECT_EQ(notices[1], (StoredNotice{"mirror:s:1", "Mail", "Anna", "Lunch?", recent + 10}));
}

TEST(Receiving, NamesTheNthCopy) {
  EXPECT_EQ(Receiving::nthName("a.txt", 1), "a.txt");
  EXPECT_EQ(Receiving::nthName("a.txt", 2), "a (2).txt");
  EXPECT_EQ(Receiving::nthName("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(Receiving::nthName(".profile", 2), ".profile (2)");
  EXPECT_EQ(Receiving::nthName("README", 10), "README (10)");
}

struct AutoSaveFixture : Fixture {
  std::string downloads;
  std::string incoming;
  AutoSaveFixture() {
    downloads = dir / "Downloads";
    incoming = dir / "incoming";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(incoming);
    settings.set("autoSave", true);
    settings.set("autoSaveSince", std::int64_t{0});
    settings.set("downloadFolder", downloads);
  }
  // How many files were saved or failed to be (a failed saving names its item).
  std::size_t savings() const {
    std::size_t n = named("saved").size();
    for (const auto& e : events) n += e.contains("error") && e.contains("id") ? 1 : 0;
    return n;
  }
  // Sends a file and waits for its row, and for its saving when one comes.
  std::optional<json> receive(const std::string& path, bool expectSaved) {
    const std::size_t before = savings();
    const auto rowsBefore = store().count();
    link.send(Kind::file, path);
    EXPECT_TRUE(rows(rowsBefore + 1));
    if (!expectSaved) {
      quelt::testing::pumpFor(100);
      EXPECT_EQ(savings(), before);
      return std::nullopt;
    }
    EXPECT_TRUE(pumpUntil([&] { return savings() > before; }));
    return named("saved").empty() ? std::nullopt : std::optional<json>(named("saved").back());
  }
};

TEST(Receiving, SavesAFileUnderAFreeNameNeverOverAnotherOrThroughALink) {
  AutoSaveFixture f;
  writeFile(f.incoming + "/photo.jpg", "new picture");
  writeFile(f.downloads + "/photo.jpg", "older picture");
  writeFile(f.dir / "secret", "not to be touched");
  // The second name is taken by a link to a file elsewhere; the third by a dangling one.
  ASSERT_EQ(symlink((f.dir / "secret").c_str(), (f.downloads + "/photo (2).jpg").c_str()), 0);
  ASSERT_EQ(symlink((f.dir / "nowhere").c_str(), (f.downloads + "/photo (3).jpg").c_str()), 0);

  const auto saved = f.receive(f.incoming + "/photo.jpg", true);
  ASSERT_TRUE(saved) << f.events.back();
  EXPECT_EQ((*saved)["path"], f.downloads + "/photo (4).jpg");
  EXPECT_EQ(readFile(f.downloads + "/photo (4).jpg"), "new picture");
  EXPECT_EQ(readFile(f.downloads + "/photo.jpg"), "older picture");
  EXPECT_EQ(readFile(f.dir / "secret"), "not to be touched");
  EXPECT_FALSE(std::filesystem::exists(f.dir / "nowhere"));
  EXPECT_EQ(f.store().items(0, 1).front().path, f.incoming + "/photo.jpg");

  // A received link to a file is not saved: what it points at was not sent.
  ASSERT_EQ(symlink((f.dir / "secret").c_str(), (f.incoming + "/link.txt").c_str()), 0);
  f.receive(f.incoming + "/link.txt", false);
  EXPECT_FALSE(std::filesystem::exists(f.downloads + "/link.txt"));
}

TEST(Receiving, SavesOnlyWhatTheRuleAllows) {
  AutoSaveFixture f;
  writeFile(f.incoming + "/a.txt", "a");
  // Already in the chosen folder: nothing to do.
  writeFile(f.downloads + "/there.txt", "there");
  const auto already = f.receive(f.downloads + "/there.txt", true);
  ASSERT_TRUE(already);
  EXPECT_EQ((*already)["already"], true);
  EXPECT_FALSE(std::filesystem::exists(f.downloads + "/there (2).txt"));

  // Switched on after the file came: not saved.
  f.settings.set("autoSaveSince", std::int64_t{g_get_real_time() / 1000 + 60000});
  f.receive(f.incoming + "/a.txt", false);
  // Switched off: not saved.
  f.settings.set("autoSaveSince", std::int64_t{0});
  f.settings.set("autoSave", false);
  f.receive(f.incoming + "/a.txt", false);
  EXPECT_FALSE(std::filesystem::exists(f.downloads + "/a.txt"));
  // On again: saved.
  f.settings.set("autoSave", true);
  ASSERT_TRUE(f.receive(f.incoming + "/a.txt", true));
  EXPECT_EQ(readFile(f.downloads + "/a.txt"), "a");
  // A text is never saved.
  writeFile(f.incoming + "/kdeconnect-zz1234.txt", "words");
  f.link.send(Kind::text, f.incoming + "/kdeconnect-zz1234.txt");
  quelt::testing::pumpFor(100);
  EXPECT_FALSE(std::filesystem::exists(f.downloads + "/kdeconnect-zz1234.txt"));
}

}  // namespace
}  // namespace quelt::companion
