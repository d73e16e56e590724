#include "desktop/KeyEvent.h"

#include <utility>

namespace quelt::desktop {
namespace {

// evdev key code -> key position. Positions follow the US layout's keys: 0 is A, 9 is V,
// 36 Return, 49 Space, 122 F1 …
constexpr std::pair<std::uint16_t, std::uint16_t> kPositions[] = {
    {1, 53},  // Escape
    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},   {7, 22},   {8, 26},
    {9, 28},    {10, 25},   {11, 29},  // 1 … 0
    {12, 27},                          // minus
    {13, 24},                          // equal
    {14, 51},                          // Backspace (Delete)
    {15, 48},                          // Tab
    {16, 12},   {17, 13},   {18, 14},   {19, 15},   {20, 17},  {21, 16},  {22, 32},
    {23, 34},   {24, 31},   {25, 35},  // Q … P
    {26, 33},                          // [
    {27, 30},                          // ]
    {28, 36},                          // Return
    {29, 59},                          // left Control
    {30, 0},    {31, 1},    {32, 2},    {33, 3},    {34, 5},   {35, 4},   {36, 38},
    {37, 40},   {38, 37},                                                            // A … L
    {39, 41},                                                                        // ;
    {40, 39},                                                                        // '
    {41, 50},                                                                        // `
    {42, 56},                                                                        // left Shift
    {43, 42},                                                                        // backslash
    {44, 6},    {45, 7},    {46, 8},    {47, 9},    {48, 11},  {49, 45},  {50, 46},  // Z … M
    {51, 43},                                                                        // ,
    {52, 47},                                                                        // .
    {53, 44},                                                                        // /
    {54, 60},                                                                        // right Shift
    {55, 67},                                                                        // keypad *
    {56, 58},  // left Alt (Option)
    {57, 49},  // Space
    {58, 57},  // Caps Lock
    {59, 122},  {60, 120},  {61, 99},   {62, 118},  {63, 96},  {64, 97},  {65, 98},
    {66, 100},  {67, 101},  {68, 109},             // F1 … F10
    {69, 71},                                      // Num Lock (keypad Clear)
    {71, 89},   {72, 91},   {73, 92},              // keypad 7 8 9
    {74, 78},                                      // keypad -
    {75, 86},   {76, 87},   {77, 88},              // keypad 4 5 6
    {78, 69},                                      // keypad +
    {79, 83},   {80, 84},   {81, 85},   {82, 82},  // keypad 1 2 3 0
    {83, 65},                                      // keypad .
    {86, 10},                                      // the key beside left Shift on ISO keyboards
    {87, 103},  {88, 111},                         // F11 F12
    {96, 76},                                      // keypad Enter
    {97, 62},                                      // right Control
    {98, 75},                                      // keypad /
    {100, 61},                                     // right Alt
    {102, 115},                                    // Home
    {103, 126},                                    // Up
    {104, 116},                                    // Page Up
    {105, 123},                                    // Left
    {106, 124},                                    // Right
    {107, 119},                                    // End
    {108, 125},                                    // Down
    {109, 121},                                    // Page Down
    {110, 114},                                    // Insert (Help)
    {111, 117},                                    // Delete (forward)
    {113, 74},                                     // Mute
    {114, 73},                                     // Volume Down
    {115, 72},                                     // Volume Up
    {117, 81},                                     // keypad =
    {125, 55},                                     // left Super (Command)
    {126, 54},                                     // right Super
    {183, 105}, {184, 107}, {185, 113}, {186, 106}, {187, 64}, {188, 79}, {189, 80},
    {190, 90},  // F13 … F20
};

// GDK reports evdev codes shifted by the X11 minimum key code.
constexpr std::uint32_t kEvdevOffset = 8;
constexpr std::uint32_t kUnpositioned = 0x10000;

}  // namespace

std::optional<std::uint32_t> keyPosition(std::uint32_t hardwareKeycode) {
  if (hardwareKeycode < kEvdevOffset) return std::nullopt;
  std::uint32_t evdev = hardwareKeycode - kEvdevOffset;
  for (const auto& [code, position] : kPositions) {
    if (code == evdev) return position;
  }
  return std::nullopt;
}

std::uint32_t keyEventFlags(GdkModifierType state) {
  using Event = Shortcut::KeyEvent;
  std::uint32_t flags = 0;
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) flags |= Event::command;
  if (state & GDK_ALT_MASK) flags |= Event::option;
  if (state & GDK_CONTROL_MASK) flags |= Event::control;
  if (state & GDK_SHIFT_MASK) flags |= Event::shift;
  if (state & GDK_LOCK_MASK) flags |= Event::capsLock;
  return flags;
}

Shortcut::KeyEvent keyEvent(GdkEvent* event) {
  Shortcut::KeyEvent out;
  const guint hardware = gdk_key_event_get_keycode(event);
  out.keyCode = keyPosition(hardware).value_or(kUnpositioned + hardware);
  const GdkModifierType state = gdk_event_get_modifier_state(event);
  out.flags = keyEventFlags(state);

  // What the key types with Shift at most: level 1 with Shift held, else level 0, on
  // the layout the event came from.
  GdkDisplay* display = gdk_event_get_display(event);
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  int count = 0;
  if (display && gdk_display_map_keycode(display, hardware, &keys, &keyvals, &count)) {
    const guint layout = gdk_key_event_get_layout(event);
    const int wanted = (state & GDK_SHIFT_MASK) ? 1 : 0;
    guint chosen = 0;
    for (int pass = wanted; pass >= 0 && !chosen; --pass) {
      for (int i = 0; i < count; ++i) {
        if (keys[i].group == static_cast<int>(layout) && keys[i].level == pass) {
          chosen = keyvals[i];
          break;
        }
      }
    }
    gunichar c = chosen ? gdk_keyval_to_unicode(chosen) : 0;
    if (c != 0) {
      char utf8[8] = {};
      int length = g_unichar_to_utf8(c, utf8);
      out.charactersIgnoringModifiers = std::string(utf8, static_cast<std::size_t>(length));
    }
    g_free(keys);
    g_free(keyvals);
  }
  return out;
}

}  // namespace quelt::desktop
