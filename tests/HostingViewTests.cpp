// The GTK host of the view tree on a real X server (Xvfb): what it realises and how it
// lays it out, clicks, the Escape shortcut, hover without feedback, pressed bodies,
// appearances, and PNG rendering. Pointer and keys come from xdotool, so they travel
// the same road as a person's.
#include "platform/gtk/DesktopAppearance.h"
#include "platform/gtk/HostingView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/gtk/Render.h"
#include "platform/gtk/Symbols.h"
#include "tests/MainLoop.h"
#include "tests/TestSupport.h"

// Last, and its macros undone: Xlib defines None, Status and Bool.
#include <gdk/x11/gdkx.h>
#undef None
#undef Status
#undef Bool

namespace quelt::platform::gtk {
namespace {

using ui::View;

using testing::pumpFor;
using testing::pumpUntil;

// A root view whose body a test supplies; poke() is a state change.
class TestRoot : public ui::RootView {
 public:
  explicit TestRoot(std::function<View(const ui::Environment&)> build) : build_(std::move(build)) {}
  View body(const ui::Environment& environment) const override { return build_(environment); }
  // Lets a test announce that something its build closure captured has changed. The closure reads
  // that state again when the host next asks for the body.
  void poke() const { changed(); }

 private:
  std::function<View(const ui::Environment&)> build_;
};

// Walks depth first, testing a widget before its children and starting with `w` itself. Results
// therefore come out in a stable tree order, which lets a test compare two whole vectors to show
// that no widget was replaced.
void collect(GtkWidget* w, const std::function<bool(GtkWidget*)>& match,
             std::vector<GtkWidget*>& out) {
  if (match(w)) out.push_back(w);
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
    collect(c, match, out);
  }
}

std::vector<GtkWidget*> labels(GtkWidget* root) {
  std::vector<GtkWidget*> out;
  collect(
      root, [](GtkWidget* w) { return GTK_IS_LABEL(w); }, out);
  return out;
}

// Returns the first exact match in tree order, or null. The pointer is borrowed from the tree.
// Several tests keep it across a rebuild and compare it with a fresh lookup to tell an updated
// label from a new one.
GtkWidget* labelWithText(GtkWidget* root, const std::string& text) {
  for (GtkWidget* l : labels(root)) {
    if (text == gtk_label_get_text(GTK_LABEL(l))) return l;
  }
  return nullptr;
}

// Compares the exact runtime type name, so subclasses do not match. This finds the host's own
// "QueltShape" widgets without needing their type macros.
std::vector<GtkWidget*> ofType(GtkWidget* root, const char* typeName) {
  std::vector<GtkWidget*> out;
  collect(
      root, [&](GtkWidget* w) { return std::string(G_OBJECT_TYPE_NAME(w)) == typeName; }, out);
  return out;
}

// Gives the bounds in the ancestor's coordinates. EXPECT is used because the fatal ASSERT macros
// cannot appear in a function that returns a value.
graphene_rect_t boundsIn(GtkWidget* w, GtkWidget* ancestor) {
  graphene_rect_t r;
  EXPECT_TRUE(gtk_widget_compute_bounds(w, ancestor, &r));
  return r;
}

// The foreground red channel (0..65535) a label draws with.
int labelRed(GtkWidget* label) {
  // This list belongs to the label and is not released here.
  PangoAttrList* attrs = gtk_label_get_attributes(GTK_LABEL(label));
  if (!attrs) return -1;
  // -1 lies outside the channel's range, so a label without a foreground attribute cannot pass for
  // one drawn in black, whose red is 0.
  int red = -1;
  // The returned list holds copies of the attributes, so both the list and its elements are freed
  // below.
  GSList* list = pango_attr_list_get_attributes(attrs);
  for (GSList* i = list; i; i = i->next) {
    auto* a = static_cast<PangoAttribute*>(i->data);
    if (a->klass->type == PANGO_ATTR_FOREGROUND)
      red = reinterpret_cast<PangoAttrColor*>(a)->color.red;
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  return red;
}

// Blocks until the tool exits, and succeeds only if it both started and returned status zero. The
// events it causes wait until the main loop runs, which is why callers pump afterwards.
bool xdotool(const std::vector<std::string>& args) {
  // G_SPAWN_DEFAULT does not search PATH, so the macro has to name the executable by its path.
  std::vector<char*> argv{const_cast<char*>(QUELT_XDOTOOL)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The spawn call finds the end of the arguments by this null.
  argv.push_back(nullptr);
  gint status = -1;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// Holds one window at a time. A test builds a host, calls show(), and only then uses the pointer
// and key helpers, since these need a realised surface and a finished layout. Tests that go
// through several cases destroy the window themselves and reset the pointer after each one.
class HostingViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before GTK initialises, because the backend is chosen when the display is opened. The
    // X11 backend is required by xid() and by xdotool.
    g_setenv("GDK_BACKEND", "x11", TRUE);
    ASSERT_TRUE(gtk_init_check()) << "no display: run under xvfb-run";
  }

  void TearDown() override {
    // Skipped when a looping test has already destroyed its window and cleared the pointer, which
    // prevents a second destroy.
    if (window) gtk_window_destroy(GTK_WINDOW(window));
    // Lets the destruction and any queued events finish before the next test starts.
    pumpFor(50);
  }

  // Shows the host in an undecorated window at the top-left corner of the screen.
  void show(HostingView& host) {
    window = gtk_window_new();
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_child(GTK_WINDOW(window), host.widget());
    gtk_window_present(GTK_WINDOW(window));
    // Mapped first, then laid out: on a busy machine the first allocation can come well
    // after the window is mapped.
    ASSERT_TRUE(pumpUntil([&] {
      return gtk_widget_get_mapped(host.widget()) && gtk_widget_get_width(host.widget()) > 0;
    }));
    // Gives the server and the toolkit time to settle after the first layout, before any input is
    // sent.
    pumpFor(100);
  }

  std::string xid() const {
    // The surface exists only once the window is realised, so this is called after show().
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return std::to_string(gdk_x11_surface_get_xid(surface));
  }

  // Moves the pointer to the centre of `w`.
  void pointAt(GtkWidget* w) {
    ASSERT_NE(w, nullptr);
    // Bounds are relative to the window widget, whereas xdotool counts from the corner of the X
    // window. The surface transform supplies the difference. A widget at x 20 with width 60 has
    // its centre at 50, and a transform of 0 leaves it there.
    const graphene_rect_t r = boundsIn(w, window);
    const graphene_point_t p{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    double tx = 0, ty = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &tx, &ty);
    ASSERT_TRUE(xdotool({"mousemove", "--window", xid(), std::to_string(std::lround(p.x + tx)),
                         std::to_string(std::lround(p.y + ty))}));
    // The motion event arrives through the X connection, so hover state changes only while the
    // loop runs.
    pumpFor(150);
  }

  void click(GtkWidget* w) {
    pointAt(w);
    ASSERT_TRUE(xdotool({"click", "1"}));
    pumpFor(150);
  }

  void pressEscape() {
    // Sets the input focus directly, without relying on a window manager, and waits for it to take
    // effect. Without focus the key would go elsewhere.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", xid()}));
    pumpFor(100);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    pumpFor(150);
  }

  // Null whenever no window is open; show() sets it.
  GtkWidget* window = nullptr;
};

TEST(SymbolsTest, SheetSymbolsHaveThemeIconsAndUnknownNamesFallBack) {
  g_setenv("GDK_BACKEND", "x11", TRUE);
  ASSERT_TRUE(gtk_init_check());
  // A separate theme object fixed to Adwaita keeps the result independent of the icon theme the
  // desktop has selected.
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_set_theme_name(theme, "Adwaita");
  for (const char* symbol : {"ellipsis", "doc", "doc.on.doc", "photo", "link", "text.alignleft",
                             "exclamationmark.triangle", "square.on.square", "iphone",
                             "laptopcomputer", "macwindow", "lock"}) {
    const std::string icon = iconName(symbol);
    // Checked apart from the theme lookup, because the fallback icon exists too and would satisfy
    // that lookup for an unmapped symbol.
    EXPECT_NE(icon, fallbackIconName) << symbol;
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon.c_str())) << symbol << " -> " << icon;
  }
  // The lookup is exact: a different case ("Lock") or an added suffix ("lock.fill") does not find
  // the entry for "lock".
  for (const char* unknown : {"", "Lock", "lock.fill", "globe"}) {
    EXPECT_EQ(iconName(unknown), fallbackIconName) << unknown;
  }
  // The fallback must exist in the theme itself, or unknown symbols would still have no icon.
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, fallbackIconName));
  g_object_unref(theme);
}

