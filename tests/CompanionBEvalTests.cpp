// Drives the real `quelt eval` program through the functions of kept items, shortcuts,
// setup copy, the panel header and picture zoom.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quelt/Settings.h"
#include "tests/EvalSupport.h"

namespace quelt {
namespace {

using nlohmann::json;

// Joins the two parts with nothing between them, so a path brings its own leading slash. Expected
// links follow settings::webSite and need no edit when that setting changes.
std::string site(const char* path) {
  return std::string(settings::webSite) + path;
}

// Sends the whole list in one call. The tests count on getting the answers back in the order of
// the requests.
std::vector<json> eval(const std::vector<json>& requests) {
  return testing::evalRequests(requests);
}

// Each row pairs a request with the exact answer it must get. Arguments are positional, and a
// function without arguments takes null for "args". An "ok" of null is a proper answer, not a
// failure: a shortcut pressed with shift alone gives no shortcut, while option with command gives
// one with both packed into 2304.
TEST(CompanionBEvalTest, Functions) {
  struct Case {
    // A braced json list becomes an object when each of its elements is a pair that starts with a
    // string, and an array otherwise. The args {"macos", "android"}, 5, {"chromium", "android"}
    // stay an array because of the 5; two string pairs alone would turn into an object.
    json request;
    json answer;
  } cases[] = {
      {{{"fn", "GetQuelt.url"}, {"args", {"windows"}}}, {{"ok", site("/download/")}}},
      {{{"fn", "GetQuelt.pages"}, {"args", nullptr}},
       {{"ok",
         {{"chromium", site("/download/#chrome")},
          {"macos", site("/download/#macos")},
          {"android", site("/download/#android")}}}}},
      {{{"fn", "GetQuelt.missing"}, {"args", {{"macos", "android"}, 5, {"chromium", "android"}}}},
       {{"ok", {"chromium"}}}},
      {{{"fn", "ForwardPictures.indices"}, {"args", {{"IMAGE/PNG", "text/plain", "image/jpeg"}}}},
       {{"ok", {0, 2}}}},
      {{{"fn", "ForwardPictures.loadOrder"}, {"args", {-1, 3}}}, {{"ok", {0}}}},
      {{{"fn", "ForwardPictures.loads"}, {"args", {10000001}}}, {{"ok", false}}},
      {{{"fn", "AutoSave.saves"},
        {"args", {true, 100, "file", "phone", "mac", "mac", false, false, 100}}},
       {{"ok", true}}},
      {{{"fn", "AutoSave.saves"},
        {"args", {true, 100, "file", "phone", nullptr, "mac", false, false, 100}}},
       {{"ok", false}}},
      {{{"fn", "RowPicks.deletedMessage"}, {"args", {1, true}}}, {{"ok", "Send canceled"}}},
      {{{"fn", "KeptItems.fullMessage"}, {"args", nullptr}},
       {{"ok", "10 kept already. Click Done on one to keep this."}}},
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
      {{{"fn", "SetupCopy.isEmail"}, {"args", {" a@b.c\n"}}}, {{"ok", true}}},
      {{{"fn", "SetupCopy.errorMessage"}, {"args", {"rate_limited"}}}, {{"ok", nullptr}}},
      {{{"fn", "SetupCopy.testSentNote"}, {"args", {nullptr}}},
       {{"ok", "It should arrive on your other device in a moment."}}},
      {{{"fn", "SetupCopy.signInLost"}, {"args", nullptr}},
       {{"ok", {"AUTH_REQUIRED", "DEVICE_PENDING", "SCOPE_INSUFFICIENT", "SESSION_EXPIRED"}}}},
      {{{"fn", "PanelHeader.buttons"}, {"args", {true, true, true}}},
       {{"ok", {"home", "notifications", "devices", "settings"}}}},
      {{{"fn", "PanelHeader.Button.init:rawValue"}, {"args", {"Home"}}}, {{"ok", nullptr}}},
      {{{"fn", "PictureZoom.double"}, {"args", nullptr}}, {{"ok", 2.5}}},
  };
  std::vector<json> requests;
  for (const Case& c : cases) requests.push_back(c.request);
  auto answers = eval(requests);
  // Stops here on a short list, since the loop below indexes both lists with the same i.
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Rows have no label, so the request itself is printed to tell which one failed.
    EXPECT_EQ(answers[i], cases[i].answer) << requests[i];
  }
}

// Ops run in order on one record, and "ok" then holds one result for each op, null where the op
// gives nothing back. A request that brings "defaults" gets them back as they stand afterwards.
TEST(CompanionBEvalTest, StatefulRecordsAndDefaults) {
  json ids = json::array();
  // Ten ids fill the list, so the first keep of an eleventh must be turned away.
  for (int i = 1; i <= 10; ++i) ids.push_back("id" + std::to_string(i));
  // The one-element ops, such as {"save"}, keep their list an array; pairs alone would become a
  // json object. An empty list needs json::array() for the same reason.
  auto answers = eval({
      {{"fn", "KeptItems"},
       {"init", {ids}},
       {"ops",
        {{"keep", "id11"},
         {"keep", "id3"},
         {"forget", "id1"},
         {"keep", "id11"},
         {"notShowing", json::array({"id2"})},
         {"save"}}},
       {"defaults", json::object()}},
      {{"fn", "KeptItems.load"},
       {"args", json::array()},
       {"defaults", {{"kept", {"x", "", "y", "x"}}}}},
      {{"fn", "RowPicks"},
       {"init", json::array()},
       {"ops",
        {{"toggle", "b"},
         {"toggle", "a"},
         {"ids"},
         {"toggle", "b"},
         {"active"},
         {"clear"},
         {"active"}}}},
      {{"fn", "PictureZoom"},
       {"init", json::array()},
       {"ops",
        {{"toggle", {{"x", 0}, {"y", 0}}, {{"width", 100}, {"height", 100}}},
         {"scale"},
         {"offset"},
         {"zoomed"},
         {"place", 2, {{"width", 80}, {"height", -80}}, {{"width", 100}, {"height", 50}}},
         {"offset"}}}},
      {{"fn", "Shortcut.save"}, {"args", {nullptr, "clipboard"}}, {"defaults", json::object()}},
      {{"fn", "Shortcut.saved"},
       {"args", {"clipboard"}},
       {"defaults", {{"clipboardShortcutOff", "true"}}}},
      {{"fn", "Shortcut.saved"}, {"args", {"openPanel"}}, {"defaults", json::object()}},
      {{"fn", "Shortcut.decode"}, {"args", {R"({"keyCode":-1,"modifiers":0,"key":"A"})"}}},
      {{"fn", "RowPicks"}, {"ops", {{"toggle", "a"}, {"explode"}}}},
  });
  ASSERT_EQ(answers.size(), 9u);
  // Forgetting id1 makes room for id11 at the end, which leaves id2 to id11. Without id2, which is
  // showing, notShowing gives id3 to id11.
  json remaining = ids;
  remaining.erase(remaining.begin());
  remaining.push_back("id11");
  json keptList = remaining;
  json notShowing = remaining;
  notShowing.erase(notShowing.begin());
  EXPECT_EQ(answers[0], json({{"ok", {"full", "alreadyKept", true, "kept", notShowing, nullptr}},
                              {"defaults", {{"kept", keptList}}}}));
  // Loading drops the empty id and the second x but leaves the stored list as it was.
  EXPECT_EQ(answers[1],
            json({{"ok", {{"ids", {"x", "y"}}}}, {"defaults", {{"kept", {"x", "", "y", "x"}}}}}));
  // The ids come back as a, b although b was picked first. Toggling b again takes it out, a keeps
  // the picks active, and clear ends that.
  EXPECT_EQ(answers[2],
            json({{"ok", {nullptr, nullptr, {"a", "b"}, nullptr, true, nullptr, false}}}));
  // A toggle at the corner of a 100 by 100 view is 50 from the centre, and 50 * (2.5 - 1) gives
  // the offset 75. At scale 2 a 100 by 50 view can move by 50 and 25 at most, so 80 and -80 are
  // held to 50 and -25.
  EXPECT_EQ(answers[3], json({{"ok",
                               {nullptr,
                                2.5,
                                {{"width", 75.0}, {"height", 75.0}},
                                true,
                                nullptr,
                                {{"width", 50.0}, {"height", -25.0}}}}}));
  // Saving no shortcut is remembered as a Boolean off flag, so that it differs from never having
  // saved one.
  EXPECT_EQ(answers[4], json({{"ok", nullptr}, {"defaults", {{"clipboardShortcutOff", true}}}}));
  EXPECT_EQ(answers[5], json({{"ok", {{"keyCode", 9}, {"modifiers", 6400}, {"key", "V"}}},
                              {"defaults", {{"clipboardShortcutOff", "true"}}}}))
      << "a text is not the Boolean off flag";
  // With nothing saved, openPanel has no shortcut, unlike clipboard, which falls back to its
  // default.
  EXPECT_EQ(answers[6], json({{"ok", nullptr}, {"defaults", json::object()}}));
  EXPECT_TRUE(answers[7].contains("error")) << answers[7];
  // One bad op turns the whole answer into an error, though the toggle before it is a known op.
  EXPECT_TRUE(answers[8].contains("error")) << answers[8];
}

}  // namespace
}  // namespace quelt
