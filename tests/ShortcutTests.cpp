/*
 * Pins down how a recorded key press becomes a shortcut, how that shortcut is displayed, and how
 * it is kept in a defaults store. A key event goes through fromEvent to a key code, modifier bits
 * and a label; encode and save put these into the store, and saved reads them back. Each action
 * has two stored entries, the encoded bytes and an Off flag. With the flag unset, missing or
 * unreadable bytes give the action's own default, which is a real shortcut for the clipboard and
 * none for the panel. Table rows carry a text that tells which case failed.
 */
#include <gtest/gtest.h>

#include <set>

#include "QueltShared/preferences/Shortcut.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using Event = Shortcut::KeyEvent;
using Caps = std::vector<std::string>;

// The store holds an encoded shortcut as raw bytes, so the text from encode() has to be converted
// before it is stored or compared.
platform::Bytes bytes(std::string_view s) {
  return platform::Bytes(s.begin(), s.end());
}

TEST(ShortcutTest, RecordingAKeyPress) {
  constexpr std::uint32_t cmd = Event::command, opt = Event::option, ctl = Event::control,
                          sft = Event::shift;
  // The flags column uses the event's named bits, while the expected shortcut holds the stored
  // ones: Command 0x100, Shift 0x200, Option 0x800, Control 0x1000. Command with Shift thus gives
  // 0x300, and Control, Option and Command together give 0x1900. A press needs a modifier other
  // than Shift to be accepted.
  struct Row {
    std::uint32_t keyCode, flags;
    const char* characters;  // nullptr: the key types nothing
    std::optional<Shortcut> expected;
    const char* display;
    const char* why;
  } rows[] = {
      {0, sft, "a", std::nullopt, "", "Shift alone is refused"},
      {0, 0, "a", std::nullopt, "", "no modifier"},
      {0, sft | Event::capsLock | Event::function, "a", std::nullopt, "", "ignored flags only"},
      {0, cmd | sft, "a", Shortcut{0, 0x300, "A"}, "⇧⌘A", "Command+Shift+A"},
      {49, opt | cmd, " ", Shortcut{49, 0x900, "Space"}, "⌥⌘Space", "Space from the table"},
      {9, ctl | opt | cmd, "v", Shortcut::defaultShortcut(), "⌃⌥⌘V", "the default"},
      {96, sft | cmd, nullptr, Shortcut{96, 0x300, "F5"}, "⇧⌘F5", "named key types nothing"},
      {0, ctl | Event::capsLock | Event::function, "a", Shortcut{0, 0x1000, "A"}, "⌃A",
       "Caps Lock and Function leave no bit"},
      {7, ctl, nullptr, std::nullopt, "", "types nothing and has no name"},
      {7, ctl, "", std::nullopt, "", "empty characters"},
      {27, opt, "ß", Shortcut{27, 0x800, "SS"}, "⌥SS", "full upper-casing"},
      {36, ctl | sft, "\r", Shortcut{36, 0x1200, "↩"}, "⌃⇧↩", "Return from the table"},
  };
  for (const Row& r : rows) {
    Event event{r.keyCode, r.flags, std::nullopt};
    // A null pointer leaves the optional empty, while "" sets it to an empty text. Key 7 is
    // refused both ways, but key 96 passes without characters because its label comes from the
    // table of named keys.
    if (r.characters) event.charactersIgnoringModifiers = r.characters;
    auto got = Shortcut::fromEvent(event);
    EXPECT_EQ(got, r.expected) << r.why;
    if (got) {
      EXPECT_EQ(got->display(), r.display) << r.why;
    }
  }
}

