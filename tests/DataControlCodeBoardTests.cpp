// The data-control board on a real compositor: headless sway, started by the test (as
// user nobody when the test runs as root, since sway refuses root), with wl-copy and
// wl-paste as the other programs. What a written code carries, change counting for our
// own and another program's writes, snapshot and restore, and the auto-copy timeline end
// to end; and the board chosen for a session.
#include "desktop/DataControlCodeBoard.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QueltShared/codes/CodeAutoCopy.h"
#include "TestSupport.h"
#include "desktop/CodeBoards.h"
#include "tests/MainLoop.h"

namespace quelt::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

using testing::pumpFor;
using testing::pumpUntil;

// Also the result for a program that couldn't start or ran out of time: ok is false and out is
// empty.
struct Outcome {
  bool ok = false;  // exited with status 0
  std::string out;
};

// Runs a program to its end while this main context runs (so the board can answer it).
Outcome run(const std::vector<std::string>& argv, bool captureOutput = true) {
  // These pointers lead into argv's strings, which outlive the call. The list has to end with a
  // null.
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  // wl-copy leaves a process behind to serve the clipboard. That process would hold an output pipe
  // open and keep the read below from ending, so its caller asks for silence instead.
  const auto flags = static_cast<GSubprocessFlags>(
      (captureOutput ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE) |
      G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  GSubprocess* process = g_subprocess_newv(args.data(), flags, nullptr);
  if (!process) return {};
  struct Done {
    bool finished = false;
    GBytes* out = nullptr;
  } done;
  g_subprocess_communicate_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* d = static_cast<Done*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &d->out, nullptr, nullptr);
        d->finished = true;
      },
      &done);
  pumpUntil([&] { return done.finished; }, 5000);
  Outcome result;
  if (done.finished) {
    // GLib allows the question about success only after a wait has returned.
    g_subprocess_wait(process, nullptr, nullptr);
    result.ok = g_subprocess_get_successful(process);
    if (done.out) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(done.out, &size));
      // The bytes carry no closing NUL, so the size is passed along.
      result.out.assign(data, size);
      g_bytes_unref(done.out);
    }
  } else {
    g_subprocess_force_exit(process);
  }
  g_object_unref(process);
  return result;
}