// Each case realises a view, shows it, and checks the placement of the widgets that
// carry the texts "A" and "B" (and of the shape, where there is one).
struct LayoutCase {
  // Shown in the failure trace, since all cases share one test body.
  const char* name;
  View view;
  std::function<void(HostingView::Size, graphene_rect_t a, graphene_rect_t b,
                     std::vector<graphene_rect_t> shapes)>
      check;
};

// Checks geometry mostly as relations between widgets, because the size of a label depends on the
// installed font. Absolute numbers appear only where the view fixes them, as with a frame or
// padding.
TEST_F(HostingViewTest, LaysOutModifiersAndStacks) {
  using ui::Text;
  const ui::ShapeView fill{ui::Shape::rectangle(), Color(Rgba{1, 0, 0, 1}), std::nullopt};
  const std::vector<LayoutCase> cases = {
      {"padding insets each edge",
       View(Text{"A"}).padding(ui::EdgeInsets{5, 7, 3, 11}),
       [](auto size, auto a, auto, auto) {
         // The insets run top, leading, bottom, trailing. The left edge moves by 7 and the top by
         // 5, and the size grows by 7 + 11 = 18 across and 5 + 3 = 8 down.
         EXPECT_EQ(a.origin.x, 7);
         EXPECT_EQ(a.origin.y, 5);
         EXPECT_EQ(size.width, a.size.width + 18);
         EXPECT_EQ(size.height, a.size.height + 8);
       }},
      {"fixed frame centres its child",
       View(Text{"A"}).frame({.width = 100, .height = 40}),
       [](auto size, auto a, auto, auto) {
         EXPECT_EQ(size, (HostingView::Size{100, 40}));
         // The centre of a 100 by 40 frame is (50, 20). One pixel of tolerance allows for rounding
         // when the leftover space is odd.
         EXPECT_NEAR(a.origin.x + a.size.width / 2, 50, 1);
         EXPECT_NEAR(a.origin.y + a.size.height / 2, 20, 1);
       }},
      {"spacer pushes to the far edge",
       View(ui::HStack{.children = {Text{"A"}, ui::Spacer{}, Text{"B"}}}).frame({.width = 200}),
       [](auto size, auto a, auto b, auto) {
         EXPECT_EQ(size.width, 200);
         EXPECT_EQ(a.origin.x, 0);
         EXPECT_EQ(b.origin.x + b.size.width, 200);
       }},
      {"spacer keeps its minimum length",
       View(ui::HStack{.spacing = 0, .children = {Text{"A"}, ui::Spacer{30}, Text{"B"}}}),
       [](auto size, auto a, auto b, auto) {
         // Stack spacing is zero in this case, so the whole gap of 30 comes from the spacer.
         EXPECT_EQ(b.origin.x - (a.origin.x + a.size.width), 30);
         EXPECT_EQ(size.width, a.size.width + 30 + b.size.width);
       }},
      {"leading stack aligns children left, spacing between",
       View(ui::VStack{.alignment = ui::HorizontalAlignment::leading,
                       .spacing = 14,
                       .children = {Text{"A"}, Text{"B wider than A by far"}}}),
       [](auto, auto a, auto b, auto) {
         EXPECT_EQ(a.origin.x, 0);
         EXPECT_EQ(b.origin.y - (a.origin.y + a.size.height), 14);
       }},
      {"centred stack centres narrower children",
       View(ui::VStack{.children = {Text{"A"}, Text{"B wider than A by far"}}}),
       [](auto, auto a, auto b, auto) {
         EXPECT_NEAR(a.origin.x + a.size.width / 2, b.origin.x + b.size.width / 2, 1);
         // Without this check, two children of equal width would satisfy the centring test
         // trivially.
         EXPECT_GT(a.origin.x, 0);
       }},
      {"background takes exactly the padded child's size",
       View(Text{"A"}).padding(6).background(fill),
       [](auto size, auto, auto, auto shapes) {
         ASSERT_EQ(shapes.size(), 1u);
         // The shape starts at the host's corner and not at the text, which shows that it lies
         // behind the padding as well.
         EXPECT_EQ(shapes[0].origin.x, 0);
         EXPECT_EQ(shapes[0].origin.y, 0);
         EXPECT_EQ(shapes[0].size.width, size.width);
         EXPECT_EQ(shapes[0].size.height, size.height);
       }},
      {"overlay sits on the child, not on the padding around it",
       View(Text{"A"}).overlay(fill).padding(6),
       [](auto, auto a, auto, auto shapes) {
         ASSERT_EQ(shapes.size(), 1u);
         // Modifiers apply in order: the overlay is added before the padding, so the shape follows
         // the text's bounds and leaves the 6 points around it uncovered.
         EXPECT_EQ(shapes[0].origin.x, a.origin.x);
         EXPECT_EQ(shapes[0].size.width, a.size.width);
         EXPECT_EQ(shapes[0].size.height, a.size.height);
       }},
      {"infinite max width stretches across the stack",
       View(ui::VStack{.children = {View(Text{"A"}).frame({.maxWidth = ui::infinity}).background(fill),
                                    Text{"B"}}})
           .frame({.width = 300}),
       [](auto, auto, auto, auto shapes) {
         ASSERT_EQ(shapes.size(), 1u);
         // The background wraps the stretched frame, so it takes the full 300 although the text
         // inside is narrow.
         EXPECT_EQ(shapes[0].size.width, 300);
       }},
      {"a text keeps its one-line width in a row whose height is fixed by a sibling",
       View(ui::HStack{.children = {Text{"A"}, ui::Spacer{},
                                    View(Text{"B Cancel"})
                                        .padding(ui::EdgeInsets{0, 12, 0, 12})
                                        .frame({.minWidth = 32, .minHeight = 32})}})
           .frame({.width = 240}),
       [](auto, auto a, auto b, auto) {
         // Both labels use the same font, so equal heights mean that the longer one stayed on a
         // single line.
         EXPECT_EQ(b.size.height, a.size.height) << "B Cancel broke over two lines";
       }},
      {"a text beside an image in a leading stack takes the width it needs",
       View(ui::VStack{.alignment = ui::HorizontalAlignment::leading,
                       .children = {Text{"A"},
                                    ui::HStack{.children = {ui::Image{"lock"},
                                                            Text{"B quite a long footer line"}}}}})
           .frame({.width = 320}),
       [](auto, auto a, auto b, auto) { EXPECT_EQ(b.size.height, a.size.height); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The closure refers to the current case, which outlives both the root and the host of this
    // iteration.
    HostingView host(std::make_shared<TestRoot>([&](const ui::Environment&) { return c.view; }));
    show(host);
    GtkWidget* a = labelWithText(host.widget(), "A");
    ASSERT_NE(a, nullptr);
    GtkWidget* b = nullptr;
    for (GtkWidget* l : labels(host.widget())) {
      // Matches by prefix because some cases use longer texts for B. It stays null where a case
      // has no such label, and the check then receives a zero rectangle.
      if (std::string(gtk_label_get_text(GTK_LABEL(l))).starts_with("B")) b = l;
    }
    std::vector<graphene_rect_t> shapes;
    for (GtkWidget* s : ofType(host.widget(), "QueltShape"))
      shapes.push_back(boundsIn(s, host.widget()));
    // The window takes its natural size from the host, so the allocated width must agree with the
    // size the host reports.
    EXPECT_EQ(gtk_widget_get_width(host.widget()), host.fittingSize().width);
    c.check(host.fittingSize(), boundsIn(a, host.widget()),
            b ? boundsIn(b, host.widget()) : graphene_rect_t{}, shapes);
    // Closed here so that the next case starts with a fresh window, and cleared so that TearDown
    // leaves it alone.
    gtk_window_destroy(GTK_WINDOW(window));
    window = nullptr;
  }
}

// The divider's padding is 3 above and below and 0 at the sides, so the line must still start at 0
// and cover all 200 of the frame. A padding wrapper that failed to pass on the stretch would leave
// it short.
TEST_F(HostingViewTest, DividersSpanTheirStackEvenInsidePadding) {
  HostingView host(std::make_shared<TestRoot>([](const ui::Environment&) {
    return View(ui::VStack{.children = {ui::Text{"A"},
                                        View(ui::Divider{}).padding(ui::EdgeInsets{3, 0, 3, 0}),
                                        ui::Text{"B"}}})
        .frame({.width = 200});
  }));
  show(host);
  auto separators = ofType(host.widget(), "GtkSeparator");
  ASSERT_EQ(separators.size(), 1u);
  const graphene_rect_t line = boundsIn(separators[0], host.widget());
  EXPECT_EQ(line.origin.x, 0);
  EXPECT_EQ(line.size.width, 200);
}

TEST_F(HostingViewTest, WrapsLongTextAtFixedWidthAndReportsOnlySizeChanges) {
  // Shared with the build closure, so assigning a new string changes the next body without
  // replacing the root.
  auto text = std::make_shared<std::string>("Send with quelt");
  auto root = std::make_shared<TestRoot>([text](const ui::Environment&) {
    return View(ui::VStack{.alignment = ui::HorizontalAlignment::leading,
                           .children = {ui::Text{*text}, ui::Text{"footer"}}})
        .padding(18)
        .frame({.width = 340});
  });
  HostingView host(root);
  std::vector<HostingView::Size> reported;
  host.onFittingSizeChanged = [&](HostingView::Size s) { reported.push_back(s); };
  // Available without showing a window; this test measures the host only through its fitting size.
  const HostingView::Size short_ = host.fittingSize();
  EXPECT_EQ(short_.width, 340);
  GtkWidget* label = labelWithText(host.widget(), *text);
  ASSERT_NE(label, nullptr);

  *text = std::string(40, 'w') + " " + std::string(40, 'w') + " " + std::string(40, 'w');
  root->poke();
  root->poke();  // coalesced with the first
  // poke() only schedules work. Nothing may be reported until the loop runs, and the two calls
  // then give one report.
  EXPECT_TRUE(reported.empty()) << "rebuilt before the main loop ran";
  ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
  pumpFor(50);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].width, 340);
  // Inside the padding, 340 - 18 - 18 = 304 remains for three words of forty letters each, so the
  // text needs extra lines and only the height can grow.
  EXPECT_GT(reported[0].height, short_.height + 20) << "the long text did not wrap";
  EXPECT_EQ(reported[0], host.fittingSize());
  // The text changed but the shape of the tree did not, so the existing label is updated in place.
  EXPECT_EQ(labelWithText(host.widget(), *text), label) << "same structure, same label";

  root->poke();  // nothing changed: no report
  pumpFor(50);
  EXPECT_EQ(reported.size(), 1u);

  *text = "Send with quelt";
  root->poke();
  ASSERT_TRUE(pumpUntil([&] { return reported.size() == 2; }));
  // Going back to the short text must give exactly the first size, so no height may linger from
  // the wrapped layout.
  EXPECT_EQ(reported[1], short_);
}

