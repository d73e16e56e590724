// A recorded key press from GTK 4, as the shortcut recorder reads it.
//
// Key codes are turned from the hardware key code GDK reports (the kernel's evdev code
// plus 8, on X11 and Wayland alike) into the layout-independent key positions stored
// shortcuts use, so a shortcut recorded here means the same key everywhere it is read.
// Super (or Meta) is Command and Alt is Option. Main thread, like every GTK call.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

#include "QueltShared/preferences/Shortcut.h"

namespace quelt::desktop {

// The key position of a hardware key code; nullopt for a key without one (media keys,
// keys of other keyboard families).  keyPosition(55) == 9 (the V key)
[[nodiscard]] std::optional<std::uint32_t> keyPosition(std::uint32_t hardwareKeycode);

// The Shortcut::KeyEvent flags of a GDK modifier state.
[[nodiscard]] std::uint32_t keyEventFlags(GdkModifierType state);

// The key event of a GDK key press or release. A key without a position keeps a code of
// its own above every position (0x10000 plus the hardware code), so it never collides
// with a named key. The characters are what the key types on the event's layout with
// no modifier but Shift.
// REQUIRES: `event` is a GDK_KEY_PRESS or GDK_KEY_RELEASE event.
[[nodiscard]] Shortcut::KeyEvent keyEvent(GdkEvent* event);

}  // namespace quelt::desktop
