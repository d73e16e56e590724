/*
 * Builds backdrops, content and sheet surfaces, button bodies and capsules under chosen settings
 * and inspects the view tree that comes back. A Setting holds the conditions, small helpers
 * combine them, and environment() turns the result into what the code under test reads. Nodes are
 * then looked up at the root with as or anywhere in the tree with first and all. Tables of cases
 * carry a text or the row's values that is printed on failure, so a new condition usually means
 * one more row. The text scale is the one piece of global state a test changes here, and that test
 * puts it back.
 */
#include "QueltShared/look/NativeSurfaces.h"

#include <gtest/gtest.h>

#include "QueltShared/look/Palette.h"
#include "QueltShared/preferences/LocalPreferences.h"

namespace quelt {
namespace {

namespace ui = platform::ui;
using platform::AppearanceName;
using platform::Color;
using MaterialKind = ui::Material::Kind;

// The settings a surface reads, with the desktop's defaults.
struct Setting {
  ui::ColorScheme scheme = ui::ColorScheme::light;
  bool systemContrast = false;
  bool systemReduceTransparency = false;
  // Rows written with an empty Setting expect no glass, so they rely on this constant being below
  // 26.
  int version = ui::operatingSystemMajorVersion;
  // Allowed by default, so that raising the version alone is enough to turn glass on in
  // glassSystem().
  bool glassEnabled = true;
  // Three optional answers in the order reduce transparency, reduce motion, increase contrast. An
  // empty one follows the system, while false actively overrules it.
  NativeAccessibility overrides;

