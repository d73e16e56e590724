/*
 * Limits zoom and pan so that the picture keeps covering its view; toggle computes the offset it
 * wants and leaves the limiting to place.
 */
#include "QueltShared/items/PictureZoom.h"

#include <algorithm>
#include <cmath>

namespace quelt {
namespace {

// `limit` is never negative here; NaN components are centred so the picture stays drawn.
double within(double wanted, double limit) {
  if (std::isnan(wanted)) return 0;
  return std::max(-limit, std::min(wanted, limit));
}

double extent(double e) {
  return std::isnan(e) ? 0 : std::max(0.0, e);
}

}  // namespace

void PictureZoom::place(double wantedScale, Size wantedOffset, Size size) {
  scale = std::isnan(wantedScale) ? 1.0 : std::max(1.0, std::min(wantedScale, most));
  if (scale <= 1.0) {
    offset = Size{};
    return;
  }
  double limitX = (scale - 1) * extent(size.width) * 0.5;
  double limitY = (scale - 1) * extent(size.height) * 0.5;
  offset = Size{within(wantedOffset.width, limitX), within(wantedOffset.height, limitY)};
}

void PictureZoom::toggle(Point at, Size size) {
  if (zoomed()) {
    scale = 1.0;
    offset = Size{};
    return;
  }
  // Scaling pushes the clicked point away from the centre, and this offset cancels that. In a view
  // 100 wide, a click at x 20 gives (50 - 20) * 1.5 = 45, within the limit of 75.
  const double keep = doubleScale - 1;
  place(doubleScale, Size{(size.width * 0.5 - at.x) * keep, (size.height * 0.5 - at.y) * keep},
        size);
}

}  // namespace quelt
