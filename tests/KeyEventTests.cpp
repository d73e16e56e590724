/*
 * Checks how raw GDK key input turns into the values a Shortcut stores. One table turns hardware
 * key codes into key positions and another turns GDK modifier masks into event flags. A sweep then
 * compares the position table with the keys Shortcut has names for. The last step feeds both
 * conversions into Shortcut::fromEvent and expects the default shortcut.
 */
#include <gtest/gtest.h>

#include <set>

#include "QueltShared/preferences/Shortcut.h"
#include "desktop/KeyEvent.h"

namespace quelt {
namespace {

using desktop::keyEventFlags;
using desktop::keyPosition;

// Hardware codes are evdev codes plus 8: 55 is evdev 47, the V key. Position 0 is a real key, A,
// so "no key" has to be nullopt and not 0.
TEST(KeyEventTest, HardwareKeysMapToPositions) {
  struct Row {
    std::uint32_t hardware;
    std::optional<std::uint32_t> position;
    const char* why;
  } rows[] = {
      {55, 9, "V, the default shortcut's key"},
      {38, 0, "A"},
      {36, 36, "Return"},
      {65, 49, "Space"},
      {22, 51, "Backspace is Delete"},
      {119, 117, "Delete is forward delete"},
      {67, 122, "F1"},
      {95, 103, "F11"},
      {198, 90, "F20"},
      {111, 126, "Up"},
      {116, 125, "Down"},
      {9, 53, "Escape"},
      {0, std::nullopt, "below the evdev offset"},
      {7, std::nullopt, "below the evdev offset"},
      {8, std::nullopt, "evdev 0 is no key"},
      {255, std::nullopt, "no position"},
  };
  for (const Row& r : rows) EXPECT_EQ(keyPosition(r.hardware), r.position) << r.why;
}

TEST(KeyEventTest, EveryNamedKeyHasAHardwareKey) {
  std::set<std::uint32_t> reachable;
  std::set<std::uint32_t> hardwareSeen;
  for (std::uint32_t hw = 0; hw < 512; ++hw) {
    if (auto p = keyPosition(hw)) {
      // insert reports false for a position already present, so two hardware keys sharing one
      // position fail here.
      EXPECT_TRUE(reachable.insert(*p).second) << "position " << *p << " from two keys";
    }
  }
  for (const auto& [code, name] : Shortcut::namedKeys()) {
    EXPECT_TRUE(reachable.count(code)) << name;
  }
}

TEST(KeyEventTest, ModifierFlags) {
  using Event = Shortcut::KeyEvent;
  // Super and Meta both give command. A mouse button held during the key press adds no flag.
  struct Row {
    GdkModifierType state;
    std::uint32_t flags;
  } rows[] = {
      {GdkModifierType(0), 0},
      {GDK_SUPER_MASK, Event::command},
      {GDK_META_MASK, Event::command},
      {GDK_ALT_MASK, Event::option},
      {GDK_CONTROL_MASK, Event::control},
      {GdkModifierType(GDK_SHIFT_MASK | GDK_LOCK_MASK), Event::shift | Event::capsLock},
      {GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK),
       Event::control | Event::option | Event::command},
      {GDK_BUTTON1_MASK, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(keyEventFlags(r.state), r.flags) << r.state;

  // Ctrl+Alt+Super on the V key records the default shortcut.
  Shortcut::KeyEvent event{
      *keyPosition(55),
      keyEventFlags(GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)), "v"};
  EXPECT_EQ(Shortcut::fromEvent(event), Shortcut::defaultShortcut());
}

}  // namespace
}  // namespace quelt
