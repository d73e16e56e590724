// The declarative view layer: an immutable tree of stacks, texts, images, buttons,
// shapes and modifiers that the library builds and a window host realises.
//
// A tree is built for one Environment (colour scheme, contrast, accessibility settings,
// enabled state, and values the library adds under its own keys); when state or the
// environment changes, the owner builds a new tree and the host brings its widgets up to
// date. Tests build trees and inspect them without a display. Sizes are in points
// (one point is one logical pixel).
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "platform/Color.h"

namespace quelt::platform::ui {

class View;

// ---- environment ----------------------------------------------------------------------

enum class ColorScheme { light, dark };
enum class ColorSchemeContrast { standard, increased };

// The operating system's major version as the surfaces see it; there is no glass effect
// on this desktop, so it is 0. Tests pass other values through the Environment.
inline constexpr int operatingSystemMajorVersion = 0;

// What a tree is built for. The library adds values of its own through keys: a key is a
// type with a `Value` type and a static `defaultValue()`.
class Environment {
 public:
  ColorScheme colorScheme = ColorScheme::light;
  ColorSchemeContrast colorSchemeContrast = ColorSchemeContrast::standard;
  bool accessibilityReduceTransparency = false;  // the desktop's own setting
  int operatingSystemMajorVersion = ui::operatingSystemMajorVersion;
  bool isEnabled = true;

  // The appearance colours resolve in for this environment.
  [[nodiscard]] AppearanceName appearance() const;

  template <class Key>
  [[nodiscard]] typename Key::Value get() const {
    auto it = values_.find(std::type_index(typeid(Key)));
    if (it == values_.end()) return Key::defaultValue();
    return *static_cast<const typename Key::Value*>(it->second.get());
  }
  template <class Key>
  void set(typename Key::Value value) {
    values_[std::type_index(typeid(Key))] =
        std::make_shared<const typename Key::Value>(std::move(value));
  }

 private:
  std::map<std::type_index, std::shared_ptr<const void>> values_;
};

// ---- shapes and fonts -----------------------------------------------------------------

enum class ShapeKind { rectangle, roundedRectangle, capsule };

struct Shape {
  ShapeKind kind = ShapeKind::rectangle;
  double cornerRadius = 0;  // rounded rectangles
  bool continuous = true;   // smooth corners
  bool operator==(const Shape&) const = default;

  static Shape rectangle() { return {}; }
  static Shape rounded(double radius) { return {ShapeKind::roundedRectangle, radius, true}; }
  static Shape capsule() { return {ShapeKind::capsule, 0, true}; }
};

enum class FontWeight { regular, medium, semibold, bold };

struct Font {
  double size = 13;
  FontWeight weight = FontWeight::regular;
  bool operator==(const Font&) const = default;
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

// The stack spacing a platform uses when none is given.
inline constexpr double defaultSpacing = 8;
inline constexpr double infinity = std::numeric_limits<double>::infinity();

// ---- nodes ----------------------------------------------------------------------------

struct Empty {};

struct VStack {
  HorizontalAlignment alignment = HorizontalAlignment::center;
  std::optional<double> spacing;  // nullopt: defaultSpacing
  std::vector<View> children;
};

struct HStack {
  VerticalAlignment alignment = VerticalAlignment::center;
  std::optional<double> spacing;
  std::vector<View> children;
};

// Children drawn on top of one another, centred.
struct ZStack {
  std::vector<View> children;
};

struct Text {
  std::string text;
  std::optional<Font> font;      // nullopt: inherited
  std::optional<Color> color;    // nullopt: inherited (primary label colour at the root)
  std::optional<int> lineLimit;  // nullopt: as many lines as needed
  double tracking = 0;           // extra space between letters, points
};

// A symbol from the platform's symbol set, by its symbol name.
struct Image {
  std::string systemName;
  std::optional<Font> font;
  std::optional<Color> color;
};

struct Spacer {
  std::optional<double> minLength;  // nullopt: the platform's small default
};

struct Divider {};

// A shape filled and/or stroked.
struct ShapeView {
  Shape shape;
  std::optional<Color> fill;
  struct Stroke {
    Color color;
    double width = 1;
    bool inside = false;  // drawn inside the edge (strokeBorder) rather than on it
  };
  std::optional<Stroke> stroke;
};

// A surface drawn by the platform itself: translucent materials and glass.
struct Material {
  enum class Kind {
    visualEffectPopover,  // a translucent popover material behind the window
    regular,              // the regular material as a fill
    glass,                // the glass effect (on systems that have it)
  };
  Kind kind = Kind::regular;
  double cornerRadius = 0;   // glass only
  bool interactive = false;  // glass only: reacts to presses itself
  bool operator==(const Material&) const = default;
};

enum class KeyboardShortcut { cancelAction };  // Escape

class ButtonStyle;

struct Button {
  std::shared_ptr<const View> label;
  std::function<void()> action;
  bool enabled = true;  // combined with the inherited enabled state
  std::optional<KeyboardShortcut> shortcut;
  std::optional<std::string> accessibilityLabel;
  std::shared_ptr<const ButtonStyle> style;  // null: plain (the label as it is)
  bool destructiveRole = false;
};

// ---- modifiers (each wraps one child) -------------------------------------------------

struct EdgeInsets {
  double top = 0, leading = 0, bottom = 0, trailing = 0;
  bool operator==(const EdgeInsets&) const = default;
  static EdgeInsets all(double v) { return {v, v, v, v}; }
};

struct Padding {
  EdgeInsets insets;
};

// Fixed, minimum and maximum sizes; maxWidth infinity stretches to the offered width.
struct Frame {
  std::optional<double> width, height;
  std::optional<double> minWidth, minHeight;
  std::optional<double> maxWidth, maxHeight;
  bool operator==(const Frame&) const = default;
};

// Keeps the child at its ideal size in the given directions (text wraps, is not cut).
struct FixedSize {
  bool horizontal = false;
  bool vertical = false;
};

struct Background {
  std::shared_ptr<const View> content;
};
struct Overlay {
  std::shared_ptr<const View> content;
};
struct Opacity {
  double value = 1;
};
// Inherited font and colour for the texts and images inside.
struct FontModifier {
  Font font;
};
struct ForegroundColor {
  Color color;
};
// The area that takes clicks and hover: the whole shape, not only drawn pixels.
struct ContentShape {
  Shape shape;
};
struct ClipShape {
  Shape shape;
};
struct OnHover {
  std::function<void(bool inside)> action;
};
// The arrow cursor while the pointer is over the child.
struct ArrowCursor {};
struct FocusEffectDisabled {};
struct AccessibilityLabel {
  std::string label;
};
struct AccessibilityHidden {};
// Texts inside cannot be selected.
struct TextSelectionDisabled {};

using Node = std::variant<Empty, VStack, HStack, ZStack, Text, Image, Spacer, Divider, ShapeView,
                          Material, Button, Padding, Frame, FixedSize, Background, Overlay, Opacity,
                          FontModifier, ForegroundColor, ContentShape, ClipShape, OnHover,
                          ArrowCursor, FocusEffectDisabled, AccessibilityLabel, AccessibilityHidden,
                          TextSelectionDisabled>;

// ---- views ----------------------------------------------------------------------------

// One node of the tree with its wrapped child (for modifiers). Copies share the node.
class View {
 public:
  View();  // Empty
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, View> && std::is_constructible_v<Node, T>)
      View(T node)  // NOLINT(google-explicit-constructor)
      : impl_(std::make_shared<const Impl>(Impl{Node(std::move(node)), nullptr})) {}

