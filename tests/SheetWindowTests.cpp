// The sheet's window in this process under a private X server: its size follows the
// sheet's fitting size, and the preferred size is set again only when that changed.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "QueltShare/SheetWindow.h"

namespace quelt {
namespace {

namespace ui = platform::ui;

void settle() {
  for (int i = 0; i < 20; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
}

SheetInputs inputs(ShareSummary summary) {
  DeviceSnapshot snapshot;
  snapshot.active = true;
  DeviceSnapshot::Device pixel;
  pixel.id = "p1";
  pixel.name = "Pixel";
  pixel.platform = "android";
  snapshot.devices = {pixel};
  SheetInputs in;
  in.summary = std::move(summary);
  in.snapshot = snapshot;
  in.send = [](std::optional<std::string>) {};
  in.cancel = [] {};
  return in;
}

class SheetWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "run under xvfb-run"; }
};

TEST_F(SheetWindowTest, PreferredSizeIsSetAgainOnlyWhenTheFittingSizeChanged) {
  SheetWindow sheet;
  sheet.show(inputs(placeholderSummary()), std::nullopt);
  settle();
  const SheetWindow::Size first = sheet.preferredContentSize();
  EXPECT_EQ(first.width, 340);
  EXPECT_GT(first.height, 100);
  EXPECT_EQ(sheet.preferredSizeChanges(), 1);
  EXPECT_EQ(gtk_widget_get_width(sheet.window()), 340);

  // A summary of the same shape: one title line, no detail.
  sheet.update(inputs(ShareSummary("doc", "notes.txt", "")));
  settle();
  EXPECT_EQ(sheet.preferredContentSize(), first);
  EXPECT_EQ(sheet.preferredSizeChanges(), 1);

  // A detail line makes the card taller: set once, to the new size.
  sheet.update(inputs(ShareSummary("doc", "notes.txt", "12 kB")));
  settle();
  const SheetWindow::Size second = sheet.preferredContentSize();
  EXPECT_EQ(second.width, 340);
  EXPECT_GT(second.height, first.height);
  EXPECT_EQ(sheet.preferredSizeChanges(), 2);
  EXPECT_EQ(second, sheet.host()->fittingSize());
  EXPECT_EQ(gtk_widget_get_height(sheet.window()), second.height);
}

// A device row of the sheet's tree: its hover handler around its button.
struct Row {
  std::function<void(bool)> hover;
  std::function<void()> press;
  bool enabled = false;
};

std::vector<Row> rowsOf(const ShareView& view) {
  const ui::View tree = view.body(ui::Environment{});
  std::vector<Row> rows;
  tree.walk([&](const ui::View& v) {
    const auto* hover = v.as<ui::OnHover>();
    const auto* button = hover ? v.child()->as<ui::Button>() : nullptr;
    if (button) rows.push_back({hover->action, button->action, button->enabled});
    return true;
  });
  return rows;
}

TEST_F(SheetWindowTest, TheSheetKeepsHoverAndSendingAcrossTheUpdateAfterTheIntake) {
  SheetWindow sheet;
  sheet.show(inputs(placeholderSummary()), std::nullopt);
  settle();
  auto rows = rowsOf(*sheet.view());
  ASSERT_EQ(rows.size(), 1u);
  rows[0].hover(true);
  EXPECT_EQ(sheet.view()->hover(), "p1");

  sheet.update(inputs(ShareSummary("doc", "notes.txt", "12 kB")));
  settle();
  EXPECT_EQ(sheet.view()->hover(), "p1") << "the row under the pointer lost its highlight";
  EXPECT_FALSE(sheet.view()->sending());

  // A row pressed before an update stays disabled after it.
  rows = rowsOf(*sheet.view());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].enabled);
  rows[0].press();
  sheet.update(inputs(ShareSummary("doc", "notes.txt", "13 kB")));
  settle();
  EXPECT_TRUE(sheet.view()->sending());
  rows = rowsOf(*sheet.view());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].enabled);
}

TEST_F(SheetWindowTest, ClosingTheWindowCancelsAsTheUser) {
  SheetWindow sheet;
  int cancels = 0;
  SheetInputs in = inputs(placeholderSummary());
  in.cancel = [&] { ++cancels; };
  sheet.show(std::move(in), std::nullopt);
  settle();
  EXPECT_FALSE(sheet.cancelledByUser());
  gtk_window_close(GTK_WINDOW(sheet.window()));
  settle();
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(sheet.cancelledByUser());
}

}  // namespace
}  // namespace quelt
