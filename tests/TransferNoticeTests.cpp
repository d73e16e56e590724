/*
 * Checks the wording of a transfer's progress notice and the pacing that decides when it is posted
 * again. The text tests compare exact strings and numbers from static functions. The pacing tests
 * pass the time in as plain seconds, so nothing sleeps. There step answers wait, post or idle for
 * a time and a percent, while didPost and mute change what later steps answer.
 */
#include "QueltShared/notices/TransferNotice.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

namespace quelt {
namespace {

using Wait = TransferPacing::Wait;
using Post = TransferPacing::Post;
using Idle = TransferPacing::Idle;
using Step = TransferPacing::Step;

TEST(TransferNoticeTest, Kinds) {
  EXPECT_EQ(TransferKind::fromRawValue("send"), TransferKind::send);
  EXPECT_EQ(TransferKind::fromRawValue("download"), TransferKind::download);
  EXPECT_FALSE(TransferKind::fromRawValue("Send"));
  EXPECT_FALSE(TransferKind::fromRawValue(""));
  // The repeated send must collapse into one entry, which needs hashing and equality to agree.
  std::unordered_set<TransferKind> set = {TransferKind::send, TransferKind::download,
                                          TransferKind::send};
  EXPECT_EQ(set.size(), 2u);
}

TEST(TransferNoticeTest, Texts) {
  EXPECT_EQ(TransferNotice::identifier(TransferKind::send, "t1"), "transfer:send:t1");
  EXPECT_EQ(TransferNotice::identifier(TransferKind::download, "t1"), "transfer:download:t1");

  // Only a single name is shown itself; more are counted, and an empty list reads "a file" rather
  // than "0 files".
  struct TitleRow {
    TransferKind kind;
    std::vector<std::string> names;
    const char* expected;
  } titles[] = {
      {TransferKind::download, {"a.pdf", "b.pdf"}, "Downloading 2 files"},
      {TransferKind::download, {}, "Downloading a file"},
      {TransferKind::send, {"Report 2024.pdf"}, "Sending Report 2024.pdf"},
      {TransferKind::send, std::vector<std::string>(12, "x"), "Sending 12 files"},
  };
  for (const auto& t : titles) EXPECT_EQ(TransferNotice::title(t.kind, t.names), t.expected);

  // A missing percent means "Encrypting" only when sending; a download without one shows 0%.
  struct BodyRow {
    TransferKind kind;
    std::optional<std::int64_t> percent;
    const char* expected;
  } bodies[] = {
      {TransferKind::send, 42, "42% \u00b7 to Pixel"},
      {TransferKind::download, 0, "0% \u00b7 from Pixel"},
      {TransferKind::send, std::nullopt, "Encrypting \u00b7 to Pixel"},
      {TransferKind::download, std::nullopt, "0% \u00b7 from Pixel"},
      {TransferKind::download, 100, "100% \u00b7 from Pixel"},
  };
  for (const auto& b : bodies)
    EXPECT_EQ(TransferNotice::body(b.kind, b.percent, "Pixel"), b.expected);
}

TEST(TransferNoticeTest, Percent) {
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions round down, so 0.999 gives 99 and 100 appears only at 1.0 or above. Finite values
  // are clamped, 1e300 to 100, but infinity gives 0. Converting NaN or an out-of-range double to
  // an integer is undefined in C++, so both need handling before the cast.
  struct Row {
    std::optional<double> fraction;
    std::optional<int> expected;
  } rows[] = {
      {std::nullopt, std::nullopt},
      {0.5, 50},
      {std::nan(""), 0},
      {inf, 0},
      {-inf, 0},
      {0.999, 99},
      {1.0, 100},
      {-0.5, 0},
      {2.0, 100},
      {0.0, 0},
      {0.0049, 0},
      {1e300, 100},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TransferNotice::percent(r.fraction), r.expected)
        << (r.fraction ? std::to_string(*r.fraction) : "none");
  }
}

TEST(TransferPacingTest, FirstNoticeWaits) {
  TransferPacing pacing(100);
  EXPECT_FALSE(pacing.hasPosted());
  EXPECT_EQ(pacing.step(100, std::nullopt), Step(Wait{102}));
  EXPECT_EQ(pacing.step(101.999, 80), Step(Wait{102}));
  EXPECT_EQ(pacing.step(102, 80), Step(Post{})) << "exactly two seconds";
  EXPECT_EQ(pacing.step(500, std::nullopt), Step(Post{}));
  // Asking does not count as posting: the caller has to report a post through didPost.
  EXPECT_EQ(pacing, TransferPacing(100)) << "step changes nothing";
}

TEST(TransferPacingTest, RepostsOnlyChangedPercentsAtMostEveryThreeSeconds) {
  const double t = 50;
  TransferPacing pacing(t - 10);
  pacing.didPost(t, 10);
  EXPECT_TRUE(pacing.hasPosted());
  EXPECT_EQ(pacing.posted(), (TransferPacing::Posted{t, 10}));

  // Wait carries a point in time, not a duration: the post at 50 gives 53, even when asked at 45.
  struct Row {
    double at;
    std::optional<std::int64_t> percent;
    Step expected;
    const char* why;
  } rows[] = {
      {t + 1, 20, Wait{t + 3}, "too soon"},
      {t + 2.999, 20, Wait{t + 3}, "just too soon"},
      {t + 3, 20, Post{}, "exactly three seconds"},
      {t + 30, 10, Idle{}, "unchanged, however long"},
      {t + 30, std::nullopt, Post{}, "the percent went away"},
      {t - 5, 20, Wait{t + 3}, "a clock that went back"},
  };
  for (const Row& r : rows) EXPECT_EQ(pacing.step(r.at, r.percent), r.expected) << r.why;

  // This post restarts the interval, so the next wait ends at 53 + 3 = 56.
  pacing.didPost(t + 3, std::nullopt);
  EXPECT_EQ(pacing.step(t + 100, std::nullopt), Step(Idle{})) << "both absent is unchanged";
  EXPECT_EQ(pacing.step(t + 4, 0), Step(Wait{t + 6})) << "0 is not the same as none";
}

TEST(TransferPacingTest, MutedIsIdleForGood) {
  TransferPacing early(0);
  early.mute();
  EXPECT_TRUE(early.muted());
  EXPECT_EQ(early.step(1, 5), Step(Idle{})) << "before the first post";
  EXPECT_EQ(early.step(10, 5), Step(Idle{}));

  TransferPacing late(0);
  late.didPost(2, 1);
  late.mute();
  EXPECT_EQ(late.step(100, 50), Step(Idle{}));
  // Recording a post does not unmute: at 200 the interval is long over and the percent differs,
  // yet the answer stays idle.
  late.didPost(101, 2);
  EXPECT_EQ(late.step(200, 60), Step(Idle{}));
}

}  // namespace
}  // namespace quelt
