/*
 * Implements two GTK widget classes by hand: one measures and places a child with its padding,
 * frame and layers, the other paints a filled and stroked outline. The setters at the end store a
 * layout or look in the instance and queue a resize or redraw when it differs; GTK then calls back
 * into measure, size_allocate or snapshot, which read that stored state. Measuring and allocating
 * must round the insets in the same way, or the child would get another size than the one it was
 * measured for.
 */
#include "platform/gtk/Widgets.h"

#include <algorithm>
#include <cmath>

using quelt::platform::Rgba;
using quelt::platform::gtk::BinLayout;
using quelt::platform::gtk::BinRole;
using quelt::platform::gtk::expands;
using quelt::platform::gtk::px;
using quelt::platform::gtk::ShapeLook;
namespace ui = quelt::platform::ui;

struct _QueltBin {
  GtkWidget parent_instance;
  // The three slots may each be null. The bin is the parent of whatever they hold, and that
  // parenthood keeps the widgets alive until they are unparented.
  GtkWidget* background;
  GtkWidget* child;
  GtkWidget* overlay;
  // Held by pointer because GObject hands out zeroed memory and runs no C++ constructors; init
  // creates the object and finalize deletes it, so it is there for the whole life of the bin.
  BinLayout* layout;
};

G_DEFINE_FINAL_TYPE(QueltBin, quelt_bin, GTK_TYPE_WIDGET)

struct _QueltShape {
  GtkWidget parent_instance;
  // Made in init and deleted in finalize, for the same reason as the bin's layout.
  ShapeLook* look;
};

G_DEFINE_FINAL_TYPE(QueltShape, quelt_shape, GTK_TYPE_WIDGET)

