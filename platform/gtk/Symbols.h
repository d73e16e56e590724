// The symbol names the surfaces use, mapped to icons of the freedesktop icon theme
// (symbolic variants, so they take the colour they are drawn in). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quelt::platform::gtk {

// The icon drawn for a symbol name; a generic icon for names without one.
//   iconName("lock") == "changes-prevent-symbolic"
[[nodiscard]] std::string iconName(std::string_view symbolName);

// The icon unknown symbol names fall back to.
inline constexpr const char* fallbackIconName = "image-missing-symbolic";

}  // namespace quelt::platform::gtk
