/*
 * Pins which header buttons appear for each of the eight combinations of signed-in state, flag and
 * history, and in which order. It also checks the two yes/no helpers and the conversion between
 * buttons and their raw names.
 */
#include <gtest/gtest.h>

#include "QueltShared/setup/PanelHeader.h"

namespace quelt {
namespace {

using PanelHeader::Button;

TEST(PanelHeaderTest, ButtonsPerState) {
  using Row = std::tuple<bool, bool, bool, std::vector<Button>>;
  const std::vector<Button> full = {Button::home, Button::devices, Button::settings, Button::more};
  const std::vector<Button> menu = {Button::home, Button::devices, Button::settings};
  const std::vector<Button> history = {Button::home, Button::notifications, Button::devices,
                                       Button::settings};
  const Row rows[] = {
      {false, false, false, {Button::more}},
      {false, false, true, {Button::more}},
      {false, true, false, {Button::more}},
      {false, true, true, {Button::more}},
      {true, false, false, full},
      {true, false, true, full},  // history needs the flag
      {true, true, false, menu},
      {true, true, true, history},
  };
  // Expected lists are compared whole, so order counts. Signed out, the other two inputs make no
  // difference.
  for (const auto& [signedIn, flag, withHistory, expected] : rows) {
    EXPECT_EQ(PanelHeader::buttons(signedIn, flag, withHistory), expected)
        << signedIn << flag << withHistory;
  }
  EXPECT_TRUE(PanelHeader::statusItemMenu(true));
  EXPECT_FALSE(PanelHeader::statusItemMenu(false));
  EXPECT_TRUE(PanelHeader::connectionAsTooltip(true));
  EXPECT_FALSE(PanelHeader::connectionAsTooltip(false));
}

TEST(PanelHeaderTest, RawValues) {
  const char* names[] = {"home", "notifications", "devices", "settings", "more"};
  // The loop runs over allCases and indexes names with the same i, so names must keep the order
  // and length of allCases.
  for (std::size_t i = 0; i < Button::allCases.size(); ++i) {
    Button b = Button::allCases[i];
    EXPECT_EQ(b.rawValue(), names[i]);
    EXPECT_EQ(Button::fromRawValue(names[i]), b);
  }
  // Matching is exact: case and a trailing space count, and the notifications button does not
  // answer to "history".
  for (const char* bad : {"Home", "MORE", "", "home ", "history"}) {
    EXPECT_FALSE(Button::fromRawValue(bad)) << bad;
  }
}

}  // namespace
}  // namespace quelt