// Adds and removes a row in the inner stack while the outer stack and its header stay the same.
// Pointer equality on the untouched widgets shows that the update is confined to the part that
// differs.
TEST_F(HostingViewTest, StructureChangeReplacesOnlyTheChangedPart) {
  auto extra = std::make_shared<bool>(false);
  auto root = std::make_shared<TestRoot>([extra](const ui::Environment&) {
    std::vector<View> rows{ui::Text{"title"}};
    if (*extra) rows.push_back(ui::Text{"detail"});
    return View(ui::VStack{.children = {ui::Text{"header"}, ui::VStack{.children = rows}}});
  });
  HostingView host(root);
  GtkWidget* outer = host.widget();
  GtkWidget* header = labelWithText(outer, "header");
  *extra = true;
  root->poke();
  pumpFor(50);
  EXPECT_EQ(host.widget(), outer);
  EXPECT_EQ(labelWithText(outer, "header"), header);
  EXPECT_NE(labelWithText(outer, "detail"), nullptr);
  *extra = false;
  // Passing the root again updates the tree at once: the label is gone without running the main
  // loop, unlike after poke().
  host.setRootView(root);
  EXPECT_EQ(labelWithText(outer, "detail"), nullptr);
  EXPECT_NE(labelWithText(outer, "title"), nullptr);
}

