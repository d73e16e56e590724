// Drives the real `quelt eval` program with the notice, target and transfer functions, the
// way a script in another language would.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/EvalSupport.h"

namespace quelt {
namespace {

using nlohmann::json;

std::vector<json> eval(const std::vector<json>& requests) {
  return testing::evalRequests(requests);
}

struct Case {
  json request;
  json answer;  // the whole answer line
};

void expectAnswers(const std::vector<Case>& cases) {
  std::vector<json> requests;
  for (const Case& c : cases) requests.push_back(c.request);
  auto answers = eval(requests);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i], cases[i].answer) << cases[i].request.dump();
  }
}

json ok(json value) {
  return json{{"ok", std::move(value)}};
}

TEST(NoticesEvalTest, MirrorNotice) {
  const json annaChat = json::array({{{"sender", "Anna"}, {"text", "Hi"}, {"fromMe", false}},
                                     {{"text", "Hello"}, {"fromMe", true}}});
  expectAnswers({
      {{{"fn", "MirrorNotice.autoCopyDetail"}, {"args", nullptr}},
       ok("When a notification from your phone has a sign-in code, it\u2019s copied for you. "
          "After 90 seconds, your clipboard goes back to what it held. With Handoff on, your "
          "other Apple devices can paste it too.")},
      {{{"fn", "MirrorNotice.permissionNeeded"}, {"args", nullptr}},
       ok("Allow notifications for quelt in System Settings \u203a Notifications, then try "
          "again.")},
      {{{"fn", "MirrorNotice.userInfoSnapshot"}, {"args", nullptr}}, ok("mirror_shown")},
      {{{"fn", "MirrorNotice.identifier"}, {"args", {"s1", "k"}}}, ok("mirror:s1:k")},
      {{{"fn", "MirrorNotice.isMirrored"}, {"args", {"transfer:send:x"}}}, ok(false)},
      {{{"fn", "MirrorNotice.categoryIdentifier"}, {"args", {""}}}, ok("mirror-code")},
      {{{"fn", "MirrorNotice.categoryIdentifier"}, {"args", {nullptr}}}, ok("mirror")},
      {{{"fn", "MirrorNotice.actionsCategory"},
        {"args", {false, {{{"id", "reply"}, {"title", "Reply"}, {"input", true}}}}}},
       ok("mirror:actions:219e65007e792ac2")},
      {{{"fn", "MirrorNotice.actionsCategory"}, {"args", {false, {{{"id", "reply"}}}}}},
       {{"error", "argument 2: an action needs \"id\", \"title\" and \"input\""}}},
      {{{"fn", "MirrorNotice.phoneAction"}, {"args", {"phone-action:"}}}, ok("")},
      {{{"fn", "MirrorNotice.phoneAction"}, {"args", {"copy-code"}}}, ok(nullptr)},
      {{{"fn", "MirrorNotice.title"}, {"args", {"", "Mail"}}}, ok(" \u00b7 Mail")},
      {{{"fn", "MirrorNotice.lines"}, {"args", {"Anna", "", annaChat}}}, ok({"Hi", "You: Hello"})},
      {{{"fn", "MirrorNotice.replyLine"}, {"args", {"Hello", annaChat}}}, ok(nullptr)},
      {{{"fn", "MirrorNotice.body"}, {"args", {"Team", "", json::array(), "ok", true, true}}},
       ok("You: ok\nCouldn\u2019t send\nCode copied")},
      {{{"fn", "MirrorNotice.pressNotDone"}, {"args", {"Archive"}}},
       ok("\u201c"
          "Archive\u201d didn\u2019t work")},
      {{{"fn", "MirrorNotice.ChatLine.init"}, {"args", {nullptr, "a", true}}},
       ok({{"text", "a"}, {"fromMe", true}})},
  });
}

