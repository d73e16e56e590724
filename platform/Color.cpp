/*
 * Every colour is a shared, immutable function from an appearance to an Rgba. A fixed colour is a
 * function that ignores its argument, so resolving takes the same path for both kinds. Copies
 * share one Impl, and that pointer is the identity sameObject() compares.
 */
#include "platform/Color.h"

namespace quelt::platform {

struct Color::Impl {
  std::function<Rgba(AppearanceName)> provider;
};

// The zero alpha is spelled out because Rgba's own default is opaque.
Color::Color() : Color(Rgba{0, 0, 0, 0}) {}

Color::Color(Rgba value)
    : impl_(std::make_shared<const Impl>(Impl{[value](AppearanceName) { return value; }})) {}

Color Color::dynamic(std::function<Rgba(AppearanceName)> provider) {
  return Color(std::make_shared<const Impl>(Impl{std::move(provider)}));
}

// For example 0xFF8000 gives red 1.0, green 128 / 255 (about 0.502) and blue 0.
Color Color::hex(std::uint32_t value) {
  return Color(Rgba{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                    (value & 0xFF) / 255.0, 1.0});
}

Rgba Color::resolved(AppearanceName appearance) const {
  return impl_->provider(appearance);
}

// The lambda holds its own reference to the provider, so the result may outlive this colour.
// Factors multiply: the label's 0.85 at opacity 0.5 resolves to 0.425.
Color Color::opacity(double opacity) const {
  auto inner = impl_;
  return dynamic([inner, opacity](AppearanceName a) {
    Rgba c = inner->provider(a);
    c.alpha *= opacity;
    return c;
  });
}

namespace {

Color lightDark(Rgba light, Rgba dark) {
  return Color::dynamic([light, dark](AppearanceName a) { return isDarkName(a) ? dark : light; });
}

constexpr Rgba gray(double level, double alpha = 1) {
  return {level, level, level, alpha};
}

}  // namespace

// Values close to the desktop's own light and dark themes.
const Color& Color::label() {
  // The static is built on the first call and kept, so each caller gets the same object and
  // sameObject() holds between calls.
  static const Color c = lightDark(gray(0, 0.85), gray(1, 0.85));
  return c;
}
const Color& Color::secondaryLabel() {
  static const Color c = lightDark(gray(0, 0.5), gray(1, 0.55));
  return c;
}
const Color& Color::windowBackground() {
  static const Color c = lightDark(gray(236 / 255.0), gray(50 / 255.0));
  return c;
}
const Color& Color::controlBackground() {
  static const Color c = lightDark(gray(1), gray(30 / 255.0));
  return c;
}
const Color& Color::control() {
  static const Color c = lightDark(gray(1), gray(1, 0.25));
  return c;
}
const Color& Color::separator() {
  static const Color c = lightDark(gray(0, 0.1), gray(1, 0.1));
  return c;
}
const Color& Color::white() {
  static const Color c(gray(1));
  return c;
}
const Color& Color::black() {
  static const Color c(gray(0));
  return c;
}
const Color& Color::clear() {
  static const Color c(gray(0, 0));
  return c;
}

}  // namespace quelt::platform
