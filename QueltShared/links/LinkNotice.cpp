/*
 * Shortens a URL for display, uses that address where the title adds nothing, and drops the second
 * line when both lines would be equal.
 */
#include "QueltShared/links/LinkNotice.h"

#include "platform/Text.h"
#include "platform/Url.h"

namespace quelt::LinkNotice {

std::string address(std::string_view url) {
  std::string shown(url);
  if (text::hasPrefix(text::lowercased(url), "https://")) {
    shown.erase(0, text::prefix(shown, 8).size());
  }
  const auto slash = shown.find('/');
  // The first slash must also be the last character, so "example.com/a/" stays whole.
  if (slash != std::string::npos && slash + 1 == shown.size()) shown.erase(slash);
  return shown;
}

std::string title(std::string_view title, std::string_view url) {
  std::string trimmed = text::trimmed(title);
  if (trimmed.empty() || text::equal(trimmed, url)) return address(url);
  const auto parsed = platform::Url::parse(url);
  if (!parsed) return trimmed;
  const auto host = parsed->host();
  if (!host) return trimmed;
  if (text::equal(text::lowercased(trimmed), text::lowercased(*host))) return address(url);
  return trimmed;
}

std::optional<std::string> text(std::string_view title, std::string_view url) {
  std::string shown = address(url);
  if (text::equal(shown, LinkNotice::title(title, url))) return std::nullopt;
  return shown;
}

}  // namespace quelt::LinkNotice