// Sends real clicks to an enabled button, a disabled one, and an enabled one nested in the label
// of a disabled one. The last shows that the disabled state passes down the tree and that a
// button's own flag cannot override it.
TEST_F(HostingViewTest, PointerClicksRunEnabledButtonsOnce) {
  struct Case {
    const char* name;
    bool enabled;
    bool insideDisabledButton;  // enabled itself, but inherits a disabled state
    int runs;
  };
  for (const Case& c : {Case{"enabled", true, false, 1}, Case{"disabled", false, false, 0},
                        Case{"inherits disabled", true, true, 0}}) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    auto root = std::make_shared<TestRoot>([&](const ui::Environment&) {
      ui::Button b;
      b.label = std::make_shared<const View>(View(ui::Text{"Go"}).padding(10));
      b.action = [&runs] { ++runs; };
      b.enabled = c.enabled;
      // The first two cases use the button alone; only the third is wrapped below.
      if (!c.insideDisabledButton) return View(b);
      ui::Button outer;
      outer.label = std::make_shared<const View>(View(b));
      outer.enabled = false;
      return View(outer);
    });
    HostingView host(root);
    show(host);
    click(labelWithText(host.widget(), "Go"));
    // An exact count, so a click that ran the action twice would also fail.
    EXPECT_EQ(runs, c.runs);
    gtk_window_destroy(GTK_WINDOW(window));
    window = nullptr;
  }
}

