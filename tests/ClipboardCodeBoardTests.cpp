// The desktop clipboard board on a real X server (Xvfb): what a written code carries,
// change counting for our own and another program's writes, snapshot and restore, and
// the auto-copy timeline end to end. "Another program" is xclip; its contents are read as
// the companion reads them, from the main loop.
#include "desktop/ClipboardCodeBoard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "QueltShared/codes/CodeAutoCopy.h"
#include "tests/MainLoop.h"

namespace quelt::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The string's own length decides how many bytes are taken, so no terminating null gets in and the
// result can be compared with clipboard data byte for byte.
Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

using testing::plainTextOf;
using testing::pumpFor;
using testing::pumpUntil;
using testing::readNow;

class ClipboardCodeBoardTest : public ::testing::Test {
 protected:
  // googletest runs this once, before the first fixture of the suite is built, so GTK is up by the
  // time the board member below opens. The backend has to be set before gtk_init_check, because
  // GDK looks at the variable while it opens the display.
  static void SetUpTestSuite() {
    g_setenv("GDK_BACKEND", "x11", TRUE);
    ASSERT_TRUE(gtk_init_check()) << "no display: run under xvfb-run";
  }

  // Another program (xclip, a separate X client) puts text, or HTML, on the clipboard;
  // waits until the board has heard of it and can read it.
  void otherCopies(const std::string& text, const std::string& html = "") {
    ASSERT_FALSE(xclip.empty()) << "xclip is not installed (scripts/deps.sh installs it)";
    // Taken before xclip starts, since the wait further down looks for a count that differs from
    // this one.
    const auto before = board->changeCount();
    const std::string file = std::string(g_get_tmp_dir()) + "/quelt-clipboard-test.txt";
    // When html is given it alone goes into the file and text is unused: otherCopies("mine",
    // "<b>mine</b>") offers text/html and no plain text.
    ASSERT_TRUE(
        g_file_set_contents(file.c_str(), (html.empty() ? text : html).c_str(), -1, nullptr));
    const gchar* argv[] = {
        xclip.c_str(), "-selection", "clipboard", "-t", html.empty() ? "UTF8_STRING" : "text/html",
        "-i",          file.c_str(), nullptr};
    gint status = 0;
    // The call returns when the process it started ends. xclip leaves a background copy of itself
    // to serve the selection, so the contents outlive the call. Output is not captured, as the
    // pipes would stay open in that background copy and the call would wait for them.
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                             nullptr, nullptr, nullptr, &status, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return board->changeCount() != before; }))
        << "the board never heard of the other program's copy";
    const std::string type = html.empty() ? ClipboardCodeBoard::plainTextType : "text/html";
    const std::string wanted = html.empty() ? text : html;
    // A moved count tells that the clipboard changed hands, not that the data can be read yet.
    // Comparing the bytes keeps an earlier copy of the same type from ending the wait, and count
    // comes before at because at throws on a missing type.
    ASSERT_TRUE(pumpUntil([&] {
      auto items = readNow(*board);
      return items && items->front().count(type) &&
             items->front().at(type) == Bytes(wanted.begin(), wanted.end());
    })) << "the other program's copy never became readable";
  }

  // An empty path stands for a program that was not found; otherCopies then fails with the install
  // hint. GLib allocates the returned string, so it is copied and freed here.
  static inline const std::string xclip = [] {
    gchar* found = g_find_program_in_path("xclip");
    std::string path = found ? found : "";
    g_free(found);
    return path;
  }();
  // Opened anew for each test, because googletest builds a fresh fixture every time. It can be
  // null, hence the assertion at the start of the tests.
  std::unique_ptr<ClipboardCodeBoard> board = ClipboardCodeBoard::open();
};

