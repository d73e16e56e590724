// The desktop clipboard board on a real X server (Xvfb): what a written code carries,
// change counting for our own and another program's writes, snapshot and restore, and
// the auto-copy timeline end to end. "Another program" is a second display connection,
// which the X server treats as a separate client.
#include "desktop/ClipboardCodeBoard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "QueltShared/codes/CodeAutoCopy.h"
#include "tests/MainLoop.h"

namespace quelt::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

using testing::pumpFor;
using testing::pumpUntil;

class ClipboardCodeBoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_setenv("GDK_BACKEND", "x11", TRUE);
    ASSERT_TRUE(gtk_init_check()) << "no display: run under xvfb-run";
    other = gdk_display_open(nullptr);
    ASSERT_NE(other, nullptr);
  }

  // Another program puts text (and, if given, HTML) on the clipboard; waits until the
  // board has heard of it.
  void otherCopies(const std::string& text, const std::string& html = "") {
    const auto before = board->changeCount();
    GdkClipboard* clipboard = gdk_display_get_clipboard(other);
    if (html.empty()) {
      gdk_clipboard_set_text(clipboard, text.c_str());
    } else {
      GBytes* t = g_bytes_new(text.data(), text.size());
      GBytes* h = g_bytes_new(html.data(), html.size());
      GdkContentProvider* parts[] = {
          gdk_content_provider_new_for_bytes("text/plain;charset=utf-8", t),
          gdk_content_provider_new_for_bytes("text/html", h)};
      GdkContentProvider* content = gdk_content_provider_new_union(parts, 2);
      gdk_clipboard_set_content(clipboard, content);
      g_object_unref(content);
      g_bytes_unref(t);
      g_bytes_unref(h);
    }
    ASSERT_TRUE(pumpUntil([&] { return board->changeCount() != before; }))
        << "the board never heard of the other program's copy";
    ASSERT_TRUE(pumpUntil([&] { return board->currentString() == text; }))
        << "the other program's text never became readable";
  }

  static inline GdkDisplay* other = nullptr;
  std::unique_ptr<ClipboardCodeBoard> board = ClipboardCodeBoard::open();
};

TEST_F(ClipboardCodeBoardTest, WrittenCodeCarriesConcealmentHints) {
  ASSERT_TRUE(board);
  const auto start = board->changeCount();
  const auto after = board->write("482913");
  EXPECT_NE(after, start);
  EXPECT_EQ(board->currentString(), "482913");
  pumpFor(200);
  EXPECT_EQ(board->changeCount(), after) << "our own write must count once";

  const auto items = board->snapshot();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const auto& item = items->front();
  ASSERT_TRUE(item.count(ClipboardCodeBoard::plainTextType));
  EXPECT_EQ(item.at(ClipboardCodeBoard::plainTextType), bytesOf("482913"));
  ASSERT_TRUE(item.count(ClipboardCodeBoard::passwordManagerHint));
  EXPECT_EQ(item.at(ClipboardCodeBoard::passwordManagerHint), bytesOf("secret"));
  EXPECT_TRUE(item.count(std::string(CodeAutoCopy::concealedType)));
  EXPECT_EQ(board->changeCount(), after) << "reading must not count";
}

TEST_F(ClipboardCodeBoardTest, AnotherProgramsCopyIsCountedAndRead) {
  ASSERT_TRUE(board);
  board->write("482913");
  otherCopies("mine", "<b>mine</b>");
  EXPECT_EQ(board->currentString(), "mine");
  const auto items = board->snapshot();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().at("text/html"), bytesOf("<b>mine</b>"));
  EXPECT_EQ(items->front().at("text/plain;charset=utf-8"), bytesOf("mine"));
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
  copier.copy("482913", *board);
  EXPECT_EQ(board->currentString(), "482913");
  now = 1089.9;
  EXPECT_FALSE(copier.clearIfDue(*board));
  now = 1090;
  EXPECT_TRUE(copier.clearIfDue(*board));
  EXPECT_EQ(board->currentString(), "mine");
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
  EXPECT_EQ(board->currentString(), "newer");
}

}  // namespace
}  // namespace quelt::desktop