TEST(NoticesEvalTest, StatefulRecords) {
  expectAnswers({
      {{{"fn", "DismissalBatch"},
        {"init", json::array()},
        {"ops",
         {{"add", "A", "k1"},
          {"add", "B", "k2"},
          {"add", "A", "k3"},
          {"add", "A", "k1"},
          {"order"},
          {"keys"},
          {"drain"},
          {"isEmpty"},
          {"drain"}}}},
       ok({nullptr,
           nullptr,
           nullptr,
           nullptr,
           {"A", "B"},
           {{"A", {"k1", "k3"}}, {"B", {"k2"}}},
           {{{"source", "A"}, {"keys", {"k1", "k3"}}}, {{"source", "B"}, {"keys", {"k2"}}}},
           true,
           json::array()})},
      {{{"fn", "TransferPacing"},
        {"init", {100}},
        {"ops",
         {{"step", 101, nullptr},
          {"step", 102, 5},
          {"didPost", 102, 5},
          {"posted"},
          {"step", 103, 6},
          {"step", 105, 6},
          {"step", 200, 5},
          {"mute"},
          {"step", 300, 9},
          {"hasPosted"},
          {"muted"},
          {"startedAt"}}}},
       ok({{{"wait", 102.0}},
           "post",
           nullptr,
           {{"at", 102.0}, {"percent", 5}},
           {{"wait", 105.0}},
           "post",
           "idle",
           nullptr,
           "idle",
           true,
           true,
           100.0})},
      {{{"fn", "ServiceGap"},
        {"init", json::array()},
        {"ops",
         {{"lost", 1000.5},
          {"lostAt"},
          {"regained", 1600.5},
          {"lost", 0},
          {"regained", 600.5},
          {"woke", 10},
          {"woke"},
          {"regained", 11},
          {"woke"},
          {"lostAt"}}}},
       ok({nullptr, 1000.5, false, nullptr, true, nullptr, true, true, false, nullptr})},
      {{{"fn", "ServiceGap"}, {"init", json::array()}, {"ops", {{"lost", 1}, {"fly"}}}},
       {{"error", "op 2 (fly): no operation fly"}}},
      {{{"fn", "TransferPacing"}, {"init", json::array()}, {"ops", json::array()}},
       {{"error", "missing argument 1"}}},
  });
}

TEST(NoticesEvalTest, Transfers) {
  expectAnswers({
      {{{"fn", "TransferNotice.identifier"}, {"args", {"send", "t1"}}}, ok("transfer:send:t1")},
      {{{"fn", "TransferNotice.title"}, {"args", {"download", {"a.pdf", "b.pdf"}}}},
       ok("Downloading 2 files")},
      {{{"fn", "TransferNotice.body"}, {"args", {"send", nullptr, "Pixel"}}},
       ok("Encrypting \u00b7 to Pixel")},
      {{{"fn", "TransferNotice.percent"}, {"args", {0.999}}}, ok(99)},
      {{{"fn", "TransferNotice.percent"}, {"args", {nullptr}}}, ok(nullptr)},
      {{{"fn", "TransferNotice.showAfter"}, {"args", nullptr}}, ok(2.0)},
      {{{"fn", "TransferKind.init:rawValue"}, {"args", {"Send"}}}, ok(nullptr)},
      {{{"fn", "TransferKind.allCases"}, {"args", nullptr}}, ok({"send", "download"})},
      {{{"fn", "TransferNotice.title"}, {"args", {"upload", json::array()}}},
       {{"error", "no transfer kind upload"}}},
  });
}

TEST(NoticesEvalTest, Targets) {
  const json items = {{{"id", "3"}, {"name", "beta"}},
                      {{"id", "2"}, {"name", "Alpha"}},
                      {{"id", "1"}, {"name", "alpha"}}};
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

TEST(NoticesEvalTest, DefaultTarget) {
  const json cab = {{{"id", "C"}}, {{"id", "A"}, {"name", "a"}}, {{"id", "B"}}};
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