// Empty lines count, and so does a last line without a newline: "a\n\nb" gives three lines and
// "a\n" gives one.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Headless sway for the whole program, or the reason there is none.
class Sway {
 public:
  // Goes on step by step and leaves at the first failure with reason filled in, so an empty reason
  // means that the compositor runs and answers. The tests are skipped with that text, not failed.
  Sway() {
    gchar* sway = g_find_program_in_path("sway");
    gchar* wlPaste = g_find_program_in_path("wl-paste");
    const bool found = sway && wlPaste;
    g_free(sway);
    g_free(wlPaste);
    if (!found) {
      reason = "sway or wl-clipboard is not installed (scripts/deps.sh installs them)";
      return;
    }
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/quelt-sway-XXXXXX";
    if (!mkdtemp(pattern)) {
      reason = "cannot make a runtime folder";
      return;
    }
    dir = pattern;
    std::vector<const char*> argv;
    if (geteuid() == 0) {
      // sway refuses to run as root: give it to nobody, with a runtime folder of its own.
      if (chown(dir.c_str(), 65534, 65534) != 0) {
        reason = "cannot give the runtime folder to nobody";
        return;
      }
      argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    // The empty configuration keeps the machine's own sway settings out of the test.
    for (const char* a : {"sway", "-c", "/dev/null"}) argv.push_back(a);
    argv.push_back(nullptr);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    // Sway puts its socket into this new folder, so a wayland- name found there belongs to this
    // sway.
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", dir.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "HOME", dir.c_str(), TRUE);
    // No screen, no input devices and drawing in software, so that it also starts on a machine
    // without graphics.
    g_subprocess_launcher_setenv(launcher, "WLR_BACKENDS", "headless", TRUE);
    g_subprocess_launcher_setenv(launcher, "WLR_LIBINPUT_NO_DEVICES", "1", TRUE);
    g_subprocess_launcher_setenv(launcher, "WLR_RENDERER", "pixman", TRUE);
    g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
    g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
    process = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
    g_object_unref(launcher);
    if (!process) {
      reason = "cannot start sway";
      return;
    }
    // One limit of ten seconds for both loops together: time spent on finding the socket is
    // missing when connecting.
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (socket.empty() && g_get_monotonic_time() < deadline) {
      std::error_code error;
      // With the error code, a folder that can't be read gives an empty round and another try, not
      // an exception.
      for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename();
        // The lock file beside the socket, such as wayland-1.lock, starts the same way; the dot
        // tells them apart.
        if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) socket = name;
      }
      if (socket.empty()) g_usleep(20000);
    }
    // Started once it takes a connection: its socket can be there before it listens.
    bool answering = false;
    while (!socket.empty() && !answering && g_get_monotonic_time() < deadline) {
      const std::string path = dir + "/" + socket;
      if (wl_display* display = wl_display_connect(path.c_str())) {
        wl_display_disconnect(display);
        answering = true;
      } else {
        g_usleep(20000);
      }
    }
    if (!answering) reason = "sway did not start (headless, pixman renderer)";
  }
  ~Sway() {
    if (process) {
      // Signalled here, not through GLib's worker thread, so the stop never waits on it.
      if (const gchar* pid = g_subprocess_get_identifier(process)) kill(std::atoi(pid), SIGTERM);
      // Waits for the end before the folder goes, since sway still has its socket in there.
      g_subprocess_wait(process, nullptr, nullptr);
      g_object_unref(process);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Empty once the constructor has succeeded; otherwise the text shown for the skipped tests.
  std::string reason;
  std::string dir;
  std::string socket;
  GSubprocess* process = nullptr;
};

Sway* sway = nullptr;

// One compositor serves the whole suite because its start is slow, while each test opens a board
// of its own. What a test leaves on the clipboard may still be there for the next, so each test
// copies or writes first.
class DataControlCodeBoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sway = new Sway;
    if (sway->reason.empty()) {
      // Set for the whole process, so the board as well as wl-copy and wl-paste, which inherit it,
      // reach this sway.
      g_setenv("XDG_RUNTIME_DIR", sway->dir.c_str(), TRUE);
      g_setenv("WAYLAND_DISPLAY", sway->socket.c_str(), TRUE);
    }
  }
  static void TearDownTestSuite() {
    delete sway;
    sway = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from here, so no board is opened without a compositor.
    if (!sway->reason.empty()) GTEST_SKIP() << sway->reason;
    std::string why;
    board = DataControlCodeBoard::open(&why);
    ASSERT_TRUE(board) << why;
  }

  // Another program copies; waits until the board has heard of it.
  void otherCopies(const std::vector<std::string>& wlCopyArgs, const std::string& text) {
    // Read before wl-copy starts: run() keeps the loop going, so the board may hear of the copy
    // before run() returns.
    const auto before = board->changeCount();
    std::vector<std::string> argv = {"wl-copy"};
    argv.insert(argv.end(), wlCopyArgs.begin(), wlCopyArgs.end());
    argv.push_back(text);
    ASSERT_TRUE(run(argv, false).ok) << "wl-copy failed";
    ASSERT_TRUE(pumpUntil([&] { return board->changeCount() != before; }))
        << "the board never heard of the other program's copy";
  }
  static Outcome paste(const std::vector<std::string>& args = {}) {
    // Without this option wl-paste may add a newline, and the comparisons with the exact text
    // would fail.
    std::vector<std::string> argv = {"wl-paste", "--no-newline"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }

  std::unique_ptr<DataControlCodeBoard> board;
};

// The code has to come with the hints that tell clipboard managers to keep it out of their
// history. It is read back through another program, then through the board itself.
TEST_F(DataControlCodeBoardTest, AWrittenCodeIsPastedWithItsConcealmentTypes) {
  const auto start = board->changeCount();
  const auto after = board->write("482913");
  EXPECT_NE(after, start);
  const Outcome text = paste();
  ASSERT_TRUE(text.ok);
  EXPECT_EQ(text.out, "482913");
  const Outcome types = paste({"--list-types"});
  ASSERT_TRUE(types.ok);
  const auto listed = linesOf(types.out);
  for (const std::string& type :
       std::vector<std::string>{"text/plain;charset=utf-8", "x-kde-passwordManagerHint",
                                std::string(CodeAutoCopy::concealedType)}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), type), listed.end()) << type;
  }
  const Outcome hint = paste({"--type", "x-kde-passwordManagerHint"});
  EXPECT_EQ(hint.out, "secret");
  // Gives the compositor time to report our own write back, which must not raise the count again.
  pumpFor(200);
  EXPECT_EQ(board->changeCount(), after) << "our own write counts once; reading never";
  // The board knows what it wrote itself, so it can answer without a read from the loop.
  EXPECT_EQ(board->currentString(), "482913");

  const auto items = board->snapshot();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().at(DataControlCodeBoard::passwordManagerHint), bytesOf("secret"));
}

