// The preferences, text scale, palette and shortcuts as a script sees them through
// `quelt eval`.
#include <gtest/gtest.h>

#include "tests/EvalSupport.h"

namespace quelt {
namespace {

using nlohmann::json;

// Each request names a function and its arguments, and may carry a set of defaults. Where it does,
// the expected answer holds the defaults as they stand after the call, so one comparison covers
// both the result and what was stored. Stored values are type-sensitive: the text "false" leaves
// tapOpensLinks at true, while the Boolean false turns it off. Likewise "Large" is no known size:
// the lenient lookup falls back to "default", the raw value one gives null.
TEST(PreferencesEvalTest, AnswersAndStores) {
  struct Case {
    json request;
    json answer;
  } cases[] = {
      {{{"fn", "TextSizeChoice.allCases"}, {"args", nullptr}},
       {{"ok", {"default", "medium", "large"}}}},
      {{{"fn", "TextSizeChoice.of"}, {"args", {"Large"}}}, {{"ok", "default"}}},
      {{{"fn", "TextSizeChoice.of"}, {"args", {nullptr}}}, {{"ok", "default"}}},
      {{{"fn", "TextSizeChoice.init:rawValue"}, {"args", {"Large"}}}, {{"ok", nullptr}}},
      {{{"fn", "TextSizeChoice.label"}, {"args", {"medium"}}}, {{"ok", "Medium"}}},
      {{{"fn", "TextSizeChoice.scale"}, {"args", {"large"}}}, {{"ok", 1.3}}},
      {{{"fn", "TextSizeChoice.saved"},
        {"args", json::array()},
        {"defaults", {{"textSize", "large"}}}},
       {{"ok", "large"}, {"defaults", {{"textSize", "large"}}}}},
      {{{"fn", "TextSizeChoice.save"}, {"args", {"medium"}}, {"defaults", json::object()}},
       {{"ok", nullptr}, {"defaults", {{"textSize", "medium"}}}}},
      {{{"fn", "TapOpensLinks.saved"},
        {"args", json::array()},
        {"defaults", {{"tapOpensLinks", "false"}}}},
       {{"ok", true}, {"defaults", {{"tapOpensLinks", "false"}}}}},
      {{{"fn", "TapOpensLinks.saved"},
        {"args", json::array()},
        {"defaults", {{"tapOpensLinks", false}}}},
       {{"ok", false}, {"defaults", {{"tapOpensLinks", false}}}}},
      {{{"fn", "TapOpensLinks.save"}, {"args", {false}}, {"defaults", json::object()}},
       {{"ok", nullptr}, {"defaults", {{"tapOpensLinks", false}}}}},
      {{{"fn", "LocalPreferences.erase"},
        {"args", json::array()},
        {"defaults", {{"kept", json::array()}, {"appearance", "dark"}, {"autoSave", true}}}},
       {{"ok", nullptr}, {"defaults", {{"appearance", "dark"}}}}},
      {{{"fn", "LocalPreferences.erasedOnLeave"}, {"args", nullptr}},
       {{"ok",
         {"downloadFolder", "autoSave", "autoSaveSince", "tapOpensLinks", "kept", "defaultDevice",
          "defaultDeviceExplained"}}}},
      {{{"fn", "TextScale.current"}, {"args", nullptr}}, {{"ok", 1.0}}},
      {{{"fn", "TextScale.size"}, {"args", {13}}}, {{"ok", 13.0}}},
      {{{"fn", "Palette.isDark"}, {"args", {"NSAppearanceNameAccessibilityHighContrastDarkAqua"}}},
       {{"ok", true}}},
      {{{"fn", "Palette.isDark"}, {"args", {"highContrastAqua"}}}, {{"ok", false}}},
      {{{"fn", "Palette.red"}, {"args", {"NSAppearanceNameDarkAqua"}}},
       {{"ok",
         {{"red", 1.0},
          {"green", 133 / 255.0},
          {"blue", 137 / 255.0},
          {"alpha", 1.0},
          {"hex", "#FF8589"}}}}},
      {{{"fn", "Palette.sub"}, {"args", {"NSAppearanceNameAqua"}}},
       {{"ok",
         {{"red", 0x5F / 255.0},
          {"green", 0x5F / 255.0},
          {"blue", 0x66 / 255.0},
          {"alpha", 1.0},
          {"hex", "#5F5F66"}}}}},
  };
  std::vector<json> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  // All requests go in one batch and the answers are matched to the cases by position.
  auto answers = testing::evalRequests(requests);
  // This has to stop the test on a mismatch, because the loop indexes cases by the number of
  // answers.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], cases[i].answer) << cases[i].request.dump();
  }
}

// The requests share one batch so that the second can show that the 1.15 passed to the first has
// not become the current scale.
TEST(PreferencesEvalTest, ScaledSizesAndRefusals) {
  auto answers = testing::evalRequests({
      {{"fn", "TextScale.size"}, {"args", {13, 1.15}}},
      // The factor given to one call does not stay for the next.
      {{"fn", "TextScale.size"}, {"args", {13}}},
      {{"fn", "TextSizeChoice.label"}, {"args", {"Large"}}},
      {{"fn", "Palette.accent"}, {"args", {"sepia"}}},
      {{"fn", "Palette.accent"}, {"args", nullptr}},
  });
  ASSERT_EQ(answers.size(), 5u);
  // 13 * 1.15 is not exact in binary floating point, hence the tolerance instead of an equality
  // check.
  EXPECT_NEAR(answers[0].at("ok").get<double>(), 14.95, 1e-12);
  EXPECT_EQ(answers[1], json({{"ok", 13.0}}));
  // The last three must be refused with an error, not answered with a fallback: a label for an
  // unknown size, an accent for an unknown appearance, and an accent with no arguments at all.
  // Only the presence of the error is checked, so its wording may change.
  for (std::size_t i = 2; i < 5; ++i) EXPECT_TRUE(answers[i].contains("error")) << answers[i];
}

// Modifiers are stored as a sum of bits: option and command give 2304 = 2048 + 256, and 768 = 512
// + 256 is displayed as shift and command. An event with shift alone makes no shortcut and answers
// null, which is a valid result rather than an error. Splitting into keycaps must not yield an
// empty cap for the double space.
TEST(PreferencesEvalTest, Shortcuts) {
  testing::expectAnswers({
      {{{"fn", "Shortcut.init:event"},
        {"args", {{{"keyCode", 49}, {"flags", {"option", "command"}}, {"characters", " "}}}}},
       {{"ok", {{"keyCode", 49}, {"modifiers", 2304}, {"key", "Space"}}}}},
      {{{"fn", "Shortcut.init:event"},
        {"args", {{{"keyCode", 0}, {"flags", {"shift"}}, {"characters", "a"}}}}},
       {{"ok", nullptr}}},
      {{{"fn", "Shortcut.display"},
        {"args", {{{"keyCode", 96}, {"modifiers", 768}, {"key", "F5"}}}}},
       {{"ok", "⇧⌘F5"}}},
      {{{"fn", "Shortcut.default"}, {"args", nullptr}},
       {{"ok", {{"keyCode", 9}, {"modifiers", 6400}, {"key", "V"}}}}},
      {{{"fn", "keycaps"}, {"args", {"⌘ ⇧  K"}}}, {{"ok", {"⌘", "⇧", "K"}}}},
      {{{"fn", "ShortcutAction.title"}, {"args", {"openPanel"}}},
       {{"ok", "Show/hide quelt shortcut"}}},
  });
}

// Turning a shortcut off is stored as a flag of its own, which keeps "switched off" apart from
// "nothing saved".
TEST(PreferencesEvalTest, ShortcutsInTheDefaults) {
  auto answers = testing::evalRequests({
      {{"fn", "Shortcut.save"}, {"args", {nullptr, "clipboard"}}, {"defaults", json::object()}},
      {{"fn", "Shortcut.saved"},
       {"args", {"clipboard"}},
       {"defaults", {{"clipboardShortcutOff", "true"}}}},
      {{"fn", "Shortcut.saved"}, {"args", {"openPanel"}}, {"defaults", json::object()}},
      {{"fn", "Shortcut.decode"}, {"args", {R"({"keyCode":-1,"modifiers":0,"key":"A"})"}}},
  });
  ASSERT_EQ(answers.size(), 4u);
  // Saving null does not merely leave the entry out: it writes the off flag as a Boolean.
  EXPECT_EQ(answers[0], json({{"ok", nullptr}, {"defaults", {{"clipboardShortcutOff", true}}}}));
  EXPECT_EQ(answers[1], json({{"ok", {{"keyCode", 9}, {"modifiers", 6400}, {"key", "V"}}},
                              {"defaults", {{"clipboardShortcutOff", "true"}}}}))
      << "a text is not the Boolean off flag";
  // With nothing saved, openPanel has no shortcut, whereas clipboard in the case above falls back
  // to key code 9 with modifiers 6400.
  EXPECT_EQ(answers[2], json({{"ok", nullptr}, {"defaults", json::object()}}));
  // A key code of -1 with no modifiers is reported as an error, not decoded to null or to a
  // default shortcut.
  EXPECT_TRUE(answers[3].contains("error")) << answers[3];
}

}  // namespace
}  // namespace quelt
