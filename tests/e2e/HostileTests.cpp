// The hand-off road against hostile and unlucky input: the real quelt-share and a
// quelt-companion pass (--once) in a fresh data folder per case. Each row plants what a
// hostile local user or bad luck would, runs the programs, and says what must hold
// afterwards: the exit status and message, what was received, what is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

// Drives the two programs as child processes through Home, whose share() and companion() each run
// a shell command and keep what it printed. A table of Row values feeds one loop: plant files, run
// the share if the row has words for it, run one companion pass, then check the events and the
// files left. The later tests use the same Home for what the table cannot express: hundreds of
// requests, a full disk, and processes killed part-way. Home holds only the latest run's output,
// so a check must read it before the next run.
const std::string kShare = QUELT_SHARE_BINARY;
const std::string kCompanion = QUELT_COMPANION_BINARY;
// An owner other than the user running the tests. Giving a file away with chown needs privilege,
// so the rows that use this id fail in their planting step without it.
constexpr uid_t kNobody = 65534;

// One data folder and the programs run in it.
struct Home {
  // Logs, the inbox and bait such as `elsewhere` sit here beside data(), outside the tree the
  // programs are given as their data folder.
  TempDir dir;
  std::string data() const { return dir / "data"; }
  // Must be the same path the programs derive from XDG_DATA_HOME; otherwise the rows would plant
  // files where neither program looks.
  std::string env() const { return data() + "/group-containers/QUELT.org.quelt.Quelt/production"; }
  std::string outbox() const { return env() + "/outbox"; }
  std::string failures() const { return env() + "/failures"; }
  std::string inbox() const { return dir / "inbox"; }

  // Runs quelt-share with the words given; keeps its standard error.
  int share(const std::string& words) {
    // The words go in unquoted so that the shell splits them into arguments; a caller must quote
    // any path itself. Without a display variable or a terminal on standard input, the run depends
    // only on its words.
    int status =
        run("env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=" + quote(data()) + " " +
            quote(kShare) + " " + words + " 2>" + quote(dir / "share.err") + " </dev/null");
    shareErr = readFile(dir / "share.err");
    return status;
  }
  // One companion pass: the snapshot, the failures, the outbox.
  int companion(const std::string& extra = "") {
    // Standard output and standard error go to separate files because the first is parsed as JSON
    // below. `extra` is split by the shell, as in "--stale-after 0".
    int status = run("XDG_DATA_HOME=" + quote(data()) + " " + quote(kCompanion) +
                     " --device p1:Pixel:android --device m1:Mini:macos --once --inbox " +
                     quote(inbox()) + " " + extra + " >" + quote(dir / "companion.out") + " 2>" +
                     quote(dir / "companion.err"));
    companionErr = readFile(dir / "companion.err");
    // Without this, a second pass would add its events to those of the first and the counts in the
    // checks would be wrong.
    events.clear();
    std::istringstream lines(readFile(dir / "companion.out"));
    // One event per line. json::parse throws on anything else, so a stray message on standard
    // output fails the test.
    for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
    return status;
  }
  // An event's kind is a top-level key, and the whole event is returned. Checks therefore index
  // the kind again, as in got[0]["received"]["items"], while "folder" sits beside "received".
  std::vector<json> of(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.contains(kind)) out.push_back(e);
    }
    return out;
  }
  // A folder that cannot be listed, such as an inbox that was never created, gives the same empty
  // result as an empty one.
  std::vector<std::string> left(const std::string& folder) const {
    auto names = files::list(folder);
    return names ? *names : std::vector<std::string>{};
  }
  // Plants a request file and its payloads in the outbox, as anyone who can write there.
  void plant(const std::string& id, const std::vector<json>& items) {
    ASSERT_FALSE(files::createDirectories(outbox()));
    // Only the request file is written here. Each row then writes or links the payload its items
    // name, or leaves it out.
    writeFile(outbox() + "/" + id + ".json",
              json({{"v", 1}, {"id", id}, {"createdAt", 1}, {"items", items}}).dump());
  }

  std::string shareErr;
  std::string companionErr;
  std::vector<json> events;
};

// Gives {"file": {"file": staged, "name": name}}: the outer key is the kind of item, the inner
// "file" is the payload's name in the outbox, and "name" is the one shown to the receiver.
json fileItem(const std::string& staged, const std::string& name) {
  return {{"file", {{"file", staged}, {"name", name}}}};
}