namespace {

// An absent or hidden widget counts as zero by zero, so callers need no check of their own.
void measureOrZero(GtkWidget* w, GtkOrientation o, int forSize, int* min, int* nat) {
  *min = *nat = 0;
  if (w && gtk_widget_should_layout(w))
    gtk_widget_measure(w, o, forSize, min, nat, nullptr, nullptr);
}

// Takes the insets off the offered size, asks the child, adds the insets back and then lets the
// role adjust the result. Background and overlay are not asked, so they cannot enlarge the bin.
void quelt_bin_measure(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum,
                       int* natural, int* minimumBaseline, int* naturalBaseline) {
  auto* self = QUELT_BIN(widget);
  const BinLayout& l = *self->layout;
  const bool horizontal = orientation == GTK_ORIENTATION_HORIZONTAL;
  // The sum is rounded, not each inset: 0.5 on both sides gives 1 pixel, where rounding them
  // singly would give 2. The allocation subtracts the same rounded sum.
  const int along =
      horizontal ? px(l.insets.leading + l.insets.trailing) : px(l.insets.top + l.insets.bottom);
  const int across =
      horizontal ? px(l.insets.top + l.insets.bottom) : px(l.insets.leading + l.insets.trailing);
  if (l.role == BinRole::frame) {
    // A fixed size across is the size the child is laid out for, whatever is offered.
    const auto& fixedAcross = horizontal ? l.frame.height : l.frame.width;
    if (fixedAcross) forSize = px(*fixedAcross);
  }
  // Widths come first, as the trees expect: a width never depends on the height offered.
  // (A wrapping label asked for its width at a given height answers the narrowest width
  // that fits, which would break "Cancel" over two lines in a row of 32 points.)
  if (horizontal) forSize = -1;
  // With 200 pixels of width offered and 24 of side insets, the child is asked for its height at
  // 176. -1 means no limit and must pass through unchanged; a smaller offer than the insets stops
  // at 0.
  const int childFor = forSize < 0 ? -1 : std::max(0, forSize - across);
  int min = 0, nat = 0;
  measureOrZero(self->child, orientation, childFor, &min, &nat);
  min += along;
  nat += along;
  if (l.role == BinRole::frame) {
    // A fixed size replaces the child's answer, insets included. Otherwise the lower bound is
    // applied before the upper one, so with a minimum of 50 and a maximum of 40 the result is 40.
    const auto& fixed = horizontal ? l.frame.width : l.frame.height;
    const auto& low = horizontal ? l.frame.minWidth : l.frame.minHeight;
    const auto& high = horizontal ? l.frame.maxWidth : l.frame.maxHeight;
    if (fixed) {
      min = nat = px(*fixed);
    } else {
      if (low) {
        min = std::max(min, px(*low));
        nat = std::max(nat, px(*low));
      }
      // An infinite maximum means stretching, which setLayout turns into the expand flag; it sets
      // no limit here and has no pixel value to round.
      if (high && std::isfinite(*high)) {
        min = std::min(min, px(*high));
        nat = std::min(nat, px(*high));
      }
    }
  } else if (l.role == BinRole::fixedSize) {
    // Raising the minimum to the natural size keeps a parent short of room from squeezing the
    // child in that direction.
    if (horizontal ? l.fixedHorizontal : l.fixedVertical) min = nat;
  }
  *minimum = min;
  *natural = nat;
  *minimumBaseline = *naturalBaseline = -1;
}

void allocateAt(GtkWidget* w, const GtkAllocation& rect) {
  if (!w || !gtk_widget_should_layout(w)) return;
  int min = 0, nat = 0;
  // GTK expects a measurement before every allocation.
  gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  gtk_widget_measure(w, GTK_ORIENTATION_VERTICAL, rect.width, &min, &nat, nullptr, nullptr);
  gtk_widget_size_allocate(w, &rect, -1);
}

// Places the child inside the insets first and then gives the background and the overlay the
// rectangle the child really received, so the order of these steps matters.
void quelt_bin_size_allocate(GtkWidget* widget, int width, int height, int) {
  auto* self = QUELT_BIN(widget);
  const BinLayout& l = *self->layout;
  GtkAllocation rect{px(l.insets.leading), px(l.insets.top),
                     std::max(0, width - px(l.insets.leading + l.insets.trailing)),
                     std::max(0, height - px(l.insets.top + l.insets.bottom))};
  if (self->child && gtk_widget_should_layout(self->child)) {
    int minW = 0, natW = 0, minH = 0, natH = 0;
    gtk_widget_measure(self->child, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr, nullptr);
    if (l.role == BinRole::frame) {
      // The child takes the size it wants within the frame, centred; stretchy children
      // take all of it.
      int w = expands(self->child, GTK_ORIENTATION_HORIZONTAL) ? rect.width
                                                               : std::min(rect.width, natW);
      // A child never gets less than its minimum, even when that is larger than the frame.
      w = std::max(w, minW);
      gtk_widget_measure(self->child, GTK_ORIENTATION_VERTICAL, w, &minH, &natH, nullptr, nullptr);
      int h = expands(self->child, GTK_ORIENTATION_VERTICAL) ? rect.height
                                                             : std::min(rect.height, natH);
      h = std::max(h, minH);
      // In a frame of 100 by 40, a child that wants 60 by 20 lands at 20, 10. A child 50 wide in a
      // frame of 32 starts at -9 and sticks out equally on both sides.
      rect = {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
    } else {
      // Outside a frame the child fills the rectangle and grows past it only to reach its minimum.
      rect.width = std::max(rect.width, minW);
      gtk_widget_measure(self->child, GTK_ORIENTATION_VERTICAL, rect.width, &minH, &natH, nullptr,
                         nullptr);
      rect.height = std::max(rect.height, minH);
    }
    gtk_widget_size_allocate(self->child, &rect, -1);
  }
  // Without a visible child, both layers fill the area inside the insets.
  allocateAt(self->background, rect);
  allocateAt(self->overlay, rect);
}

// Tells GTK to ask for the width first and then for the height at that width, which matches how
// measure ignores an offered height.
GtkSizeRequestMode quelt_bin_get_request_mode(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// Only the child decides: a background or overlay never makes the bin stretch.
void quelt_bin_compute_expand(GtkWidget* widget, gboolean* hexpand, gboolean* vexpand) {
  auto* self = QUELT_BIN(widget);
  *hexpand = expands(self->child, GTK_ORIENTATION_HORIZONTAL);
  *vexpand = expands(self->child, GTK_ORIENTATION_VERTICAL);
}

// GObject may run dispose more than once. Clearing each pointer as its widget is unparented makes
// a second run do nothing; the layout has to stay until finalize.
void quelt_bin_dispose(GObject* object) {
  auto* self = QUELT_BIN(object);
  g_clear_pointer(&self->background, gtk_widget_unparent);
  g_clear_pointer(&self->child, gtk_widget_unparent);
  g_clear_pointer(&self->overlay, gtk_widget_unparent);
  G_OBJECT_CLASS(quelt_bin_parent_class)->dispose(object);
}

void quelt_bin_finalize(GObject* object) {
  delete QUELT_BIN(object)->layout;
  G_OBJECT_CLASS(quelt_bin_parent_class)->finalize(object);
}

}  // namespace

static void quelt_bin_class_init(QueltBinClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = quelt_bin_dispose;
  G_OBJECT_CLASS(klass)->finalize = quelt_bin_finalize;
  auto* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->measure = quelt_bin_measure;
  widgetClass->size_allocate = quelt_bin_size_allocate;
  widgetClass->get_request_mode = quelt_bin_get_request_mode;
  widgetClass->compute_expand = quelt_bin_compute_expand;
  gtk_widget_class_set_css_name(widgetClass, "quelt-bin");
  gtk_widget_class_set_accessible_role(widgetClass, GTK_ACCESSIBLE_ROLE_GROUP);
}

static void quelt_bin_init(QueltBin* self) {
  self->layout = new BinLayout();
}

namespace {

// Limits the radius to half the shorter side, so opposite corners never overlap. In 100 by 30, a
// capsule gets 15 and a rounded rectangle asking for 20 also gets 15; a negative radius becomes 0,
// and other kinds keep square corners.
GskRoundedRect shapeRect(const ui::Shape& shape, graphene_rect_t bounds) {
  double r = 0;
  const double half = std::min(bounds.size.width, bounds.size.height) / 2;
  if (shape.kind == ui::ShapeKind::capsule) r = half;
  if (shape.kind == ui::ShapeKind::roundedRectangle) r = std::min(shape.cornerRadius, half);
  r = std::max(0.0, r);
  GskRoundedRect rect;
  gsk_rounded_rect_init_from_rect(&rect, &bounds, static_cast<float>(r));
  return rect;
}

GdkRGBA gdkColor(const Rgba& c) {
  return GdkRGBA{static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                 static_cast<float>(c.alpha)};
}

// The fill goes first so that the stroke lies over its edge.
void quelt_shape_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  const ShapeLook& look = *QUELT_SHAPE(widget)->look;
  const float w = static_cast<float>(gtk_widget_get_width(widget));
  const float h = static_cast<float>(gtk_widget_get_height(widget));
  if (w <= 0 || h <= 0) return;
  if (look.fill.alpha > 0) {
    GskRoundedRect rect = shapeRect(look.shape, GRAPHENE_RECT_INIT(0, 0, w, h));
    const GdkRGBA color = gdkColor(look.fill);
    gtk_snapshot_push_rounded_clip(snapshot, &rect);
    gtk_snapshot_append_color(snapshot, &color, &rect.bounds);
    gtk_snapshot_pop(snapshot);
  }
  if (look.stroke.alpha > 0 && look.strokeWidth > 0) {
    // A border node draws inside its outline: an inside stroke uses the shape's own
    // edge, a centred one an outline grown by half the width.
    const float grow = look.strokeInside ? 0.f : static_cast<float>(look.strokeWidth / 2);
    // A centred stroke of width 2 on 50 by 20 uses an outline of 52 by 22 starting at -1, -1, so
    // one pixel of it falls outside the widget's allocation.
    GskRoundedRect rect =
        shapeRect(look.shape, GRAPHENE_RECT_INIT(-grow, -grow, w + 2 * grow, h + 2 * grow));
    const float width = static_cast<float>(look.strokeWidth);
    const float widths[4] = {width, width, width, width};
    const GdkRGBA color = gdkColor(look.stroke);
    const GdkRGBA colors[4] = {color, color, color, color};
    gtk_snapshot_append_border(snapshot, &rect, widths, colors);
  }
}

void quelt_shape_finalize(GObject* object) {
  delete QUELT_SHAPE(object)->look;
  G_OBJECT_CLASS(quelt_shape_parent_class)->finalize(object);
}

}  // namespace

static void quelt_shape_class_init(QueltShapeClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quelt_shape_finalize;
  GTK_WIDGET_CLASS(klass)->snapshot = quelt_shape_snapshot;
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "quelt-shape");
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_PRESENTATION);
}