// The shortcut belongs to the window as a whole and not to the focused widget, but it respects the
// button's enabled flag. The second button's counter shows that Escape does not activate whatever
// has the focus.
TEST_F(HostingViewTest, EscapeReachesOnlyTheEnabledCancelButton) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    int cancels = 0, others = 0;
    auto root = std::make_shared<TestRoot>([&](const ui::Environment&) {
      // ui::button gives back a View, so the button is taken out and copied before its fields are
      // changed.
      ui::Button other = *ui::button(ui::Text{"Other"}, [&others] { ++others; }).as<ui::Button>();
      ui::Button cancel =
          *ui::button(ui::Text{"Cancel"}, [&cancels] { ++cancels; }).as<ui::Button>();
      cancel.shortcut = ui::KeyboardShortcut::cancelAction;
      cancel.enabled = enabled;
      return View(ui::HStack{.children = {other, ui::Spacer{}, cancel}}).padding(10);
    });
    HostingView host(root);
    show(host);
    // Focus on the other button: Escape still reaches Cancel.
    gtk_widget_grab_focus(
        gtk_widget_get_ancestor(labelWithText(host.widget(), "Other"), GTK_TYPE_BUTTON));
    pressEscape();
    // The disabled round must count nothing, so Escape is not passed to a button that could not be
    // clicked.
    EXPECT_EQ(cancels, enabled ? 1 : 0);
    EXPECT_EQ(others, 0);
    gtk_window_destroy(GTK_WINDOW(window));
    window = nullptr;
  }
}

