/*
 * Builds the panel surfaces from values read out of the environment at each call, keeping no state
 * between calls. The NativeConditions functions merge host overrides with the system's settings,
 * and the surfaces branch on their answers. Buttons and capsules ask for glass and for opaque mode
 * separately, and draw glass only when the first holds and the second does not. NativeBackdrop
 * settles transparency before it hands over to WindowMaterial, which looks only at its own flag
 * and the system version. NativeCapsule borrows NativeSheetSurface for its rounded form.
 */
#include "QueltShared/look/NativeSurfaces.h"

#include "QueltShared/look/Palette.h"
#include "QueltShared/preferences/LocalPreferences.h"

namespace quelt {

namespace ui = platform::ui;
using platform::Color;

namespace {

// The glass effect of the operating system in `shape`, drawn behind the content. A capsule
// has no fixed radius, so its outline comes from the clip alone.
ui::View glassIn(ui::Shape shape, bool interactive) {
  double radius = shape.kind == ui::ShapeKind::roundedRectangle ? shape.cornerRadius : 0;
  return ui::View(ui::Material{ui::Material::Kind::glass, radius, interactive}).clipShape(shape);
}

double borderWidth(bool opaque) {
  return opaque ? 1 : 0.5;
}

}  // namespace

namespace NativeConditions {

// A host override wins in both directions: a stored false keeps transparency even when the system
// setting asks for less. Only an absent override falls through to the system.
bool reduceTransparency(const ui::Environment& environment) {
  return environment.get<NativeAccessibilityKey>().reduceTransparency.value_or(
      environment.accessibilityReduceTransparency);
}

bool increaseContrast(const ui::Environment& environment) {
  return environment.get<NativeAccessibilityKey>().increaseContrast.value_or(
      environment.colorSchemeContrast == ui::ColorSchemeContrast::increased);
}

bool opaqueMode(const ui::Environment& environment) {
  return reduceTransparency(environment) || increaseContrast(environment);
}

// Says nothing about accessibility, so a caller must also test opaqueMode before drawing glass.
bool glassAvailable(const ui::Environment& environment) {
  return environment.operatingSystemMajorVersion >= 26 && environment.get<NativeGlassEnabledKey>();
}

}  // namespace NativeConditions

ui::View NativeBackdrop::body(const ui::Environment& environment) const {
  // Contrast alone keeps the translucent backdrop; only less transparency makes it opaque.
  if (NativeConditions::reduceTransparency(environment)) {
    return ui::ShapeView{ui::Shape::rectangle(), Color::windowBackground(), std::nullopt};
  }
  // The material's kind follows glassEnabled, so a host makes its platform surface afresh
  // when glass is switched on or off.
  return WindowMaterial{environment.get<NativeGlassEnabledKey>(), cornerRadius}.body(environment);
}

// Tests the glassEnabled member rather than the environment key, so whoever builds the value
// decides. It does not look at reduced transparency either; NativeBackdrop has handled that before
// calling.
ui::View WindowMaterial::body(const ui::Environment& environment) const {
  if (glassEnabled && environment.operatingSystemMajorVersion >= 26) {
    return ui::Material{ui::Material::Kind::glass, cornerRadius, false};
  }
  // The popover material keeps square corners; the window clips it.
  return ui::Material{ui::Material::Kind::visualEffectPopover, 0, false};
}

ui::View NativeContentSurface::body(const ui::Environment& environment) const {
  const Color& label = Color::label();
  bool dark = environment.colorScheme == ui::ColorScheme::dark;
  // The tint is the label colour at low opacity, stronger in dark and when emphasized: 0.045
  // against 0.025 in light, 0.085 against 0.055 in dark.
  Color fill = label.opacity(emphasized ? (dark ? 0.085 : 0.045) : (dark ? 0.055 : 0.025));
  Color border = label.opacity(0.055);
  // Opaque mode replaces both colours, so emphasized makes no difference there.
  if (NativeConditions::opaqueMode(environment)) {
    fill = Color::controlBackground();
    border = label.opacity(0.16);
  }
  return ui::ShapeView{ui::Shape::rounded(cornerRadius), fill,
                       ui::ShapeView::Stroke{border, 0.5, true}};
}

ui::View NativeSheetSurface::body(const ui::Environment& environment) const {
  // Light is decided first, so a light sheet is plain white whether or not opaque mode is on; the
  // two cases below concern only the dark scheme.
  if (environment.colorScheme == ui::ColorScheme::light) {
    return ui::ShapeView{ui::Shape::rectangle(), Color::white(), std::nullopt};
  }
  if (NativeConditions::opaqueMode(environment)) {
    return ui::ShapeView{ui::Shape::rectangle(), Color::windowBackground(), std::nullopt};
  }
  return ui::Material{ui::Material::Kind::regular, 0, false};
}

ui::View NativeButtonStyle::makeBody(const ui::ButtonConfiguration& configuration,
                                     const ui::Environment& environment) const {
  bool dark = environment.colorScheme == ui::ColorScheme::dark;
  // Either the style's own flag or the button's role is enough for red, and red outranks the
  // choice by scheme.
  Color color = destructive || configuration.destructiveRole ? Palette::red()
                : dark                                       ? Color::white()
                                                             : Color::black();
  ui::View label =
      configuration.label.font(ui::Font{13 * TextScale::current, ui::FontWeight::medium})
          .foregroundColor(color);
  // Padding goes on before the frames, so it counts towards the minimum width: a text 15 wide
  // becomes 39 and already exceeds 32.
  if (!iconOnly) label = label.padding(ui::EdgeInsets{0, 12, 0, 12});
  if (!compact && !iconOnly) {
    ui::Frame stretch;
    stretch.maxWidth = ui::infinity;
    label = label.frame(stretch);
  }
  ui::Frame least;
  least.minWidth = 32;
  least.minHeight = 32;
  // The content shape follows the minimum frame, so the capsule covers the enlarged area and not
  // just the text.
  label = label.frame(least)
              .contentShape(ui::Shape::capsule())
              .modified(ui::TextSelectionDisabled{})
              // No text cursor over a label: the arrow stays while the pointer moves.
              .modified(ui::ArrowCursor{});

  bool opaque = NativeConditions::opaqueMode(environment);
  ui::View body;
  if (NativeConditions::glassAvailable(environment) && !opaque) {
    body = label.background(glassIn(ui::Shape::capsule(), true));
  } else {
    body = label.background(
        ui::ShapeView{ui::Shape::capsule(), Color::control(),
                      ui::ShapeView::Stroke{Color::separator(), borderWidth(opaque), true}});
  }
  // Disabled is tested before pressed, so a button that is both gets 0.45.
  double opacity = !environment.isEnabled ? 0.45 : configuration.isPressed ? 0.75 : 1;
  return body.opacity(opacity);
}

ui::View NativeCapsule::apply(ui::View content, const ui::Environment& environment) const {
  // A radius of 0 is still a value and gives a square-cornered rectangle; only an absent one gives
  // the capsule.
  ui::Shape shape = cornerRadius ? ui::Shape::rounded(*cornerRadius) : ui::Shape::capsule();
  bool opaque = NativeConditions::opaqueMode(environment);
  if (NativeConditions::glassAvailable(environment) && !opaque) {
    return content.background(glassIn(shape, false));
  }
  ui::View outline = ui::ShapeView{
      shape, std::nullopt, ui::ShapeView::Stroke{Color::separator(), borderWidth(opaque), false}};
  // The sheet surface draws a plain rectangle, so it is clipped to the rounded shape here. The
  // outline is an overlay in both branches, which keeps it above the content.
  if (cornerRadius) {
    return content.background(NativeSheetSurface{}.body(environment).clipShape(shape))
        .overlay(outline);
  }
  return content.background(ui::ShapeView{shape, Color::control(), std::nullopt}).overlay(outline);
}

}  // namespace quelt
