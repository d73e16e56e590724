// The zoom-and-pan state of a picture shown at a fixed size: the view scales the picture
// by `scale` about its centre, then moves it by `offset`. Every operation keeps
// 1 ≤ scale ≤ 4, a zero offset at scale 1, and otherwise an offset small enough that the
// magnified picture still covers the view. A value record used from one thread.
#pragma once

namespace quelt {

struct PictureZoom {
  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };
  struct Point {
    double x = 0;
    double y = 0;
  };

  // Largest scale, and the scale a toggle zooms to.
  static constexpr double most = 4.0;
  static constexpr double doubleScale = 2.5;

  double scale = 1.0;
  Size offset;

  [[nodiscard]] bool zoomed() const { return scale > 1; }

  // Sets the wanted scale and offset, limited so the picture covers a view of `size`.
  // A scale that is not a number counts as the fitted picture and an offset component
  // that is not a number as centred; a view extent below zero counts as zero.
  //   place(2, {80, -80}, {100, 50}) leaves offset {50, -25}
  void place(double wantedScale, Size wantedOffset, Size size);
  // Back to the fitted picture when zoomed; otherwise zooms to 2.5 keeping the clicked
  // point (view coordinates, origin top left) under the pointer as far as the limits allow.
  void toggle(Point at, Size size);

  bool operator==(const PictureZoom&) const = default;
};

}  // namespace quelt
