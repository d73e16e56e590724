// Drives the real `quelt eval` program with the mirrored-notice, dismissal, service-gap and
// transfer functions, the way a script in another language would.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/EvalSupport.h"

namespace quelt {
namespace {

using nlohmann::json;

using testing::expectAnswers;
using testing::ok;

// Each entry pairs one request with the complete answer expected for it. Null for "args" stands
// for no arguments, while a null inside the list is an argument of its own: categoryIdentifier
// gives "mirror" for null but "mirror-code" for an empty string. Likewise phoneAction answers an
// empty string for the bare prefix and null for an identifier without it.
TEST(NoticesEvalTest, MirrorNotice) {
  // The second line has no sender and is the user's own, so it is shown with "You: ". Its text is
  // also the one for which replyLine answers null.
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

// Each request creates one object from "init" and runs its "ops" on it in order, with one answer
// per operation and null where there is nothing to return. A failing operation, counted from 1,
// replaces the whole list of answers with an error.
TEST(NoticesEvalTest, StatefulRecords) {
  // The batch keeps A's repeated k1 once and is empty after the first drain. Pacing started at 100
  // waits until 102, and after a post at 102 the next waits until 105. That second "post" is never
  // confirmed with didPost, so percent 5 still counts as posted and step 200 is idle. A gap of
  // exactly 600 gives false, 600.5 gives true. A recorded wake makes the next regained true
  // without a loss, and is then cleared.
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
  // A fraction is cut, not rounded, so 0.999 gives 99 and 100 is not reached early. Raw values are
  // case-sensitive: "Send" gives null when looked up, while an unknown kind passed as an argument
  // is an error. The 2.0 of showAfter matches the first wait above, from 100 to 102.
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

}  // namespace
}  // namespace quelt
