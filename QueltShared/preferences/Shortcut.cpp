/*
 * Records, stores and draws keyboard shortcuts. fromEvent turns a key press into a Shortcut,
 * encode and decode carry it through JSON, and save and saved keep it in a defaults store under
 * two keys per action: the JSON bytes and an off flag. The flag is needed because a missing record
 * means the default for the clipboard action and nothing for any other. display joins the modifier
 * glyphs and the key into one text, and keycaps cuts such a text back into separate caps, so both
 * rely on the same glyph table.
 */
#include "QueltShared/preferences/Shortcut.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>

#include "QueltShared/base/Json.h"
#include "platform/Text.h"
#include "quelt/Settings.h"

namespace quelt {
namespace {

using Event = Shortcut::KeyEvent;

// Looked up before the typed characters, so a key listed here is shown by this name whatever text
// its event carries.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 33> kNamedKeys = {{
    {36, "↩"},    {48, "⇥"},    {49, "Space"}, {51, "⌫"},    {117, "⌦"},   {123, "←"},
    {124, "→"},   {126, "↑"},   {125, "↓"},    {115, "↖"},   {119, "↘"},   {116, "⇞"},
    {121, "⇟"},   {122, "F1"},  {120, "F2"},   {99, "F3"},   {118, "F4"},  {96, "F5"},
    {97, "F6"},   {98, "F7"},   {100, "F8"},   {101, "F9"},  {109, "F10"}, {103, "F11"},
    {111, "F12"}, {105, "F13"}, {107, "F14"},  {113, "F15"}, {106, "F16"}, {64, "F17"},
    {79, "F18"},  {80, "F19"},  {90, "F20"},
}};

// display adds these by index, so their order is the order in which modifiers appear, and keycaps
// recognises a modifier only if it is listed here.
constexpr std::array<std::string_view, 4> kGlyphs = {"⌃", "⌥", "⇧", "⌘"};

std::uint32_t uint32Member(const json::Json& obj, const char* name) {
  const json::Json& v = json::required(obj, name, "");
  if (!v.is_number_integer()) {
    throw json::DecodeFailure{json::decodingError(
        platform::coderValueNotFound, std::string("Expected a whole number at ") + name + ".")};
  }
  // The value is compared in the signedness it is stored with, so a negative number is refused and
  // a large unsigned one is not first wrapped to a signed value. 4294967295 fits and 4294967296
  // does not.
  bool fits = v.is_number_unsigned()
                  ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                  : v.get<std::int64_t>() >= 0 &&
                        v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (!fits) {
    throw json::DecodeFailure{json::decodingError(
        platform::coderReadCorrupt,
        std::string("The number at ") + name + " does not fit in an unsigned 32-bit value.")};
  }
  return static_cast<std::uint32_t>(v.is_number_unsigned() ? v.get<std::uint64_t>()
                                                           : v.get<std::int64_t>());
}

