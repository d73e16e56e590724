// The host's two widget classes, on which every view tree is laid out and drawn.
//
// QueltBin holds one child, with an optional background below and overlay above it
// laid out at exactly the child's rectangle; it also carries padding, frame and fixed-size
// layout. QueltShape draws a filled and/or stroked rectangle, rounded rectangle or capsule
// in its whole allocation (shapes take the size they are offered).
#pragma once

#include <gtk/gtk.h>

#include "platform/Color.h"
#include "platform/Ui.h"

namespace quelt::platform::gtk {

enum class BinRole { plain, padding, frame, fixedSize, background, overlay };

struct BinLayout {
  BinRole role = BinRole::plain;
  ui::EdgeInsets insets;
  ui::Frame frame;
  bool fixedHorizontal = false;
  bool fixedVertical = false;
};

struct ShapeLook {
  ui::Shape shape;
  Rgba fill{0, 0, 0, 0};
  Rgba stroke{0, 0, 0, 0};
  double strokeWidth = 0;
  bool strokeInside = false;
  bool operator==(const ShapeLook&) const = default;
};

enum class Slot { background, child, overlay };

}  // namespace quelt::platform::gtk

G_BEGIN_DECLS
#define QUELT_TYPE_BIN (quelt_bin_get_type())
G_DECLARE_FINAL_TYPE(QueltBin, quelt_bin, QUELT, BIN, GtkWidget)
#define QUELT_TYPE_SHAPE (quelt_shape_get_type())
G_DECLARE_FINAL_TYPE(QueltShape, quelt_shape, QUELT, SHAPE, GtkWidget)
G_END_DECLS

namespace quelt::platform::gtk {

// Points to whole pixels, rounded to the nearest.
[[nodiscard]] int px(double v);
// Whether a widget (none: no) wants the extra space in that direction.
[[nodiscard]] bool expands(GtkWidget* w, GtkOrientation o);

// Puts `w` into a slot, keeping the drawing order background, child, overlay.
void binSet(QueltBin* bin, Slot slot, GtkWidget* w);
// A new layout; the bin is measured again only when it differs.
void setLayout(QueltBin* bin, const BinLayout& layout);
// A new look; the shape is drawn again only when it differs.
void setLook(QueltShape* shape, const ShapeLook& look);

}  // namespace quelt::platform::gtk