// A row like the share sheet's: a plain button over a fill that follows the hover state.
TEST_F(HostingViewTest, HoverUpdatesInPlaceWithoutFeedback) {
  // Shared by the body, the hover handler and the click action, so that each rebuild sees what the
  // last event did.
  struct State {
    bool hovered = false;
    int enters = 0, leaves = 0, clicks = 0;
  };
  auto state = std::make_shared<State>();
  // Declared before it is assigned because the hover handler has to call poke() on the root that
  // contains it. Capturing by reference reads the pointer when the event arrives. A copy taken
  // here would still be null.
  std::shared_ptr<TestRoot> root;
  root = std::make_shared<TestRoot>([state, &root](const ui::Environment&) {
    View label =
        View(ui::HStack{.children = {ui::Text{"Row"}, ui::Spacer{}}})
            .padding(ui::EdgeInsets{6, 8, 6, 8})
            .background(ui::ShapeView{
                ui::Shape::rounded(10),
                state->hovered ? Color::label().opacity(0.045) : Color::clear(), std::nullopt})
            .contentShape(ui::Shape::rectangle());
    return View(ui::VStack{.children = {ui::button(label, [state] { ++state->clicks; })
                                            .onHover([state, &root](bool in) {
                                              (in ? state->enters : state->leaves)++;
                                              state->hovered = in;
                                              root->poke();
                                            }),
                                        ui::Text{"below"}}})
        .padding(20)
        .frame({.width = 300});
  });
  HostingView host(root);
  show(host);
  GtkWidget* row = labelWithText(host.widget(), "Row");
  GtkWidget* button = gtk_widget_get_ancestor(row, GTK_TYPE_BUTTON);
  // Kept to show later that the fill changes colour on the same widget.
  std::vector<GtkWidget*> before = ofType(host.widget(), "QueltShape");

  // The first enter sets `hovered` and pokes the root from inside the handler, so the rebuild
  // happens with the pointer resting on the row.
  pointAt(row);
  EXPECT_TRUE(state->hovered);
  for (int i = 0; i < 3; ++i) {
    // Further rebuilds with a still pointer. If one replaced the row, the new widget would slide
    // under the pointer and report another enter, which would cause another rebuild.
    root->poke();
    pumpFor(50);
  }
  // One physical movement gives one enter, however many rebuilds follow it.
  EXPECT_EQ(state->enters, 1);
  EXPECT_EQ(state->leaves, 0);
  EXPECT_EQ(labelWithText(host.widget(), "Row"), row);
  EXPECT_EQ(gtk_widget_get_ancestor(row, GTK_TYPE_BUTTON), button);
  EXPECT_EQ(ofType(host.widget(), "QueltShape"), before);

  click(row);  // the whole row takes the click, not only its text
  EXPECT_EQ(state->clicks, 1);
  // Moving to the text below the button is what ends the hover. The click before it must not have
  // produced a leave or a second enter, as the totals confirm.
  pointAt(labelWithText(host.widget(), "below"));
  EXPECT_FALSE(state->hovered);
  EXPECT_EQ(state->enters, 1);
  EXPECT_EQ(state->leaves, 1);
}

