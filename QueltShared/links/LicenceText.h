// Hard-wrapped licence and notice texts reflowed for display: the wrapped lines of each
// paragraph become one line, while blank lines, headings (under 41 characters with no
// lower-case letter), "Copyright" lines, rule lines (=, -, _ and spaces) and list items
// ("1.", "2)", "--", "- ", "* ", "• ") keep lines of their own. Lines end at "\n" or
// "\r\n". Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quelt::LicenceText {

//   reflow("Permission is\n  granted.\n\nTHE SOFTWARE") ==
//   "Permission is granted.\n\nTHE SOFTWARE"
[[nodiscard]] std::string reflow(std::string_view text);

}  // namespace quelt::LicenceText
