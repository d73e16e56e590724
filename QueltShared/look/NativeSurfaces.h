// The building blocks every panel is drawn from: a window backdrop, a rounded content
// box, a sheet background, a button style and a capsule surface. Each decides at every
// build from the environment: glass where the system has it and it is allowed, classic
// translucent materials otherwise, opaque colours and stronger borders when the user asks
// for less transparency or more contrast.
#pragma once

#include <optional>

#include "platform/Ui.h"

namespace quelt {

// Overrides of the system's accessibility settings; absent means the system's applies.
struct NativeAccessibility {
  std::optional<bool> reduceTransparency;
  std::optional<bool> reduceMotion;  // carried for hosts; no surface here reads it
  std::optional<bool> increaseContrast;
  bool operator==(const NativeAccessibility&) const = default;
};

// Environment keys a host sets on a tree to override the defaults inside it.
struct NativeGlassEnabledKey {
  using Value = bool;
  static bool defaultValue() { return true; }
};
struct NativeAccessibilityKey {
  using Value = NativeAccessibility;
  static NativeAccessibility defaultValue() { return {}; }
};

// The conditions every surface derives from the environment.
namespace NativeConditions {
[[nodiscard]] bool reduceTransparency(const platform::ui::Environment& environment);
[[nodiscard]] bool increaseContrast(const platform::ui::Environment& environment);
[[nodiscard]] bool opaqueMode(const platform::ui::Environment& environment);
[[nodiscard]] bool glassAvailable(const platform::ui::Environment& environment);
}  // namespace NativeConditions

struct NativeBackdrop {
  double cornerRadius = 0;
  [[nodiscard]] platform::ui::View body(const platform::ui::Environment& environment) const;
};

// The platform surface behind a backdrop: glass on systems that have it, else the popover
// material.
struct WindowMaterial {
  bool glassEnabled = true;
  double cornerRadius = 0;
  [[nodiscard]] platform::ui::View body(const platform::ui::Environment& environment) const;
};

struct NativeContentSurface {
  double cornerRadius = 0;
  bool emphasized = false;
  [[nodiscard]] platform::ui::View body(const platform::ui::Environment& environment) const;
};

struct NativeSheetSurface {
  [[nodiscard]] platform::ui::View body(const platform::ui::Environment& environment) const;
};

class NativeButtonStyle : public platform::ui::ButtonStyle {
 public:
  NativeButtonStyle(bool compact, bool destructive, bool iconOnly)
      : compact(compact), destructive(destructive), iconOnly(iconOnly) {}
  [[nodiscard]] platform::ui::View makeBody(
      const platform::ui::ButtonConfiguration& configuration,
      const platform::ui::Environment& environment) const override;

  const bool compact;
  const bool destructive;
  const bool iconOnly;
};

// Draws behind and around arbitrary content: a rounded rectangle of `cornerRadius`, or a
// capsule when there is none.
struct NativeCapsule {
  std::optional<double> cornerRadius;
  [[nodiscard]] platform::ui::View apply(platform::ui::View content,
                                         const platform::ui::Environment& environment) const;
};

}  // namespace quelt
