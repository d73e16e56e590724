// `quelt eval` functions of target ordering and the default-device policy.
#include "QueltShared/devices/DefaultTarget.h"
#include "QueltShared/devices/TargetOrder.h"
#include "tools/quelt/Eval.h"
#include "tools/quelt/EvalCases.h"

namespace quelt::eval {
namespace {

namespace D = DefaultTarget;

// Fills an eval table with functions that decode a request's JSON arguments, call TargetOrder,
// TargetOrderStore or DefaultTarget, and encode the answer as JSON. Arguments of the wrong shape
// are thrown as Failure, and positions in the messages count from one, so index 0 reads "argument
// 1". Functions that use the context's defaults depend on what was stored there before; the others
// work from their arguments alone. The Registration object at the end hands over addTargets, which
// adds both groups.
std::string where(std::size_t i) {
  return "argument " + std::to_string(i + 1);
}

// Generic items travel as {"id", "name"} objects and come back as they were given.
struct Item {
  std::string id;
  // Stays empty when the name is not required and the element has none, or has one that is not
  // text.
  std::string name;
  // The whole element, so fields other than id and name survive the round trip.
  Json original;
};

// Reads argument i as a list of items, keeping its order; an empty list gives an empty vector. One
// bad element fails the whole argument.
std::vector<Item> argItems(const Json& args, std::size_t i, bool needsName) {
  const Json& a = arg(args, i);
  if (!a.is_array()) throw Failure{where(i) + " is not a list of items"};
  std::vector<Item> out;
  for (const Json& e : a) {
    // The object test has to come first, because value() throws on anything but an object. A
    // missing id becomes null, which is not a string, so it fails here as well.
    if (!e.is_object() || !e.value("id", Json()).is_string()) {
      throw Failure{where(i) + ": an item needs an \"id\" text"};
    }
    Item item{e["id"].get<std::string>(), "", e};
    if (e.contains("name") && e["name"].is_string()) {
      item.name = e["name"].get<std::string>();
    } else if (needsName) {
      throw Failure{where(i) + ": an item needs a \"name\" text"};
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Writes the stored originals in vector order, so the id and name picked out by argItems serve
// only to decide the order.
Json itemsJson(const std::vector<Item>& items) {
  Json out = Json::array();
  for (const Item& item : items) out.push_back(item.original);
  return out;
}

// Reads argument i as an object from id to time. Null means no times and gives an empty map; any
// other non-object is refused.
std::map<std::string, std::int64_t> argUsed(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (a.is_null()) return {};
  if (!a.is_object()) throw Failure{where(i) + " is not an object of times"};
  std::map<std::string, std::int64_t> out;
  for (auto it = a.begin(); it != a.end(); ++it) {
    // argInt64 reads by position from a list, so each value is wrapped in a list of one and read
    // at index 0.
    Json one = Json::array({it.value()});
    out[it.key()] = argInt64(one, 0);
  }
  return out;
}

// Shared by TargetOrder.order and the store's setSort, so both accept the same spellings of a
// sort.
TargetSort sortArg(const Json& args, std::size_t i) {
  return caseArg<TargetSort>(args, i, "target sort");
}

void addTargetOrder(Table& t) {
  addCases<TargetSort>(t, "TargetSort", "target sort");

  t.add("TargetOrder.all",
        [](const Json&, Context&) { return Json(std::string(TargetOrder::all)); });
  t.add("TargetOrder.order", [](const Json& a, Context&) {
    auto items = argItems(a, 0, true);
    // The arguments are items, sort, times by id, and an optional text. The accessors spell out a
    // reference return type; a deduced one would copy the string on each call.
    auto ordered = TargetOrder::order(
        items, sortArg(a, 1), argUsed(a, 2), argOptionalString(a, 3),
        [](const Item& i) -> const std::string& { return i.id; },
        [](const Item& i) -> const std::string& { return i.name; });
    return itemsJson(ordered);
  });

  // A store over the request's defaults: {"fn": "TargetOrderStore", "init": [], "ops": [...]}.
  t.add("TargetOrderStore", [](const Json&, Context& c) {
    // The operations sit beside "fn" in the request, not in its arguments, hence the lookup in the
    // request itself.
    auto ops = c.request.find("ops");
    if (ops == c.request.end() || !ops->is_array()) throw Failure{"\"ops\" is not a list"};
    // One store serves the whole list, so an operation works on the state that earlier ones left.
    // When one fails, the results gathered so far are lost, but the earlier calls on the store
    // have already been made.
    TargetOrderStore store(c.defaults);
    Json results = Json::array();
    for (std::size_t n = 0; n < ops->size(); ++n) {
      const Json& op = (*ops)[n];
      // The emptiness test guards op[0].
      if (!op.is_array() || op.empty() || !op[0].is_string()) {
        throw Failure{"op " + std::to_string(n + 1) + " is not [member, arguments...]"};
      }
      const std::string member = op[0].get<std::string>();
      // Drops the member name so that the argument helpers count from zero: ["sentTo", "x", 5]
      // leaves ["x", 5], and ["reset"] leaves an empty list.
      Json a(op.begin() + 1, op.end());
      try {
        if (member == "sort") {
          results.push_back(std::string(store.sort().rawValue()));
        } else if (member == "setSort") {
          store.setSort(sortArg(a, 0));
          // Operations without a result still add null, which keeps results[n] the answer to
          // ops[n].
          results.push_back(nullptr);
        } else if (member == "used") {
          results.push_back(store.used());
        } else if (member == "sentTo") {
          store.sentTo(argOptionalString(a, 0), argInt64(a, 1));
          results.push_back(nullptr);
        } else if (member == "reset") {
          store.reset();
          results.push_back(nullptr);
        } else {
          // Thrown inside the try so that it gets the same prefix as the others: "op 2 (foo): no
          // operation foo".
          throw Failure{"no operation " + member};
        }
      } catch (const Failure& f) {
        throw Failure{"op " + std::to_string(n + 1) + " (" + member + "): " + f.message};
      }
    }
    return results;
  });
}

void addDefaultTarget(Table& t) {
  t.add("DefaultTarget.key", [](const Json&, Context&) { return Json(std::string(D::key)); });
  t.add("DefaultTarget.explainedKey",
        [](const Json&, Context&) { return Json(std::string(D::explainedKey)); });
  t.add("DefaultTarget.noteAction",
        [](const Json&, Context&) { return Json(std::string(D::noteAction)); });
  t.add("DefaultTarget.none", [](const Json&, Context&) { return Json(std::string(D::none)); });

  t.add("DefaultTarget.saved",
        [](const Json&, Context& c) { return optionalText(D::saved(c.defaults)); });
  t.add("DefaultTarget.save", [](const Json& a, Context& c) {
    D::save(argOptionalString(a, 0), c.defaults);
    // A default Json is null, the answer of the functions here that only change state.
    return Json();
  });
  t.add("DefaultTarget.explained",
        [](const Json&, Context& c) { return Json(D::explained(c.defaults)); });
  t.add("DefaultTarget.markExplained", [](const Json&, Context& c) {
    D::markExplained(c.defaults);
    return Json();
  });
  t.add("DefaultTarget.offered", [](const Json& a, Context&) {
    return Json(D::offered(argOptionalString(a, 0), argStrings(a, 1)));
  });
  t.add("DefaultTarget.isGone", [](const Json& a, Context&) {
    return Json(D::isGone(argOptionalString(a, 0), argStrings(a, 1), argBool(a, 2)));
  });
  t.add("DefaultTarget.clearIfGone", [](const Json& a, Context& c) {
    D::clearIfGone(argStrings(a, 0), argBool(a, 1), c.defaults);
    return Json();
  });
  t.add("DefaultTarget.settled", [](const Json& a, Context&) {
    return optionalText(
        D::settled(argStrings(a, 0), argOptionalString(a, 1), argOptionalString(a, 2)));
  });
  t.add("DefaultTarget.starting", [](const Json& a, Context&) {
    return optionalText(
        D::starting(argStrings(a, 0), argOptionalString(a, 1), argOptionalString(a, 2)));
  });
  t.add("DefaultTarget.chip", [](const Json& a, Context&) {
    return optionalText(D::chip(argStrings(a, 0), argOptionalString(a, 1), argOptionalString(a, 2),
                                argOptionalString(a, 3), argOptionalString(a, 4)));
  });
  t.add("DefaultTarget.settledAfterSend", [](const Json& a, Context&) {
    return Json(
        D::settledAfterSend(argStrings(a, 0), argOptionalString(a, 1), argOptionalString(a, 2)));
  });
  t.add("DefaultTarget.value", [](const Json& a, Context&) {
    const Json& names = arg(a, 2);
    if (!names.is_object() && !names.is_null())
      throw Failure{where(2) + " is not an object of names"};
    // Gives the name for an id, or nullopt when there is no usable text. With {"p1": "Phone",
    // "p2": 3}, p1 gives "Phone", while p2 and an unknown p3 both give nullopt.
    auto name = [&](const std::string& id) -> std::optional<std::string> {
      if (names.is_null()) return std::nullopt;
      auto it = names.find(id);
      if (it == names.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    return Json(D::value(argStrings(a, 0), argOptionalString(a, 1), name));
  });
  t.add("DefaultTarget.noteDue", [](const Json& a, Context&) {
    return Json(D::noteDue(argBool(a, 0), argOptionalString(a, 1)));
  });
  t.add("DefaultTarget.defaultFirst", [](const Json& a, Context&) {
    // Names are optional here because only the id accessor is passed on.
    auto items = argItems(a, 0, false);
    return itemsJson(D::defaultFirst(items, argOptionalString(a, 1),
                                     [](const Item& i) -> const std::string& { return i.id; }));
  });
  t.add("DefaultTarget.noteTitle",
        [](const Json& a, Context&) { return Json(D::noteTitle(argOptionalString(a, 0))); });
  t.add("DefaultTarget.noteBody",
        [](const Json& a, Context&) { return Json(D::noteBody(argOptionalString(a, 0))); });
}

void addTargets(Table& t) {
  addTargetOrder(t);
  addDefaultTarget(t);
}

// Nothing refers to this object by name; constructing it before main is what brings the functions
// in.
const Registration registration(addTargets);

}  // namespace
}  // namespace quelt::eval