  [[nodiscard]] ui::Environment environment() const {
    ui::Environment e;
    e.colorScheme = scheme;
    e.colorSchemeContrast =
        systemContrast ? ui::ColorSchemeContrast::increased : ui::ColorSchemeContrast::standard;
    e.accessibilityReduceTransparency = systemReduceTransparency;
    e.operatingSystemMajorVersion = version;
    // Both keys are written even when they hold their defaults, so the defaults of the keys
    // themselves can only be tested on an environment not built here.
    e.set<NativeGlassEnabledKey>(glassEnabled);
    e.set<NativeAccessibilityKey>(overrides);
    return e;
  }
};

// Takes no Setting to start from, so it has to be the innermost call, as in contrast(dark()).
Setting dark() {
  Setting s;
  s.scheme = ui::ColorScheme::dark;
  return s;
}
// The argument is a copy that is changed and handed back, so these helpers nest and keep what the
// inner one set: reduced(glassSystem()) has version 26 and reduced transparency.
Setting contrast(Setting s = {}) {
  s.systemContrast = true;
  return s;
}
Setting reduced(Setting s = {}) {
  s.systemReduceTransparency = true;
  return s;
}
Setting glassSystem(Setting s = {}) {
  // The lowest version at which the tests expect glass; 25 is still without it.
  s.version = 26;
  return s;
}
Setting overriding(NativeAccessibility overrides, Setting s = {}) {
  // Replaces all three overrides together; nothing is merged with those already in the Setting.
  s.overrides = overrides;
  return s;
}

ui::View textView(std::string text) {
  ui::Text t;
  t.text = std::move(text);
  return t;
}

// Compares what the colours resolve to in four appearances, because two adaptive colours can agree
// in the light one and still differ in the dark or high-contrast ones.
bool sameColour(const Color& a, const Color& b) {
  for (AppearanceName n :
       {AppearanceName::aqua, AppearanceName::darkAqua, AppearanceName::highContrastAqua,
        AppearanceName::highContrastDarkAqua}) {
    if (a.resolved(n) != b.resolved(n)) return false;
  }
  return true;
}
// A missing colour equals nothing, so a shape without a fill fails the expectation instead of
// being dereferenced.
bool sameColour(const std::optional<Color>& a, const Color& b) {
  return a && sameColour(*a, b);
}

// The first node of type T at or below `v`; the tree `v` belongs to keeps it alive.
template <class T>
const T* first(const ui::View& v) {
  auto found = v.find([](const ui::View& x) { return x.template as<T>() != nullptr; });
  return found ? found->template as<T>() : nullptr;
}

template <class T>
std::vector<T> all(const ui::View& v) {
  // The nodes are copied out, so the result stays usable after the tree is gone, unlike the
  // pointer from first.
  std::vector<T> out;
  v.walk([&](const ui::View& x) {
    if (const T* t = x.template as<T>()) out.push_back(*t);
    // True is returned for a match as well, so that finding one node of the type does not end the
    // search for further ones.
    return true;
  });
  return out;
}

// In each row the opaque answer is true exactly when one of the other two is. The rows that put a
// false override on top of a true system setting show that false must not be treated like an unset
// override.
TEST(NativeConditionsTest, OverridesWinOverTheSystem) {
  struct Row {
    const char* why;
    Setting setting;
    bool reduceTransparency, increaseContrast, opaque;
  } rows[] = {
      {"system defaults", {}, false, false, false},
      {"system reduces transparency", reduced(), true, false, true},
      {"system increases contrast", contrast(), false, true, true},
      {"override keeps transparency", overriding({false, {}, {}}, reduced()), false, false, false},
      {"override reduces transparency", overriding({true, {}, {}}), true, false, true},
      {"override keeps contrast", overriding({{}, {}, false}, contrast()), false, false, false},
      {"override increases contrast", overriding({{}, {}, true}), false, true, true},
      {"reduce motion is not read", overriding({{}, true, {}}), false, false, false},
  };
  for (const Row& r : rows) {
    ui::Environment e = r.setting.environment();
    EXPECT_EQ(NativeConditions::reduceTransparency(e), r.reduceTransparency) << r.why;
    EXPECT_EQ(NativeConditions::increaseContrast(e), r.increaseContrast) << r.why;
    EXPECT_EQ(NativeConditions::opaqueMode(e), r.opaque) << r.why;
  }
}

// Both conditions are needed: version 26 without permission has no glass, nor has version 25 with
// it. The rows for 25, 26 and 27 pin the limit as "26 or later", not "exactly 26".
TEST(NativeConditionsTest, GlassNeedsVersion26AndPermission) {
  struct Row {
    int version;
    bool enabled;
    bool available;
  } rows[] = {{0, true, false}, {25, true, false},  {26, true, true},
              {27, true, true}, {26, false, false}, {0, false, false}};
  for (const Row& r : rows) {
    Setting s;
    s.version = r.version;
    s.glassEnabled = r.enabled;
    EXPECT_EQ(NativeConditions::glassAvailable(s.environment()), r.available)
        << r.version << " " << r.enabled;
  }
  // The keys' defaults: glass allowed, no overrides, and this desktop has no glass.
  ui::Environment plain;
  // Nothing was set on this environment, so the reads fall through to the keys' own defaults.
  EXPECT_TRUE(plain.get<NativeGlassEnabledKey>());
  EXPECT_EQ(plain.get<NativeAccessibilityKey>(), NativeAccessibility{});
  EXPECT_FALSE(NativeConditions::glassAvailable(plain));
}

// The backdrop turns opaque for reduced transparency but not for contrast alone, although
// opaqueMode is true for both. Deciding by opaqueMode here would break the two contrast rows.
// Reduced transparency also outranks glass.
TEST(NativeBackdropTest, MaterialOrOpaqueWindowBackground) {
  Setting noGlass = glassSystem();
  // The version still offers glass, so this case isolates the switch.
  noGlass.glassEnabled = false;
  struct Row {
    const char* why;
    Setting setting;
    std::optional<MaterialKind> material;  // nullopt: the opaque window background
  } rows[] = {
      {"this desktop", {}, MaterialKind::visualEffectPopover},
      {"dark", dark(), MaterialKind::visualEffectPopover},
      {"contrast alone stays translucent", contrast(), MaterialKind::visualEffectPopover},
      {"system reduces transparency", reduced(), std::nullopt},
      {"override keeps transparency", overriding({false, {}, {}}, reduced()),
       MaterialKind::visualEffectPopover},
      {"override reduces transparency", overriding({true, {}, {}}), std::nullopt},
      {"glass system", glassSystem(), MaterialKind::glass},
      {"glass switched off", noGlass, MaterialKind::visualEffectPopover},
      {"glass system, reduced", reduced(glassSystem()), std::nullopt},
      {"glass system, contrast alone", contrast(glassSystem()), MaterialKind::glass},
  };
  for (const Row& r : rows) {
    ui::View v = NativeBackdrop{14}.body(r.setting.environment());
    if (r.material) {
      const auto* m = v.as<ui::Material>();
      // ASSERT leaves the whole test when it fails, which protects the dereferences below; the
      // later rows are then not checked.
      ASSERT_NE(m, nullptr) << r.why;
      EXPECT_EQ(m->kind, *r.material) << r.why;
      // Only glass takes the corner radius; the popover material is clipped by its window.
      EXPECT_EQ(m->cornerRadius, *r.material == MaterialKind::glass ? 14 : 0) << r.why;
      EXPECT_FALSE(m->interactive) << r.why;
    } else {
      // The opaque form is a plain rectangle without a border, so the radius of 14 passed in plays
      // no part in it.
      const auto* s = v.as<ui::ShapeView>();
      ASSERT_NE(s, nullptr) << r.why;
      EXPECT_EQ(s->shape, ui::Shape::rectangle()) << r.why;
      EXPECT_TRUE(sameColour(s->fill, Color::windowBackground())) << r.why;
      EXPECT_FALSE(s->stroke) << r.why;
    }
  }
}

TEST(NativeBackdropTest, WindowMaterialFollowsItsOwnGlassSetting) {
  // Gives nullopt when the body is not a material, so a wrong kind of view shows up as a failed
  // comparison and not as a null dereference.
  auto kind = [](WindowMaterial m, Setting s) {
    ui::View v = m.body(s.environment());
    return v.as<ui::Material>() ? std::optional(v.as<ui::Material>()->kind) : std::nullopt;
  };
  // The environment allows glass in all three cases. The first field of WindowMaterial alone makes
  // the difference between the first two, and the third shows that permission does not help on a
  // version without glass.
  EXPECT_EQ(kind({true, 9}, glassSystem()), MaterialKind::glass);
  EXPECT_EQ(kind({false, 9}, glassSystem()), MaterialKind::visualEffectPopover);
  EXPECT_EQ(kind({true, 9}, {}), MaterialKind::visualEffectPopover);
}

// While translucent, the fill depends on scheme and emphasis but the border is 0.055 throughout.
// Contrast or reduced transparency replaces the fill with one solid colour, whatever the scheme or
// emphasis, and raises the border to 0.16.
TEST(NativeContentSurfaceTest, FillAndBorderPerCondition) {
  const Color& label = Color::label();
  struct Row {
    const char* why;
    Setting setting;
    bool emphasized;
    Color fill, border;
  } rows[] = {
      {"light", {}, false, label.opacity(0.025), label.opacity(0.055)},
      {"dark", dark(), false, label.opacity(0.055), label.opacity(0.055)},
      {"light emphasized", {}, true, label.opacity(0.045), label.opacity(0.055)},
      {"dark emphasized", dark(), true, label.opacity(0.085), label.opacity(0.055)},
      {"contrast alone", contrast(), false, Color::controlBackground(), label.opacity(0.16)},
      {"contrast, dark emphasized", contrast(dark()), true, Color::controlBackground(),
       label.opacity(0.16)},
      {"reduced transparency", reduced(), true, Color::controlBackground(), label.opacity(0.16)},
      {"override increases contrast", overriding({{}, {}, true}), false, Color::controlBackground(),
       label.opacity(0.16)},
  };
  for (const Row& r : rows) {
    ui::View v = NativeContentSurface{12, r.emphasized}.body(r.setting.environment());
    const auto* s = v.as<ui::ShapeView>();
    ASSERT_NE(s, nullptr) << r.why;
    EXPECT_EQ(s->shape, ui::Shape::rounded(12)) << r.why;
    EXPECT_TRUE(s->shape.continuous) << r.why;
    EXPECT_TRUE(sameColour(s->fill, r.fill)) << r.why;
    ASSERT_TRUE(s->stroke) << r.why;
    EXPECT_TRUE(sameColour(s->stroke->color, r.border)) << r.why;
    // Only the colour of this border reacts to contrast. Its width stays 0.5, whereas the classic
    // button and capsule borders grow to 1.
    EXPECT_EQ(s->stroke->width, 0.5) << r.why;
    EXPECT_TRUE(s->stroke->inside) << r.why;
  }
}

// The light scheme decides before anything else. In the dark scheme either contrast or reduced
// transparency gives the opaque background, unlike the backdrop, which ignores contrast.
TEST(NativeSheetSurfaceTest, WhiteInLightSchemeWhateverTheSettings) {
  struct Row {
    const char* why;
    Setting setting;
    std::optional<Color> colour;  // nullopt: the regular material
  } rows[] = {
      {"light", {}, Color::white()},
      {"light, contrast", contrast(), Color::white()},
      {"light, reduced", reduced(), Color::white()},
      {"dark", dark(), std::nullopt},
      {"dark, contrast", contrast(dark()), Color::windowBackground()},
      {"dark, reduced", reduced(dark()), Color::windowBackground()},
      {"dark, override keeps transparency", overriding({false, {}, {}}, reduced(dark())),
       std::nullopt},
  };
  for (const Row& r : rows) {
    ui::View v = NativeSheetSurface{}.body(r.setting.environment());
    if (r.colour) {
      const auto* s = v.as<ui::ShapeView>();
      ASSERT_NE(s, nullptr) << r.why;
      EXPECT_EQ(s->shape, ui::Shape::rectangle()) << r.why;
      EXPECT_TRUE(sameColour(s->fill, *r.colour)) << r.why;
    } else {
      const auto* m = v.as<ui::Material>();
      ASSERT_NE(m, nullptr) << r.why;
      EXPECT_EQ(m->kind, MaterialKind::regular) << r.why;
    }
  }
}

// A button body built the way a host builds it: through the button and its environment.
ui::View buttonBody(NativeButtonStyle style, Setting setting, bool enabled = true,
                    bool pressed = false, bool destructiveRole = false) {
  ui::Button b;
  b.label = std::make_shared<const ui::View>(textView("Send"));
  b.enabled = enabled;
  b.destructiveRole = destructiveRole;
  b.style = std::make_shared<const NativeButtonStyle>(style);
  // Being pressed is passed beside the button, since it is not one of the button's own fields.
  return ui::buttonBody(b, pressed, setting.environment());
}

// A single frame with unlimited maximum width anywhere in the tree counts as stretching.
bool stretches(const ui::View& v) {
  for (const auto& f : all<ui::Frame>(v)) {
    if (f.maxWidth == ui::infinity) return true;
  }
  return false;
}

// Adds up both sides of every padding node, so it does not matter how the body splits its padding:
// one node of 12 a side gives 24, and so do two nested nodes of 6 a side.
double horizontalPadding(const ui::View& v) {
  double total = 0;
  for (const auto& p : all<ui::Padding>(v)) total += p.insets.leading + p.insets.trailing;
  return total;
}

bool hasMinimumSize(const ui::View& v) {
  for (const auto& f : all<ui::Frame>(v)) {
    // Both minimums must sit on the same frame; two frames with one each do not count.
    if (f.minWidth == 32 && f.minHeight == 32) return true;
  }
  return false;
}

// The classic capsule behind a button's label, or null on the glass path.
const ui::ShapeView* classicFace(const ui::View& v) {
  // Looks only at the first background found, and also gives null when its content is something
  // other than a shape.
  const auto* bg = first<ui::Background>(v);
  return bg && bg->content ? bg->content->as<ui::ShapeView>() : nullptr;
}

TEST(NativeButtonStyleTest, LabelStyling) {
  // The three flags are, in order, compact, destructive and icon only.
  ui::View v = buttonBody(NativeButtonStyle(false, false, false), {});
  ASSERT_NE(first<ui::FontModifier>(v), nullptr);
  EXPECT_EQ(first<ui::FontModifier>(v)->font, (ui::Font{13, ui::FontWeight::medium}));
  EXPECT_TRUE(sameColour(first<ui::ForegroundColor>(v)->color, Color::black()));
  EXPECT_EQ(horizontalPadding(v), 24);
  // With each node symmetric, the total of 24 means 12 on either side of the label.
  for (const auto& p : all<ui::Padding>(v)) EXPECT_EQ(p.insets.leading, p.insets.trailing);
  EXPECT_TRUE(stretches(v));
  EXPECT_TRUE(hasMinimumSize(v));
  ASSERT_NE(first<ui::ContentShape>(v), nullptr);
  EXPECT_EQ(first<ui::ContentShape>(v)->shape, ui::Shape::capsule());
  EXPECT_NE(first<ui::TextSelectionDisabled>(v), nullptr);
  EXPECT_NE(first<ui::ArrowCursor>(v), nullptr);
  EXPECT_EQ(v.texts(), std::vector<std::string>{"Send"});

  const auto* face = classicFace(v);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->shape, ui::Shape::capsule());
  EXPECT_TRUE(sameColour(face->fill, Color::control()));
  ASSERT_TRUE(face->stroke);
  EXPECT_TRUE(sameColour(face->stroke->color, Color::separator()));
  EXPECT_EQ(face->stroke->width, 0.5);
  EXPECT_TRUE(face->stroke->inside);
  EXPECT_EQ(first<ui::Material>(v), nullptr);