// The label follows the characters the key types, the binding follows its position. A user who
// changes layout keeps the same shortcut although it reads differently.
TEST(ShortcutTest, OtherLayoutKeepsTheBinding) {
  // The V position types another letter on this layout.
  auto got = Shortcut::fromEvent({9, Event::control | Event::option | Event::command, "ü"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->keyCode, 9u);
  EXPECT_EQ(got->key, "Ü");
  // Key code 9 and modifiers 0x1900 match the default, so the binding is the same, yet equality
  // also compares the label and "Ü" is not "V".
  EXPECT_TRUE(got->hasSameBinding(Shortcut::defaultShortcut()));
  EXPECT_NE(*got, Shortcut::defaultShortcut());
  // 0x1800 is Control and Option without Command's 0x100, so the same key and label still make
  // another binding.
  EXPECT_FALSE((Shortcut{9, 0x1800, "V"}.hasSameBinding(Shortcut::defaultShortcut())));
}

TEST(ShortcutTest, NamedKeyTable) {
  const auto& table = Shortcut::namedKeys();
  std::set<std::uint32_t> codes;
  for (const auto& [code, name] : table) {
    // insert reports false in second when the code is already in the set, which catches a key
    // listed twice.
    EXPECT_TRUE(codes.insert(code).second) << "key code " << code << " twice";
    EXPECT_EQ(Shortcut::namedKey(code), name);
  }
  EXPECT_EQ(table.front().first, 36u);
  EXPECT_EQ(table.back(), (std::pair<std::uint32_t, std::string_view>{90, "F20"}));
  struct Row {
    std::uint32_t code;
    const char* name;
  } rows[] = {{48, "⇥"},  {51, "⌫"},  {117, "⌦"}, {126, "↑"},  {125, "↓"},   {115, "↖"},
              {119, "↘"}, {116, "⇞"}, {121, "⇟"}, {122, "F1"}, {109, "F10"}, {64, "F17"}};
  for (const Row& r : rows) EXPECT_EQ(Shortcut::namedKey(r.code), r.name) << r.code;
  // Key 9 is an ordinary letter key. It must stay out of the table, or its fixed name would
  // replace what the layout types.
  EXPECT_FALSE(Shortcut::namedKey(9));
  EXPECT_FALSE(Shortcut::namedKey(53)) << "Escape has no name";
}

TEST(ShortcutTest, DisplayOrdersModifierGlyphs) {
  // 0x1b00 is 0x1000 + 0x800 + 0x200 + 0x100, all four modifiers. The glyphs come out as Control,
  // Option, Shift, Command.
  EXPECT_EQ((Shortcut{0, 0x1b00, "K"}.display()), "⌃⌥⇧⌘K");
  EXPECT_EQ((Shortcut{0, 0, "K"}.display()), "K");
  EXPECT_EQ(Shortcut::defaultShortcut().display(), "⌃⌥⌘V");
}

TEST(ShortcutTest, StoredFormRoundTrips) {
  Shortcut s{96, 0x300, "F5"};
  auto again = Shortcut::decode(s.encode());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, s);

  // Members may come in any order and unknown ones such as "extra" are ignored. The decimal 6400
  // is 0x1900, the default's modifiers.
  auto reordered = Shortcut::decode(R"({"key":"V","extra":[1],"modifiers":6400,"keyCode":9})");
  ASSERT_TRUE(reordered);
  EXPECT_EQ(*reordered, Shortcut::defaultShortcut());
  // 4294967295 is the largest 32-bit value and must not wrap or be refused. Decoding also accepts
  // an empty label and no modifiers, which recording a key press would refuse.
  auto largest = Shortcut::decode(R"({"keyCode":4294967295,"modifiers":0,"key":""})");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->keyCode, 4294967295u);
}

