// `quelt eval` functions of download links, picture forwarding, kept items, auto-save,
// row selection and picture zoom.
#include <algorithm>

#include "QueltShared/items/ForwardPictures.h"
#include "QueltShared/items/KeptItems.h"
#include "QueltShared/items/PictureZoom.h"
#include "QueltShared/items/RowPicks.h"
#include "QueltShared/setup/GetQuelt.h"
#include "tools/quelt/Eval.h"

namespace quelt::eval {
namespace {

// `contains` is tested before the indexing because `operator[]` on a constant JSON object requires
// the key to exist. `i` serves the message alone: a size without a width as second argument gives:
// argument 2 has no number "width".
double member(const Json& obj, const char* name, std::size_t i) {
  if (!obj.is_object() || !obj.contains(name) || !obj[name].is_number()) {
    throw Failure{"argument " + std::to_string(i + 1) + " has no number \"" + name + "\""};
  }
  return obj[name].get<double>();
}

PictureZoom::Size argSize(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  return {member(a, "width", i), member(a, "height", i)};
}

PictureZoom::Point argPoint(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  return {member(a, "x", i), member(a, "y", i)};
}

Json sizeJson(const PictureZoom::Size& s) {
  return Json{{"width", s.width}, {"height", s.height}};
}

// Takes its own copy to sort, so the answer does not depend on the order in which the set hands
// out its elements.
Json sortedSet(std::vector<std::string> texts) {
  // UTF-8 byte order is Unicode scalar order.
  std::sort(texts.begin(), texts.end());
  return Json(texts);
}

// Runs the request's "ops" on one record: each op is [member, arg, …]; `step` answers
// one op and throws Failure for one it cannot run.
template <class Step>
Json script(const Context& context, Step step) {
  // "ops" must be present, though it may be empty and then answers []. The ops run in order, and
  // what one changes in the record captured by `step` is seen by the next.
  auto ops = context.request.find("ops");
  if (ops == context.request.end() || !ops->is_array())
    throw Failure{"the script has no \"ops\" list"};
  Json out = Json::array();
  for (std::size_t i = 0; i < ops->size(); ++i) {
    const Json& op = (*ops)[i];
    if (!op.is_array() || op.empty() || !op[0].is_string()) {
      throw Failure{"op " + std::to_string(i + 1) + " is not [member, arg, …]"};
    }
    std::string name = op[0].get<std::string>();
    // A list of the words after the name, so `step` reads its first argument at index 0: ["keep",
    // "a"] gives ["a"], and ["clear"] gives [].
    Json args(op.begin() + 1, op.end());
    if (!args.is_array()) args = Json::array();
    try {
      out.push_back(step(name, args));
    } catch (const Failure& f) {
      // Says which op failed: a second op ["keep"] gives "op 2 (keep): missing argument 1". JSON
      // type errors are not caught here and reach `answer` without the op number. Either way the
      // earlier results are lost.
      throw Failure{"op " + std::to_string(i + 1) + " (" + name + "): " + f.message};
    }
  }
  return out;
}

// A missing or null "init" counts as an empty list, so a script may leave it out; anything else
// that is not a list is an error.
Json initArgs(const Context& context) {
  auto init = context.request.find("init");
  if (init == context.request.end() || init->is_null()) return Json::array();
  if (!init->is_array()) throw Failure{"\"init\" is not a list"};
  return *init;
}

// Declared `[[noreturn]]` so that the step lambdas, which must return a Json, can end with this
// call. `script` adds the op's number to the message.
[[noreturn]] void unknownOp(const std::string& name) {
  throw Failure{"no such member " + name};
}

void addGetQuelt(Table& t) {
  t.add("GetQuelt.page",
        [](const Json&, Context&) { return Json(GetQuelt::page().absoluteString()); });
  // Answers an object keyed by platform name, so the order of the pages is not part of the answer.
  t.add("GetQuelt.pages", [](const Json&, Context&) {
    Json out = Json::object();
    for (const auto& [platform, url] : GetQuelt::pages()) out[platform] = url.absoluteString();
    return out;
  });
  t.add("GetQuelt.macSuggestions",
        [](const Json&, Context&) { return Json(GetQuelt::macSuggestions()); });
  t.add("GetQuelt.url", [](const Json& a, Context&) {
    return Json(GetQuelt::url(argString(a, 0)).absoluteString());
  });
  t.add("GetQuelt.missing", [](const Json& a, Context&) {
    return Json(GetQuelt::missing(argStrings(a, 0), argInt64(a, 1), argStrings(a, 2)));
  });
}

void addForwardPictures(Table& t) {
  t.add("ForwardPictures.limit",
        [](const Json&, Context&) { return Json(ForwardPictures::limit); });
  t.add("ForwardPictures.indices",
        [](const Json& a, Context&) { return Json(ForwardPictures::indices(argStrings(a, 0))); });
  // Counts and indices are read with `argInt64`, so a fraction is refused instead of being
  // rounded.
  t.add("ForwardPictures.loads",
        [](const Json& a, Context&) { return Json(ForwardPictures::loads(argInt64(a, 0))); });
  t.add("ForwardPictures.loadOrder", [](const Json& a, Context&) {
    return Json(ForwardPictures::loadOrder(argInt64(a, 0), argInt64(a, 1)));
  });
}

Json keptJson(const KeptItems& kept) {
  return Json{{"ids", kept.ids}};
}

void addKeptItems(Table& t) {
  t.add("KeptItems.maxKept", [](const Json&, Context&) { return Json(KeptItems::maxKept); });
  t.add("KeptItems.key", [](const Json&, Context&) { return Json(std::string(KeptItems::key)); });
  t.add("KeptItems.fullMessage",
        [](const Json&, Context&) { return Json(KeptItems::fullMessage()); });
  t.add("KeptItems.init", [](const Json& a, Context&) {
    // "args" may be missing, which arrives here as null, or empty; both give the default record.
    // Otherwise the first argument must be a list of texts.
    if (!a.is_array() || a.empty()) return keptJson(KeptItems());
    return keptJson(KeptItems(argStrings(a, 0)));
  });
  t.add("KeptItems.load",
        [](const Json&, Context& c) { return keptJson(KeptItems::load(c.defaults)); });
  t.add("KeptItems", [](const Json&, Context& c) {
    Json init = initArgs(c);
    // The record lives for this one request. The step captures it by reference, so ops build on
    // each other, but the next line starts afresh.
    KeptItems kept = init.empty() ? KeptItems() : KeptItems(argStrings(init, 0));
    return script(c, [&](const std::string& name, const Json& a) -> Json {
      if (name == "ids") return Json(kept.ids);
      if (name == "isKept") return Json(kept.isKept(argString(a, 0)));
      // `quelt::` is needed because the parameter `name` hides the function that turns the result
      // into text.
      if (name == "keep") return Json(std::string(quelt::name(kept.keep(argString(a, 0)))));
      if (name == "forget") return Json(kept.forget(argString(a, 0)));
      if (name == "notShowing") {
        auto shown = argStrings(a, 0);
        // The list becomes a set, so duplicates and order in the argument make no difference.
        return Json(kept.notShowing(std::set<std::string>(shown.begin(), shown.end())));
      }
      if (name == "save") {
        // Writes to the request's store. The answer shows the store only if the request carried
        // "defaults"; an empty object is enough.
        kept.save(c.defaults);
        return Json();
      }
      if (name == "load") {
        // Replaces the whole record with what the store holds, so ids kept in this script but not
        // saved are not carried over.
        kept = KeptItems::load(c.defaults);
        return Json();
      }
      unknownOp(name);
    });
  });
  // Needs all nine arguments; the fifth and sixth may be null but not left out.
  t.add("AutoSave.saves", [](const Json& a, Context&) {
    return Json(AutoSave::saves(argBool(a, 0), argInt64(a, 1), argString(a, 2), argString(a, 3),
                                argOptionalString(a, 4), argOptionalString(a, 5), argBool(a, 6),
                                argBool(a, 7), argInt64(a, 8)));
  });
}

void addRowPicks(Table& t) {
  t.add("RowPicks.deletedMessage", [](const Json& a, Context&) {
    return Json(RowPicks::deletedMessage(argInt64(a, 0), argBool(a, 1)));
  });
  // Starts from a default record; "init" is not read, so picks have to be made with "toggle" ops.
  t.add("RowPicks", [](const Json&, Context& c) {
    RowPicks picks;
    return script(c, [&](const std::string& name, const Json& a) -> Json {
      if (name == "ids") return sortedSet({picks.ids.begin(), picks.ids.end()});
      if (name == "active") return Json(picks.active());
      if (name == "toggle") {
        picks.toggle(argString(a, 0));
        return Json();
      }
      if (name == "clear") {
        picks.clear();
        return Json();
      }
      unknownOp(name);
    });
  });
}

void addPictureZoom(Table& t) {
  t.add("PictureZoom.most", [](const Json&, Context&) { return Json(PictureZoom::most); });
  // The constant has a longer name than the function because `double` is a C++ keyword.
  t.add("PictureZoom.double", [](const Json&, Context&) { return Json(PictureZoom::doubleScale); });
  // One zoom lasts for the whole script, so a "scale" or "offset" op after "place" or "toggle"
  // shows what that op left behind.
  t.add("PictureZoom", [](const Json&, Context& c) {
    PictureZoom zoom;
    return script(c, [&](const std::string& name, const Json& a) -> Json {
      if (name == "scale") return Json(zoom.scale);
      // The offset is a size, so it is answered as width and height, whereas "toggle" takes its
      // point as x and y.
      if (name == "offset") return sizeJson(zoom.offset);
      if (name == "zoomed") return Json(zoom.zoomed());
      if (name == "place") {
        // Takes a number and then two sizes; a size lacking a numeric width or height is refused
        // before the zoom is changed.
        zoom.place(argDouble(a, 0), argSize(a, 1), argSize(a, 2));
        return Json();
      }
      if (name == "toggle") {
        zoom.toggle(argPoint(a, 0), argSize(a, 1));
        return Json();
      }
      unknownOp(name);
    });
  });
}

void addItems(Table& t) {
  addGetQuelt(t);
  addForwardPictures(t);
  addKeptItems(t);
  addRowPicks(t);
  addPictureZoom(t);
}

// Static initialization stores the pointer to `addItems`; the handlers themselves are added when
// `table()` is first called.
const Registration registration(addItems);

}  // namespace
}  // namespace quelt::eval