  [[nodiscard]] const Node& node() const { return impl_->node; }
  template <class T>
  [[nodiscard]] const T* as() const {
    return std::get_if<T>(&impl_->node);
  }
  // The wrapped child of a modifier; null for other nodes.
  [[nodiscard]] const View* child() const { return impl_->child.get(); }
  // The child, the stack's children, a background's or overlay's content, a button's
  // label: every view directly below this one, in drawing order.
  [[nodiscard]] std::vector<View> subviews() const;

  // Modifiers: each returns a new view wrapping this one.
  [[nodiscard]] View modified(Node modifier) const;
  [[nodiscard]] View padding(double all) const { return modified(Padding{EdgeInsets::all(all)}); }
  [[nodiscard]] View padding(EdgeInsets insets) const { return modified(Padding{insets}); }
  [[nodiscard]] View frame(Frame frame) const { return modified(frame); }
  [[nodiscard]] View fixedSize(bool horizontal, bool vertical) const {
    return modified(FixedSize{horizontal, vertical});
  }
  [[nodiscard]] View background(View content) const;
  [[nodiscard]] View overlay(View content) const;
  [[nodiscard]] View opacity(double value) const { return modified(Opacity{value}); }
  [[nodiscard]] View font(Font font) const { return modified(FontModifier{font}); }
  [[nodiscard]] View foregroundColor(Color color) const {
    return modified(ForegroundColor{std::move(color)});
  }
  [[nodiscard]] View contentShape(Shape shape) const { return modified(ContentShape{shape}); }
  [[nodiscard]] View clipShape(Shape shape) const { return modified(ClipShape{shape}); }
  [[nodiscard]] View onHover(std::function<void(bool)> action) const {
    return modified(OnHover{std::move(action)});
  }
  [[nodiscard]] View accessibilityLabel(std::string label) const {
    return modified(AccessibilityLabel{std::move(label)});
  }
  [[nodiscard]] View accessibilityHidden() const { return modified(AccessibilityHidden{}); }

  // Depth first, this view first; `visit` returns false to stop early.
  void walk(const std::function<bool(const View&)>& visit) const;
  // The first view below (or at) this one that `match` accepts.
  [[nodiscard]] std::optional<View> find(const std::function<bool(const View&)>& match) const;
  // Every Text's text in drawing order.
  [[nodiscard]] std::vector<std::string> texts() const;

  [[nodiscard]] bool sameNode(const View& other) const { return impl_ == other.impl_; }

 private:
  struct Impl {
    Node node;
    std::shared_ptr<const View> child;
  };
  std::shared_ptr<const Impl> impl_;
};

// What a button style is given.
struct ButtonConfiguration {
  View label;
  bool isPressed = false;
  bool destructiveRole = false;
};

// Draws a button's label and the surface around it. The environment carries the
// button's enabled state.
class ButtonStyle {
 public:
  virtual ~ButtonStyle() = default;
  [[nodiscard]] virtual View makeBody(const ButtonConfiguration& configuration,
                                      const Environment& environment) const = 0;
};

// A button with a label view.
[[nodiscard]] View button(View label, std::function<void()> action);

// The environment a button's style sees: enabled only when the button and everything
// around it is.
[[nodiscard]] Environment buttonEnvironment(const Button& button, const Environment& around);
// The button's drawn body: its style's body, or the label for plain buttons.
[[nodiscard]] View buttonBody(const Button& button, bool pressed, const Environment& around);

// A view with state: it builds its tree for an environment, and asks its host to build
// again when its state changes.
class RootView {
 public:
  virtual ~RootView() = default;
  [[nodiscard]] virtual View body(const Environment& environment) const = 0;
  // Set by the host; called by the view after its state changed.
  std::function<void()> invalidate;

 protected:
  void changed() const {
    if (invalidate) invalidate();
  }
};

}  // namespace quelt::platform::ui
