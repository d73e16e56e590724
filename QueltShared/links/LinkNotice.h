// The wording of the notice about a received link: the title line, and the address as a
// second line only when the title does not already say it. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt::LinkNotice {

// The address for display: "https://" (any letter case) dropped, and a lone trailing
// "/" after the host removed. Other schemes stay as written.
//   address("https://Example.com/") == "Example.com"
//   address("http://example.com/") == "http://example.com/"
[[nodiscard]] std::string address(std::string_view url);

// The trimmed title, or address(url) when the title is blank, is the URL itself, or is
// the URL's host in another letter case.
//   title("  ", "https://example.com/a") == "example.com/a"
[[nodiscard]] std::string title(std::string_view title, std::string_view url);

// The second line: address(url), or nullopt when it equals the title line.
//   text("News", "https://example.com/a") == "example.com/a"
[[nodiscard]] std::optional<std::string> text(std::string_view title, std::string_view url);

}  // namespace quelt::LinkNotice
