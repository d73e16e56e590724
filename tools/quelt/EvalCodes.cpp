// `quelt eval` functions of the sign-in code family: the code finder and the auto-copy
// script, driven against an in-memory board created with the record.
#include "QueltShared/codes/CodeAutoCopy.h"
#include "QueltShared/codes/OneTimeCode.h"
#include "tools/quelt/Eval.h"

namespace quelt::eval {
namespace {

Json bytesJson(const std::vector<std::uint8_t>& bytes) {
  // The `eval::` is needed: an unqualified call would find just this overload, which hides the one
  // taking a view and cannot accept one.
  return eval::bytesJson(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Each item becomes an object from type name to {"$data": …}, the form `itemsArg` reads back.
Json itemsJson(const std::vector<CodeBoard::Item>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    Json o = Json::object();
    for (const auto& [type, bytes] : item) o[type] = bytesJson(bytes);
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<CodeBoard::Item> itemsArg(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (!a.is_array()) throw Failure{"argument " + std::to_string(i + 1) + " is not a list of items"};
  std::vector<CodeBoard::Item> items;
  for (const Json& o : a) {
    if (!o.is_object()) throw Failure{"a clipboard item is not an object"};
    CodeBoard::Item item;
    for (auto it = o.begin(); it != o.end(); ++it) {
      // `argBytes` reads from an argument list, so the value is wrapped in a list of one; its
      // messages therefore speak of argument 1, whatever the item or type.
      const std::string bytes = argBytes(Json::array({it.value()}), 0);
      item[it.key()] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    items.push_back(std::move(item));
  }
  return items;
}

Json pendingJson(const std::optional<CodeAutoCopy::Pending>& p) {
  if (!p) return Json();
  Json o{{"code", p->code}, {"changeCount", p->changeCount}, {"at", p->at}};
  // "before" is left out when there is no snapshot, which keeps that apart from a snapshot of an
  // empty board, written as [].
  if (p->before) o["before"] = itemsJson(*p->before);
  return o;
}

// {"fn": "CodeAutoCopy", "init": [now], "ops": [["copy", "482913"], ["setNow", 1090], ...]}
Json runAutoCopy(const Json&, Context& context) {
  // The start time is required: without "init" the list is empty and `argDouble` answers "missing
  // argument 1". The conditional yields a temporary, which the reference keeps alive.
  const Json& init = context.request.contains("init") ? context.request["init"] : Json::array();
  double now = argDouble(init, 0);
  // The clock reads `now` by reference, so a "setNow" op moves the copier's time. `now` must be
  // declared before the copier in order to outlive it.
  CodeAutoCopy copier([&now] { return now; });
  MemoryCodeBoard board;
  const Json ops = context.request.value("ops", Json::array());
  if (!ops.is_array()) throw Failure{"\"ops\" is not a list"};
  // Each op adds exactly one result, null where it has nothing to tell, so the result at an index
  // belongs to the op at that index.
  Json results = Json::array();
  for (std::size_t n = 0; n < ops.size(); ++n) {
    const Json& op = ops[n];
    if (!op.is_array() || op.empty() || !op[0].is_string()) {
      throw Failure{"op " + std::to_string(n + 1) + " is not [name, arguments…]"};
    }
    const std::string name = op[0];
    // The words after the name, so ops count their own arguments from 0: ["copy", "482913"] leaves
    // ["482913"]. For an op with just a name this is an empty list, not null.
    const Json a(Json::array_t(op.begin() + 1, op.end()));
    if (name == "setNow") {
      now = argDouble(a, 0);
      results.push_back(Json());
    } else if (name == "shouldCopy") {
      results.push_back(copier.shouldCopy(argOptionalString(a, 0), argBool(a, 1), argInt64(a, 2),
                                          argInt64(a, 3), argString(a, 4), argString(a, 5)));
    } else if (name == "copy") {
      copier.copy(argString(a, 0), board);
      results.push_back(Json());
    } else if (name == "clearIfDue") {
      results.push_back(copier.clearIfDue(board));
    } else if (name == "reset") {
      copier.reset();
      results.push_back(Json());
    } else if (name == "pending") {
      results.push_back(pendingJson(copier.pending()));
    } else if (name == "board.changeCount") {
      results.push_back(board.changeCount());
    } else if (name == "board.currentString") {
      results.push_back(optionalText(board.currentString()));
    } else if (name == "board.userCopies") {
      board.userCopies(argString(a, 0));
      results.push_back(Json());
    } else if (name == "board.setItems") {
      board.setItems(itemsArg(a, 0));
      results.push_back(Json());
    } else if (name == "board.items") {
      results.push_back(itemsJson(board.items()));
    } else if (name == "board.setSnapshotNil") {
      board.setSnapshotNil(argBool(a, 0));
      results.push_back(Json());
    } else {
      // A failing op ends the script, and the results collected so far are dropped; the whole
      // request gets one error answer.
      throw Failure{"op " + std::to_string(n + 1) + ": CodeAutoCopy has no " + name};
    }
  }
  return results;
}

void addCodes(Table& t) {
  // The two `find` entries call the two-argument and the one-argument form; both answer null when
  // no code is found.
  t.add("OneTimeCode.find:title", [](const Json& a, Context&) {
    return optionalText(OneTimeCode::find(argString(a, 0), argString(a, 1)));
  });
  t.add("OneTimeCode.find:in",
        [](const Json& a, Context&) { return optionalText(OneTimeCode::find(argString(a, 0))); });
  // Takes its input from "init" and "ops" of the request itself; "args" is not read.
  t.add("CodeAutoCopy", runAutoCopy);
  t.add("CodeAutoCopy.maxAgeMs",
        [](const Json&, Context&) { return Json(CodeAutoCopy::maxAgeMs); });
  t.add("CodeAutoCopy.clearAfter",
        [](const Json&, Context&) { return Json(CodeAutoCopy::clearAfter); });
  t.add("CodeAutoCopy.concealedType",
        [](const Json&, Context&) { return Json(std::string(CodeAutoCopy::concealedType)); });
}

// The constructor merely records the pointer during static initialization; `addCodes` runs when
// the table is first asked for. The unnamed namespace lets other files use the same variable name.
const Registration registration(addCodes);

}  // namespace
}  // namespace quelt::eval
