/*
 * Finds the icon for a symbol name by a linear search through a small constant table, with one
 * generic icon as the answer for the rest.
 */
#include "platform/gtk/Symbols.h"

#include <array>
#include <utility>

namespace quelt::platform::gtk {

namespace {

// Every name the share sheet draws. The icons all exist in Adwaita's symbolic set.
constexpr std::array<std::pair<std::string_view, const char*>, 12> kSymbols{{
    {"ellipsis", "view-more-horizontal-symbolic"},
    {"doc", "text-x-generic-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"photo", "image-x-generic-symbolic"},
    {"link", "insert-link-symbolic"},
    {"text.alignleft", "format-justify-left-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"square.on.square", "view-dual-symbolic"},
    {"iphone", "phone-symbolic"},
    {"laptopcomputer", "computer-symbolic"},
    {"macwindow", "video-display-symbolic"},
    {"lock", "changes-prevent-symbolic"},
}};

}  // namespace

std::string iconName(std::string_view symbolName) {
  // Names must match whole and in the same case: "doc" does not pick "doc.on.doc", and "Lock" or
  // an empty name ends at the fallback.
  for (const auto& [symbol, icon] : kSymbols) {
    if (symbol == symbolName) return icon;
  }
  return fallbackIconName;
}

}  // namespace quelt::platform::gtk