TEST_F(ClipboardCodeBoardTest, WrittenCodeCarriesConcealmentHints) {
  ASSERT_TRUE(board);
  const auto start = board->changeCount();
  const auto after = board->write("482913");
  EXPECT_NE(after, start);
  EXPECT_EQ(board->currentString(), "482913");
  // News of a clipboard change arrives through the main loop. Without running it, a second count
  // for the same write would go unseen. CodeAutoCopy keeps the count with its pending copy, so a
  // late extra step would set the two apart.
  pumpFor(200);
  EXPECT_EQ(board->changeCount(), after) << "our own write must count once";

  const auto items = board->snapshot();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const auto& item = items->front();
  ASSERT_TRUE(item.count(ClipboardCodeBoard::plainTextType));
  EXPECT_EQ(item.at(ClipboardCodeBoard::plainTextType), bytesOf("482913"));
  // This hint needs its exact value, while for the concealed type further down its presence is
  // enough.
  ASSERT_TRUE(item.count(ClipboardCodeBoard::passwordManagerHint));
  EXPECT_EQ(item.at(ClipboardCodeBoard::passwordManagerHint), bytesOf("secret"));
  EXPECT_TRUE(item.count(std::string(CodeAutoCopy::concealedType)));
  EXPECT_EQ(board->changeCount(), after) << "reading must not count";
}

TEST_F(ClipboardCodeBoardTest, AnotherProgramsCopyIsCountedAndRead) {
  ASSERT_TRUE(board);
  // Puts a code of our own on the board first, so that the empty answers below also show that it
  // is not handed out once xclip has taken over.
  board->write("482913");
  otherCopies("mine", "<b>mine</b>");
  // Only a read from the loop reaches another program's contents; nothing here waits.
  EXPECT_EQ(board->currentString(), std::nullopt);
  // The same call returns contents while the board's own write is on the clipboard. Here the
  // caller has to read from the loop instead.
  EXPECT_EQ(board->snapshot(), std::nullopt);
  const auto items = readNow(*board);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().at("text/html"), bytesOf("<b>mine</b>"));
}

TEST_F(ClipboardCodeBoardTest, RestoreAndClear) {
  ASSERT_TRUE(board);
  const CodeBoard::Item saved{{"text/plain;charset=utf-8", bytesOf("kept")},
                              {"text/html", bytesOf("<i>kept</i>")}};
  auto before = board->changeCount();
  board->restore({saved});
  EXPECT_NE(board->changeCount(), before);
  EXPECT_EQ(board->currentString(), "kept");
  const auto items = board->snapshot();
  ASSERT_TRUE(items);
  // Compares the whole item, so a type that was lost, added or changed on the way through the
  // clipboard fails the test.
  EXPECT_EQ(items->front(), saved);

  before = board->changeCount();
  board->clear();
  const auto cleared = board->changeCount();
  EXPECT_NE(cleared, before);
  pumpFor(300);
  EXPECT_EQ(board->changeCount(), cleared) << "clearing must count once";
  EXPECT_EQ(board->currentString(), std::nullopt);
  EXPECT_EQ(board->snapshot(), std::nullopt);
}

TEST_F(ClipboardCodeBoardTest, AutoCopyGivesBackTheUsersContents) {
  ASSERT_TRUE(board);
  otherCopies("mine", "<b>mine</b>");
  double now = 1000;
  CodeAutoCopy copier([&] { return now; });
  // The earlier contents belong to xclip, so the board cannot snapshot them by itself. They are
  // read from the loop and handed to copy as its third argument.
  ASSERT_TRUE(copier.needsSnapshot(*board));
  copier.copy("482913", *board, readNow(*board));
  EXPECT_EQ(board->currentString(), "482913");
  now = 1089.9;
  EXPECT_FALSE(copier.clearIfDue(*board));
  now = 1090;
  EXPECT_TRUE(copier.clearIfDue(*board));
  // After the restore the board itself offers the contents, so a plain snapshot reaches them
  // again.
  const auto items = board->snapshot();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->front().at("text/html"), bytesOf("<b>mine</b>"));
}

TEST_F(ClipboardCodeBoardTest, AutoCopyLeavesALaterUserCopy) {
  ASSERT_TRUE(board);
  otherCopies("mine");
  double now = 1000;
  CodeAutoCopy copier([&] { return now; });
  copier.copy("482913", *board);
  otherCopies("newer");
  now = 1090;
  EXPECT_FALSE(copier.clearIfDue(*board));
  // The newer text is xclip's, so it takes a read from the loop to see that it was left alone.
  EXPECT_EQ(plainTextOf(readNow(*board)), "newer");
}

}  // namespace
}  // namespace quelt::desktop
