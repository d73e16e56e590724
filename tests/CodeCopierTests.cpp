// The companion's code copier on an in-memory board: a notice's code goes on the board
// once, the board comes back 90 seconds later through the GLib timer, a user copy in
// between is left alone, and a clean stop gives the board back at once.
#include "tools/companion/CodeCopier.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/e2e/E2eSupport.h"

namespace quelt::companion {
namespace {

constexpr std::int64_t t = 1765000000000;

class CodeCopierTest : public ::testing::Test {
 protected:
  CodeCopierTest() { board.userCopies("former"); }

  double now = 1000;
  int reads = 0;  // of the clock
  MemoryCodeBoard board;
  CodeCopier copier{board, [this] {
                      ++reads;
                      return now;
                    }};
};

TEST_F(CodeCopierTest, CopiesACodeOncePerNotice) {
  auto first =
      copier.notice("pixel", "k1", "Verification", "Your code is 482913", t, t + 300, false);
  EXPECT_EQ(first.code, "482913");
  EXPECT_TRUE(first.copied);
  EXPECT_EQ(board.currentString(), "482913");
  EXPECT_TRUE(copier.pending());

  // The same notice again (replaced in place on the phone) is not copied again.
  board.userCopies("later");
  auto again = copier.notice("pixel", "k1", "Verification", "Your code is 482913", t, t, false);
  EXPECT_EQ(again.code, "482913");
  EXPECT_FALSE(again.copied);
  EXPECT_EQ(board.currentString(), "later");

  // Another key, or another code under the same key, is a new copy.
  EXPECT_TRUE(copier.notice("pixel", "k2", "", "Your code is 482913", t, t, false).copied);
  EXPECT_TRUE(copier.notice("pixel", "k1", "", "Your code is 777123", t, t, false).copied);
  EXPECT_EQ(board.currentString(), "777123");
}

TEST_F(CodeCopierTest, ReplaysStaleNoticesAndNoticesWithoutCodesAreNotCopied) {
  const struct {
    const char* text;
    std::int64_t serverNow;
    bool replay;
    std::optional<std::string> code;
  } cases[] = {
      {"Your code is 482913", t, true, "482913"},                                // a replay
      {"Your code is 482913", t + CodeAutoCopy::maxAgeMs + 1, false, "482913"},  // too old
      {"Your code is 482913", t - CodeAutoCopy::maxAgeMs - 1, false, "482913"},  // from ahead
      {"Your order 48291300 has shipped", t, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = copier.notice("pixel", "k", "", c.text, t, c.serverNow, c.replay);
    EXPECT_EQ(out.code, c.code) << c.text;
    EXPECT_FALSE(out.copied) << c.text;
  }
  EXPECT_EQ(board.currentString(), "former");
  EXPECT_FALSE(copier.pending());
}

TEST_F(CodeCopierTest, TheTimerGivesTheBoardBackAfterNinetySeconds) {
  ASSERT_TRUE(copier.notice("pixel", "k1", "", "Your code is 482913", t, t, false).copied);
  now += 89;
  // The timer's check, which reads the clock, runs in this thread: once the count moved,
  // a check that saw 89 seconds is over.
  const int before = reads;
  ASSERT_TRUE(testing::spin([&] { return reads > before; }, 5000));
  EXPECT_EQ(board.currentString(), "482913");
  EXPECT_TRUE(copier.pending());
  now += 1;
  EXPECT_TRUE(testing::spin([&] { return !copier.pending(); }, 3000));
  EXPECT_EQ(board.currentString(), "former");
}

TEST_F(CodeCopierTest, AUserCopyInBetweenIsLeftAlone) {
  copier.copy("482913");  // the "Copy code" button
  board.userCopies("mine");
  now += 90;
  EXPECT_TRUE(testing::spin([&] { return !copier.pending(); }, 3000));
  EXPECT_EQ(board.currentString(), "mine");
}

TEST_F(CodeCopierTest, AStopGivesTheBoardBackAtOnceUnlessTheUserCopied) {
  EXPECT_FALSE(copier.giveBack()) << "nothing waits";
  copier.copy("482913");
  EXPECT_TRUE(copier.giveBack());
  EXPECT_EQ(board.currentString(), "former");
  EXPECT_FALSE(copier.pending());

  copier.copy("482913");
  board.userCopies("mine");
  EXPECT_FALSE(copier.giveBack());
  EXPECT_EQ(board.currentString(), "mine");
  EXPECT_FALSE(copier.pending());

  // With nothing on the board before, a stop leaves it empty.
  MemoryCodeBoard empty;
  CodeCopier other(empty, [this] { return now; });
  other.copy("482913");
  EXPECT_TRUE(other.giveBack());
  EXPECT_EQ(empty.currentString(), std::nullopt);
}

}  // namespace
}  // namespace quelt::companion