// A request is <id>.json and its payloads are <id>-0, <id>-1 and so on, so the id ties a payload
// to its request. kOther plays a different share in the same outbox.
const std::string kId = "0C5E4A1B-1111-4222-8333-944455556666";
const std::string kOther = "0C5E4A1B-1111-4222-8333-999999999999";

struct Row {
  const char* why;
  // May be null, as may `check`; the loop tests both before calling them.
  std::function<void(Home&)> plant;  // before quelt-share runs
  // Each DIR in it becomes the path of the row's temporary folder, which is not known when the
  // table is built.
  std::string share;                 // its words; empty: quelt-share does not run
  int shareStatus;
  // An empty string is found in any output, so "" places no demand on the message.
  std::string shareMessage;  // part of its standard error
  int companionStatus;
  std::function<void(Home&)> check;  // what must hold afterwards
};

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

TEST(HostileInput, EachCaseEndsSafely) {
  const std::vector<Row> rows = {
      {"a name that is not UTF-8 sends that very file, not its look-alike",
       [](Home& h) {
         writeFile(h.dir / "r\xE9sum\xE9.txt", "MEANT");
         // The look-alike carries U+FFFD (EF BF BD) where the first name has a lone E9 byte. A
         // program that repaired the name before opening the file would pick up this one and send
         // "OTHER".
         writeFile(h.dir / "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt", "OTHER");
       },
       "'DIR/r\xE9sum\xE9.txt' --all", 0, "", 0,
       [](Home& h) {
         auto got = h.of("received");
         ASSERT_EQ(got.size(), 1u) << h.companionErr;
         auto item = got[0]["received"]["items"][0]["file"];
         EXPECT_EQ(item["name"], "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt")
             << "only the shown name is repaired";
         // The contents, not the name, show which of the two files was sent.
         EXPECT_EQ(
             readFile(got[0]["folder"].get<std::string>() + "/" + item["file"].get<std::string>()),
             "MEANT");
       }},
      {"a link of 100,000 bytes", nullptr,
       "--url https://example.com/" + repeat('a', 99980) + " --all", 2,
       "--url is 100000 bytes; at most 8192", 0,
       [](Home& h) { EXPECT_TRUE(h.left(h.outbox()).empty()); }},
      {"a title over 4,096 bytes", nullptr,
       "--url https://example.com/ --title " + repeat('t', 5000) + " --all", 2,
       "--title is 5000 bytes; at most 4096", 0,
       [](Home& h) { EXPECT_TRUE(h.left(h.outbox()).empty()); }},
      {"a picture name over 1,024 bytes",
       [](Home& h) { writeFile(h.dir / "p.png", "\x89PNG\r\n\x1A\n...."); },
       "--image DIR/p.png --name " + repeat('n', 1100) + " --all", 2,
       "--name (with .png) is 1104 bytes; at most 1024", 0,
       [](Home& h) { EXPECT_TRUE(h.left(h.outbox()).empty()); }},
      {"a text over a device limit below a megabyte names that limit as it is",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.env()));
         // The limit of 60000 bytes is below the 70000 of the text, and the message must show it
         // as 60 kB rather than round it to megabytes.
         writeFile(h.env() + "/devices.json",
                   R"({"v":1,"active":true,"devices":[{"id":"p1","name":"Pixel",)"
                   R"("platform":"android"}],"fileLimitBytes":60000})");
       },
       "--text " + repeat('x', 70000) + " --all", 1,
       "the text is larger than a file may be (60 kB); the companion app will report it", 0,
       [](Home& h) {
         // The share exits with 1 and leaves a failure record; the companion pass turns that into
         // this event. The rows refused for their words alone exit with 2 instead.
         ASSERT_EQ(h.of("failure").size(), 1u) << h.companionErr;
         EXPECT_EQ(h.of("failure")[0]["failure"]["code"], "FILE_TOO_LARGE");
         EXPECT_TRUE(h.left(h.outbox()).empty());
       }},
      {"eight items", nullptr,
       "--text 1 --text 2 --text 3 --text 4 --text 5 --text 6 --text 7 --text 8 --all", 2,
       "the forward has 8 items; at most 7", 0,
       [](Home& h) { EXPECT_TRUE(h.left(h.outbox()).empty()); }},
      {"a file URL naming a FIFO is refused, not waited on",
       [](Home& h) { ASSERT_EQ(mkfifo((h.dir / "fifo").c_str(), 0600), 0); },
       "--url file://localhostDIR/fifo --all", 2, "not a regular file", 0, nullptr},
      {"a file URL naming a device", nullptr, "--url file:///dev/zero --all", 2,
       "not a regular file", 0, nullptr},
      {"a file URL naming a file sends it", [](Home& h) { writeFile(h.dir / "a b.txt", "by URL"); },
       "--url 'file://DIR/a%20b.txt' --all", 0, "", 0,
       [](Home& h) {
         auto got = h.of("received");
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]["received"]["items"][0]["file"]["name"], "a b.txt");
       }},
      {"--to all without a snapshot is sent to all devices", nullptr, "--text hi --to all", 0, "",
       0,
       [](Home& h) {
         // This row plants no devices.json, so there is no device list to look "all" up in. A
         // missing recipient stands for every device.
         auto got = h.of("received");
         ASSERT_EQ(got.size(), 1u);
         EXPECT_FALSE(got[0]["received"].contains("recipient"));
       }},
      {"an outbox others can write",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.outbox()));
         // chmod sets the mode exactly, whereas the mode given at creation is cut down by the
         // umask.
         ASSERT_EQ(chmod(h.outbox().c_str(), 0777), 0);
       },
       "--text hi --all", 1, "outbox: writable by group or others (mode 0777)", 2,
       [](Home& h) {
         EXPECT_NE(h.companionErr.find("outbox: writable by group or others"), std::string::npos)
             << h.companionErr;
         EXPECT_TRUE(h.left(h.outbox()).empty());
       }},
      {"an outbox of another user",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.outbox()));
         ASSERT_EQ(chown(h.outbox().c_str(), kNobody, kNobody), 0);
       },
       "--text hi --all", 1, "outbox: owned by another user", 2,
       [](Home& h) { EXPECT_TRUE(h.left(h.outbox()).empty()); }},
      {"an outbox of ours that others may read is made private",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.outbox()));
         // Others may read here but not write, so nobody else can have planted anything: the mode
         // is tightened to 0700 and the share goes on, unlike the 0777 row.
         ASSERT_EQ(chmod(h.outbox().c_str(), 0755), 0);
       },
       "--text hi --all", 0, "", 0,
       [](Home& h) {
         EXPECT_EQ(modeOf(h.outbox()), 0700u);
         EXPECT_EQ(h.of("received").size(), 1u);
       }},
      {"an outbox that is a link elsewhere",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.dir / "elsewhere"));
         // Only the parent is made, since symlink() fails if the outbox name already exists. The
         // next two rows stop one level short for the same reason.
         ASSERT_FALSE(files::createDirectories(h.env()));
         ASSERT_EQ(symlink((h.dir / "elsewhere").c_str(), h.outbox().c_str()), 0);
       },
       "--text hi --all", 1, "outbox: a symbolic link, not a folder", 2,
       [](Home& h) { EXPECT_TRUE(h.left(h.dir / "elsewhere").empty()); }},
      {"an environment folder that is a link elsewhere",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.dir / "elsewhere"));
         ASSERT_FALSE(files::createDirectories(files::parent(h.env())));
         ASSERT_EQ(symlink((h.dir / "elsewhere").c_str(), h.env().c_str()), 0);
       },
       "--text hi --all", 1, "production: a symbolic link, not a folder", 2,
       [](Home& h) { EXPECT_TRUE(h.left(h.dir / "elsewhere").empty()); }},
      {"a companion data folder that is a link elsewhere",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.dir / "elsewhere"));
         ASSERT_FALSE(files::createDirectories(h.data()));
         ASSERT_EQ(symlink((h.dir / "elsewhere").c_str(),
                           (h.data() + "/" + settings::companionAppId).c_str()),
                   0);
       },
       "", 0, "", 2,
       [](Home& h) {
         EXPECT_NE(h.companionErr.find(std::string(settings::companionAppId) +
                                       ": a symbolic link, not a folder"),
                   std::string::npos)
             << h.companionErr;
       }},
      {"a failure folder that is a link: what it points at is never deleted",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.dir / "elsewhere"));
         // Named like a failure record, so a companion that followed the link would have something
         // to consume and delete.
         writeFile(h.dir / "elsewhere/precious.json", "{}");
         ASSERT_FALSE(files::createDirectories(h.env()));
         ASSERT_EQ(symlink((h.dir / "elsewhere").c_str(), h.failures().c_str()), 0);
       },
       "", 0, "", 2,
       [](Home& h) {
         EXPECT_NE(h.companionErr.find("failures: a symbolic link, not a folder"),
                   std::string::npos);
         EXPECT_EQ(readFile(h.dir / "elsewhere/precious.json"), "{}");
       }},
      {"a failure record that is a link is removed as a link",
       [](Home& h) {
         // Shaped like a failure record, so reading through the link could show up as a failure
         // event. The check for no such event relies on that.
         writeFile(h.dir / "private.json", R"({"v":1,"at":1,"code":"X","trace":"t"})");
         ASSERT_FALSE(files::createDirectories(h.failures()));
         ASSERT_EQ(symlink((h.dir / "private.json").c_str(), (h.failures() + "/a.json").c_str()),
                   0);
         // A folder with a record's name: the pass must neither fail on it nor remove it.
         ASSERT_FALSE(files::createDirectories(h.failures() + "/b.json"));
       },
       "", 0, "", 0,
       [](Home& h) {
         EXPECT_TRUE(h.of("failure").empty()) << "a link is not read";
         EXPECT_TRUE(files::exists(h.dir / "private.json"));
         EXPECT_EQ(h.left(h.failures()), std::vector<std::string>{"b.json"}) << "a folder stays";
       }},
      {"a payload that is a link to a private file",
       [](Home& h) {
         writeFile(h.dir / "secret", "private");
         h.plant(kId, {fileItem(kId + "-0", "x")});
         // Removing the rejected request must unlink this name only; the check reads the target
         // afterwards to prove it was left alone.
         ASSERT_EQ(symlink((h.dir / "secret").c_str(), (h.outbox() + "/" + kId + "-0").c_str()), 0);
       },
       "", 0, "", 0,
       [](Home& h) {
         ASSERT_EQ(h.of("rejected").size(), 1u);
         EXPECT_EQ(h.of("rejected")[0]["reason"], kId + "-0 is not a regular file");
         EXPECT_TRUE(h.left(h.outbox()).empty()) << "the request and the link are gone";
         EXPECT_EQ(readFile(h.dir / "secret"), "private");
         EXPECT_TRUE(h.left(h.inbox()).empty());
       }},
      {"a payload of another user",
       [](Home& h) {
         h.plant(kId, {fileItem(kId + "-0", "x")});
         writeFile(h.outbox() + "/" + kId + "-0", "theirs");
         ASSERT_EQ(chown((h.outbox() + "/" + kId + "-0").c_str(), kNobody, kNobody), 0);
       },
       "", 0, "", 0,
       [](Home& h) {
         ASSERT_EQ(h.of("rejected").size(), 1u);
         EXPECT_EQ(h.of("rejected")[0]["reason"], kId + "-0 belongs to another user");
       }},
      {"one payload named by two items",
       [](Home& h) {
         h.plant(kId, {fileItem(kId + "-0", "a"), fileItem(kId + "-0", "b")});
         writeFile(h.outbox() + "/" + kId + "-0", "x");
       },
       "", 0, "", 0,
       [](Home& h) {
         ASSERT_EQ(h.of("rejected").size(), 1u);
         EXPECT_TRUE(h.left(h.outbox()).empty()) << "its own payload goes with it";
       }},
      {"a request naming another request's payload",
       [](Home& h) {
         // The request's id is kId but the payload carries kOther's, so rejecting the request must
         // not delete a file that another share may still need.
         h.plant(kId, {fileItem(kOther + "-0", "a")});
         writeFile(h.outbox() + "/" + kOther + "-0", "not yours");
       },
       "", 0, "", 0,
       [](Home& h) {
         ASSERT_EQ(h.of("rejected").size(), 1u);
         EXPECT_EQ(h.left(h.outbox()), std::vector<std::string>{kOther + "-0"})
             << "a fresh payload of another share is left for it";
       }},
      {"a request file of 100 MB is refused unread",
       [](Home& h) {
         h.plant(kId, {fileItem(kId + "-0", "a")});
         // Extends the file without writing data, so it takes hardly any disk space. The valid
         // JSON stays at the front, and the size alone is the ground for refusal.
         ASSERT_EQ(truncate((h.outbox() + "/" + kId + ".json").c_str(), 100000000), 0);
       },
       "", 0, "", 0,
       [](Home& h) {
         ASSERT_EQ(h.of("rejected").size(), 1u);
         EXPECT_NE(
             h.of("rejected")[0]["reason"].get<std::string>().find("100000000 bytes; at most"),
             std::string::npos);
         EXPECT_TRUE(h.left(h.outbox()).empty());
       }},
      {"a request that is a folder, and junk that is not ours",
       [](Home& h) {
         // A folder under a request's name is reported as rejected but stays, as does the file
         // whose name is not a hand-off name.
         ASSERT_FALSE(files::createDirectories(h.outbox() + "/" + kId + ".json"));
         writeFile(h.outbox() + "/notes", "not a hand-off name");
       },
       "", 0, "", 0,
       [](Home& h) {
         ASSERT_EQ(h.of("rejected").size(), 1u);
         auto left = h.left(h.outbox());
         // The order in which a folder is listed is not fixed, so sort before comparing.
         std::sort(left.begin(), left.end());
         EXPECT_EQ(left, (std::vector<std::string>{kId + ".json", "notes"}));
       }},
      {"leftovers of a killed share are swept once untouched for 15 minutes",
       [](Home& h) {
         ASSERT_FALSE(files::createDirectories(h.outbox()));
         // Two payloads and a hidden temporary file, with no <id>.json to claim them: what a share
         // stopped before publishing its request leaves.
         for (const auto& name : {kId + "-0", kId + "-3", "." + kId + ".tmp"}) {
           writeFile(h.outbox() + "/" + name, "partial");
           // Back-dating must follow the write, which would set the time to now again. Sixteen
           // minutes is just past the limit of 15.
           ASSERT_EQ(run("touch -d '-16 minutes' " + quote(h.outbox() + "/" + name)), 0);
         }
         writeFile(h.outbox() + "/" + kOther + "-0", "still being copied");
       },
       "", 0, "", 0,
       [](Home& h) {
         EXPECT_EQ(h.left(h.outbox()), std::vector<std::string>{kOther + "-0"});
         ASSERT_EQ(h.of("swept").size(), 1u);
         // One event covers the whole sweep and counts its files, so three leftovers give one
         // event with 3.
         EXPECT_EQ(h.of("swept")[0]["files"], 3);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A fresh folder for each row, so nothing planted or left by one can affect the next.
    Home h;
    // A failed ASSERT inside a lambda leaves only that lambda; the programs still run for the row,
    // and later mismatches may stem from the planting.
    if (row.plant) row.plant(h);
    if (!row.share.empty()) {
      std::string words = row.share;
      // Replaces every DIR, starting again from the front each time, so a row's words cannot use
      // those letters for anything else.
      for (std::size_t at; (at = words.find("DIR")) != std::string::npos;) {
        words.replace(at, 3, h.dir.path());
      }
      EXPECT_EQ(h.share(words), row.shareStatus) << h.shareErr;
      EXPECT_NE(h.shareErr.find(row.shareMessage), std::string::npos) << h.shareErr;
    }
    // Runs even after a refused share, to show that the companion copes with whatever that share
    // left behind.
    EXPECT_EQ(h.companion(), row.companionStatus) << h.companionErr;
    if (row.check) row.check(h);
  }
}