TEST(ShortcutTest, UnreadableStoredForms) {
  const char* bad[] = {
      "",                                                   // no JSON
      "not json",                                           // no JSON
      "[9, 6400, \"V\"]",                                   // not an object
      R"({"modifiers":6400,"key":"V"})",                    // keyCode missing
      R"({"keyCode":9,"key":"V"})",                         // modifiers missing
      R"({"keyCode":9,"modifiers":6400})",                  // key missing
      R"({"keyCode":null,"modifiers":6400,"key":"V"})",     // null is not a number
      R"({"keyCode":-1,"modifiers":6400,"key":"V"})",       // negative
      R"({"keyCode":4294967296,"modifiers":0,"key":"V"})",  // past 32 bits
      R"({"keyCode":9.5,"modifiers":6400,"key":"V"})",      // fraction
      R"({"keyCode":9,"modifiers":6.4e3,"key":"V"})",       // exponent
      R"({"keyCode":"9","modifiers":6400,"key":"V"})",      // text
      R"({"keyCode":9,"modifiers":6400,"key":5})",          // key not a text
      R"({"keyCode":9,"modifiers":6400,"key":"V"} x)",      // trailing bytes
  };
  // Decoding is strict about how a number is written: 6.4e3 equals 6400 and is still refused. One
  // bad member rejects the whole text, so no half-filled shortcut comes back.
  for (const char* text : bad) EXPECT_FALSE(Shortcut::decode(text)) << text;
}

TEST(ShortcutTest, StorageStates) {
  platform::MemoryDefaults d;
  // With nothing stored the two actions differ: the clipboard has a default shortcut, the panel
  // has none.
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, d), Shortcut::defaultShortcut());
  EXPECT_EQ(Shortcut::saved(ShortcutAction::openPanel, d), std::nullopt);

  Shortcut panel{40, 0x1100, "K"};
  Shortcut::save(panel, ShortcutAction::openPanel, d);
  EXPECT_EQ(Shortcut::saved(ShortcutAction::openPanel, d), panel);
  // Saving a shortcut also writes the flag as false, so an earlier "off" cannot hide the new
  // value.
  EXPECT_EQ(d.boolean("openPanelShortcutOff"), false);
  EXPECT_EQ(d.data("openPanelShortcut"), bytes(panel.encode()));

  Shortcut::save(std::nullopt, ShortcutAction::clipboard, d);
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, d), std::nullopt)
      << "turned off, not back to the default";
  // Turning off needs its own flag. With the data merely removed, the clipboard action would read
  // as unset and get its default back.
  EXPECT_EQ(d.boolean("clipboardShortcutOff"), true);
  EXPECT_FALSE(d.object("clipboardShortcut"));

  // Off wins over valid stored data.
  d.set("clipboardShortcut", bytes(panel.encode()));
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, d), std::nullopt);

  // The reset covers both actions and removes the flags along with the data, which is why the
  // store ends up empty and the defaults return.
  Shortcut::resetSaved(d);
  EXPECT_TRUE(d.all().empty());
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, d), Shortcut::defaultShortcut());
  EXPECT_EQ(Shortcut::saved(ShortcutAction::openPanel, d), std::nullopt);
}

TEST(ShortcutTest, StoredValuesOfTheWrongTypeReadAsUnset) {
  Shortcut panel{40, 0x1100, "K"};
  struct Row {
    const char* key;
    platform::Value value;
    ShortcutAction action;
    std::optional<Shortcut> expected;
    const char* why;
  } rows[] = {
      {"clipboardShortcutOff", "true", ShortcutAction::clipboard, Shortcut::defaultShortcut(),
       "a text is not a Boolean"},
      {"clipboardShortcutOff", std::int64_t{1}, ShortcutAction::clipboard,
       Shortcut::defaultShortcut(), "an integer is not a Boolean"},
      {"openPanelShortcut", panel.encode(), ShortcutAction::openPanel, std::nullopt,
       "JSON as text, not bytes"},
      {"openPanelShortcut", bytes("{\"keyCode\":40}"), ShortcutAction::openPanel, std::nullopt,
       "bytes that do not decode"},
      {"clipboardShortcut", bytes("garbage"), ShortcutAction::clipboard,
       Shortcut::defaultShortcut(), "bytes that do not decode"},
  };
  for (const Row& r : rows) {
    // A fresh store for each row keeps one malformed value from affecting the next.
    platform::MemoryDefaults d;
    d.set(r.key, r.value);
    EXPECT_EQ(Shortcut::saved(r.action, d), r.expected) << r.why;
    // Reading must not repair or delete what it cannot use; the stored value stays as it was
    // found.
    EXPECT_EQ(d.object(r.key), r.value) << "left in place: " << r.why;
  }
}

