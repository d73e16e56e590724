// Small building blocks the panel's pages share: labels, sections, buttons and choices
// that carry their handlers with them, and the time of day as rows show it. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/companion/panel/Panel.h"

namespace quelt::panel::parts {

// A page's outer box (vertical, with margins) inside a vertical scroller; `content` gets
// the box to fill.
[[nodiscard]] GtkWidget* scrollingPage(GtkWidget** content);
// The text as it can be shown: invalid UTF-8 (a file name's bytes) as U+FFFD.
[[nodiscard]] std::string valid(std::string_view text);
// A wrapping, left-aligned label; `cssClass` (e.g. "title-2", "dim-label") when given.
[[nodiscard]] GtkWidget* label(std::string_view text, const char* cssClass = nullptr);
[[nodiscard]] GtkWidget* heading(std::string_view text);
[[nodiscard]] GtkWidget* row();  // a horizontal box
// Removes every child of a box.
void clear(GtkWidget* box);
// Sets the name assistive technologies read.
void name(GtkWidget* widget, std::string_view accessibleName);

// A button whose click runs `clicked`; the handler lives as long as the button.
[[nodiscard]] GtkWidget* button(std::string_view text, std::function<void()> clicked);
// A drop-down of `labels` showing `selected`; `changed` runs with the new position when
// the user (or a test) picks another.
[[nodiscard]] GtkWidget* choice(const std::vector<std::string_view>& labels, guint selected,
                                std::function<void(guint)> changed);
// A switch with its title and an optional detail beside it; `toggled` runs with the new
// state. The switch itself is named `id` (for look-ups) and carries the title as its
// accessible name.
[[nodiscard]] GtkWidget* switchRow(std::string_view title, std::string_view detail, bool on,
                                   const char* id, std::function<void(bool)> toggled);

// "14:05" today, else "3 Mar 14:05", in local time.
[[nodiscard]] std::string when(std::int64_t millisSince1970, std::int64_t nowMillis);
[[nodiscard]] std::int64_t nowMillis();

// Saves through the context: the change, then the companion told; `look` also applies the
// look again.
void changed(Context& context, bool look = false);

}  // namespace quelt::panel::parts