// Writes the pressed and enabled states out as text, so a test can read from the labels what the
// host passed to the style.
class PressStyle : public ui::ButtonStyle {
 public:
  View makeBody(const ui::ButtonConfiguration& configuration,
                const ui::Environment& environment) const override {
    return View(ui::HStack{.children = {configuration.label,
                                        ui::Text{configuration.isPressed ? "down" : "up"},
                                        ui::Text{environment.isEnabled ? "on" : "off"}}})
        .padding(8);
  }
};

// Splits a click into its press and release to see the styled body between the two. The state
// label is looked up once and then reused, so the press must update the existing body and not
// build a new one.
TEST_F(HostingViewTest, StyledBodyFollowsPressAndEnabledState) {
  int runs = 0;
  auto enabled = std::make_shared<bool>(true);
  auto root = std::make_shared<TestRoot>([&runs, enabled](const ui::Environment&) {
    ui::Button b = *ui::button(ui::Text{"Go"}, [&runs] { ++runs; }).as<ui::Button>();
    b.style = std::make_shared<PressStyle>();
    b.enabled = *enabled;
    return View(b).padding(10);
  });
  HostingView host(root);
  show(host);
  EXPECT_NE(labelWithText(host.widget(), "on"), nullptr);
  GtkWidget* state = labelWithText(host.widget(), "up");
  ASSERT_NE(state, nullptr);
  pointAt(labelWithText(host.widget(), "Go"));
  // Only the press is sent; the button stays held while the next checks run.
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  pumpFor(150);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(state)), "down");
  // The action belongs to the release, so holding the button down must not run it.
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  pumpFor(150);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(state)), "up");
  EXPECT_EQ(runs, 1);

  *enabled = false;
  // Disabling must reach the style through the environment, which turns the "on" label into "off".
  root->poke();
  pumpFor(50);
  EXPECT_NE(labelWithText(host.widget(), "off"), nullptr);
}

// Steps one host through the four appearances and checks the environment, the colours drawn and
// the theme setting after each. No loop runs in between, so setAppearance has to finish its work
// before it returns.
TEST_F(HostingViewTest, ForcedAppearancesResolveColours) {
  struct Case {
    AppearanceName appearance;
    ui::ColorScheme scheme;
    ui::ColorSchemeContrast contrast;
    // Runs from 0 to 65535: 0 for the dark text of light schemes, 65535 for the light text of dark
    // ones.
    int red;  // of the primary label colour
  };
  using enum ui::ColorScheme;
  const Case cases[] = {
      {AppearanceName::aqua, light, ui::ColorSchemeContrast::standard, 0},
      {AppearanceName::darkAqua, dark, ui::ColorSchemeContrast::standard, 65535},
      {AppearanceName::highContrastAqua, light, ui::ColorSchemeContrast::increased, 0},
      {AppearanceName::highContrastDarkAqua, dark, ui::ColorSchemeContrast::increased, 65535},
  };
  auto root = std::make_shared<TestRoot>([](const ui::Environment&) {
    return View(ui::VStack{
        .children = {ui::Text{"inherited"},
                     View(ui::Text{"tinted"}).foregroundColor(Color::dynamic([](AppearanceName a) {
                       return isDarkName(a) ? Rgba{0, 1, 0, 1} : Rgba{1, 0, 0, 1};
                     }))}});
  });
  HostingView host(root, AppearanceName::aqua);
  // Found once and used for every case, which depends on the labels surviving each change. The
  // assertion inside the loop guards that.
  GtkWidget* inherited = labelWithText(host.widget(), "inherited");
  GtkWidget* tinted = labelWithText(host.widget(), "tinted");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name(c.appearance)));
    host.setAppearance(c.appearance);
    EXPECT_EQ(host.environment().colorScheme, c.scheme);
    EXPECT_EQ(host.environment().colorSchemeContrast, c.contrast);
    EXPECT_EQ(host.environment().appearance(), c.appearance);
    ASSERT_EQ(labelWithText(host.widget(), "inherited"), inherited);
    EXPECT_EQ(labelRed(inherited), c.red);
    // The tint is red in light and green in dark, so its red channel moves opposite to the
    // inherited colour. A label stuck on either value, or both sharing one colour, would fail in
    // some case.
    EXPECT_EQ(labelRed(tinted), c.scheme == dark ? 0 : 65535);
    // This setting is shared by the whole application, so it has to be written again on each
    // change and not only when the host is created.
    gboolean preferDark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark,
                 nullptr);
    EXPECT_EQ(preferDark != FALSE, c.scheme == dark) << "the theme's variant does not follow";
  }
}

