/*
 * Checks how PictureZoom limits its scale and offset, using tables of inputs with exact expected
 * results. One test sets a zoom directly through place, the other goes through toggle, which zooms
 * in on a point and then returns to the default state. A fresh object is made for each row, so no
 * zoom carries over from one row to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QueltShared/items/PictureZoom.h"

namespace quelt {
namespace {

using Size = PictureZoom::Size;

// The offset limit on each axis is (scale - 1) * extent / 2. At scale 2 a 100 by 50 view gives 50
// and 25, so {80, -80} becomes {50, -25}.
TEST(PictureZoomTest, PlaceClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double scale;
    Size offset, view;
    double wantScale;
    Size wantOffset;
    const char* why;
  } rows[] = {
      {10, {0, 0}, {100, 100}, 4.0, {0, 0}, "scale capped at 4"},
      {0.5, {30, 30}, {100, 100}, 1.0, {0, 0}, "below 1: fitted and centred"},
      {2, {80, -80}, {100, 50}, 2.0, {50, -25}, "offset limited per axis"},
      {2, {-10, 20}, {100, 50}, 2.0, {-10, 20}, "inside the limits stays"},
      {4, {1000, 1000}, {100, 100}, 4.0, {150, 150}, "limit at the largest scale"},
      {1, {5, 5}, {100, 100}, 1.0, {0, 0}, "exactly 1: centred"},
      {nan, {5, 5}, {100, 100}, 1.0, {0, 0}, "NaN scale: fitted"},
      {2, {nan, 10}, {100, 100}, 2.0, {0, 10}, "NaN offset component: centred"},
      {inf, {0, 0}, {100, 100}, 4.0, {0, 0}, "infinite scale capped"},
      {2, {10, 10}, {-100, nan}, 2.0, {0, 0}, "no usable view extent: no room to pan"},
  };
  for (const Row& r : rows) {
    PictureZoom z;
    z.place(r.scale, r.offset, r.view);
    // The exact comparison also catches a NaN that leaks through, since NaN equals nothing.
    EXPECT_EQ(z.scale, r.wantScale) << r.why;
    EXPECT_EQ(z.offset, r.wantOffset) << r.why;
    EXPECT_EQ(z.zoomed(), r.wantScale > 1) << r.why;
  }
}

// Zooming in moves the picture by (centre - point) * (2.5 - 1): for {40, 30} in a 100 by 100 view
// that is 10 * 1.5 = 15 and 20 * 1.5 = 30. The same limit applies as for place, here 75.
TEST(PictureZoomTest, ToggleZoomsAtThePointAndBack) {
  PictureZoom fresh;
  EXPECT_FALSE(fresh.zoomed());
  EXPECT_EQ(fresh, PictureZoom());

  struct Row {
    PictureZoom::Point at;
    Size view;
    Size offset;
    const char* why;
  } rows[] = {
      {{50, 50}, {100, 100}, {0, 0}, "centre stays centred"},
      {{0, 0}, {100, 100}, {75, 75}, "top left corner reaches the limit exactly"},
      {{-50, 200}, {100, 100}, {75, -75}, "outside the view clamps"},
      {{40, 30}, {100, 100}, {15, 30}, "keeps the point under the pointer"},
  };
  for (const Row& r : rows) {
    PictureZoom z;
    z.toggle(r.at, r.view);
    EXPECT_EQ(z.scale, 2.5) << r.why;
    EXPECT_EQ(z.offset, r.offset) << r.why;
    EXPECT_TRUE(z.zoomed());
    // The point differs from the first one on purpose: on the way back it must have no influence.
    z.toggle({3, 97}, r.view);
    EXPECT_EQ(z, PictureZoom()) << "second toggle returns: " << r.why;
  }

  // Scale 1.5 was never reached by a toggle, yet toggling must reset it rather than go on to 2.5.
  PictureZoom placed;
  placed.place(1.5, {10, 10}, {100, 100});
  placed.toggle({0, 0}, {100, 100});
  EXPECT_EQ(placed, PictureZoom()) << "any zoom toggles back";
}

}  // namespace
}  // namespace quelt
