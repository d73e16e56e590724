// Colours of the desktop look. A Color resolves itself each time it is drawn, for the
// appearance of the window it is drawn in, so one tree follows a forced light or dark
// window without being rebuilt. Fixed colours resolve to one value everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Appearance.h"

namespace quelt::platform {

// One resolved sRGB colour; channels and alpha from 0 to 1.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const Rgba&) const = default;
};

// True for the dark and the high-contrast dark appearance.
[[nodiscard]] constexpr bool isDarkName(AppearanceName a) {
  return a == AppearanceName::darkAqua || a == AppearanceName::highContrastDarkAqua;
}

class Color {
 public:
  // Clear.
  Color();
  // A fixed colour.
  Color(Rgba value);  // NOLINT(google-explicit-constructor)
  // A dynamic colour: `provider` picks the value for the appearance being drawn.
  static Color dynamic(std::function<Rgba(AppearanceName)> provider);
  // An opaque sRGB colour from 0xRRGGBB; bits 24 to 31 are ignored.
  static Color hex(std::uint32_t value);

  [[nodiscard]] Rgba resolved(AppearanceName appearance) const;
  // The same colour with its alpha multiplied by `opacity` (still dynamic).
  [[nodiscard]] Color opacity(double opacity) const;
  // True when both are the very same colour object (the palette hands out one each).
  [[nodiscard]] bool sameObject(const Color& other) const { return impl_ == other.impl_; }

  // The desktop's named colours, each with a light and a dark value.
  static const Color& label();           // primary text
  static const Color& secondaryLabel();  // secondary text
  static const Color& windowBackground();
  static const Color& controlBackground();  // behind content such as lists and boxes
  static const Color& control();            // the face of a push button
  static const Color& separator();
  static const Color& white();
  static const Color& black();
  static const Color& clear();

 private:
  struct Impl;
  explicit Color(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quelt::platform
