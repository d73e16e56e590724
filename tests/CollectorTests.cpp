// The companion's outbox pass in the test's own process, in a fresh data folder per
// case: each row plants what the outbox holds, runs one pass, and says what is received,
// refused, swept and left.
#include "tools/companion/Collector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "platform/Files.h"
#include "tests/TestSupport.h"

namespace quelt::companion {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

// One entry planted in the outbox: a file with its content, a link to a file outside
// (whose content must survive), or an empty folder; its modification time in the past.
struct Plant {
  // Unscoped, so the rows can write Plant::file; a row that stops after the content gets a regular
  // file with an age of zero.
  enum Kind { file, link, folder };
  std::string name;
  std::string content;
  Kind kind = file;
  // Taken off the current time in whole minutes: 16 puts the modification time 960 seconds back,
  // past the 900 that scan() uses by default.
  int minutesOld = 0;
};

// The text of a request file. Wrapping the items in json() keeps them an array even when there are
// none, so request("r1", {}) carries "items":[] and reaches the rule about empty requests instead
// of failing as JSON.
std::string request(const std::string& id, const std::vector<json>& items) {
  return json({{"v", 1}, {"id", id}, {"createdAt", 1}, {"items", json(items)}}).dump();
}
// The outer "file" key gives the item its kind; the inner one is the payload's name in the outbox,
// such as r1-0, which the checks later use to find the payload in the inbox.
json fileItem(const std::string& staged, const std::string& name) {
  return {{"file", {{"file", staged}, {"name", name}}}};
}
// Needs no payload beside the request, so a request made only of these can be planted as a single
// file.
json textItem(const std::string& text) {
  return {{"text", {{"_0", text}}}};
}

// A data folder of its own, the collector on it, and the events of its passes.
struct Outbox {
  // XDG_DATA_HOME is already set when the body runs, so the folders that Handoff resolves lie
  // under this case's own directory. The checks are EXPECT because a constructor cannot use
  // ASSERT, which returns from the function.
  Outbox() : data("XDG_DATA_HOME", dir / "data") {
    EXPECT_TRUE(Handoff::openFolder(*Handoff::outbox("production"), true));
    EXPECT_TRUE(Handoff::openFolder(*Handoff::failures("production"), true));
    // The target of each planted link. It lies outside the outbox, so a pass that wrote through a
    // link would show up as changed content here.
    writeFile(dir / "theirs", "not to be touched");
  }
  std::string path() const { return Handoff::outbox("production")->path(); }
  std::string failures() const { return Handoff::failures("production")->path(); }
  // Only a path: nothing here creates the folder, which lets a test check that a refused pass did
  // not create it either.
  std::string inbox() const { return dir / "inbox"; }

  // A failed ASSERT returns from this function only; the calling test records the failure and goes
  // on.
  void plant(const Plant& p) {
    const std::string at = path() + "/" + p.name;
    switch (p.kind) {
      case Plant::file:
        writeFile(at, p.content);
        break;
      case Plant::link:
        ASSERT_EQ(symlink((dir / "theirs").c_str(), at.c_str()), 0);
        break;
      case Plant::folder:
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        break;
    }
    // The age is set after the entry is made, since creating or writing it would bring the
    // modification time back to now.
    const struct timespec when = {std::time(nullptr) - p.minutesOld * 60, 0};
    const struct timespec times[2] = {when, when};
    // AT_SYMLINK_NOFOLLOW dates the link itself. Without it the time would go to the file the link
    // points at, and a link meant to be 16 minutes old would look new.
    ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // staleAfter is in seconds, 900 by default. Each call builds a new Collector, while the events
  // add up in this struct, so a second pass would append to those of the first.
  void scan(std::int64_t staleAfter = 15 * 60) {
    Collector collector({*Handoff::outbox("production"), *Handoff::failures("production"), inbox()},
                        staleAfter, [this](const json& event) { events.push_back(event); });
    collector.scan();
  }

  // An event's kind is a top-level key it carries, as in {"swept": id, "files": n}. The order in
  // which the events came is kept.
  std::vector<json> of(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.contains(kind)) out.push_back(e);
    }
    return out;
  }