// Many junk requests and one real one: every junk one is refused, the real one arrives.
TEST(HostileInput, JunkRequestsDoNotHideARealOne) {
  Home h;
  ASSERT_FALSE(files::createDirectories(h.outbox()));
  // A lone brace is cut-off JSON. The junk is there before the share runs, so the share too must
  // work in a crowded outbox.
  for (int i = 0; i < 500; ++i) writeFile(h.outbox() + "/junk" + std::to_string(i) + ".json", "{");
  ASSERT_EQ(h.share("--text real --all"), 0) << h.shareErr;
  ASSERT_EQ(h.companion(), 0);
  EXPECT_EQ(h.of("rejected").size(), 500u);
  ASSERT_EQ(h.of("received").size(), 1u);
  EXPECT_EQ(h.of("received")[0]["received"]["items"][0]["text"]["_0"], "real");
  EXPECT_TRUE(h.left(h.outbox()).empty());
}

// A full disk: the copy fails, and so does the failure record; quelt-share says both,
// and nothing is promised.
TEST(HostileInput, AFullDiskIsReportedWithoutPromises) {
  Home h;
  // The mount point has to exist first, while the folders inside it are made after the mount,
  // which would otherwise hide them.
  ASSERT_FALSE(files::createDirectories(h.data()));
  // Mounting needs privilege; where it is refused the test is skipped, not failed.
  if (mount("tmpfs", h.data().c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  // Unmounts on every way out, including a failed ASSERT. Declared after `h`, it is destroyed
  // first, so the temporary folder is removed only once the mount is gone. MNT_DETACH works even
  // if something still holds a file open.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{h.data()};
  ASSERT_FALSE(files::createDirectories(h.outbox()));
  // Both folders are made while there is room, so that what fails later is writing the copy and
  // the record, not creating folders.
  ASSERT_FALSE(files::createDirectories(h.failures()));
  // Lies outside the mount and takes none of its space. At 300000 bytes it would fit in the empty
  // 512k, so it is the filler that makes the copy fail.
  writeFile(h.dir / "big", std::string(300000, 'b'));
  // Fill what is left of the disk.
  run("head -c 1000000 /dev/zero > " + quote(h.data() + "/filler") + " 2>/dev/null");
  EXPECT_EQ(h.share(quote(h.dir / "big") + " --all"), 1);
  EXPECT_NE(h.shareErr.find("No space left on device"), std::string::npos) << h.shareErr;
  EXPECT_NE(h.shareErr.find("no failure record could be written"), std::string::npos) << h.shareErr;
  EXPECT_TRUE(h.left(h.outbox()).empty()) << "the partial copy is removed";
  // With room again, the record is written and promised.
  ASSERT_FALSE(files::remove(h.data() + "/filler"));
  // 600000 bytes exceed the whole 512k (524288), so this copy fails even without the filler, while
  // a small record now fits.
  writeFile(h.dir / "huge", std::string(600000, 'h'));
  EXPECT_EQ(h.share(quote(h.dir / "huge") + " --all"), 1);
  EXPECT_NE(h.shareErr.find("the companion app will report it"), std::string::npos) << h.shareErr;
  // Exactly one record: the first failure could not leave any.
  EXPECT_EQ(h.left(h.failures()).size(), 1u);
}

// Shares killed at random moments, then one companion pass that sweeps at once: every
// request that exists names whole payloads, and nothing else is left.
TEST(HostileInput, KilledSharesLeaveNothingBehind) {
  Home h;
  const std::string a(8000000, 'a');
  // The two sizes differ, so the size checks below would also notice swapped payloads.
  const std::string b(12000000, 'b');
  writeFile(h.dir / "a", a);
  writeFile(h.dir / "b", b);
  // A fixed seed repeats the sequence of delays from run to run, though where each kill lands
  // still depends on the machine's speed.
  std::mt19937 random(7);
  int killed = 0;
  for (int i = 0; i < 30; ++i) {
    // Forks directly instead of using run(), so that `pid` is quelt-share itself and the signal
    // does not hit a shell in between.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("XDG_DATA_HOME", h.data().c_str(), 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(kShare.c_str(), kShare.c_str(), (h.dir / "a").c_str(), (h.dir / "b").c_str(), "--all",
            nullptr);
      // Reached only if execl fails. _exit keeps the child from running the test program's own
      // exit handlers.
      _exit(127);
    }
    // Up to about twice as long as a whole share takes here: some finish, most do not.
    usleep(std::uniform_int_distribution<int>(0, 400000)(random));
    // A share that has already finished stays a zombie until waitpid, so its pid cannot have
    // passed to another process and the signal does no harm.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // True only if the signal ended it; a share that finished first has a normal exit status and
    // is not counted.
    if (WIFSIGNALED(status)) ++killed;
  }
  // With an age limit of 0 the fresh partial files count as stale at once, instead of after 15
  // minutes.
  ASSERT_EQ(h.companion("--stale-after 0"), 0) << h.companionErr;
  // A rejection here would mean that a request became visible before its payloads were complete.
  EXPECT_TRUE(h.of("rejected").empty());
  for (const auto& r : h.of("received")) {
    std::string folder = r["folder"];
    const auto& items = r["received"]["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(files::size(folder + "/" + items[0]["file"]["file"].get<std::string>()).value(),
              static_cast<std::int64_t>(a.size()));
    EXPECT_EQ(files::size(folder + "/" + items[1]["file"]["file"].get<std::string>()).value(),
              static_cast<std::int64_t>(b.size()));
  }
  EXPECT_TRUE(h.left(h.outbox()).empty());
  // Guards against an empty pass: if every share finished before its kill, the checks above would
  // prove nothing about interrupted ones.
  EXPECT_GT(killed, 0) << "no share was killed part-way";
  // Puts both counts in the test report, since how many shares were killed or completed varies
  // with timing.
  RecordProperty("killed", killed);
  RecordProperty("received", static_cast<int>(h.of("received").size()));
}

}  // namespace
}  // namespace quelt
