// `quelt eval` functions of mirrored notices, dismissal batches, transfer notices and
// service gaps.
#include <chrono>
#include <cmath>

#include "QueltShared/notices/DismissalBatch.h"
#include "QueltShared/notices/MirrorNotice.h"
#include "QueltShared/notices/ServiceGap.h"
#include "QueltShared/notices/TransferNotice.h"
#include "tools/quelt/Eval.h"
#include "tools/quelt/EvalCases.h"

namespace quelt::eval {
namespace {

namespace M = MirrorNotice;

// Turns the zero-based index into the one-based position used in messages: where(0) gives
// "argument 1".
std::string where(std::size_t i) {
  return "argument " + std::to_string(i + 1);
}

// Reads a list of objects with a required "text" and optional "sender" and "fromMe". The first
// malformed line throws, so callers get the whole list or nothing; an empty list is valid and
// gives an empty vector.
std::vector<M::ChatLine> argChat(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (!a.is_array()) throw Failure{where(i) + " is not a list of chat lines"};
  std::vector<M::ChatLine> out;
  for (const Json& line : a) {
    // The order of the tests matters: the value must be known to be an object before the key is
    // looked up, and the key must exist before the const operator[] may read it.
    if (!line.is_object() || !line.contains("text") || !line["text"].is_string()) {
      throw Failure{where(i) + ": a chat line needs a \"text\""};
    }
    std::optional<std::string> sender;
    // A missing sender and a null one mean the same, an empty optional. Any other value that is
    // not a text is refused instead of being converted.
    if (line.contains("sender") && !line["sender"].is_null()) {
      if (!line["sender"].is_string()) throw Failure{where(i) + ": \"sender\" is not a text"};
      sender = line["sender"].get<std::string>();
    }
    bool fromMe = false;
    // Missing means false. Unlike "sender", an explicit null is refused here, because null is not
    // a Boolean.
    if (line.contains("fromMe")) {
      if (!line["fromMe"].is_boolean()) throw Failure{where(i) + ": \"fromMe\" is not a Boolean"};
      fromMe = line["fromMe"].get<bool>();
    }
    // Moving is fine because sender is a fresh local in each pass of the loop.
    out.emplace_back(std::move(sender), line["text"].get<std::string>(), fromMe);
  }
  return out;
}

std::vector<M::Action> argActions(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (!a.is_array()) throw Failure{where(i) + " is not a list of actions"};
  std::vector<M::Action> out;
  for (const Json& action : a) {
    // value() with a null default lets one type test catch both a missing key and a wrong type:
    // {"id": "a", "title": "Open"} fails because "input" reads as null. is_object comes first
    // since value() throws its own error type on anything else. All three keys are required, so
    // "input" has no default as "fromMe" has in argChat.
    if (!action.is_object() || !action.value("id", Json()).is_string() ||
        !action.value("title", Json()).is_string() || !action.value("input", Json()).is_boolean()) {
      throw Failure{where(i) + ": an action needs \"id\", \"title\" and \"input\""};
    }
    out.push_back({action["id"].get<std::string>(), action["title"].get<std::string>(),
                   action["input"].get<bool>()});
  }
  return out;
}

void addConstant(Table& t, const std::string& fn, std::string_view value) {
  // The lambda keeps its own copy of the text, so the registered function does not depend on the
  // storage behind the string_view. Arguments passed to a constant are ignored.
  t.add(fn, [text = std::string(value)](const Json&, Context&) { return Json(text); });
}

void addMirrorNotice(Table& t) {
  const std::pair<const char*, std::string_view> constants[] = {
      {"flag", M::flag},
      {"category", M::category},
      {"codeCategory", M::codeCategory},
      {"copyCodeAction", M::copyCodeAction},
      {"copyCodeTitle", M::copyCodeTitle},
      {"muteAction", M::muteAction},
      {"muteActionTitle", M::muteActionTitle},
      {"userInfoSource", M::userInfoSource},
      {"userInfoKey", M::userInfoKey},
      {"userInfoCode", M::userInfoCode},
      {"userInfoPackage", M::userInfoPackage},
      {"userInfoApp", M::userInfoApp},
      {"userInfoSnapshot", M::userInfoSnapshot},
      {"you", M::you},
      {"replySend", M::replySend},
      {"replyNotSent", M::replyNotSent},
      {"codeCopiedLine", M::codeCopiedLine},
      {"sectionTitle", M::sectionTitle},
      {"settingTitle", M::settingTitle},
      {"settingDetail", M::settingDetail},
      {"permissionNeeded", M::permissionNeeded},
      {"historyTitle", M::historyTitle},
      {"historyDetail", M::historyDetail},
      {"autoCopyTitle", M::autoCopyTitle},
      {"autoCopyDetail", M::autoCopyDetail},
      {"pageTitle", M::pageTitle},
      {"emptyHistoryTitle", M::emptyHistoryTitle},
      {"emptyHistory", M::emptyHistory},
      {"onPhoneShelf", M::onPhoneShelf},
      {"clearedShelf", M::clearedShelf},
      {"emptyOnPhoneTitle", M::emptyOnPhoneTitle},
      {"emptyOnPhone", M::emptyOnPhone},
      {"emptyClearedTitle", M::emptyClearedTitle},
      {"emptyCleared", M::emptyCleared},
      {"clearAll", M::clearAll},
      {"clearAllConfirm", M::clearAllConfirm},
      {"clearOnPhone", M::clearOnPhone},
      {"mutedAppsTitle", M::mutedAppsTitle},
      {"unmute", M::unmute},
  };
  // The text in the table, not the C++ identifier, forms the public name: "flag" is registered as
  // "MirrorNotice.flag". Renaming a constant in C++ therefore leaves the eval name as it was until
  // its row is changed too. The table may be a local because addConstant copies both parts.
  for (const auto& [name, value] : constants)
    addConstant(t, std::string("MirrorNotice.") + name, value);

  t.add("MirrorNotice.identifier", [](const Json& a, Context&) {
    return Json(M::identifier(argString(a, 0), argString(a, 1)));
  });
  t.add("MirrorNotice.thread",
        [](const Json& a, Context&) { return Json(M::thread(argString(a, 0), argString(a, 1))); });
  t.add("MirrorNotice.isMirrored",
        [](const Json& a, Context&) { return Json(M::isMirrored(argString(a, 0))); });
  t.add("MirrorNotice.categoryIdentifier", [](const Json& a, Context&) {
    // The optional is handed on as it is, so categoryIdentifier itself decides what an absent
    // value means.
    return Json(M::categoryIdentifier(argOptionalString(a, 0)));
  });
  t.add("MirrorNotice.actionsCategory", [](const Json& a, Context&) {
    return Json(M::actionsCategory(argBool(a, 0), argActions(a, 1)));
  });
  t.add("MirrorNotice.actionIdentifier",
        [](const Json& a, Context&) { return Json(M::actionIdentifier(argString(a, 0))); });
  t.add("MirrorNotice.phoneAction",
        [](const Json& a, Context&) { return optionalText(M::phoneAction(argString(a, 0))); });
  t.add("MirrorNotice.title",
        [](const Json& a, Context&) { return Json(M::title(argString(a, 0), argString(a, 1))); });
  t.add("MirrorNotice.lines", [](const Json& a, Context&) {
    return Json(M::lines(argString(a, 0), argString(a, 1), argChat(a, 2)));
  });
  t.add("MirrorNotice.replyLine", [](const Json& a, Context&) {
    return optionalText(M::replyLine(argOptionalString(a, 0), argChat(a, 1)));
  });
  t.add("MirrorNotice.body", [](const Json& a, Context&) {
    // The positions are two texts, the chat list, an optional text and two Booleans. The last two
    // have the same type, so swapping them would still compile and run.
    return Json(M::body(argString(a, 0), argString(a, 1), argChat(a, 2), argOptionalString(a, 3),
                        argBool(a, 4), argBool(a, 5)));
  });
  t.add("MirrorNotice.muteLabel",
        [](const Json& a, Context&) { return Json(M::muteLabel(argString(a, 0))); });
  t.add("MirrorNotice.mutedToast",
        [](const Json& a, Context&) { return Json(M::mutedToast(argString(a, 0))); });
  t.add("MirrorNotice.from",
        [](const Json& a, Context&) { return Json(M::from(argString(a, 0))); });
  t.add("MirrorNotice.pressNotDone",
        [](const Json& a, Context&) { return Json(M::pressNotDone(argString(a, 0))); });
  t.add("MirrorNotice.ChatLine.init", [](const Json& a, Context&) {
    // A chat line read and written back: its object form.
    Json line{{"text", argString(a, 1)}, {"fromMe", argBool(a, 2)}};
    // An absent sender leaves the key out instead of writing null. argChat reads both the same
    // way, so the result can be used as an entry in the chat list of "MirrorNotice.lines" or
    // "MirrorNotice.body".
    if (auto sender = argOptionalString(a, 0)) line["sender"] = *sender;
    return line;
  });
}

// Runs a stateful record's script: {"init": [...], "ops": [[member, arg...], ...]}.
template <class Record, class Make, class Apply>
Json script(const Json& request, Make make, Apply apply) {
  // "init" may be left out and then counts as an empty list, which suits records built without
  // arguments. It is read and checked before the record is made.
  const Json init = request.value("init", Json::array());
  if (!init.is_array()) throw Failure{"\"init\" is not a list"};
  // One record serves the whole script and is handed to apply by reference, so an operation sees
  // the effects of those before it. It is gone when the function returns, so no state passes from
  // one script to the next. A Failure thrown by make carries no operation number, because it
  // happens outside the try below.
  Record record = make(init);
  auto ops = request.find("ops");
  // Unlike "init", "ops" is required, though it may be empty and then gives an empty result. The
  // test against end() must come before the iterator is used.
  if (ops == request.end() || !ops->is_array()) throw Failure{"\"ops\" is not a list"};
  Json results = Json::array();
  for (std::size_t n = 0; n < ops->size(); ++n) {
    const Json& op = (*ops)[n];
    // Emptiness is tested before op[0] is read, because reading the first element of an empty list
    // is not allowed.
    if (!op.is_array() || op.empty() || !op[0].is_string()) {
      throw Failure{"op " + std::to_string(n + 1) + " is not [member, arguments...]"};
    }
    // Drops the member name so that the argument readers can count from zero: ["add", "mail",
    // "k1"] becomes ["mail", "k1"], and argument 0 is "mail". An operation with a name alone gets
    // an empty list.
    Json args(op.begin() + 1, op.end());
    try {
      results.push_back(apply(record, op[0].get<std::string>(), args));
    } catch (const Failure& f) {
      // Adds the one-based operation number and the member, as in "op 3 (lost): argument 1 is not
      // a finite time". The argument number counts after the member name. The first failure ends
      // the script and discards the results gathered so far; exceptions of other types pass
      // through unchanged.
      throw Failure{"op " + std::to_string(n + 1) + " (" + op[0].get<std::string>() +
                    "): " + f.message};
    }
  }
  // There is one result for each operation, null included, so the result at a position belongs to
  // the operation at the same position.
  return results;
}

// Returns the failure instead of throwing it, so that the caller's own throw statement visibly
// ends a lambda that must otherwise return a Json.
Failure unknownOp(const std::string& member) {
  return Failure{"no operation " + member};
}

Json groupsJson(const std::vector<DismissalBatch::Group>& groups) {
  Json out = Json::array();
  // A list of objects keeps the groups in the order given and could hold the same source twice,
  // which one object keyed by source could not.
  for (const auto& g : groups) out.push_back(Json{{"source", g.source}, {"keys", g.keys}});
  return out;
}

void addDismissalBatch(Table& t) {
  t.add("DismissalBatch", [](const Json&, Context& c) {
    // script still requires "init" to be a list when it is present, but its contents are ignored:
    // the batch is default constructed.
    return script<DismissalBatch>(
        c.request, [](const Json&) { return DismissalBatch(); },
        [](DismissalBatch& batch, const std::string& member, const Json& a) -> Json {
          if (member == "add") {
            batch.add(argString(a, 0), argString(a, 1));
            // Operations without a value return null, which keeps the results lined up with the
            // operations.
            return Json();
          }
          if (member == "drain") return groupsJson(batch.drain());
          if (member == "isEmpty") return batch.isEmpty();
          if (member == "order") return batch.order();
          // Here the keys come as one object with a member per source, while "drain" gives a list
          // of groups.
          if (member == "keys") {
            Json out = Json::object();
            for (const auto& [source, keys] : batch.keys()) out[source] = keys;
            return out;
          }
          throw unknownOp(member);
        });
  });
}

TransferKind kindArg(const Json& args, std::size_t i) {
  return caseArg<TransferKind>(args, i, "transfer kind");
}

// A wait needs its time and so becomes an object, {"wait": at}; the other outcomes are plain
// texts. "idle" is the fallback for whatever is neither Wait nor Post, so a new alternative in
// Step would be reported as idle until it gets a branch here.
Json stepJson(const TransferPacing::Step& step) {
  if (const auto* wait = std::get_if<TransferPacing::Wait>(&step)) return Json{{"wait", wait->at}};
  if (std::holds_alternative<TransferPacing::Post>(step)) return "post";
  return "idle";
}

// Null stands for no post at all. A post without a percentage leaves "percent" out, so {"at": 5}
// differs from {"at": 5, "percent": 0}.
Json postedJson(const std::optional<TransferPacing::Posted>& posted) {
  if (!posted) return Json();
  Json out{{"at", posted->at}};
  if (posted->percent) out["percent"] = *posted->percent;
  return out;
}

void addTransfers(Table& t) {
  addCases<TransferKind>(t, "TransferKind", "transfer kind");
  t.add("TransferKind.verb",
        [](const Json& a, Context&) { return Json(std::string(kindArg(a, 0).verb())); });

  t.add("TransferNotice.showAfter",
        [](const Json&, Context&) { return Json(TransferNotice::showAfter); });
  t.add("TransferNotice.every", [](const Json&, Context&) { return Json(TransferNotice::every); });
  addConstant(t, "TransferNotice.category", TransferNotice::category);
  t.add("TransferNotice.identifier", [](const Json& a, Context&) {
    return Json(TransferNotice::identifier(kindArg(a, 0), argString(a, 1)));
  });
  t.add("TransferNotice.title", [](const Json& a, Context&) {
    return Json(TransferNotice::title(kindArg(a, 0), argStrings(a, 1)));
  });
  t.add("TransferNotice.body", [](const Json& a, Context&) {
    return Json(TransferNotice::body(kindArg(a, 0), argOptionalInt64(a, 1), argString(a, 2)));
  });
  t.add("TransferNotice.percent", [](const Json& a, Context&) {
    // Input and output are both optional: an absent fraction is passed through, and an absent
    // result becomes null and not 0.
    auto p = TransferNotice::percent(argOptionalDouble(a, 0));
    return p ? Json(*p) : Json();
  });

  t.add("TransferPacing", [](const Json&, Context& c) {
    // This record takes a number from the first entry of "init", unlike the batch and the service
    // gap, which ignore that list.
    return script<TransferPacing>(
        c.request, [](const Json& init) { return TransferPacing(argDouble(init, 0)); },
        [](TransferPacing& pacing, const std::string& member, const Json& a) -> Json {
          // A "post" answer is only reported. Nothing here follows it with didPost, so a script
          // that wants the post recorded must call "didPost" itself before its next "step". Both
          // take the same arguments, a number and an optional integer.
          if (member == "step")
            return stepJson(pacing.step(argDouble(a, 0), argOptionalInt64(a, 1)));
          if (member == "didPost") {
            pacing.didPost(argDouble(a, 0), argOptionalInt64(a, 1));
            return Json();
          }
          if (member == "mute") {
            pacing.mute();
            return Json();
          }
          // This and the next three operations read the record's state, so a script can check it
          // between steps.
          if (member == "hasPosted") return pacing.hasPosted();
          if (member == "startedAt") return pacing.startedAt();
          if (member == "posted") return postedJson(pacing.posted());
          if (member == "muted") return pacing.muted();
          throw unknownOp(member);
        });
  });
}

ServiceGap::Time timeArg(const Json& args, std::size_t i) {
  double seconds = argDouble(args, i);
  // Infinities and NaN are refused before they reach ServiceGap. NaN in particular makes every
  // ordering comparison false, so a gap measured with it would have no meaningful length.
  if (!std::isfinite(seconds)) throw Failure{where(i) + " is not a finite time"};
  // The number is taken as seconds since the epoch of Time's clock, fractions included: 12.5 is
  // twelve and a half seconds after it.
  return ServiceGap::Time(std::chrono::duration<double>(seconds));
}

void addServiceGap(Table& t) {
  t.add("ServiceGap.threshold", [](const Json&, Context&) { return Json(ServiceGap::threshold); });
  t.add("ServiceGap", [](const Json&, Context& c) {
    return script<ServiceGap>(
        c.request, [](const Json&) { return ServiceGap(); },
        [](ServiceGap& gap, const std::string& member, const Json& a) -> Json {
          if (member == "lost") {
            gap.lost(timeArg(a, 0));
            return Json();
          }
          // The number of arguments picks the overload: ["woke"] asks for the current value and
          // returns it, while ["woke", 12.5] records a time and returns null. The empty case must
          // be handled first, since timeArg needs an argument to read.
          if (member == "woke") {
            if (a.empty()) return gap.woke();
            gap.woke(timeArg(a, 0));
            return Json();
          }
          if (member == "regained") return gap.regained(timeArg(a, 0));
          if (member == "lostAt") {
            // Null means that no time of loss is held. Otherwise the count is in the unit of
            // ServiceGap::Time, measured from its epoch.
            return gap.lostAt() ? Json(gap.lostAt()->time_since_epoch().count()) : Json();
          }
          throw unknownOp(member);
        });
  });
}

void addNotices(Table& t) {
  addMirrorNotice(t);
  addDismissalBatch(t);
  addTransfers(t);
  addServiceGap(t);
}

// One registration covers the whole group through addNotices. A new add function must be called
// there, or its functions stay out of the table.
const Registration registration(addNotices);

}  // namespace
}  // namespace quelt::eval
