// The two system-wide keyboard shortcuts: the Shortcut record, how a recorded key press
// becomes one (and which presses are refused), how it is written and split into key caps,
// and how each action's shortcut is kept in the user defaults.
//
// Key codes are layout-independent key positions in the companion app's numbering (9 is
// the key that types V on a US layout; the named-key table below uses the same numbers).
// A stored shortcut is JSON bytes under the action's key, with a Boolean "…Off" flag
// beside it for a shortcut the user turned off. Unreadable stored bytes read as unset and
// stay in place. Registering the shortcut with the desktop is the companion app's work.
// Pure apart from the defaults passed in; a value used from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QueltShared/base/Cases.h"
#include "platform/Defaults.h"
#include "platform/Error.h"

namespace quelt {

struct Shortcut;

// What a shortcut does. Compares by case.
struct ShortcutActionCases {
  enum Case : std::uint8_t { clipboard, openPanel };
};

class ShortcutAction : public RawCases<ShortcutAction, ShortcutActionCases, 2> {
 public:
  using RawCases::RawCases;

  static constexpr Texts rawValues = {"clipboard", "openPanel"};

  // The case's name: "clipboard", "openPanel"; nullopt for any other text.
  [[nodiscard]] static std::optional<ShortcutAction> named(std::string_view name) {
    return fromRawValue(name);
  }
  [[nodiscard]] std::string_view name() const { return rawValue(); }
  // "Send clipboard shortcut", "Show/hide quelt shortcut".
  [[nodiscard]] std::string_view title() const;

 private:
  friend struct Shortcut;
  [[nodiscard]] std::string storageKey() const;
  // Always the storage key followed by "Off".
  [[nodiscard]] std::string offKey() const;
};

struct Shortcut {
  // Modifier bits of `modifiers` (the hot-key masks); no other bit is ever set.
  static constexpr std::uint32_t commandKey = 0x100;
  static constexpr std::uint32_t shiftKey = 0x200;
  static constexpr std::uint32_t optionKey = 0x800;
  static constexpr std::uint32_t controlKey = 0x1000;

  // One key press as the window system reports it; platform/gtk builds it from a GTK
  // key event.
  struct KeyEvent {
    enum Flag : std::uint32_t {
      command = 1u << 0,
      option = 1u << 1,
      control = 1u << 2,
      shift = 1u << 3,
      capsLock = 1u << 4,
      function = 1u << 5,
    };
    std::uint32_t keyCode = 0;
    std::uint32_t flags = 0;  // a set of Flag
    // What the key types with no modifier but Shift; nullopt when it types nothing.
    std::optional<std::string> charactersIgnoringModifiers;
  };

  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;
  std::string key;  // a named key's text, else the typed character in upper case

  // Control, Option, Command and V (key code 9); displays as "⌃⌥⌘V".
  [[nodiscard]] static Shortcut defaultShortcut();

  // The shortcut a recorded key press sets. nullopt when neither Command, Option nor
  // Control is held (Shift alone is no shortcut) and when the key has no name and types
  // nothing. Caps Lock and Function are ignored.
  //   fromEvent({0, command | shift, "a"}) == Shortcut{0, 0x300, "A"}
  [[nodiscard]] static std::optional<Shortcut> fromEvent(const KeyEvent& event);

  // The name of a key code in the named-key table (Return "↩", Space "Space", F1 …).
  [[nodiscard]] static std::optional<std::string_view> namedKey(std::uint32_t keyCode);
  // The named-key table, 33 rows, in its fixed order.
  [[nodiscard]] static const std::array<std::pair<std::uint32_t, std::string_view>, 33>&
  namedKeys();

  // Modifier glyphs in the order ⌃ ⌥ ⇧ ⌘, then the key.  {96, 0x300, "F5"} -> "⇧⌘F5"
  [[nodiscard]] std::string display() const;
  // Same key position and modifiers, whatever the key's name on the current layout.
  [[nodiscard]] bool hasSameBinding(const Shortcut& other) const {
    return keyCode == other.keyCode && modifiers == other.modifiers;
  }

  // The stored form: {"keyCode":9,"modifiers":6400,"key":"V"}. Invalid UTF-8 in `key` is
  // written as U+FFFD.
  [[nodiscard]] std::string encode() const;
  // A shortcut from its stored form: an object with "keyCode" and "modifiers" (whole
  // numbers without fraction or exponent, 0 … 4294967295) and "key" (a text); other
  // members are ignored. A decoding Error otherwise.
  [[nodiscard]] static platform::Expected<Shortcut> decode(std::string_view bytes);

  // The action's shortcut: nullopt when turned off, and for openPanel when never set;
  // the default for clipboard when nothing readable is stored.
  [[nodiscard]] static std::optional<Shortcut> saved(ShortcutAction action,
                                                     const platform::Defaults& defaults);
  // Stores a shortcut; nullopt turns the action's shortcut off until one is saved again
  // or the values are reset.
  static void save(const std::optional<Shortcut>& shortcut, ShortcutAction action,
                   platform::Defaults& defaults);
  // Forgets both actions' values: clipboard reads as the default again, openPanel as none.
  static void resetSaved(platform::Defaults& defaults);

  // The clipboard shortcut in the process's standard defaults file. Without a place for
  // that file, reading gives the default and saving does nothing.
  [[nodiscard]] static std::optional<Shortcut> saved();
  static void save(const std::optional<Shortcut>& shortcut);

  bool operator==(const Shortcut&) const = default;
};

// The key caps to draw for a display text. A text with spaces is split at them (empty
// pieces dropped); otherwise leading modifier glyphs become caps of their own as long as
// something follows them, and the rest is the last cap.
//   keycaps("⌃⌥⌘V") == {"⌃", "⌥", "⌘", "V"}   keycaps("⌘F10") == {"⌘", "F10"}
[[nodiscard]] std::vector<std::string> keycaps(std::string_view display);

}  // namespace quelt
