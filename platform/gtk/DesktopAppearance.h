// The desktop's look as the host follows it: its colour scheme and contrast, and GTK's own
// widgets kept on the scheme a view tree is drawn in.
#pragma once

#include "platform/Ui.h"

namespace quelt::platform::gtk {

// The desktop's colour scheme and contrast: the settings portal's answer when it gives
// one within a short timeout, else GTK's settings (a prefer-dark setting, or a GTK_THEME
// ending in ":dark"); a high-contrast theme name gives increased contrast.
[[nodiscard]] ui::Environment desktopEnvironment();

// The GTK theme's own widgets follow the chosen scheme. The desktop's own prefer-dark
// setting is remembered first, so desktopEnvironment still reads it afterwards.
void followScheme(ui::ColorScheme scheme);

}  // namespace quelt::platform::gtk
