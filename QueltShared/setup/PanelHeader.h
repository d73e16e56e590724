// Which buttons the companion app's panel header holds, and two presentation switches
// that go with them. `flag` is one feature switch of the caller that drives all three;
// `history` offers the mirrored-notification page together with it. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "QueltShared/base/Cases.h"

namespace quelt::PanelHeader {

// A header button; its raw value is the case name. Compares by case.
struct ButtonCases {
  enum Case : std::uint8_t { home, notifications, devices, settings, more };
};

class Button : public RawCases<Button, ButtonCases, 5> {
 public:
  using RawCases::RawCases;

  static constexpr Texts rawValues = {"home", "notifications", "devices", "settings", "more"};
};

// The buttons, left to right. Signed out: more alone. With `flag` on, the menu-bar
// item's menu stands in for more, and history adds notifications.
//   buttons(true, true, true) == {home, notifications, devices, settings}
[[nodiscard]] std::vector<Button> buttons(bool signedIn, bool flag, bool history);
// Whether the menu-bar item offers a menu.
[[nodiscard]] inline bool statusItemMenu(bool flag) {
  return flag;
}
// Whether the connection state shows as a tooltip.
[[nodiscard]] inline bool connectionAsTooltip(bool flag) {
  return flag;
}

}  // namespace quelt::PanelHeader
