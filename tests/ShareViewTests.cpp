/*
 * Checks the share sheet by reading the view tree that `body` returns, and checks font
 * registration against fontconfig's list of application fonts. In the sheet tests a `Sheet` owns a
 * `ShareView` and records its callbacks, while helpers walk the tree and turn target rows into
 * plain `Row` values. Control runs the other way through the closures stored in those rows: a test
 * calls `click` or `hover`, then builds a new tree to see the changed state. The font tests create
 * real folders in a temporary directory, and one does its registration in a forked child that has
 * given up root's rights.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QueltShared/handoff/ShareView.h"
#include "QueltShared/look/NativeSurfaces.h"
#include "QueltShared/look/Palette.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

namespace ui = platform::ui;
using Device = DeviceSnapshot::Device;
using Recipient = std::optional<std::string>;

// Compared with the sheet's text character for character, so a change of wording in the view needs
// the same change here.
const char* const kSetUpFirst = "Open quelt on this Mac and finish setting it up first.";
const char* const kAddDevice = "Add a device in quelt first, then share to it.";
const char* const kFooter = "End-to-end encrypted. Sent by the quelt app on this Mac.";

// An empty `defaultDevice` means no row is marked. `active` false stands for a setup that isn't
// finished, which the sheet answers with a message even when devices are listed.
DeviceSnapshot snapshotOf(std::vector<Device> devices, Recipient defaultDevice = std::nullopt,
                          bool active = true) {
  return DeviceSnapshot(active, std::move(devices), std::nullopt, std::nullopt,
                        AppearanceChoice::system, std::move(defaultDevice));
}

// The ids "p1" and "m1" are what a click reports and what hover and the default marker are matched
// against; the names are for display.
const Device kPhone{"p1", "Pixel", "android", std::nullopt};
const Device kMac{"m1", "Studio", "macos", std::nullopt};
const Device kBrowser{"b1", "Work browser", "chromium", std::nullopt};

// A sheet whose callbacks record what they were called with.
struct Sheet {
  // One entry per call, where nullopt is a send to all devices. An empty vector therefore means no
  // send, which differs from a single nullopt entry.
  std::vector<Recipient> sent;
  int cancels = 0;
  int invalidations = 0;
  std::unique_ptr<ShareView> view;

  explicit Sheet(std::optional<DeviceSnapshot> snapshot, Recipient problem = std::nullopt,
                 ShareSummary summary = {"doc.text", "notes.txt", "1 file · 2 kB"}) {
    view = std::make_unique<ShareView>(
        std::move(summary), std::move(snapshot), std::move(problem),
        [this](Recipient r) { sent.push_back(std::move(r)); }, [this] { ++cancels; });
    // Counts redraw requests without redrawing, so a tree taken earlier stays as it was and a test
    // calls `tree()` again to see new state.
    view->invalidate = [this] { ++invalidations; };
  }
  // The callbacks capture `this`, so a copied or moved sheet would leave them writing to the old
  // object. Deleting the copy operations also suppresses the implicit moves.
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  // Builds a new tree from the view's current state on every call, with a default environment.
  [[nodiscard]] ui::View tree() const { return view->body(ui::Environment{}); }
};

// Two trees with the same kinds of node in the same places.
bool sameStructure(const ui::View& a, const ui::View& b) {
  // The index tells which kind of node it is, not what it holds: two frames of different sizes
  // count as equal here. Values such as radii and colours need checks of their own.
  if (a.node().index() != b.node().index()) return false;
  auto as = a.subviews(), bs = b.subviews();
  if (as.size() != bs.size()) return false;
  for (std::size_t i = 0; i < as.size(); ++i) {
    if (!sameStructure(as[i], bs[i])) return false;
  }
  return true;
}

// Follows the wrapped children down to the first node of type T.
template <class T>
ui::View down(ui::View v) {
  // The starting view counts too, so a `v` that is already a T comes straight back. With no T on
  // the chain, the test is marked failed and the last view reached is returned.
  while (!v.as<T>()) {
    if (!v.child()) ADD_FAILURE() << "no such node below";
    if (!v.child()) return v;
    v = *v.child();
  }
  return v;
}

// Returns the outermost vertical stack by value. The nested ones, the summary's lines and the
// device list, lie further in.
ui::VStack sheetStack(const ui::View& tree) {
  return *down<ui::VStack>(tree).as<ui::VStack>();
}

// Matches the whole string, not a part of it, and gives the first hit of the search.
std::optional<ui::Text> findText(const ui::View& v, const std::string& text) {
  auto found =
      v.find([&](const ui::View& x) { return x.as<ui::Text>() && x.as<ui::Text>()->text == text; });
  if (!found) return std::nullopt;
  return *found->as<ui::Text>();
}

// Leaves the remaining fields of the frame at their defaults, so comparing against it with == also
// rejects a frame that sets something beyond these two.
ui::Frame frameOf(std::optional<double> width, std::optional<double> height) {
  ui::Frame frame;
  frame.width = width;
  frame.height = height;
  return frame;
}

// Tests for the palette's own colour object, so a colour that merely looks the same is not
// accepted by its components. A missing colour is false.
bool isPalette(const std::optional<platform::Color>& color, const platform::Color& expected) {
  return color && color->sameObject(expected);
}

// What one target row shows and does, read from the tree.
struct Row {
  std::string name;
  int nameLines = 0;
  // An absent symbol or emoji means the row draws no such node. An emoji that is present but empty
  // is a different case and is kept apart.
  std::optional<std::string> symbol;
  std::optional<std::string> emoji;
  bool emojiHidden = false;
  bool marked = false;
  std::string accessibility;
  bool enabled = true;
  // Stays nullopt when the row's background is not a shape.
  std::optional<platform::Color> fill;
  ui::View label;
  // Copies of the closures in the tree, so they can still be called after the tree they were read
  // from is gone, as a late click would be.
  std::function<void()> click;
  std::function<void(bool)> hover;
};

// Needs an `OnHover` whose direct child is a `Button`, which `rowsOf` checks before calling. Texts
// have no identifiers, so they are told apart by font size: 15 is the emoji, 13 the name, 11 the
// default marker.
Row readRow(const ui::View& hoverView) {
  Row row;
  row.hover = hoverView.as<ui::OnHover>()->action;
  const auto& button = *hoverView.child()->as<ui::Button>();
  row.click = button.action;
  row.enabled = button.enabled;
  row.accessibility = button.accessibilityLabel.value_or("");
  row.label = *button.label;
  row.label.walk([&](const ui::View& v) {
    if (const auto* t = v.as<ui::Text>()) {
      // Size is tested before wording, so a device that is itself named "Default" is read as a
      // name at size 13 and not as the marker.
      if (t->font && t->font->size == 15) {
        row.emoji = t->text;
      } else if (t->font && t->font->size == 13) {
        row.name = t->text;
        row.nameLines = t->lineLimit.value_or(0);
      } else if (t->text == "Default" && t->font == ui::Font{11} &&
                 isPalette(t->color, Palette::dim())) {
        row.marked = true;
      }
    }
    if (const auto* image = v.as<ui::Image>()) {
      row.symbol = image->systemName;
      // These expectations sit in the reader, so each test that reads rows also checks the icons'
      // font and colour.
      EXPECT_EQ(image->font, ui::Font{13});
      EXPECT_TRUE(isPalette(image->color, Palette::sub()));
    }
    // Counts only when the hidden node wraps the text directly; hiding a larger part of the row
    // would not set the flag.
    if (v.as<ui::AccessibilityHidden>() && v.child()->as<ui::Text>()) row.emojiHidden = true;
    return true;
  });
  // The hover highlight is the first background on the way down to the row's stack.
  const ui::View background = down<ui::Background>(row.label);
  if (const auto* shape = background.as<ui::Background>()->content->as<ui::ShapeView>()) {
    EXPECT_EQ(shape->shape, ui::Shape::rounded(10));
    row.fill = shape->fill;
  }
  return row;
}

// The target rows in drawing order (plain buttons; Cancel has a style).
std::vector<Row> rowsOf(const ui::View& tree) {
  std::vector<Row> rows;
  tree.walk([&](const ui::View& v) {
    // The order of the conditions matters: the child is looked at only once the node is known to
    // be an `OnHover`, and the style only once the child is known to be a button.
    if (v.as<ui::OnHover>() && v.child()->as<ui::Button>() && !v.child()->as<ui::Button>()->style) {
      rows.push_back(readRow(v));
    }
    return true;
  });
  return rows;
}

std::vector<std::string> namesOf(const std::vector<Row>& rows) {
  std::vector<std::string> names;
  for (const Row& r : rows) names.push_back(r.name);
  return names;
}

bool hasDivider(const ui::View& tree) {
  return tree.find([](const ui::View& v) { return v.as<ui::Divider>() != nullptr; }).has_value();
}

// Finds the first button that has a style. If there is none, the test fails but goes on with a
// default button instead of dereferencing an empty result.
ui::Button cancelButton(const ui::View& tree) {
  auto found = tree.find(
      [](const ui::View& v) { return v.as<ui::Button>() && v.as<ui::Button>()->style != nullptr; });
  EXPECT_TRUE(found);
  return found ? *found->as<ui::Button>() : ui::Button{};
}

// An alpha of -1 is outside the range of real colours, so a missing fill can't pass for a clear
// one. The appearance is fixed so that both sides of a comparison resolve alike.
platform::Rgba resolved(const std::optional<platform::Color>& color) {
  return color ? color->resolved(platform::AppearanceName::aqua) : platform::Rgba{0, 0, 0, -1};
}

TEST(ShareViewTest, SheetFrameHeaderAndFooter) {
  // One device keeps the list free of the All devices row and the divider, though the outer stack
  // would have five children either way.
  Sheet sheet(snapshotOf({kPhone}));
  const ui::View tree = sheet.tree();

  // Outside in: focus ring off, backdrop, fixed height, fixed width, padding, the stack.
  ASSERT_TRUE(tree.as<ui::FocusEffectDisabled>());
  const ui::View withBackdrop = down<ui::Background>(tree);
  // Checks that the backdrop is built from the same nodes as `NativeBackdrop`. The argument 0 has
  // no influence on a comparison of structure.
  EXPECT_TRUE(sameStructure(*withBackdrop.as<ui::Background>()->content,
                            NativeBackdrop{0}.body(ui::Environment{})));
  const ui::View fixed = down<ui::FixedSize>(withBackdrop);
  // Height follows the content while width stays open here; the 340 comes from the frame further
  // in.
  EXPECT_FALSE(fixed.as<ui::FixedSize>()->horizontal);
  EXPECT_TRUE(fixed.as<ui::FixedSize>()->vertical);
  EXPECT_EQ(ShareView::width, 340);
  EXPECT_EQ(*down<ui::Frame>(fixed).as<ui::Frame>(), frameOf(340, std::nullopt));
  EXPECT_EQ(down<ui::Padding>(fixed).as<ui::Padding>()->insets, ui::EdgeInsets::all(18));

  const ui::VStack stack = sheetStack(tree);
  EXPECT_EQ(stack.alignment, ui::HorizontalAlignment::leading);
  EXPECT_EQ(stack.spacing, 14);
  ASSERT_EQ(stack.children.size(), 5u);  // header, card, label, list, footer

  const auto* header = stack.children[0].as<ui::HStack>();
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->spacing);
  ASSERT_EQ(header->children.size(), 3u);
  const auto* title = header->children[0].as<ui::Text>();
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text, "Send with quelt");
  EXPECT_EQ(title->font, (ui::Font{15, ui::FontWeight::medium}));
  // No colour set means the title takes the inherited one, unlike the footer, which names a
  // palette colour.
  EXPECT_FALSE(title->color);
  EXPECT_TRUE(header->children[1].as<ui::Spacer>());

  const auto* cancel = header->children[2].as<ui::Button>();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->label->texts(), std::vector<std::string>{"Cancel"});
  EXPECT_EQ(cancel->shortcut, ui::KeyboardShortcut::cancelAction);
  EXPECT_TRUE(cancel->enabled);
  const auto* style = dynamic_cast<const NativeButtonStyle*>(cancel->style.get());
  ASSERT_TRUE(style);
  EXPECT_TRUE(style->compact);
  EXPECT_FALSE(style->destructive);
  EXPECT_FALSE(style->iconOnly);
  // Runs the action directly. Cancelling must reach the cancel callback once and leave the send
  // callback alone.
  cancel->action();
  EXPECT_EQ(sheet.cancels, 1);
  EXPECT_TRUE(sheet.sent.empty());

  const auto* footer = stack.children[4].as<ui::HStack>();
  ASSERT_TRUE(footer);
  ASSERT_EQ(footer->children.size(), 2u);
  const auto* lock = footer->children[0].as<ui::Image>();
  const auto* note = footer->children[1].as<ui::Text>();
  ASSERT_TRUE(lock && note);
  EXPECT_EQ(lock->systemName, "lock");
  EXPECT_EQ(note->text, kFooter);
  for (const auto& [font, color] :
       {std::pair{lock->font, lock->color}, std::pair{note->font, note->color}}) {
    EXPECT_EQ(font, ui::Font{11});
    EXPECT_TRUE(isPalette(color, Palette::dim()));
  }
}

TEST(ShareViewTest, SummaryCard) {
  struct Case {
    std::string detail;
    bool shown;
  };
  // An empty detail must remove the second line altogether, not leave an empty text that still
  // takes up the stack's spacing of 2.
  for (const Case& c : {Case{"3 files · 12 kB", true}, Case{"", false}}) {
    // No snapshot is given, since the card has to appear whatever the middle block shows.
    Sheet sheet(std::nullopt, std::nullopt, {"photo", "A rather long title", c.detail});
    const ui::View card = sheetStack(sheet.tree()).children[1];
    const ui::View padded = down<ui::Padding>(card);
    EXPECT_EQ(padded.as<ui::Padding>()->insets, ui::EdgeInsets::all(12));
    EXPECT_TRUE(sameStructure(*down<ui::Background>(card).as<ui::Background>()->content,
                              NativeContentSurface{12, false}.body(ui::Environment{})));

    const auto* row = down<ui::HStack>(card).as<ui::HStack>();
    EXPECT_EQ(row->spacing, 10);
    ASSERT_EQ(row->children.size(), 3u);
    const ui::View& box = row->children[0];
    EXPECT_EQ(*down<ui::Frame>(box).as<ui::Frame>(), frameOf(30, 30));
    EXPECT_TRUE(sameStructure(*down<ui::Background>(box).as<ui::Background>()->content,
                              NativeContentSurface{8, false}.body(ui::Environment{})));
    const auto* icon = down<ui::Image>(box).as<ui::Image>();
    EXPECT_EQ(icon->systemName, "photo");
    EXPECT_EQ(icon->font, ui::Font{13});
    EXPECT_TRUE(isPalette(icon->color, Palette::sub()));

    const auto* lines = row->children[1].as<ui::VStack>();
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->alignment, ui::HorizontalAlignment::leading);
    EXPECT_EQ(lines->spacing, 2);
    // Has to stop the test on a mismatch, because `children[1]` is read below when a detail is
    // expected.
    ASSERT_EQ(lines->children.size(), c.shown ? 2u : 1u) << c.detail;
    const auto* title = lines->children[0].as<ui::Text>();
    EXPECT_EQ(title->text, "A rather long title");
    EXPECT_EQ(title->font, ui::Font{13});
    EXPECT_EQ(title->lineLimit, 2);
    EXPECT_FALSE(title->color);
    if (c.shown) {
      const auto* detail = lines->children[1].as<ui::Text>();
      EXPECT_EQ(detail->text, c.detail);
      EXPECT_EQ(detail->font, ui::Font{11});
      EXPECT_EQ(detail->lineLimit, 1);
      EXPECT_TRUE(isPalette(detail->color, Palette::dim()));
    }
    // With a minimum of 0 the spacer can shrink to nothing and leave the width to a long title.
    EXPECT_EQ(row->children[2].as<ui::Spacer>()->minLength, 0);
  }
}

TEST(ShareViewTest, MiddleBlockFollowsTheFirstRuleThatHolds) {
  struct Case {
    const char* why;
    std::optional<DeviceSnapshot> snapshot;
    Recipient problem;
    std::optional<std::string> message;  // nullopt: the label and the list
  };
  // The rules are tried in order: a problem, then a missing or inactive snapshot, then an empty
  // device list. The cases that break two rules at once pin that order; inactive without devices,
  // for example, must give the setup message and not the one about adding a device. A problem
  // counts when it is present, even if its text is empty.
  const Case cases[] = {
      {"problem beats devices", snapshotOf({kPhone, kMac}), "Too many files (6 of 5).",
       "Too many files (6 of 5)."},
      {"empty problem still hides rows", snapshotOf({kPhone, kMac}), "", ""},
      {"problem beats no snapshot", std::nullopt, "Too big.", "Too big."},
      {"no snapshot", std::nullopt, std::nullopt, kSetUpFirst},
      {"inactive with devices", snapshotOf({kPhone, kMac}, std::nullopt, false), std::nullopt,
       kSetUpFirst},
      {"inactive without devices", snapshotOf({}, std::nullopt, false), std::nullopt, kSetUpFirst},
      {"no devices", snapshotOf({}), std::nullopt, kAddDevice},
      {"one device", snapshotOf({kPhone}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Sheet sheet(c.snapshot, c.problem);
    const ui::View tree = sheet.tree();
    const ui::VStack stack = sheetStack(tree);
    if (c.message) {
      EXPECT_TRUE(rowsOf(tree).empty());
      // A message takes the place of both the label and the list, so there are four children:
      // header, card, message, footer.
      ASSERT_EQ(stack.children.size(), 4u);
      const auto* text = stack.children[2].as<ui::Text>();
      ASSERT_TRUE(text);
      EXPECT_EQ(text->text, *c.message);
      EXPECT_EQ(text->font, ui::Font{12.5});
      EXPECT_TRUE(isPalette(text->color, Palette::sub()));
      // No line limit, so a long problem text can wrap instead of being cut off.
      EXPECT_FALSE(text->lineLimit);
      EXPECT_FALSE(findText(tree, "SEND TO"));
    } else {
      ASSERT_EQ(stack.children.size(), 5u);
      const auto* label = stack.children[2].as<ui::Text>();
      ASSERT_TRUE(label);
      EXPECT_EQ(label->text, "SEND TO");
      EXPECT_EQ(label->font, (ui::Font{10, ui::FontWeight::medium}));
      EXPECT_EQ(label->tracking, 1.4);
      EXPECT_TRUE(isPalette(label->color, Palette::dim()));
      const auto* list = stack.children[3].as<ui::VStack>();
      ASSERT_TRUE(list);
      EXPECT_EQ(list->spacing, 2);
      EXPECT_EQ(rowsOf(stack.children[3]).size(), 1u);
    }
  }
}

// One device gives one row and no divider. Two give three rows, with All devices first and the
// devices in snapshot order, Studio before Pixel as passed in.
TEST(ShareViewTest, AllDevicesRowOnlyFromTwoDevices) {
  Sheet one(snapshotOf({kPhone}));
  EXPECT_EQ(namesOf(rowsOf(one.tree())), std::vector<std::string>{"Pixel"});
  EXPECT_FALSE(hasDivider(one.tree()));

  Sheet two(snapshotOf({kMac, kPhone}));
  const ui::View tree = two.tree();
  const std::vector<Row> rows = rowsOf(tree);
  EXPECT_EQ(namesOf(rows), (std::vector<std::string>{"All devices", "Studio", "Pixel"}));
  EXPECT_EQ(rows[0].emoji, "🌐");
  EXPECT_FALSE(rows[0].symbol);
  // The divider sits between All devices and the first device, padded 3 above and below.
  const ui::VStack list = *sheetStack(tree).children[3].as<ui::VStack>();
  // Four children for three rows: All devices, the padded divider, Studio and Pixel.
  ASSERT_EQ(list.children.size(), 4u);
  const ui::View& divider = list.children[1];
  EXPECT_EQ(divider.as<ui::Padding>()->insets, (ui::EdgeInsets{3, 0, 3, 0}));
  EXPECT_TRUE(divider.child()->as<ui::Divider>());
}

TEST(ShareViewTest, RowIconsAndNames) {
  struct Case {
    Device device;
    std::optional<std::string> symbol;
    std::optional<std::string> emoji;
  };
  // Platforms are matched exactly, so "Android" and "MacOS" fall through to the window symbol, as
  // "chromium" and the empty string do. A present emoji replaces the symbol whatever the platform,
  // even when it is empty.
  const Case cases[] = {
      {{"a", "Pixel", "android", std::nullopt}, "iphone", std::nullopt},
      {{"b", "Studio", "macos", std::nullopt}, "laptopcomputer", std::nullopt},
      {{"c", "Browser", "chromium", std::nullopt}, "macwindow", std::nullopt},
      {{"d", "Blank", "", std::nullopt}, "macwindow", std::nullopt},
      {{"e", "Capital A", "Android", std::nullopt}, "macwindow", std::nullopt},
      {{"f", "Capital M", "MacOS", std::nullopt}, "macwindow", std::nullopt},
      {{"g", "Cat", "android", "🐱"}, std::nullopt, "🐱"},
      {{"h", "Empty emoji", "macos", ""}, std::nullopt, ""},  // blank box, no symbol
  };
  std::vector<Device> devices;
  for (const Case& c : cases) devices.push_back(c.device);
  Sheet sheet(snapshotOf(devices));
  const std::vector<Row> rows = rowsOf(sheet.tree());
  // The extra row is All devices at index 0, which is why case `i` is compared with row `i + 1`
  // below.
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Row& row = rows[i + 1];
    SCOPED_TRACE(c.device.name);
    EXPECT_EQ(row.name, c.device.name);
    EXPECT_EQ(row.nameLines, 1);
    EXPECT_EQ(row.symbol, c.symbol);
    EXPECT_EQ(row.emoji, c.emoji);
    // The emoji is decoration for a screen reader, since the button's own label already speaks the
    // device name.
    EXPECT_EQ(row.emojiHidden, c.emoji.has_value());
    EXPECT_FALSE(row.marked);
    EXPECT_EQ(row.accessibility, "Send to " + c.device.name);

    // Padded 8 left and right, 6 top and bottom; the whole rectangle takes clicks.
    EXPECT_EQ(row.label.as<ui::ContentShape>()->shape, ui::Shape::rectangle());
    EXPECT_EQ(down<ui::Padding>(row.label).as<ui::Padding>()->insets, (ui::EdgeInsets{6, 8, 6, 8}));
    EXPECT_EQ(down<ui::HStack>(row.label).as<ui::HStack>()->spacing, 10);
  }
}

TEST(ShareViewTest, DefaultMarker) {
  struct Case {
    Recipient defaultDevice;
    std::vector<bool> marked;  // All devices, Studio, Pixel
  };
  // The default is compared with ids, not names, and "all" stands for the All devices row. With
  // "p1" the third row, Pixel, is marked; an id that matches nothing marks no row and is not an
  // error.
  const Case cases[] = {
      {"all", {true, false, false}},         {"p1", {false, false, true}},
      {"P1", {false, false, false}},    // ids are case-sensitive
      {"gone", {false, false, false}},  // names no listed device
      {std::nullopt, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultDevice.value_or("(none)"));
    Sheet sheet(snapshotOf({kMac, kPhone}, c.defaultDevice));
    const std::vector<Row> rows = rowsOf(sheet.tree());
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].marked, c.marked[i]) << rows[i].name;
      // The marker has to be spoken as well as drawn: "Send to Pixel, default" for "p1", and plain
      // "Send to Studio" beside it.
      EXPECT_EQ(rows[i].accessibility,
                "Send to " + rows[i].name + (c.marked[i] ? ", default" : ""));
    }
  }
}

TEST(ShareViewTest, FirstClickSendsOnceAndDisablesRows) {
  struct Case {
    std::size_t first, second;
    Recipient expected;
  };
  // Rows are 0 All devices, 1 Studio, 2 Pixel. In the first case the click on Pixel sends "p1" and
  // the one on Studio is dropped; the last case is a double click on one row.
  const Case cases[] = {
      {2, 1, "p1"},
      {0, 2, std::nullopt},  // All devices is an absent recipient, never "all"
      {1, 1, "m1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    Sheet sheet(snapshotOf({kMac, kPhone}));
    const std::vector<Row> before = rowsOf(sheet.tree());
    for (const Row& row : before) EXPECT_TRUE(row.enabled);
    // Both clicks land on the tree built before the first one.
    before[c.first].click();
    before[c.second].click();
    // Compares the whole list, so it covers both the recipient and the count. For All devices the
    // list holds one nullopt and is not empty.
    EXPECT_EQ(sheet.sent, std::vector<Recipient>{c.expected});
    EXPECT_TRUE(sheet.view->sending());
    EXPECT_GT(sheet.invalidations, 0);

    const ui::View after = sheet.tree();
    for (const Row& row : rowsOf(after)) {
      EXPECT_FALSE(row.enabled) << row.name;
      // Calls the action past the disabled flag, so what holds the count at one is the handler's
      // own check and not the button state.
      row.click();
    }
    EXPECT_EQ(sheet.sent.size(), 1u);
    // Cancel must stay usable while a send is under way.
    EXPECT_TRUE(cancelButton(after).enabled);
  }
}

TEST(ShareViewTest, HoverFollowsThePointer) {
  Sheet sheet(snapshotOf({kMac, kPhone}));
  // Both colours are resolved to components first, because the view may build its own colour
  // objects for the highlight.
  const platform::Rgba highlight = resolved(platform::Color::label().opacity(0.045));
  const platform::Rgba clear = resolved(platform::Color::clear());

  // Each step acts on the tree of the previous one, as a host delivers pointer events.
  struct Step {
    std::size_t row;
    bool inside;
    Recipient hover;
    std::optional<std::size_t> lit;
  };
  // Row 0 hovers as "all", the others as their device id. In the third step "m1" is left while
  // "p1" is hovered, so a leave event may clear the hover only if it names the current row;
  // otherwise the highlight would vanish under the pointer.
  const Step steps[] = {
      {1, true, "m1", 1},
      {2, true, "p1", 2},   // the next row is entered before the last is left
      {1, false, "p1", 2},  // leaving the old row keeps the new one
      {2, false, std::nullopt, std::nullopt},
      {0, true, "all", 0},
      {2, false, "all", 0},  // leaving a row that was never entered changes nothing
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.row << (step.inside ? " in" : " out"));
    // Takes the closure from a fresh tree at every step, so hover state has to live in the view
    // and not in the tree.
    rowsOf(sheet.tree())[step.row].hover(step.inside);
    EXPECT_EQ(sheet.view->hover(), step.hover);
    const std::vector<Row> rows = rowsOf(sheet.tree());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // An empty `lit` equals no index, so after the pointer has left, every row is expected to be
      // clear. Unlit rows must still have a fill, as a missing one resolves to alpha -1.
      EXPECT_EQ(resolved(rows[i].fill), step.lit == i ? highlight : clear) << rows[i].name;
    }
  }
  EXPECT_GT(sheet.invalidations, 0);
  EXPECT_TRUE(sheet.sent.empty());
}

TEST(ShareViewTest, ClickSurvivesAHostThatDropsTheSheetWhileRedrawing) {
  // The host rebuilds on every change; this one tears the sheet and the tree that holds
  // the running click handler down from inside the redraw, before the click reaches `send`.
  std::vector<Recipient> sent;
  auto view = std::make_unique<ShareView>(
      ShareSummary{"link", "example.com", ""}, snapshotOf({kMac, kPhone}), std::nullopt,
      [&](Recipient r) { sent.push_back(std::move(r)); }, [] {});
  std::unique_ptr<ui::View> tree;
  // Destroys the view, and with it this very callback, while the click handler is still on the
  // stack. Whatever the handler uses after asking for a redraw must be held in its own locals.
  view->invalidate = [&] {
    tree.reset();
    view.reset();
  };
  tree = std::make_unique<ui::View>(view->body(ui::Environment{}));
  // The handler is called where the tree keeps it, not through a copy.
  std::vector<const ui::Button*> buttons;
  // Keeps pointers into the tree rather than copies. They dangle once the click has run, so each
  // is good for one call at most here.
  tree->walk([&](const ui::View& v) {
    if (const auto* b = v.as<ui::Button>(); b && !b->style) buttons.push_back(b);
    return true;
  });
  ASSERT_EQ(buttons.size(), 3u);
  // Index 2 is Pixel. The click asks for a redraw, which frees tree and view, and "p1" must still
  // arrive in `sent` afterwards.
  buttons[2]->action();
  EXPECT_FALSE(view);
  EXPECT_FALSE(tree);
  EXPECT_EQ(sent, std::vector<Recipient>{"p1"});
}

// ---- fonts ------------------------------------------------------------------------------

// Files of the fonts this process registered for itself below `folder`, in registration order.
std::vector<std::string> registeredBelow(const std::string& folder) {
  std::vector<std::string> files;
  // The application set belongs to the whole process and keeps fonts from earlier tests; filtering
  // by folder is what separates them. It can be null when nothing has been added.
  FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    // The string returned by fontconfig belongs to the pattern, so it is copied and not freed.
    std::string path = reinterpret_cast<const char*>(file);
    // The added slash keeps a sibling such as "Resources2" from matching "Resources".
    if (path.rfind(folder + "/", 0) == 0) files.push_back(path);
  }
  return files;
}

// Throws if the DejaVu file is not installed at this path or if `to` already exists, which ends
// the test with an error.
void copyFont(const std::string& to) {
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", to);
}

TEST(ShareFontsTest, RegistersEveryLowerCaseTtfBelowTheFolder) {
  testing::TempDir dir;
  const std::string root = dir / "Resources";
  // All six files hold the same valid font, so a file that is left out was rejected for its name
  // and not its content. Hidden folders are searched as well.
  for (const char* name :
       {"a.ttf", "sub/b.ttf", ".hidden/c.ttf", "D.TTF", "e.otf", "sub/f.ttf.bak"}) {
    copyFont(root + "/" + name);
  }
  // Listing order is the file system's; the three .ttf files must come in that order.
  std::vector<std::string> expected;
  // Read after the last copy, since adding files could change the order in which the folder is
  // listed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename();
    if (name == "a.ttf" || name == "b.ttf" || name == "c.ttf") expected.push_back(entry.path());
  }
  ASSERT_EQ(expected.size(), 3u);

  ShareFonts::registerFonts(platform::Url::fileURL(root, true));
  EXPECT_EQ(registeredBelow(root), expected);
}

TEST(ShareFontsTest, NothingToRegister) {
  testing::TempDir dir;
  copyFont(dir / "fonts/Upper.TTF");
  copyFont(dir / "fonts/other.otf");
  testing::writeFile(dir / "fonts/readme.txt", "not a font");
  // Three ways to find nothing: a folder without a matching name, a path that does not exist, and
  // a path that is a file. None of them may throw or register a font.
  const std::string folders[] = {dir / "fonts", dir / "missing", dir / "fonts/readme.txt"};
  for (const std::string& folder : folders) {
    ShareFonts::registerFonts(platform::Url::fileURL(folder, true));
    EXPECT_TRUE(registeredBelow(dir.path()).empty()) << folder;
  }
}

TEST(ShareFontsTest, ALinkToAFontFileIsRegisteredAFolderLinkIsNotFollowed) {
  // The installed bundle's fonts are links to the fonts package's files; a link to a
  // folder still does not lead the walk out of the resources.
  testing::TempDir dir;
  copyFont(dir / "system/Roboto-Regular.ttf");
  copyFont(dir / "elsewhere/far.ttf");
  const std::string root = dir / "Resources";
  std::filesystem::create_directories(root + "/Fonts");
  // A relative link target is resolved from the folder holding the link: from Resources/Fonts, two
  // steps up lead to the temporary directory and then into system.
  std::filesystem::create_symlink("../../system/Roboto-Regular.ttf",
                                  root + "/Fonts/Roboto-Regular.ttf");
  std::filesystem::create_directory_symlink(dir / "elsewhere", root + "/More");

  ShareFonts::registerFonts(platform::Url::fileURL(root, true));
  // The font is listed under the link's path, not its target's. The exact match also rules out
  // anything reached through More.
  EXPECT_EQ(registeredBelow(root), std::vector<std::string>{root + "/Fonts/Roboto-Regular.ttf"});
  EXPECT_TRUE(registeredBelow(dir / "elsewhere").empty());
}

// Runs `list` in a child process that is refused what folder modes forbid (as nobody when
// the tests run as root, who may read anything) and returns its text.
std::string inUnprivilegedChild(const std::function<std::string()>& list) {
  // The child's registrations stay in its own process, so the parent's font list is unchanged.
  // Only the text sent through the pipe comes back, so expectations belong in the caller.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group must go first: once the user id has been dropped, the process no longer has the
    // right to change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const std::string out = list();
    if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
    // Leaves without running exit handlers or flushing buffers inherited from the test runner,
    // which would otherwise act twice.
    _exit(0);
  }
  // The parent must close its write end, or `read` would never see the end of the data and the
  // loop below would hang.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  // Waits only after the pipe is drained; waiting first could deadlock with a child blocked on a
  // full pipe.
  waitpid(pid, &status, 0);
  // Status 3 means the rights could not be dropped, 4 a failed or short write. Death by a signal
  // fails the check too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

TEST(ShareFontsTest, AnUnreadableSubFolderKeepsTheOthers) {
  testing::TempDir dir;
  const std::string root = dir / "Resources";
  for (const char* name : {"a.ttf", "locked/b.ttf", "open/c.ttf"}) copyFont(root + "/" + name);
  // The child may run as another user, who needs read and search rights on every folder leading to
  // the fonts that should be found.
  for (const std::string& folder : {dir.path(), root, root + "/open"}) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
  std::filesystem::permissions(root + "/locked", std::filesystem::perms::none);
  const std::string registered = inUnprivilegedChild([&] {
    ShareFonts::registerFonts(platform::Url::fileURL(root, true));
    std::vector<std::string> files = registeredBelow(root);
    // Sorted because the listing order depends on the file system and this test is about which
    // files are found.
    std::sort(files.begin(), files.end());
    std::string out;
    for (const std::string& f : files) out += f + "\n";
    return out;
  });
  // Gives the owner access again before the check, so that the locked folder can be listed and
  // deleted during cleanup.
  std::filesystem::permissions(root + "/locked", std::filesystem::perms(0700));
  EXPECT_EQ(registered, root + "/a.ttf\n" + root + "/open/c.ttf\n");
}

}  // namespace
}  // namespace quelt