  // Gives an empty list when files::list returns no names. Sorting makes the result independent of
  // the order of the listing, so it can be compared with a literal list.
  std::vector<std::string> left(const std::string& folder) const {
    auto names = files::list(folder);
    std::vector<std::string> out = names ? *names : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay declared before data: members are built in this order, and the constructor uses dir
  // to make the value of data.
  TempDir dir;
  ScopedEnv data;
  std::vector<json> events;
};

TEST(CollectorTest, EachOutboxEndsAsItsRulesSay) {
  using Rejected = std::pair<std::string, std::string>;  // id, part of the reason
  using Swept = std::pair<std::string, int>;             // id, files removed
  // The lists of received, rejected and swept are compared in the order of the events, and a
  // rejection's reason need only contain the text given here.
  struct Case {
    const char* why;
    std::vector<Plant> outbox;
    std::vector<std::string> received;
    std::vector<Rejected> rejected;
    // Leftovers are judged per id, by the youngest file. Ages of 16, 15 and 20 minutes all reach
    // 900 seconds and give one {"r1", 3}; ages of 60 and 14 give nothing, because 14 minutes is
    // only 840 seconds.
    std::vector<Swept> swept;
    // Byte order, as std::sort leaves it: names with a leading dot come first, and "r9-" precedes
    // "r9.tmp" because '-' is 0x2D and '.' is 0x2E.
    std::vector<std::string> left;  // sorted
  } cases[] = {
      {"a request is received with its payloads; names that are not ours stay, however old",
       {{"r1.json",
         request("r1", {textItem("hi"), fileItem("r1-1", "a.txt"), fileItem("r1-2", "b.txt")})},
        {"r1-1", "A"},
        {"r1-2", "B"},
        {"notes", "n", Plant::file, 60},
        {".hidden-1", "h", Plant::file, 60},
        {".r9.json", "{", Plant::file, 60},
        {"r9-", "x", Plant::file, 60},
        {"r9.tmp", "x", Plant::file, 60},
        {"caf\xC3\xA9-1", "x", Plant::file, 60},
        {"sub", "", Plant::folder, 60}},
       {"r1"},
       {},
       {},
       {".hidden-1", ".r9.json", "caf\xC3\xA9-1", "notes", "r9-", "r9.tmp", "sub"}},
      {"two requests are taken each on its own",
       {{"r1.json", request("r1", {fileItem("r1-0", "a")})},
        {"r1-0", "A"},
        {"r2.json", request("r2", {fileItem("r2-0", "a")})}},
       {"r1"},
       {{"r2", "r2-0 is missing"}},
       {},
       {}},
      {"a payload the request does not name stays until it is stale",
       {{"r1.json", request("r1", {fileItem("r1-0", "a")})}, {"r1-0", "A"}, {"r1-5", "extra"}},
       {"r1"},
       {},
       {},
       {"r1-5"}},
      {"a transient file beside its request is left to a later sweep",
       {{"r1.json", request("r1", {textItem("hi")})}, {".r1.tmp", "{", Plant::file, 60}},
       {"r1"},
       {},
       {},
       {".r1.tmp"}},
      {"another request's payload is refused; the refused request's own payloads go",
       {{"r1.json", request("r1", {fileItem("r2-0", "a")})}, {"r1-1", "A"}, {"r2-0", "B"}},
       {},
       {{"r1", "r2-0 is not staged for this request"}},
       {},
       {"r2-0"}},
      {"a staged name without a position is refused and, not being ours, stays",
       {{"r1.json", request("r1", {fileItem("r1-a", "a")})}, {"r1-a", "A"}},
       {},
       {{"r1", "r1-a is not staged for this request"}},
       {},
       {"r1-a"}},
      {"a payload of a longer id is not this request's",
       {{"r1.json", request("r1", {fileItem("r1-0-0", "a")})}, {"r1-0-0", "A"}},
       {},
       {{"r1", "r1-0-0 is not staged for this request"}},
       {},
       {"r1-0-0"}},
      {"a payload named twice",
       {{"r1.json", request("r1", {fileItem("r1-0", "a"), fileItem("r1-0", "b")})}, {"r1-0", "A"}},
       {},
       {{"r1", "r1-0 is named by more than one item"}},
       {},
       {}},
      {"a payload that is a link is unlinked, never followed",
       {{"r1.json", request("r1", {fileItem("r1-0", "a")})}, {"r1-0", "", Plant::link}},
       {},
       {{"r1", "r1-0 is not a regular file"}},
       {},
       {}},
      {"a payload that is a folder is refused and the folder kept",
       {{"r1.json", request("r1", {fileItem("r1-0", "a")})}, {"r1-0", "", Plant::folder}},
       {},
       {{"r1", "r1-0 is not a regular file"}},
       {},
       {"r1-0"}},
      {"a request that is a folder",
       {{"r1.json", "", Plant::folder}, {"r1-0", "A"}},
       {},
       {{"r1", "r1.json is not a regular file"}},
       {},
       {"r1.json"}},
      {"a request that is a link",
       {{"r1.json", "", Plant::link}},
       {},
       {{"r1", "r1.json is not a regular file"}},
       {},
       {}},
      {"a request that is not JSON", {{"r1.json", "{"}, {"r1-0", "A"}}, {}, {{"r1", ""}}, {}, {}},
      {"a request that breaks a rule",
       {{"r1.json", request("r1", {})}},
       {},
       {{"r1", "items has no item"}},
       {},
       {}},
      {"a request under another request's name",
       {{"r1.json", request("r2", {textItem("hi")})}},
       {},
       {{"r1", "the request id does not match its file name"}},
       {},
       {}},
      {"a request larger than any valid one is refused unread",
       {{"r1.json", std::string(OutboxRequest::maxEncodedBytes + 1, ' ')}},
       {},
       {{"r1", "bytes"}},
       {},
       {}},
      {"the leftovers of a share untouched for 15 minutes are swept together",
       {{"r1-0", "A", Plant::file, 16},
        {"r1-3", "B", Plant::file, 15},
        {".r1.tmp", "{", Plant::file, 20}},
       {},
       {},
       {{"r1", 3}},
       {}},
      {"one file of a share still in use keeps all of it",
       {{"r1-0", "A", Plant::file, 60}, {"r1-1", "B", Plant::file, 14}},
       {},
       {},
       {},
       {"r1-0", "r1-1"}},
      {"a lone transient file, such as a spool a killed share left, is swept",
       {{".r1.tmp", "text", Plant::file, 16}, {".r2.tmp", "text", Plant::file, 1}},
       {},
       {},
       {{"r1", 1}},
       {".r2.tmp"}},
      {"a stale link is removed as a link; a stale folder is kept and not reported",
       {{"r1-0", "", Plant::link, 16}, {"r2-0", "", Plant::folder, 16}},
       {},
       {},
       {{"r1", 1}},
       {"r2-0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Outbox o;
    // Content by outbox name, kept because a received file has left the outbox by the time it is
    // compared. Links and folders have no content of their own and are left out.
    std::map<std::string, std::string> planted;
    for (const Plant& p : c.outbox) {
      o.plant(p);
      if (p.kind == Plant::file) planted[p.name] = p.content;
    }
    o.scan();

    std::vector<std::string> received;
    for (const auto& e : o.of("received")) {
      const std::string id = e["received"]["id"];
      received.push_back(id);
      EXPECT_EQ(e["folder"], o.inbox() + "/" + id);
      // The request and every payload it names, moved whole.
      std::vector<std::string> expected = {"request.json"};
      // The request changes its name on the way, from r1.json in the outbox to r1/request.json in
      // the inbox, but not its bytes.
      EXPECT_EQ(readFile(o.inbox() + "/" + id + "/request.json"), planted[id + ".json"]);
      for (const auto& item : e["received"]["items"]) {
        // Text items travel inside the request and leave no file of their own to look for.
        if (!item.contains("file")) continue;
        const std::string staged = item["file"]["file"];
        expected.push_back(staged);
        EXPECT_EQ(readFile(o.inbox() + "/" + id + "/" + staged), planted[staged]);
      }
      std::sort(expected.begin(), expected.end());
      // The whole listing is compared, so a payload the request does not name, such as r1-5, would
      // fail here if it were moved along.
      EXPECT_EQ(o.left(o.inbox() + "/" + id), expected);
    }
    EXPECT_EQ(received, c.received);

    std::vector<Rejected> rejected;
    for (const auto& e : o.of("rejected")) rejected.emplace_back(e["rejected"], e["reason"]);
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(rejected.size(), c.rejected.size());
    for (std::size_t i = 0; i < rejected.size(); ++i) {
      EXPECT_EQ(rejected[i].first, c.rejected[i].first);
      EXPECT_NE(rejected[i].second.find(c.rejected[i].second), std::string::npos)
          << rejected[i].second;
      // Searching for an empty text succeeds in any string, so for the row that is not JSON this
      // is the check that a reason was given at all.
      EXPECT_FALSE(rejected[i].second.empty());
    }

    std::vector<Swept> swept;
    for (const auto& e : o.of("swept")) swept.emplace_back(e["swept"], e["files"]);
    EXPECT_EQ(swept, c.swept);
    EXPECT_TRUE(o.of("error").empty()) << json(o.events).dump();
    // The three kinds must account for each event: one received and one rejected make two, and an
    // event of another kind would break the sum.
    EXPECT_EQ(o.events.size(), received.size() + rejected.size() + swept.size());

    EXPECT_EQ(o.left(o.path()), c.left);
    EXPECT_EQ(readFile(o.dir / "theirs"), "not to be touched");
  }
}

// With no stale time every leftover goes at once; a request in place is still received.
TEST(CollectorTest, SweepsAtOnceWhenAskedTo) {
  Outbox o;
  o.plant({"r1-0", "partial"});
  o.plant({".r2.tmp", "{"});
  o.plant({"r3.json", request("r3", {textItem("hi")})});
  // With a limit of 0 seconds, files planted a moment ago are old enough.
  o.scan(0);
  // One event for each id, r1 and r2, not one for the whole sweep.
  EXPECT_EQ(o.of("swept").size(), 2u);
  EXPECT_EQ(o.of("received").size(), 1u) << json(o.events).dump();
  EXPECT_TRUE(o.left(o.path()).empty());
}

// The failure records are taken on every pass, before the outbox.
TEST(CollectorTest, TakesTheFailureRecords) {
  Outbox o;
  writeFile(o.failures() + "/A.json", R"({"v":1,"at":100,"code":"FILE_TOO_LARGE","trace":"t"})");
  o.scan();
  // The outbox is empty here, so the record's own event is the only one.
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0]["failure"]["code"], "FILE_TOO_LARGE");
  EXPECT_TRUE(o.left(o.failures()).empty());
}

// An outbox others can write is refused by name and never read.
TEST(CollectorTest, RefusesAnOutboxOthersCanWrite) {
  Outbox o;
  o.plant({"r1.json", request("r1", {textItem("hi")})});
  // Done after planting, and with chmod, whose mode the umask does not reduce.
  ASSERT_EQ(chmod(o.path().c_str(), 0777), 0);
  // Built here and not through scan(), so that checkFolders() and the pass run on the same
  // collector.
  Collector collector({*Handoff::outbox("production"), *Handoff::failures("production"), o.inbox()},
                      0, [&o](const json& event) { o.events.push_back(event); });
  auto refused = collector.checkFolders();
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(o.path() + ": writable by group or others"), std::string::npos)
      << *refused;
  collector.scan();
  // One event in all: the earlier checkFolders() returned its text without reporting it, and the
  // pass reports that same text once and stops.
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0]["error"], *refused);
  EXPECT_EQ(o.left(o.path()), std::vector<std::string>{"r1.json"});
  EXPECT_FALSE(files::exists(o.inbox()));
}