TEST(ShortcutTest, SurvivesARestart) {
  testing::TempDir dir;
  const std::string path = dir / "defaults.plist";
  Shortcut panel{122, 0x100, "F1"};
  {
    platform::FileDefaults d(path);
    Shortcut::save(std::nullopt, ShortcutAction::clipboard, d);
    Shortcut::save(panel, ShortcutAction::openPanel, d);
  }
  // The first store is gone by now, so both states, off and set, have to come from the file.
  platform::FileDefaults reopened(path);
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, reopened), std::nullopt);
  EXPECT_EQ(Shortcut::saved(ShortcutAction::openPanel, reopened), panel);
}

TEST(ShortcutTest, StandardStoreHoldsTheClipboardShortcut) {
  testing::TempDir dir;
  // Set before the first call that uses the standard store, so that the test works in the
  // temporary folder and not on the user's own settings.
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
  EXPECT_EQ(Shortcut::saved(), Shortcut::defaultShortcut());
  Shortcut s{0, 0x100, "A"};
  Shortcut::save(s);
  EXPECT_EQ(Shortcut::saved(), s);
  auto path = platform::FileDefaults::standardPath(settings::companionAppId);
  ASSERT_TRUE(path);
  platform::FileDefaults file(*path);
  // Opening the companion's file separately shows where the calls without arguments go: to that
  // file, under the clipboard action.
  EXPECT_EQ(Shortcut::saved(ShortcutAction::clipboard, file), s);
  Shortcut::save(std::nullopt);
  EXPECT_EQ(Shortcut::saved(), std::nullopt);
}

TEST(ShortcutTest, Actions) {
  EXPECT_EQ(ShortcutAction(ShortcutAction::clipboard).title(), "Send clipboard shortcut");
  EXPECT_EQ(ShortcutAction(ShortcutAction::openPanel).title(), "Show/hide quelt shortcut");
  EXPECT_EQ(ShortcutAction::named("openPanel"), ShortcutAction::openPanel);
  EXPECT_FALSE(ShortcutAction::named("OpenPanel"));
}

TEST(KeycapsTest, SplitsDisplayTexts) {
  // Leading modifier glyphs each become a cap and the rest stays one cap. In "⌘F10" the first
  // glyph is split off and "F10" is kept whole, while in "F5⌘" nothing is split because the glyph
  // does not lead.
  struct Row {
    const char* display;
    Caps caps;
    const char* why;
  } rows[] = {
      {"⌃⌥⌘V", {"⌃", "⌥", "⌘", "V"}, "modifiers then key"},
      {"⌘F10", {"⌘", "F10"}, "named key stays whole"},
      {"⌘", {"⌘"}, "a lone glyph is the last cap"},
      {"⌘⇧", {"⌘", "⇧"}, "the last glyph is the key"},
      {"⌘ ⇧  K", {"⌘", "⇧", "K"}, "spaces split, empty pieces dropped"},
      {"   ", {}, "only spaces"},
      {"", {}, "empty"},
      {"⌥⌘Space", {"⌥", "⌘", "Space"}, "Space as a name"},
      {"F5⌘", {"F5⌘"}, "glyphs only lead"},
      {"⌘\u0301V", {"⌘\u0301V"}, "a glyph with a combining mark is not a glyph"},
      {"⌘e\u0301", {"⌘", "e\u0301"}, "one character after the glyph"},
  };
  // Characters are compared as the user sees them, so a glyph followed by a combining mark no
  // longer counts as a modifier and stays joined to the text after it.
  for (const Row& r : rows) EXPECT_EQ(keycaps(r.display), r.caps) << r.why;
}

}  // namespace
}  // namespace quelt