// A forced appearance decides between light and dark, while contrast still comes from the desktop.
// With a high-contrast theme, darkAqua therefore becomes highContrastDarkAqua, and aqua becomes
// highContrastAqua.
TEST_F(HostingViewTest, AForcedAppearanceKeepsTheDesktopsHighContrast) {
  // Set before the host exists, so the host meets the high-contrast theme from its first
  // environment on.
  testing::ScopedEnv theme("GTK_THEME", "HighContrast");
  auto root =
      std::make_shared<TestRoot>([](const ui::Environment&) { return View(ui::Text{"text"}); });
  HostingView host(root, AppearanceName::darkAqua);
  EXPECT_EQ(host.environment().colorScheme, ui::ColorScheme::dark);
  EXPECT_EQ(host.environment().colorSchemeContrast, ui::ColorSchemeContrast::increased);
  EXPECT_EQ(host.environment().appearance(), AppearanceName::highContrastDarkAqua);
  // A later change must keep the contrast too, not only the appearance given to the constructor.
  host.setAppearance(AppearanceName::aqua);
  EXPECT_EQ(host.environment().appearance(), AppearanceName::highContrastAqua);
}

// Covers both ways a theme name can mean dark: the ":dark" variant suffix and the separate
// HighContrastInverse theme. Scheme and contrast are read independently, so all four combinations
// appear.
TEST(DesktopEnvironmentTest, ThemeNamesGiveSchemeAndContrast) {
  struct Case {
    const char* theme;
    ui::ColorScheme scheme;
    ui::ColorSchemeContrast contrast;
  };
  // This test does not use the fixture, so it chooses the backend and initialises GTK itself.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  ASSERT_TRUE(gtk_init_check());
  using enum ui::ColorScheme;
  for (const Case& c : {Case{"Adwaita", light, ui::ColorSchemeContrast::standard},
                        Case{"Adwaita:dark", dark, ui::ColorSchemeContrast::standard},
                        Case{"HighContrast", light, ui::ColorSchemeContrast::increased},
                        Case{"HighContrastInverse", dark, ui::ColorSchemeContrast::increased}}) {
    SCOPED_TRACE(c.theme);
    testing::ScopedEnv theme("GTK_THEME", c.theme);
    const ui::Environment env = desktopEnvironment();  // no portal on the private bus
    EXPECT_EQ(env.colorScheme, c.scheme);
    EXPECT_EQ(env.colorSchemeContrast, c.contrast);
  }
}

// Renders straight from a root, without a window, and reads the file back. The image measures the
// view's 20 by 10 times the scale, so scale 3 gives 60 by 30 pixels.
TEST_F(HostingViewTest, RenderPngDrawsTheFittingSizeTimesScale) {
  testing::TempDir dir;
  auto root = std::make_shared<TestRoot>([](const ui::Environment&) {
    return View(ui::ShapeView{ui::Shape::rectangle(), Color(Rgba{1, 0, 0, 1}), std::nullopt})
        .frame({.width = 20, .height = 10});
  });
  for (int scale : {1, 2, 3}) {
    SCOPED_TRACE(scale);
    const std::string path = dir / ("view" + std::to_string(scale) + ".png");
    const Failure status = renderPng(root, AppearanceName::aqua, path, scale);
    // A Failure counts as true when it holds an error, so false means that the file was written.
    ASSERT_FALSE(status) << status->message;
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), nullptr);
    ASSERT_NE(texture, nullptr);
    const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
    EXPECT_EQ(w, 20 * scale);
    EXPECT_EQ(h, 10 * scale);
    // Four bytes for each pixel, with rows packed w * 4 bytes apart, as the download below is
    // told.
    std::vector<guchar> pixels(static_cast<std::size_t>(w * h * 4));
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(w * 4));
    // At scale 1 the centre is row 5, column 10, so the offset is (5 * 20 + 10) * 4 = 440 bytes.
    // The middle of the fill avoids the edges, where blending could alter the colour.
    const guchar* centre = &pixels[static_cast<std::size_t>(((h / 2) * w + w / 2) * 4)];
    // Downloaded as premultiplied B, G, R, A in memory.
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 255);
    EXPECT_EQ(centre[3], 255);
    g_object_unref(texture);
  }
  // The parent folders do not exist, so writing must fail with an error the caller can inspect,
  // and not create them or pass silently.
  const Failure missing = renderPng(root, std::nullopt, dir / "no/such/folder/view.png");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->type, "FileError");
}

}  // namespace
}  // namespace quelt::platform::gtk
