/*
 * Feeds timed sequences of lost, woke and regained calls to a tracker that decides, on
 * reconnecting, whether the outage was long enough to be a gap. An outage counts when it lasts
 * more than 600 seconds or includes a wake. Regaining the connection also resets the tracker, so a
 * second call reports nothing.
 */
#include "QueltShared/notices/ServiceGap.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using Time = ServiceGap::Time;
// Quarters and halves are exact in binary, so the 600-second row lands on the threshold without
// rounding.
const Time t{std::chrono::duration<double>(1'700'000'000.25)};
Time after(double seconds) {
  return t + std::chrono::duration<double>(seconds);
}

TEST(ServiceGapTest, Outages) {
  enum Op { lost, woke, regained };
  struct Call {
    Op op;
    double at;
  };
  // Rows run in call order, not time order. Losses at 0 and 500 with a return at 700 make 700
  // seconds; losses at 200, then 0, make only 500.
  struct Row {
    std::vector<Call> calls;  // ends with a regained
    bool gap;
    const char* why;
  } rows[] = {
      {{{lost, 0}, {regained, 600}}, false, "exactly the threshold"},
      {{{lost, 0}, {regained, 600.5}}, true, "just past it"},
      {{{lost, 0}, {lost, 500}, {regained, 700}}, true, "the first loss counts"},
      {{{lost, 200}, {lost, 0}, {regained, 700}}, false, "a later loss never moves the start"},
      {{{woke, 0}, {regained, 1}}, true, "a wake is a gap"},
      {{{lost, 0}, {woke, 5}, {regained, 6}}, true, "a wake during an outage"},
      {{{regained, 0}}, false, "no outage"},
      {{{lost, 0}, {regained, -1000}}, false, "the clock went back"},
      {{{lost, 0}, {regained, 1}, {regained, 10000}}, false, "a second regained"},
      {{{woke, 0}, {regained, 1}, {regained, 2}}, false, "a wake counts once"},
  };
  for (const Row& r : rows) {
    ServiceGap gap;
    bool result = false;
    for (const Call& c : r.calls) {
      switch (c.op) {
        case lost:
          gap.lost(after(c.at));
          break;
        case woke:
          gap.woke(after(c.at));
          break;
        case regained:
          // Each regained overwrites the result, so a row with two of them checks the last.
          result = gap.regained(after(c.at));
          break;
      }
    }
    EXPECT_EQ(result, r.gap) << r.why;
    EXPECT_EQ(gap, ServiceGap()) << r.why << ": connected again";
  }
}

TEST(ServiceGapTest, State) {
  ServiceGap gap;
  EXPECT_FALSE(gap.lostAt());
  EXPECT_FALSE(gap.woke());
  gap.lost(after(3));
  gap.woke(after(9));
  EXPECT_EQ(gap.lostAt(), after(3)) << "a wake keeps an earlier start";
  EXPECT_TRUE(gap.woke());

  ServiceGap fromWake;
  fromWake.woke(after(9));
  EXPECT_EQ(fromWake.lostAt(), after(9)) << "a wake begins the outage";
}

}  // namespace
}  // namespace quelt