// The text split into user-perceived characters.
std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // Creating the iterator costs more than splitting a key-cap text; each thread keeps one.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_FAILURE(status) ? nullptr : std::move(made);
  }();
  // When the iterator could not be made, the whole text counts as one character, and keycaps then
  // shows it as a single cap.
  if (!iterator) {
    out.emplace_back(s);
    return out;
  }
  icu::BreakIterator* it = iterator.get();
  it->setText(u);
  std::int32_t start = it->first();
  for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE;
       start = end, end = it->next()) {
    std::string piece;
    u.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

std::optional<Shortcut> readStored(ShortcutAction action, const platform::Defaults& defaults,
                                   const std::string& storageKey, const std::string& offKey) {
  // An off flag that was never stored compares unequal to true, so only an explicit off hides a
  // stored record or the default.
  if (defaults.boolean(offKey) == true) return std::nullopt;
  if (auto bytes = defaults.data(storageKey)) {
    auto decoded = Shortcut::decode(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // Bytes that do not decode are passed over, and the action is treated as if nothing had been
    // stored.
    if (decoded) return decoded.value();
  }
  if (action == ShortcutAction::clipboard) return Shortcut::defaultShortcut();
  return std::nullopt;
}

}  // namespace

std::string_view ShortcutAction::title() const {
  return *this == clipboard ? "Send clipboard shortcut" : "Show/hide quelt shortcut";
}

std::string ShortcutAction::storageKey() const {
  return *this == clipboard ? "clipboardShortcut" : "openPanelShortcut";
}

std::string ShortcutAction::offKey() const {
  return storageKey() + "Off";
}

Shortcut Shortcut::defaultShortcut() {
  return Shortcut{9, controlKey | optionKey | commandKey, "V"};
}

const std::array<std::pair<std::uint32_t, std::string_view>, 33>& Shortcut::namedKeys() {
  return kNamedKeys;
}

std::optional<std::string_view> Shortcut::namedKey(std::uint32_t keyCode) {
  for (const auto& [code, name] : kNamedKeys) {
    if (code == keyCode) return name;
  }
  return std::nullopt;
}

std::optional<Shortcut> Shortcut::fromEvent(const KeyEvent& event) {
  // Shift with a letter is ordinary typing, so Shift on its own does not qualify as a shortcut.
  if (!(event.flags & (Event::command | Event::option | Event::control))) return std::nullopt;
  std::uint32_t modifiers = 0;
  if (event.flags & Event::command) modifiers |= commandKey;
  if (event.flags & Event::option) modifiers |= optionKey;
  if (event.flags & Event::control) modifiers |= controlKey;
  if (event.flags & Event::shift) modifiers |= shiftKey;
  std::string key;
  if (auto named = namedKey(event.keyCode)) {
    key = std::string(*named);
  } else if (event.charactersIgnoringModifiers) {
    key = text::uppercased(*event.charactersIgnoringModifiers);
  }
  if (key.empty()) return std::nullopt;
  return Shortcut{event.keyCode, modifiers, std::move(key)};
}

// The glyph order is fixed whatever the bit order: a shortcut with Command, Shift and the key S
// reads ⇧⌘S.
std::string Shortcut::display() const {
  std::string out;
  if (modifiers & controlKey) out += kGlyphs[0];
  if (modifiers & optionKey) out += kGlyphs[1];
  if (modifiers & shiftKey) out += kGlyphs[2];
  if (modifiers & commandKey) out += kGlyphs[3];
  return out + key;
}

std::string Shortcut::encode() const {
  json::OrderedJson out;
  out["keyCode"] = keyCode;
  out["modifiers"] = modifiers;
  out["key"] = key;
  return json::dump(out);
}

platform::Expected<Shortcut> Shortcut::decode(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return parsed.error();
  try {
    const json::Json& obj = json::object(parsed.value(), "");
    Shortcut s;
    s.keyCode = uint32Member(obj, "keyCode");
    s.modifiers = uint32Member(obj, "modifiers");
    s.key = json::string(json::required(obj, "key", ""), "key");
    return s;
  } catch (const json::DecodeFailure& f) {
    return f.error;
  }
}

std::optional<Shortcut> Shortcut::saved(ShortcutAction action, const platform::Defaults& defaults) {
  return readStored(action, defaults, action.storageKey(), action.offKey());
}

void Shortcut::save(const std::optional<Shortcut>& shortcut, ShortcutAction action,
                    platform::Defaults& defaults) {
  // Written in both cases: turning a shortcut off stores true, since removing the record alone
  // would bring the clipboard default back, and saving a new one stores false to lift an earlier
  // off.
  defaults.set(action.offKey(), !shortcut.has_value());
  if (!shortcut) {
    defaults.remove(action.storageKey());
    return;
  }
  std::string bytes = shortcut->encode();
  defaults.set(action.storageKey(), platform::Bytes(bytes.begin(), bytes.end()));
}

// Removing the off flag as well as the record returns each action to its initial state: the
// default for clipboard, none for any other.
void Shortcut::resetSaved(platform::Defaults& defaults) {
  for (ShortcutAction::Case c : ShortcutAction::allCases) {
    ShortcutAction action(c);
    defaults.remove(action.storageKey());
    defaults.remove(action.offKey());
  }
}

std::optional<Shortcut> Shortcut::saved() {
  auto path = platform::FileDefaults::standardPath(settings::companionAppId);
  // Without a path there is no store to read, so the answer matches that of an empty one.
  if (!path) return defaultShortcut();
  platform::FileDefaults defaults(*path);
  return saved(ShortcutAction::clipboard, defaults);
}

void Shortcut::save(const std::optional<Shortcut>& shortcut) {
  auto path = platform::FileDefaults::standardPath(settings::companionAppId);
  if (!path) return;
  platform::FileDefaults defaults(*path);
  save(shortcut, ShortcutAction::clipboard, defaults);
}

std::vector<std::string> keycaps(std::string_view display) {
  std::vector<std::string> caps;
  if (display.find(' ') != std::string_view::npos) {
    std::size_t start = 0;
    while (start <= display.size()) {
      std::size_t end = display.find(' ', start);
      if (end == std::string_view::npos) end = display.size();
      if (end > start) caps.emplace_back(display.substr(start, end - start));
      start = end + 1;
    }
    return caps;
  }
  // Without spaces, leading modifier glyphs become one cap each and the rest stays together, so
  // ⌃⌘F12 gives ⌃, ⌘ and F12. The last character is never taken as a modifier, so a lone ⌘ still
  // comes out as the final cap.
  std::vector<std::string> chars = characters(display);
  std::size_t i = 0;
  auto isGlyph = [](const std::string& c) {
    for (std::string_view g : kGlyphs) {
      if (c == g) return true;
    }
    return false;
  };
  while (i < chars.size() && chars.size() - i >= 2 && isGlyph(chars[i])) caps.push_back(chars[i++]);
  std::string rest;
  for (; i < chars.size(); ++i) rest += chars[i];
  if (!rest.empty()) caps.push_back(std::move(rest));
  return caps;
}

}  // namespace quelt
