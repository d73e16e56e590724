/*
 * Converts header buttons to and from their texts and picks the buttons to show.
 */
#include "QueltShared/PanelHeader.h"

namespace quelt::PanelHeader {

std::optional<Button> Button::fromRawValue(std::string_view raw) {
  for (Case c : allCases) {
    // Searching through rawValue keeps the switch below as the one list of texts; a text with
    // other casing gives nullopt.
    if (Button(c).rawValue() == raw) return Button(c);
  }
  return std::nullopt;
}

std::string_view Button::rawValue() const {
  switch (case_) {
    case home:
      return "home";
    case notifications:
      return "notifications";
    case devices:
      return "devices";
    case settings:
      return "settings";
    case more:
      return "more";
  }
  return "more";
}

std::vector<Button> buttons(bool signedIn, bool flag, bool history) {
  if (!signedIn) return {Button::more};
  // The tests run in order, so notifications appears only when all three arguments are true.
  if (!flag) return {Button::home, Button::devices, Button::settings, Button::more};
  if (!history) return {Button::home, Button::devices, Button::settings};
  return {Button::home, Button::notifications, Button::devices, Button::settings};
}

}  // namespace quelt::PanelHeader