// Takes two different copies by another program through a full round: read, replaced by a code,
// put back.
TEST_F(DataControlCodeBoardTest, SnapshotAndRestoreGiveBackWhatAnotherProgramCopied) {
  otherCopies({"--type", "text/html"}, "<b>mine</b>");
  // Only a read from the loop reaches another program's contents; nothing here waits.
  EXPECT_EQ(board->snapshot(), std::nullopt);
  auto items = testing::readNow(*board);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().at("text/html"), bytesOf("<b>mine</b>"));
  // A copy, because items is filled anew below while this one is restored at the end.
  const CodeBoard::Item html = items->front();

  otherCopies({}, "mine");
  EXPECT_EQ(board->currentString(), std::nullopt);
  items = testing::readNow(*board);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->front().at("text/plain;charset=utf-8"), bytesOf("mine"));
  const auto saved = *items;

  board->write("482913");
  // Read after the write, so that the change seen next comes from restore alone.
  const auto before = board->changeCount();
  board->restore(saved);
  EXPECT_NE(board->changeCount(), before);
  EXPECT_EQ(paste().out, "mine");
  EXPECT_EQ(linesOf(paste({"--list-types"}).out).size(), saved.front().size())
      << "the restored item offers exactly the saved types";
  board->restore({html});
  EXPECT_EQ(paste({"--type", "text/html"}).out, "<b>mine</b>");
}

// The short wait shows that the clearing isn't counted a second time when the compositor reports
// it. After it even the board's own text is gone.
TEST_F(DataControlCodeBoardTest, ClearEmptiesTheClipboardAndCountsOnce) {
  board->write("482913");
  const auto before = board->changeCount();
  board->clear();
  const auto cleared = board->changeCount();
  EXPECT_NE(cleared, before);
  pumpFor(200);
  EXPECT_EQ(board->changeCount(), cleared);
  EXPECT_EQ(board->currentString(), std::nullopt);
  EXPECT_EQ(board->snapshot(), std::nullopt);
  EXPECT_FALSE(paste().ok) << "wl-paste finds nothing copied";
}

// The clock is a variable, so the test moves from 1000 to 1090 without waiting. The user's
// contents are read first and handed to copy(), which can't fetch another program's data by
// itself.
TEST_F(DataControlCodeBoardTest, AutoCopyGivesBackTheUsersContents) {
  otherCopies({}, "mine");
  double now = 1000;
  CodeAutoCopy copier([&] { return now; });
  ASSERT_TRUE(copier.needsSnapshot(*board));
  copier.copy("482913", *board, testing::readNow(*board));
  EXPECT_EQ(paste().out, "482913");
  now = 1090;
  EXPECT_TRUE(copier.clearIfDue(*board));
  EXPECT_EQ(paste().out, "mine");
}

// The newer copy changes the count that stood after the code was written, and by that the copier
// sees that the clipboard is no longer its own. At 1090 it therefore clears nothing.
TEST_F(DataControlCodeBoardTest, AUserCopyBetweenWriteAndClearIsLeft) {
  otherCopies({}, "mine");
  double now = 1000;
  CodeAutoCopy copier([&] { return now; });
  copier.copy("482913", *board);
  const auto written = board->changeCount();
  otherCopies({}, "newer");
  EXPECT_NE(board->changeCount(), written);
  now = 1090;
  EXPECT_FALSE(copier.clearIfDue(*board));
  EXPECT_EQ(paste().out, "newer");
}

// The reason is filled in on success too, and names the kind of board that was chosen.
TEST_F(DataControlCodeBoardTest, TheSessionsBoardIsTheDataControlOne) {
  std::string why;
  auto chosen = openCodeBoard(&why);
  ASSERT_TRUE(chosen) << why;
  EXPECT_NE(why.find("data-control"), std::string::npos) << why;
  chosen->write("314159");
  EXPECT_EQ(paste().out, "314159");
}

// Not part of the fixture, so it runs without sway. Both variables are taken away for this test
// because either one could lead to a board. The general function reports on both, the data-control
// board on Wayland alone.
TEST(CodeBoardsTest, NoSessionGivesNoBoardAndSaysWhy) {
  testing::ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
  testing::ScopedEnv noX11("DISPLAY", std::nullopt);
  std::string why;
  EXPECT_EQ(openCodeBoard(&why), nullptr);
  EXPECT_EQ(why, "no clipboard: not a Wayland session, and DISPLAY is not set");
  EXPECT_EQ(DataControlCodeBoard::open(&why), nullptr);
  EXPECT_EQ(why, "not a Wayland session (WAYLAND_DISPLAY is not set)");
}

}  // namespace
}  // namespace quelt::desktop