  // The temporary view lives until the full expression has been evaluated, so what first finds in
  // it can still be read for the comparison.
  EXPECT_TRUE(sameColour(
      first<ui::ForegroundColor>(buttonBody(NativeButtonStyle(false, false, false), dark()))->color,
      Color::white()));
}

TEST(NativeButtonStyleTest, FontFollowsTheTextScale) {
  // The scale is global, so a destructor resets it even if the test leaves early; otherwise later
  // tests expecting a font size of 13 would fail.
  struct Restore {
    ~Restore() { TextScale::current = 1.0; }
  } restore;
  TextScale::current = 1.3;
  ui::View v = buttonBody(NativeButtonStyle(true, false, false), {});
  EXPECT_DOUBLE_EQ(first<ui::FontModifier>(v)->font.size, 13 * 1.3);
}

// Disabled outranks pressed and the two are not multiplied: a disabled, pressed button has 0.45,
// not 0.45 times 0.75. Both the classic and the glass face are tried.
TEST(NativeButtonStyleTest, OpacityPerState) {
  struct Row {
    bool enabled, pressed;
    double opacity;
  } rows[] = {{true, false, 1}, {true, true, 0.75}, {false, false, 0.45}, {false, true, 0.45}};
  for (const Row& r : rows) {
    for (Setting s : {Setting{}, glassSystem()}) {
      ui::View v = buttonBody(NativeButtonStyle(false, false, false), s, r.enabled, r.pressed);
      ASSERT_NE(v.as<ui::Opacity>(), nullptr);
      EXPECT_EQ(v.as<ui::Opacity>()->value, r.opacity)
          << r.enabled << r.pressed << " version " << s.version;
    }
  }
  // A disabled surrounding disables the button too.
  Setting s;
  // Only the environment is disabled and the button's own flag is left alone. The helper above
  // cannot express this, so the button is put together by hand.
  ui::Environment around = s.environment();
  around.isEnabled = false;
  ui::Button b;
  b.label = std::make_shared<const ui::View>(textView("Send"));
  b.style = std::make_shared<const NativeButtonStyle>(false, false, false);
  EXPECT_EQ(ui::buttonBody(b, false, around).as<ui::Opacity>()->value, 0.45);
}

// Disabling dims the red through the opacity and does not swap the colour. Compact only gives up
// the stretching; the padding and the minimum size remain.
TEST(NativeButtonStyleTest, DisabledDestructiveCompactIsRedAtNaturalWidth) {
  ui::View v = buttonBody(NativeButtonStyle(true, true, false), dark(), /*enabled=*/false);
  EXPECT_TRUE(first<ui::ForegroundColor>(v)->color.sameObject(Palette::red()));
  EXPECT_EQ(v.as<ui::Opacity>()->value, 0.45);
  EXPECT_FALSE(stretches(v));
  EXPECT_EQ(horizontalPadding(v), 24);
  EXPECT_TRUE(hasMinimumSize(v));

  // The button's own destructive role counts as much as the style's setting.
  ui::View role = buttonBody(NativeButtonStyle(false, false, false), {}, true, false, true);
  EXPECT_TRUE(first<ui::ForegroundColor>(role)->color.sameObject(Palette::red()));
}

TEST(NativeButtonStyleTest, IconOnlyHasNoPaddingAndAMinimumSize) {
  // Icon only settles the layout by itself, so compact must make no difference.
  for (bool compact : {false, true}) {
    ui::View v = buttonBody(NativeButtonStyle(compact, false, true), {});
    EXPECT_EQ(horizontalPadding(v), 0);
    EXPECT_FALSE(stretches(v));
    EXPECT_TRUE(hasMinimumSize(v));
  }
}

// Unlike the backdrop, a button gives up glass for contrast alone. A border of 1 marks the opaque
// conditions; merely lacking glass keeps it at 0.5.
TEST(NativeButtonStyleTest, GlassOrClassicFace) {
  Setting noGlass = glassSystem();
  noGlass.glassEnabled = false;
  struct Row {
    const char* why;
    Setting setting;
    bool glass;
    double border;  // classic only
  } rows[] = {
      {"this desktop", {}, false, 0.5},
      {"contrast", contrast(), false, 1},
      {"reduced", reduced(), false, 1},
      {"glass system", glassSystem(), true, 0},
      {"glass switched off", noGlass, false, 0.5},
      {"glass system, contrast", contrast(glassSystem()), false, 1},
      {"glass system, override reduces", overriding({true, {}, {}}, glassSystem()), false, 1},
  };
  for (const Row& r : rows) {
    ui::View v = buttonBody(NativeButtonStyle(false, false, false), r.setting);
    if (r.glass) {
      const auto* m = first<ui::Material>(v);
      ASSERT_NE(m, nullptr) << r.why;
      EXPECT_EQ(m->kind, MaterialKind::glass) << r.why;
      EXPECT_TRUE(m->interactive) << r.why;
      ASSERT_NE(first<ui::ClipShape>(v), nullptr) << r.why;
      EXPECT_EQ(first<ui::ClipShape>(v)->shape, ui::Shape::capsule()) << r.why;
      EXPECT_EQ(classicFace(v), nullptr) << r.why;
    } else {
      EXPECT_EQ(first<ui::Material>(v), nullptr) << r.why;
      const auto* face = classicFace(v);
      ASSERT_NE(face, nullptr) << r.why;
      EXPECT_EQ(face->stroke->width, r.border) << r.why;
    }
  }
}

TEST(NativeCapsuleTest, ShapeAndSurfacePerCondition) {
  struct Row {
    const char* why;
    Setting setting;
    std::optional<double> radius;
    bool glass;
    double border;  // classic only
  } rows[] = {
      {"capsule", {}, std::nullopt, false, 0.5},
      {"rounded", {}, 10.0, false, 0.5},
      {"capsule, contrast", contrast(), std::nullopt, false, 1},
      {"rounded, reduced", reduced(), 10.0, false, 1},
      {"capsule, glass", glassSystem(), std::nullopt, true, 0},
      {"rounded, glass", glassSystem(), 10.0, true, 0},
      {"rounded, glass system, contrast", contrast(glassSystem()), 10.0, false, 1},
  };
  for (const Row& r : rows) {
    // Without a radius the expected shape is a capsule, with one a rounded rectangle of that
    // radius.
    ui::Shape shape = r.radius ? ui::Shape::rounded(*r.radius) : ui::Shape::capsule();
    ui::View v = NativeCapsule{r.radius}.apply(textView("Kept"), r.setting.environment());
    EXPECT_EQ(v.texts(), std::vector<std::string>{"Kept"}) << r.why;
    if (r.glass) {
      const auto* m = first<ui::Material>(v);
      ASSERT_NE(m, nullptr) << r.why;
      EXPECT_EQ(m->kind, MaterialKind::glass) << r.why;
      EXPECT_FALSE(m->interactive) << r.why;
      // A glass capsule carries radius 0 on the material and gets its form from the clip shape
      // checked next.
      EXPECT_EQ(m->cornerRadius, r.radius.value_or(0)) << r.why;
      EXPECT_EQ(first<ui::ClipShape>(v)->shape, shape) << r.why;
      EXPECT_EQ(first<ui::Overlay>(v), nullptr) << r.why;
      // The glass form has no outline, so the checks below apply to the classic form only.
      continue;
    }
    const auto* overlay = first<ui::Overlay>(v);
    ASSERT_NE(overlay, nullptr) << r.why;
    const auto* outline = overlay->content->as<ui::ShapeView>();
    ASSERT_NE(outline, nullptr) << r.why;
    EXPECT_EQ(outline->shape, shape) << r.why;
    // The outline lies in front of the content, so a fill would cover the text.
    EXPECT_FALSE(outline->fill) << r.why;
    EXPECT_TRUE(sameColour(outline->stroke->color, Color::separator())) << r.why;
    EXPECT_EQ(outline->stroke->width, r.border) << r.why;
    EXPECT_FALSE(outline->stroke->inside) << r.why;

    // Refers into v, which lives until the end of this pass of the loop.
    const ui::View& behind = *first<ui::Background>(v)->content;
    if (r.radius) {
      // The sheet background clipped to the shape: white in the light scheme.
      ASSERT_NE(behind.as<ui::ClipShape>(), nullptr) << r.why;
      EXPECT_EQ(behind.as<ui::ClipShape>()->shape, shape) << r.why;
      EXPECT_TRUE(sameColour(behind.child()->as<ui::ShapeView>()->fill, Color::white())) << r.why;
    } else {
      ASSERT_NE(behind.as<ui::ShapeView>(), nullptr) << r.why;
      EXPECT_EQ(behind.as<ui::ShapeView>()->shape, shape) << r.why;
      EXPECT_TRUE(sameColour(behind.as<ui::ShapeView>()->fill, Color::control())) << r.why;
    }
  }
}

// The rows above all use the light scheme, where the sheet background is white; this covers the
// dark one, where it is a material inside the clip.
TEST(NativeCapsuleTest, RoundedInDarkSchemeUsesTheSheetMaterial) {
  ui::View v = NativeCapsule{8.0}.apply(textView("Kept"), dark().environment());
  const ui::View& behind = *first<ui::Background>(v)->content;
  ASSERT_NE(behind.child(), nullptr);
  ASSERT_NE(behind.child()->as<ui::Material>(), nullptr);
  EXPECT_EQ(behind.child()->as<ui::Material>()->kind, MaterialKind::regular);
}

}  // namespace
}  // namespace quelt
