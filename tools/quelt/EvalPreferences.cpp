// `quelt eval` functions of the local preferences, the text scale and the palette.
#include <cmath>
#include <cstdio>

#include "QueltShared/look/Palette.h"
#include "QueltShared/preferences/LocalPreferences.h"
#include "platform/Appearance.h"
#include "tools/quelt/Eval.h"
#include "tools/quelt/EvalCases.h"

namespace quelt::eval {
namespace {

using platform::AppearanceName;

TextSizeChoice textSizeArg(const Json& args, std::size_t i) {
  return caseArg<TextSizeChoice>(args, i, "text size choice");
}

void addTextSizeChoice(Table& t) {
  addCases<TextSizeChoice>(t, "TextSizeChoice", "text size choice");
  // The argument goes through textSizeArg, so a text size is looked up as a case of the enum and
  // not taken as a number.
  t.add("TextSizeChoice.scale",
        [](const Json& a, Context&) { return Json(textSizeArg(a, 0).scale()); });
}

void addPreferences(Table& t) {
  t.add("TapOpensLinks.key",
        [](const Json&, Context&) { return Json(std::string(TapOpensLinks::key)); });
  t.add("TapOpensLinks.saved",
        [](const Json&, Context& c) { return Json(TapOpensLinks::saved(c.defaults)); });
  // Reads the store carried by the context, the same one that save and erase below write to. Calls
  // given the same store therefore see each other's changes.
  t.add("TapOpensLinks.save", [](const Json& a, Context& c) {
    TapOpensLinks::save(argBool(a, 0), c.defaults);
    return Json();
  });
  t.add("LocalPreferences.erasedOnLeave", [](const Json&, Context&) {
    Json out = Json::array();
    // Copies each key into a string of its own and keeps the order of erasedOnLeave.
    for (auto key : LocalPreferences::erasedOnLeave) out.push_back(std::string(key));
    return out;
  });
  t.add("LocalPreferences.erase", [](const Json&, Context& c) {
    LocalPreferences::erase(c.defaults);
    return Json();
  });
  t.add("TextScale.current", [](const Json&, Context&) { return Json(TextScale::current); });
  // [x] scales by the process's factor (1.0); [x, current] by the given factor, for this
  // call only, so one line never changes what the next one sees.
  t.add("TextScale.size", [](const Json& a, Context&) {
    double x = argDouble(a, 0);
    if (a.size() < 2) return Json(TextScale::size(x));
    // TextScale::current is shared by the whole process, so it is put back after the one call that
    // needs another factor. With a current factor of 1.0, [13, 1.5] sets 1.5, scales 13 and
    // restores 1.0. The new factor is read before the assignment happens, so an argument that
    // cannot be read leaves the shared value untouched.
    double saved = TextScale::current;
    TextScale::current = argDouble(a, 1);
    double scaled = TextScale::size(x);
    TextScale::current = saved;
    return Json(scaled);
  });
}

// An appearance by its platform name ("NSAppearanceNameDarkAqua") or its short name
// ("darkAqua").
AppearanceName appearanceArg(const Json& args, std::size_t i) {
  static const std::pair<const char*, AppearanceName> shortNames[] = {
      {"aqua", AppearanceName::aqua},
      {"darkAqua", AppearanceName::darkAqua},
      {"highContrastAqua", AppearanceName::highContrastAqua},
      {"highContrastDarkAqua", AppearanceName::highContrastDarkAqua},
  };
  std::string text = argString(args, i);
  for (const auto& [shortName, a] : shortNames) {
    // Both spellings are compared exactly, case included: "darkAqua" matches and "DarkAqua" does
    // not. An appearance without a row above cannot be named in either form.
    if (text == shortName || text == platform::name(a)) return a;
  }
  throw Failure{"no appearance " + text};
}

// Channel fractions, and "#RRGGBB" of the channels rounded to bytes.
Json colorJson(const platform::Rgba& c) {
  // Rounds to the nearest byte, with halves away from zero: 0.5 * 255 is 127.5, which gives 128,
  // or "80" in the hex text.
  auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  // Exactly enough for "#", six digits and the closing null. The masks below hold each channel to
  // two digits, so the text cannot outgrow it.
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", byte(c.red) & 0xFF, byte(c.green) & 0xFF,
                byte(c.blue) & 0xFF);
  return Json{
      {"red", c.red}, {"green", c.green}, {"blue", c.blue}, {"alpha", c.alpha}, {"hex", hex}};
}

void addPalette(Table& t) {
  // Holds the functions and not their colours, so a colour is fetched when an eval function is
  // called and not while the table is being filled.
  static const std::pair<const char*, const platform::Color& (*)()> colours[] = {
      {"red", Palette::red},
      {"sub", Palette::sub},
      {"dim", Palette::dim},
      {"accent", Palette::accent},
      {"controlTint", Palette::controlTint},
      {"onAccent", Palette::onAccent},
  };
  for (const auto& [name, colour] : colours) {
    // Copies the pointer into an ordinary variable because a structured binding cannot be captured
    // by a lambda before C++20. The copy also frees the lambda from the table's row.
    auto get = colour;
    t.add(std::string("Palette.") + name, [get](const Json& a, Context&) {
      return colorJson(get().resolved(appearanceArg(a, 0)));
    });
  }
  t.add("Palette.isDark",
        [](const Json& a, Context&) { return Json(Palette::isDark(appearanceArg(a, 0))); });
}

void addAll(Table& t) {
  addTextSizeChoice(t);
  addPreferences(t);
  addPalette(t);
}

// Hands over the three groups through addAll. Construction happens before main, so the add
// functions should do no more than fill the table.
const Registration registration(addAll);

}  // namespace
}  // namespace quelt::eval
