// The code auto-copy policy: which notifications get copied, and the undo timeline
// against an in-memory board (89.9 s keeps, 90 s restores, a user copy wins, two codes in
// a row give back the first saved contents, nothing saved clears).
#include "QueltShared/codes/CodeAutoCopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quelt {
namespace {

using Item = CodeBoard::Item;

// Makes an item with a single representation. Going through char does no harm to bytes above 127:
// 0x89 comes out as 0x89 whether char is signed or not.
Item textItem(const std::string& type, const std::string& value) {
  return Item{{type, std::vector<std::uint8_t>(value.begin(), value.end())}};
}

// The user's contents: a rich item with two representations and a second item.
const std::vector<Item> userItems = {
    Item{{std::string(MemoryCodeBoard::plainTextType), {'m', 'i', 'n', 'e'}},
         {"public.html", {'<', 'b', '>', 'm', '<', '/', 'b', '>'}}},
    textItem("public.png", "\x89PNG"),
};

// Records which undo the policy chose; everything else goes to a memory board.
class RecordingBoard final : public CodeBoard {
 public:
  // Open to the tests, which act as the user through it: setting items here leaves the two
  // counters below untouched.
  MemoryCodeBoard inner;
  int restores = 0, clears = 0;
  // The outer optional says whether an override is in force, the inner one what is then reported,
  // where nullopt would mean no text. The contents and change count of the inner board stay as
  // they are.
  std::optional<std::optional<std::string>> stringOverride;

