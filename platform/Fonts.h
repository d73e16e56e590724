// Fonts of the running process: font files made available to this process alone, for
// everything it draws afterwards. Nothing is installed for the user.
#pragma once

#include <vector>

#include "platform/Url.h"

namespace quelt::platform {

// Adds the font files to the process's font configuration in one go. Files that are not
// fonts, or cannot be read, are skipped silently.
void registerProcessFonts(const std::vector<Url>& files);

}  // namespace quelt::platform
