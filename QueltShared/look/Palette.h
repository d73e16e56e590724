// The interface's named colours, each with a light and a dark value, and the rule that
// decides which of the two an appearance gets. Each colour is created once per process
// and resolves itself per appearance when drawn.
#pragma once

#include "platform/Appearance.h"
#include "platform/Color.h"

namespace quelt::Palette {

[[nodiscard]] const platform::Color& red();
[[nodiscard]] const platform::Color& sub();
[[nodiscard]] const platform::Color& dim();
[[nodiscard]] const platform::Color& accent();
[[nodiscard]] const platform::Color& controlTint();
[[nodiscard]] const platform::Color& onAccent();

// True when the appearance's best match is the dark or the high-contrast dark one.
[[nodiscard]] bool isDark(platform::AppearanceName appearance);

}  // namespace quelt::Palette