static void quelt_shape_init(QueltShape* self) {
  self->look = new ShapeLook();
}

namespace quelt::platform::gtk {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int px(double v) {
  return static_cast<int>(std::lround(v));
}

bool expands(GtkWidget* w, GtkOrientation o) {
  return w && gtk_widget_compute_expand(w, o);
}

// Unparenting drops the bin's hold on the old widget, which may end its life. The new one must
// have no parent yet; null just empties the slot, and setting the same widget again changes
// nothing.
void binSet(QueltBin* bin, Slot slot, GtkWidget* w) {
  GtkWidget** place = slot == Slot::background ? &bin->background
                      : slot == Slot::child    ? &bin->child
                                               : &bin->overlay;
  if (*place == w) return;
  if (*place) gtk_widget_unparent(*place);
  *place = w;
  if (!w) return;
  if (slot == Slot::background) {
    // A null previous sibling means the first place, which is drawn lowest.
    gtk_widget_insert_after(w, GTK_WIDGET(bin), nullptr);
  } else if (slot == Slot::child) {
    // Without a background this is a null sibling too, so the child still comes before any
    // overlay.
    gtk_widget_insert_after(w, GTK_WIDGET(bin), bin->background);
  } else {
    // A null next sibling means the last place, drawn on top.
    gtk_widget_insert_before(w, GTK_WIDGET(bin), nullptr);
  }
}

void setLayout(QueltBin* bin, const BinLayout& layout) {
  const BinLayout& old = *bin->layout;
  // Compared field by field, so a field added to BinLayout must be added here or its changes would
  // go unnoticed.
  bool same = old.role == layout.role && old.insets == layout.insets && old.frame == layout.frame &&
              old.fixedHorizontal == layout.fixedHorizontal &&
              old.fixedVertical == layout.fixedVertical;
  if (same) return;
  *bin->layout = layout;
  gtk_widget_queue_resize(GTK_WIDGET(bin));
  // A frame or fixed size decides whether the bin stretches; otherwise its child does.
  GtkWidget* w = GTK_WIDGET(bin);
  // An empty value leaves the direction to compute_expand. A fixed width wins over a maximum; an
  // infinite maximum stretches and a finite one does not.
  std::optional<bool> h, v;
  if (layout.role == BinRole::frame) {
    if (layout.frame.width)
      h = false;
    else if (layout.frame.maxWidth)
      h = std::isinf(*layout.frame.maxWidth);
    if (layout.frame.height)
      v = false;
    else if (layout.frame.maxHeight)
      v = std::isinf(*layout.frame.maxHeight);
  } else if (layout.role == BinRole::fixedSize) {
    if (layout.fixedHorizontal) h = false;
    if (layout.fixedVertical) v = false;
  }
  // Setting the flag also marks it as explicit, which overrides what the child wants; clearing
  // that mark makes GTK compute it from the child again.
  if (h)
    gtk_widget_set_hexpand(w, *h);
  else
    gtk_widget_set_hexpand_set(w, FALSE);
  if (v)
    gtk_widget_set_vexpand(w, *v);
  else
    gtk_widget_set_vexpand_set(w, FALSE);
}

void setLook(QueltShape* shape, const ShapeLook& look) {
  if (*shape->look == look) return;
  *shape->look = look;
  // A redraw is enough, since no part of the look takes part in measuring.
  gtk_widget_queue_draw(GTK_WIDGET(shape));
}

}  // namespace quelt::platform::gtk
