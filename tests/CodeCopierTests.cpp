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

// A board whose contents come from another program: a read is answered when the test
// says, as the desktop boards answer from the main loop.
class LaterBoard final : public CodeBoard {
 public:
  std::int64_t changeCount() override { return memory.changeCount(); }
  std::optional<std::string> currentString() override { return memory.currentString(); }
  std::int64_t write(const std::string& code) override { return memory.write(code); }
  void clear() override { memory.clear(); }
  std::optional<std::vector<Item>> snapshot() override { return memory.snapshot(); }
  void restore(const std::vector<Item>& items) override { memory.restore(items); }
  void readSnapshot(std::function<void(std::optional<std::vector<Item>>)> done) override {
    reads.push_back(std::move(done));
  }
  void userCopies(const std::string& text) { memory.userCopies(text); }
  // Answers the oldest read with what the board holds now.
  void answer() {
    auto done = std::move(reads.front());
    reads.erase(reads.begin());
    done(snapshot());
  }
  MemoryCodeBoard memory;
  std::vector<std::function<void(std::optional<std::vector<Item>>)>> reads;
};

TEST(CodeCopierLater, CopiesWaitForTheReadInOrderAndKeepTheFirstContents) {
  double now = 1000;
  LaterBoard board;
  board.userCopies("former");
  CodeCopier copier(board, [&] { return now; });

  // The decision is made at once; the board is written when its contents have arrived.
  EXPECT_TRUE(copier.notice("pixel", "k1", "", "Your code is 482913", t, t, false).copied);
  copier.copy("777123");
  EXPECT_EQ(board.currentString(), "former");
  EXPECT_TRUE(copier.writing());
  ASSERT_EQ(board.reads.size(), 1u) << "one read at a time";
  board.answer();
  // The second code follows the first without reading again: the first is on the board
  // untouched, so what the user had stays the contents to give back.
  EXPECT_EQ(board.currentString(), "777123");
  EXPECT_TRUE(board.reads.empty());
  EXPECT_FALSE(copier.writing());
  EXPECT_TRUE(copier.giveBack());
  EXPECT_EQ(board.currentString(), "former");
}

TEST(CodeCopierLater, AStopOrAnEndWhileAReadIsOutWritesNothing) {
  LaterBoard board;
  board.userCopies("former");
  {
    CodeCopier copier(board);
    copier.copy("482913");
    EXPECT_FALSE(copier.giveBack()) << "nothing was written yet";
    board.answer();  // the read comes back after the stop
    EXPECT_EQ(board.currentString(), "former");
    copier.copy("111222");
  }
  board.answer();  // ... and after the copier is gone
  EXPECT_EQ(board.currentString(), "former");
}

}  // namespace
}  // namespace quelt::companion
