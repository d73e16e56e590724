// Drives the real `quelt eval` program with the device order and default-device functions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/EvalSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using testing::expectAnswers;
using testing::ok;

TEST(DevicesEvalTest, Targets) {
  // "Alpha" and "alpha" differ only in case. A bytewise sort would put "Alpha" (id 2) first, since
  // 'A' is 0x41 and 'a' is 0x61; the expected order by name is id 1, 2, 3, so case must not
  // decide.
  const json items = {{{"id", "3"}, {"name", "beta"}},
                      {{"id", "2"}, {"name", "Alpha"}},
                      {{"id", "1"}, {"name", "alpha"}}};
  // The JSON library makes an object of a braced list whose elements are all pairs starting with a
  // string, so {{"2", 5}} is {"2": 5}. Under "recent" that entry puts id 2 ahead of id 1, which
  // leads by name. In the store run, sending to "all" or null records nothing, and "used" leaves
  // out B, whose value is no number, while the stored defaults keep it.
  expectAnswers({
      {{{"fn", "TargetOrder.order"}, {"args", {items, "name", json::object(), nullptr}}},
       ok({items[2], items[1], items[0]})},
      {{{"fn", "TargetOrder.order"}, {"args", {items, "recent", {{"2", 5}}, "1"}}},
       ok({items[1], items[2], items[0]})},
      {{{"fn", "TargetOrder.order"}, {"args", {items, "recent", {{"2", 0.5}}, nullptr}}},
       {{"error", "argument 1 is not an integer"}}},
      {{{"fn", "TargetSort.of"}, {"args", {"Name"}}}, ok("recent")},
      {{{"fn", "TargetSort.saved"},
        {"args", json::array()},
        {"defaults", {{"targetSort", "name"}}}},
       {{"ok", "name"}, {"defaults", {{"targetSort", "name"}}}}},
      {{{"fn", "TargetOrderStore"},
        {"init", json::array()},
        {"ops",
         {{"sentTo", "A", 5},
          {"sentTo", "all", 6},
          {"sentTo", nullptr, 7},
          {"setSort", "name"},
          {"sort"},
          {"used"}}},
        {"defaults", {{"targetUsed", {{"B", "x"}}}}}},
       {{"ok", {nullptr, nullptr, nullptr, nullptr, "name", {{"A", 5}}}},
        {"defaults", {{"targetSort", "name"}, {"targetUsed", {{"A", 5}, {"B", "x"}}}}}}},
      {{{"fn", "TargetOrderStore"},
        {"init", json::array()},
        {"ops", {{"reset"}, {"sort"}}},
        {"defaults", {{"targetSort", "name"}, {"targetUsed", {{"A", 5}}}, {"other", 1}}}},
       {{"ok", {nullptr, "recent"}}, {"defaults", {{"other", 1}}}}},
  });
}

TEST(DevicesEvalTest, DefaultTarget) {
  // The ids run C, A, B, so defaultFirst with "B" must give B, C, A: the others keep their given
  // order, where sorting them would give B, A, C.
  const json cab = {{{"id", "C"}}, {{"id", "A"}, {"name", "a"}}, {{"id", "B"}}};
  // A request with defaults gets them back as they stand after the call, so a read must leave them
  // unchanged and a write must show. A saved "all" reads as null, and the text "true" does not
  // count as the boolean.
  expectAnswers({
      {{{"fn", "DefaultTarget.saved"},
        {"args", json::array()},
        {"defaults", {{"defaultDevice", "all"}}}},
       {{"ok", nullptr}, {"defaults", {{"defaultDevice", "all"}}}}},
      {{{"fn", "DefaultTarget.explained"},
        {"args", json::array()},
        {"defaults", {{"defaultDeviceExplained", "true"}}}},
       {{"ok", false}, {"defaults", {{"defaultDeviceExplained", "true"}}}}},
      {{{"fn", "DefaultTarget.markExplained"},
        {"args", json::array()},
        {"defaults", json::object()}},
       {{"ok", nullptr}, {"defaults", {{"defaultDeviceExplained", true}}}}},
      {{{"fn", "DefaultTarget.clearIfGone"},
        {"args", {{"B"}, true}},
        {"defaults", {{"defaultDevice", "A"}}}},
       {{"ok", nullptr}, {"defaults", json::object()}}},
      {{{"fn", "DefaultTarget.offered"}, {"args", {"all", {"A"}}}}, ok(false)},
      {{{"fn", "DefaultTarget.starting"}, {"args", {{"A", "B"}, nullptr, "C"}}}, ok("all")},
      {{{"fn", "DefaultTarget.chip"}, {"args", {{"A", "B"}, "C", "B", nullptr, nullptr}}}, ok("B")},
      {{{"fn", "DefaultTarget.settledAfterSend"}, {"args", {{"A", "B"}, "B", "A"}}}, ok("B")},
      {{{"fn", "DefaultTarget.value"}, {"args", {{"A", "B"}, "Z", {{"Z", "Zed"}}}}}, ok("None")},
      {{{"fn", "DefaultTarget.value"}, {"args", {{"A", "B"}, "A", {{"A", "Anna"}}}}}, ok("Anna")},
      {{{"fn", "DefaultTarget.defaultFirst"}, {"args", {cab, "B"}}}, ok({cab[2], cab[0], cab[1]})},
      {{{"fn", "DefaultTarget.noteTitle"}, {"args", {nullptr}}}, ok("Your default device")},
      {{{"fn", "DefaultTarget.noteDue"}, {"args", {false, "A"}}}, ok(true)},
  });
}

}  // namespace
}  // namespace quelt
