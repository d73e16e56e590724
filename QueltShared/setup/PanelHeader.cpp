/*
 * Picks one of four fixed button lists. The checks run in order, so `history` has no effect unless
 * signed in with `flag` on.
 */
#include "QueltShared/setup/PanelHeader.h"

namespace quelt::PanelHeader {

std::vector<Button> buttons(bool signedIn, bool flag, bool history) {
  if (!signedIn) return {Button::more};
  if (!flag) return {Button::home, Button::devices, Button::settings, Button::more};
  if (!history) return {Button::home, Button::devices, Button::settings};
  return {Button::home, Button::notifications, Button::devices, Button::settings};
}

}  // namespace quelt::PanelHeader