// The inbox in the companion's data folder is reached from that folder down, never through
// a link; an inbox the user named is taken as it is, a link of theirs included.
TEST(CollectorTest, AnInboxInTheDataFolderIsNeverReachedThroughALink) {
  // The value goes in after the inbox path: with 0 the link is followed, with 2 the pass ends in
  // an error and moves nothing.
  for (std::size_t checked : {0u, 2u}) {
    SCOPED_TRACE(checked ? "the companion's own inbox" : "an inbox the user named");
    Outbox o;
    ASSERT_FALSE(files::createDirectories(o.dir / "app"));
    ASSERT_FALSE(files::createDirectories(o.dir / "elsewhere"));
    // Whatever is moved through the link lands in "elsewhere", where both branches look for it.
    ASSERT_EQ(symlink((o.dir / "elsewhere").c_str(), (o.dir / "app/inbox").c_str()), 0);
    o.plant({"r1.json", request("r1", {textItem("hi")})});
    Collector collector({*Handoff::outbox("production"), *Handoff::failures("production"),
                         o.dir / "app/inbox", checked},
                        0, [&o](const json& event) { o.events.push_back(event); });
    collector.scan();
    if (checked) {
      ASSERT_EQ(o.of("error").size(), 1u) << json(o.events).dump();
      EXPECT_NE(o.of("error")[0]["error"].get<std::string>().find(
                    "app/inbox: a symbolic link, not a folder"),
                std::string::npos);
      EXPECT_TRUE(o.left(o.dir / "elsewhere").empty());
      // The refusal must not cost the user the share, so the request has to be still in the
      // outbox.
      EXPECT_EQ(o.left(o.path()), std::vector<std::string>{"r1.json"}) << "kept for later";
    } else {
      EXPECT_EQ(o.of("received").size(), 1u) << json(o.events).dump();
      EXPECT_EQ(o.left(o.dir / "elsewhere/r1"), std::vector<std::string>{"request.json"});
    }
  }
}

}  // namespace
}  // namespace quelt::companion
