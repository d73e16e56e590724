// Drives the real `quelt eval` program with the functions of kept items, auto-save, picked
// rows, forwarded pictures and picture zoom.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/EvalSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using testing::expectAnswers;

// These calls need no state: the left half of each pair names the function and its arguments, the
// right half is the expected answer. Picture types match whatever their case, so IMAGE/PNG and
// image/jpeg are found at 0 and 2. A null recipient, the fifth AutoSave argument, turns true into
// false.
TEST(ItemsEvalTest, Functions) {
  expectAnswers({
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
      {{{"fn", "PictureZoom.double"}, {"args", nullptr}}, {{"ok", 2.5}}},
  });
}

// The ops of a request run in order on one object and add one entry each to ok, null where there
// is no result, so later entries depend on earlier ops.
TEST(ItemsEvalTest, StatefulRecordsAndDefaults) {
  json ids = json::array();
  for (int i = 1; i <= 10; ++i) ids.push_back("id" + std::to_string(i));
  auto answers = testing::evalRequests({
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
      {{"fn", "RowPicks"}, {"ops", {{"toggle", "a"}, {"explode"}}}},
  });
  ASSERT_EQ(answers.size(), 5u);
  // Forgetting id1 makes room for id11, so the list runs from id2 to id11. notShowing leaves id2
  // out of its answer but not out of the list that is saved.
  json remaining = ids;
  remaining.erase(remaining.begin());
  remaining.push_back("id11");
  json keptList = remaining;
  json notShowing = remaining;
  notShowing.erase(notShowing.begin());
  EXPECT_EQ(answers[0], json({{"ok", {"full", "alreadyKept", true, "kept", notShowing, nullptr}},
                              {"defaults", {{"kept", keptList}}}}));
  // Loading drops the blank and the second x from the ids but leaves the stored array as it was.
  EXPECT_EQ(answers[1],
            json({{"ok", {{"ids", {"x", "y"}}}}, {"defaults", {{"kept", {"x", "", "y", "x"}}}}}));
  // The ids come back as a, b although b was picked first. Toggling b again leaves a, so active
  // stays true until clear.
  EXPECT_EQ(answers[2],
            json({{"ok", {nullptr, nullptr, {"a", "b"}, nullptr, true, nullptr, false}}}));
  // The corner lies 50 from the centre, and 50 * (2.5 - 1) = 75. At scale 2 the offset is held to
  // half the extra size, 100 / 2 = 50 and 50 / 2 = 25, so 80 and -80 become 50 and -25.
  EXPECT_EQ(answers[3], json({{"ok",
                               {nullptr,
                                2.5,
                                {{"width", 75.0}, {"height", 75.0}},
                                true,
                                nullptr,
                                {{"width", 50.0}, {"height", -25.0}}}}}));
  EXPECT_TRUE(answers[4].contains("error")) << answers[4];
}

}  // namespace
}  // namespace quelt
