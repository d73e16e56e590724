// The real quelt-share and quelt-companion programs on a private session bus with a
// temporary data folder: what the user shares arrives at the companion, checked.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "platform/Files.h"
#include "platform/NotifyCenter.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

// Both program paths are compile-time definitions, so the tests run the binaries of this build and
// not whatever is on the PATH.
const std::string kShare = QUELT_SHARE_BINARY;
const std::string kCompanion = QUELT_COMPANION_BINARY;

// Each test gets its own data folder, signal observer and companion process. The companion writes
// its events to a log file, which the helpers read again from the start on each poll, so a test
// sees the companion's work only through that log, the signal count and the files left on disk.
class ShareRoadTest : public ::testing::Test {
 protected:
  // Relies on home being declared before data_: members are built in declaration order, so the
  // folder's path exists when the variable is set.
  ShareRoadTest() : data_("XDG_DATA_HOME", home.path()) {}

  void SetUp() override {
    // Starts counting before the companion is forked, and posts only ever grows, so users compare
    // it with an earlier value or expect zero for the whole test.
    observer_ = std::make_unique<platform::notify::Observer>(
        Handoff::channel(), Handoff::notificationName("production"), [this] { ++posts; });
    ASSERT_TRUE(observer_->active()) << "run under dbus-run-session";
    companion_ = fork();
    ASSERT_GE(companion_, 0);
    if (companion_ == 0) {
      int out = open((home / "companion.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Standard output and standard error share one file, so the events and any error text both
      // appear in log() when an assertion fails.
      dup2(out, 1);
      dup2(out, 2);
      execl(kCompanion.c_str(), kCompanion.c_str(), "--device", "p1:Pixel:android", "--device",
            "m1:Mac mini:macos", "--inbox", (home / "inbox").c_str(), nullptr);
      // Reached only if execl failed. _exit skips the exit handlers and buffered output the child
      // inherited from the test process, which would otherwise run or print twice.
      _exit(127);
    }
    // A failed assertion here skips the test body, but TearDown still runs and ends the child.
    ASSERT_TRUE(spin([&] { return !events("ready").empty(); })) << log();
  }

  void TearDown() override {
    // companion_ is still -1 when SetUp stopped before the fork, and kill with -1 would signal
    // every process the user may signal.
    if (companion_ > 0) {
      kill(companion_, SIGTERM);
      int status = 0;
      // Blocks until the companion has ended, so the check on the status file below cannot run
      // while it is still shutting down.
      waitpid(companion_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log();
      EXPECT_FALSE(files::exists(home / "org.quelt.Quelt/native-status.json"))
          << "the status file goes with the companion";
    }
  }

  // A log that cannot be read counts as empty, so polling may begin before the child has created
  // the file.
  std::string log() {
    auto text = files::read(home / "companion.log");
    return text ? *text : "";
  }
  // The companion's events of one kind, in order.
  std::vector<json> events(const std::string& kind) { return eventsOf(log(), kind); }
  // Shares, then waits for the companion to report the request; returns it.
  json share(const std::string& arguments) {
    // Both counts are taken before the program starts; otherwise a quick companion could report
    // the request before the baseline was read, and the wait would time out.
    std::size_t before = events("received").size();
    int postsBefore = posts;
    EXPECT_EQ(run(quote(kShare) + " " + arguments), 0) << arguments;
    EXPECT_TRUE(spin([&] { return events("received").size() > before; })) << log();
    // Exactly one signal per send.
    spin([&] { return posts > postsBefore; });
    // The condition is never true, so this is a plain wait of 150 ms that gives a surplus second
    // signal time to arrive and break the count below.
    spin([] { return false; }, 150);
    EXPECT_EQ(posts - postsBefore, 1) << arguments;
    auto received = events("received");
    // The expectations above do not stop the function, so after a timeout this returns null
    // instead of an older request.
    if (received.size() <= before) return json();
    EXPECT_EQ(files::list(outbox())->size(), 0u)
        << "the companion took the request and its payloads; no transient file was left";
    return received.back();
  }
  std::string outbox() { return Handoff::outbox("production")->path(); }

  TempDir home;
  ScopedEnv data_;
  int posts = 0;
  pid_t companion_ = -1;
  std::unique_ptr<platform::notify::Observer> observer_;
};

TEST_F(ShareRoadTest, EachKindOfItemArrives) {
  writeFile(home / "notes.txt", "some notes");
  // The length is passed explicitly because the data ends in zero bytes: sizeof gives 12, while a
  // C-string constructor would stop after 8.
  static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
  writeFile(home / "shot.png", std::string(reinterpret_cast<const char*>(png), sizeof png));
  std::string large(70000, 'q');
  writeFile(home / "large.txt", large);

  auto link = share("--url https://example.com/a --title 'An example' --to p1");
  EXPECT_EQ(link["received"]["recipient"], "p1");
  EXPECT_EQ(link["received"]["items"],
            json::parse(R"([{"link":{"url":"https://example.com/a","title":"An example"}}])"));

  auto text = share("--text 'hello there' --all");
  EXPECT_FALSE(text["received"].contains("recipient"));
  EXPECT_EQ(text["received"]["items"], json::parse(R"([{"text":{"_0":"hello there"}}])"));

  // The same option as the short text above, but 70000 bytes read from standard input arrive as a
  // file item, with the body in a payload named after the request id and the item's index.
  auto note = share("--text - --all < " + quote(home / "large.txt"));
  std::string id = note["received"]["id"];
  auto noteItem = note["received"]["items"][0]["file"];
  EXPECT_EQ(noteItem["file"], id + "-0");
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // name is left open.
  EXPECT_EQ(noteItem["name"].get<std::string>().rfind("note-", 0), 0u);
  EXPECT_EQ(readFile(note["folder"].get<std::string>() + "/" + id + "-0"), large);

  auto file = share(quote(home / "notes.txt") + " --to m1");
  id = file["received"]["id"];
  EXPECT_EQ(file["received"]["items"][0]["file"],
            json({{"file", id + "-0"}, {"name", "notes.txt"}}));
  EXPECT_EQ(readFile(file["folder"].get<std::string>() + "/" + id + "-0"), "some notes");

  auto image = share("--image " + quote(home / "shot.png") + " --name Screenshot --all");
  id = image["received"]["id"];
  EXPECT_EQ(image["received"]["items"][0]["file"],
            json({{"file", id + "-0"}, {"name", "Screenshot.png"}}));

  // The link is item 0 and has no payload, so the file is item 1 and its payload ends in -1;
  // numbers are not closed up over items without files.
  auto mixed = share("--url https://example.com/m " + quote(home / "notes.txt") + " --to p1");
  id = mixed["received"]["id"];
  EXPECT_EQ(mixed["received"]["items"][1]["file"]["file"], id + "-1") << "staged by position";
  EXPECT_TRUE(files::exists(mixed["folder"].get<std::string>() + "/" + id + "-1"));
  EXPECT_FALSE(files::exists(mixed["folder"].get<std::string>() + "/" + id + "-0"));

  // Puts all six requests above through the shared decoder and its validation, so the companion's
  // report must itself be a well-formed request.
  for (const auto& r : events("received")) {
    auto decoded = OutboxRequest::decode(r["received"].dump());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->validated());
  }
  EXPECT_TRUE(events("rejected").empty());
}

TEST_F(ShareRoadTest, BadInputIsRefusedBeforeAnythingIsSent) {
  // Opening a FIFO for reading normally blocks until a writer appears, so this case also shows
  // that the program refuses it without hanging.
  ASSERT_EQ(mkfifo((home / "fifo").c_str(), 0600), 0);
  ASSERT_FALSE(files::createDirectories(home / "folder"));
  writeFile(home / "ok.txt", "ok");
  // Status 2 marks arguments or inputs that are refused, status 1 a send that is cancelled because
  // it has no items or too many.
  struct Case {
    std::string arguments;
    int status;
    const char* why;
  } cases[] = {
      {quote(home / "missing.txt") + " --all", 2, "no such file"},
      {quote(home / "fifo") + " --all", 2, "a FIFO"},
      {"/dev/null --all", 2, "a device"},
      {quote(home / "folder") + " --all", 2, "a folder"},
      {quote(home / "ok.txt"), 2, "no target and no display for the sheet"},
      {quote(home / "ok.txt") + " --to nobody", 2, "unknown device"},
      {quote(home / "ok.txt") + " --to p1 --all", 2, "two targets"},
      {"--image " + quote(home / "ok.txt") + " --all", 2, "not a PNG"},
      {"--url 'not a link' --all", 2, "not a web address"},
      {"--bogus --all", 2, "unknown option"},
      {"--all --to", 2, "--to without its value"},
      {quote(home / "ok.txt") + " --to=nobody", 2, "unknown device, given after ="},
      {quote(home / "ok.txt") + " -- --all", 2, "after --, --all names a file, and none is there"},
      {"--all", 1, "nothing to send: cancelled"},
      {[&] {
         // The same path six times: repeats count as separate items, so one small file is enough
         // to go over the limit.
         std::string six;
         for (int i = 0; i < 6; ++i) six += quote(home / "ok.txt") + " ";
         return six + "--all";
       }(),
       1, "six files: cancelled"},
  };
  // Without a display, so that no case can open the sheet and wait for a click.
  for (const auto& c : cases) {
    EXPECT_EQ(run("env -u DISPLAY -u WAYLAND_DISPLAY " + quote(kShare) + " " + c.arguments +
                  " 2>/dev/null"),
              c.status)
        << c.why;
  }
  // One wait covers the whole table: a late signal from any case would show up in the count below.
  spin([] { return false; }, 200);
  EXPECT_EQ(posts, 0);
  // The folder may never have been created, so existence is tested first and the listing is read
  // only when there is one.
  EXPECT_TRUE(!files::exists(outbox()) || files::list(outbox())->empty());
  EXPECT_EQ(run(quote(kShare) + " --help >/dev/null"), 0);
}

TEST_F(ShareRoadTest, FailureRecordsReachTheCompanion) {
  // A snapshot limit of 60000 bytes makes a 70000-byte text too large.
  ASSERT_FALSE(files::remove(Handoff::devicesFile("production")->path()));
  DeviceSnapshot(true, {{"p1", "Pixel", "android", std::nullopt}}, std::nullopt, 60000,
                 AppearanceChoice::system, std::nullopt)
      .write(Handoff::devicesFile("production"));
  // The same size is delivered in EachKindOfItemArrives; here 70000 exceeds the 60000 written to
  // the devices file, so only the limit makes it fail.
  writeFile(home / "large.txt", std::string(70000, 'x'));
  EXPECT_EQ(run(quote(kShare) + " --text - --all < " + quote(home / "large.txt") + " 2>/dev/null"),
            1);
  // The next share wakes the companion, which takes the record.
  share("--text again --all");
  auto failures = events("failure");
  ASSERT_EQ(failures.size(), 1u) << log();
  EXPECT_EQ(failures[0]["failure"]["code"], "FILE_TOO_LARGE");
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// No companion is started here, so the share has to wake one through the desktop. Both XDG folders
// are temporary, which keeps the user's own handlers out of the lookup.
TEST(ShareWakeTest, OpensQueltOutboxWithTheDesktopsSchemeHandler) {
  TempDir home;
  ScopedEnv data("XDG_DATA_HOME", home / "data");
  ScopedEnv config("XDG_CONFIG_HOME", home / "config");
  ASSERT_FALSE(files::createDirectories(home / "data/applications"));
  ASSERT_FALSE(files::createDirectories(home / "config"));
  // Written aside and moved, so the test never reads a file the handler is still writing.
  writeFile(home / "handler.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + home / "opened.part" +
                                     "' && mv '" + home / "opened.part" + "' '" + home / "opened" +
                                     "'\n");
  // The desktop entry's Exec line names the script directly, so it must be executable.
  chmod((home / "handler.sh").c_str(), 0700);
  writeFile(home / "data/applications/quelt-test-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=handler\nExec=" + home / "handler.sh" +
                " %u\nMimeType=x-scheme-handler/quelt;\nNoDisplay=true\n");
  // The value must equal the file name of the entry written under data/applications, since that
  // name is how the default is looked up.
  writeFile(home / "config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/quelt=quelt-test-handler.desktop\n");

  EXPECT_EQ(run(quote(kShare) + " --text hello --all"), 0);
  // The handler runs as a separate process and may finish after the share has exited, hence the
  // wait.
  EXPECT_TRUE(spin([&] { return files::exists(home / "opened"); })) << "the handler never ran";
  if (files::exists(home / "opened")) {
    // The script prints each argument on its own line, so an exact match also proves that it was
    // given one argument and no more.
    EXPECT_EQ(readFile(home / "opened"), "quelt://outbox\n");
  }
}

}  // namespace
}  // namespace quelt