  std::int64_t changeCount() override { return inner.changeCount(); }
  std::optional<std::string> currentString() override {
    return stringOverride ? *stringOverride : inner.currentString();
  }
  std::int64_t write(const std::string& code) override { return inner.write(code); }
  void clear() override {
    ++clears;
    inner.clear();
  }
  std::optional<std::vector<Item>> snapshot() override { return inner.snapshot(); }
  void restore(const std::vector<Item>& items) override {
    ++restores;
    inner.restore(items);
  }
};

class CodeAutoCopyTimeline : public ::testing::Test {
 protected:
  // The copier asks the lambda for the time, so assigning to this member moves the clock without
  // waiting. It is declared before the copier and so has its value first.
  double now = 1000;
  CodeAutoCopy copier{[this] { return now; }};
  RecordingBoard board;
};

TEST(CodeAutoCopy, Constants) {
  // The two limits use different units: the age is in milliseconds, the time until the undo in
  // seconds.
  EXPECT_EQ(CodeAutoCopy::maxAgeMs, 120000);
  EXPECT_EQ(CodeAutoCopy::clearAfter, 90.0);
  EXPECT_EQ(CodeAutoCopy::concealedType, "org.nspasteboard.ConcealedType");
}

TEST(CodeAutoCopy, ShouldCopyAgeAndReplay) {
  constexpr std::int64_t t = 1'700'000'000'000;
  // The distance between these two does not fit in 64 bits. With wraparound, max - min would come
  // out as -1 and pass for a notification one millisecond in the future, so the last two rows
  // expect a refusal.
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Row {
    std::optional<std::string> code;
    bool replay;
    std::int64_t postedAt, serverNow;
    bool expected;
    const char* why;
  } rows[] = {
      {"482913", false, t, t + 500, true, "fresh"},
      {std::nullopt, false, t, t, false, "no code"},
      {"482913", true, t, t, false, "replay"},
      {"482913", false, t, t + 120000, true, "exactly two minutes old"},
      {"482913", false, t, t + 120001, false, "older than two minutes"},
      {"482913", false, t + 120000, t, true, "two minutes in the future"},
      {"482913", false, t + 120001, t, false, "further in the future"},
      {"482913", false, min, max, false, "difference beyond 64 bits"},
      {"482913", false, max, min, false, "difference beyond 64 bits, other way"},
  };
  for (const Row& r : rows) {
    // A new copier for each row, because an accepted notification is remembered. With a shared
    // one, the first row would make the later rows with the same code, source and key come out
    // false.
    CodeAutoCopy copier([] { return 0.0; });
    EXPECT_EQ(copier.shouldCopy(r.code, r.replay, r.postedAt, r.serverNow, "phone", "k"),
              r.expected)
        << r.why;
  }
}

TEST(CodeAutoCopy, EachNotificationCodeOnceUntilReset) {
  CodeAutoCopy copier([] { return 0.0; });
  // Asking has an effect: a true answer also records the source, key and code together, so the
  // same question gets false the next time. Changing any one of the three makes it a new
  // notification.
  EXPECT_TRUE(copier.shouldCopy("482913", false, 0, 0, "phone", "k1"));
  EXPECT_FALSE(copier.shouldCopy("482913", false, 0, 0, "phone", "k1"));  // again
  EXPECT_TRUE(copier.shouldCopy("551234", false, 0, 0, "phone", "k1"));   // new code
  EXPECT_TRUE(copier.shouldCopy("482913", false, 0, 0, "phone", "k2"));   // other key
  EXPECT_TRUE(copier.shouldCopy("482913", false, 0, 0, "tablet", "k1"));  // other source
  // A refused notification is not remembered.
  EXPECT_FALSE(copier.shouldCopy("777777", true, 0, 0, "phone", "k3"));
  // The replay was refused without leaving a trace, so the live notification with the same
  // identity still gets its code copied.
  EXPECT_TRUE(copier.shouldCopy("777777", false, 0, 0, "phone", "k3"));
  copier.reset();
  EXPECT_TRUE(copier.shouldCopy("482913", false, 0, 0, "phone", "k1"));
}

TEST(CodeAutoCopy, IdentitiesUnderCanonicalEquivalenceWithoutCollisions) {
  CodeAutoCopy copier([] { return 0.0; });
  // "Zoé's phone" written precomposed, then decomposed: one source.
  EXPECT_TRUE(copier.shouldCopy("482913", false, 0, 0, "Zo\u00e9", "k\u00e9"));
  // U+00E9 and e followed by U+0301 are the same text in different bytes. A plain byte comparison
  // would see a second source and copy the code again.
  EXPECT_FALSE(copier.shouldCopy("482913", false, 0, 0, "Zoe\u0301", "ke\u0301"));
  // A line break inside a source or key does not merge two notifications.
  EXPECT_TRUE(copier.shouldCopy("111111", false, 0, 0, "a\nb", "c"));
  // Joined by a line break, this pair and the one before would both read "a\nb\nc". The code is
  // the same throughout, so source and key alone have to tell them apart.
  EXPECT_TRUE(copier.shouldCopy("111111", false, 0, 0, "a", "b\nc"));
  EXPECT_TRUE(copier.shouldCopy("111111", false, 0, 0, "a", "b:c"));
  // Digits and colons inside the texts must not pass for lengths or separators either.
  EXPECT_TRUE(copier.shouldCopy("111111", false, 0, 0, "a1:b", "c"));
}

TEST_F(CodeAutoCopyTimeline, KeepsUntilNinetySecondsThenRestores) {
  board.inner.setItems(userItems);
  copier.copy("482913", board);
  EXPECT_EQ(board.currentString(), "482913");
  ASSERT_TRUE(copier.pending());
  EXPECT_EQ(copier.pending()->code, "482913");
  // The stored count is the one after the copier's own write, which is what an untouched board
  // still shows later.
  EXPECT_EQ(copier.pending()->changeCount, board.changeCount());
  EXPECT_EQ(copier.pending()->at, 1000);
  EXPECT_EQ(copier.pending()->before, userItems);

  now = 1089.9;
  // 1089.9 - 1000 gives 89.9 seconds, short of the limit, and the pending copy stays for a later
  // call.
  EXPECT_FALSE(copier.clearIfDue(board));
  EXPECT_TRUE(copier.pending());
  EXPECT_EQ(board.currentString(), "482913");

  now = 1090;
  // Exactly 90 seconds is already due.
  EXPECT_TRUE(copier.clearIfDue(board));
  EXPECT_FALSE(copier.pending());
  EXPECT_EQ(board.inner.items(), userItems);
  EXPECT_EQ(board.restores, 1);
  EXPECT_FALSE(copier.clearIfDue(board));  // nothing left to undo
}

TEST_F(CodeAutoCopyTimeline, ClearNowRestoresAtOnceButNotOverTheUsersCopy) {
  board.inner.setItems(userItems);
  copier.copy("482913", board);
  now = 1001;
  // One second has passed, so age plays no part here; the check for a user's copy still does, as
  // the second half shows.
  EXPECT_TRUE(copier.clearNow(board));
  EXPECT_FALSE(copier.pending());
  EXPECT_EQ(board.inner.items(), userItems);
  EXPECT_FALSE(copier.clearNow(board));  // nothing left to undo

  copier.copy("777123", board);
  board.inner.userCopies("something of mine");
  EXPECT_FALSE(copier.clearNow(board));
  // False means that nothing was undone, not that the undo is still waiting.
  EXPECT_FALSE(copier.pending());
  EXPECT_EQ(board.currentString(), "something of mine");
}

TEST_F(CodeAutoCopyTimeline, UserCopyInBetweenWins) {
  board.inner.setItems(userItems);
  copier.copy("482913", board);
  now = 1030;
  board.inner.userCopies("something of mine");
  now = 1090;
  EXPECT_FALSE(copier.clearIfDue(board));
  EXPECT_FALSE(copier.pending());  // dropped all the same
  EXPECT_EQ(board.currentString(), "something of mine");
  // Neither counter ever goes down, so a sum of zero rules out both kinds of undo.
  EXPECT_EQ(board.restores + board.clears, 0);
}

TEST_F(CodeAutoCopyTimeline, LeavesABoardThatNoLongerHoldsTheCode) {
  board.inner.setItems(userItems);
  copier.copy("482913", board);
  // Changes the reported text while the count stays at the copier's own write. That singles out
  // the text comparison: a matching count alone is not enough to undo.
  board.stringOverride = std::optional<std::string>("other");
  now = 1090;
  EXPECT_FALSE(copier.clearIfDue(board));
  EXPECT_FALSE(copier.pending());
  board.stringOverride.reset();
  // With the override gone the code shows up again, proof that the board was not touched.
  EXPECT_EQ(board.currentString(), "482913");
  EXPECT_EQ(board.restores + board.clears, 0);
}

TEST_F(CodeAutoCopyTimeline, TwoCodesInARowRestoreTheFirstSavedContents) {
  board.inner.setItems(userItems);
  copier.copy("482913", board);
  now = 1030;
  // At this moment the board holds the first code. Saving that would bring 482913 back at the end,
  // so the contents saved by the first copy are carried over, while the time starts again at 1030.
  copier.copy("551234", board);
  EXPECT_EQ(copier.pending()->before, userItems);
  EXPECT_EQ(copier.pending()->at, 1030);
  now = 1119.9;  // the second copy's own 90 seconds count
  EXPECT_FALSE(copier.clearIfDue(board));
  now = 1120;
  EXPECT_TRUE(copier.clearIfDue(board));
  EXPECT_EQ(board.inner.items(), userItems);
}

TEST_F(CodeAutoCopyTimeline, SecondCodeAfterAUserCopySavesTheUserCopy) {
  board.inner.setItems(userItems);
  copier.copy("482913", board);
  board.inner.userCopies("newer");
  // The board no longer holds the first code, so the contents saved with it are out of date and
  // "newer" is saved in their place. The clock has not moved, so the undo is due at 1090.
  copier.copy("551234", board);
  now = 1090;
  EXPECT_TRUE(copier.clearIfDue(board));
  EXPECT_EQ(board.currentString(), "newer");
}

TEST_F(CodeAutoCopyTimeline, NothingSavedClears) {
  // An empty board.
  copier.copy("482913", board);
  // An empty board gives no snapshot, and the undo then clears instead of restoring.
  EXPECT_FALSE(copier.pending()->before);
  now = 1090;
  EXPECT_TRUE(copier.clearIfDue(board));
  EXPECT_EQ(board.clears, 1);
  EXPECT_EQ(board.restores, 0);
  EXPECT_TRUE(board.inner.items().empty());

  // A board whose snapshot gives nothing.
  board.inner.setItems(userItems);
  // Now the board has contents but cannot hand them over. They are lost once the code is written,
  // and clearing is the undo that remains.
  board.inner.setSnapshotNil(true);
  copier.copy("551234", board);
  // The second copy was made at 1090, so its 90 seconds end at 1180.
  now = 1180;
  EXPECT_TRUE(copier.clearIfDue(board));
  EXPECT_EQ(board.clears, 2);
  EXPECT_TRUE(board.inner.items().empty());
  EXPECT_EQ(board.currentString(), std::nullopt);
}

TEST_F(CodeAutoCopyTimeline, ResetDropsThePendingCopy) {
  board.inner.setItems(userItems);
  copier.copy("482913", board);
  // Forgets the undo without acting on the board: the code is still there at 1200, long after it
  // would have been due at 1090.
  copier.reset();
  EXPECT_FALSE(copier.pending());
  now = 1200;
  EXPECT_FALSE(copier.clearIfDue(board));
  EXPECT_EQ(board.currentString(), "482913");
}

TEST(MemoryCodeBoard, ChangeCountMovesOnEveryWriteOnly) {
  MemoryCodeBoard board;
  const auto start = board.changeCount();
  EXPECT_EQ(board.snapshot(), std::nullopt);  // empty
  EXPECT_EQ(board.currentString(), std::nullopt);
  EXPECT_EQ(board.changeCount(), start);
  // The returned value is the count after the write, so a caller needs no second call to learn it.
  EXPECT_EQ(board.write("482913"), start + 1);
  EXPECT_EQ(board.currentString(), "482913");
  EXPECT_EQ(board.changeCount(), start + 1);  // reading does not move it
  board.setItems(userItems);
  // The text comes from the first item's plain representation; the second item has none.
  EXPECT_EQ(board.currentString(), "mine");
  EXPECT_EQ(board.snapshot(), userItems);
  board.clear();
  // One step each for write, setItems and clear; the reads in between added nothing.
  EXPECT_EQ(board.changeCount(), start + 3);
}

}  // namespace
}  // namespace quelt
