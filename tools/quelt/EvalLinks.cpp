// `quelt eval` functions of link detection, page previews, title checks and reflow.
#include "QueltShared/links/LicenceText.h"
#include "QueltShared/links/LinkNotice.h"
#include "QueltShared/links/LinkTitle.h"
#include "QueltShared/links/Linkify.h"
#include "QueltShared/links/PageMeta.h"
#include "tools/quelt/Eval.h"

namespace quelt::eval {
namespace {

// The pair is start and end, not start and length: a range from 4 to 9 becomes [4, 9].
Json rangeJson(const text::Range& r) {
  return Json::array({r.start, r.end});
}

// A missing title, description or image leaves its key out instead of writing null. "icons" is
// written even when there are none, so a reader can loop over it without testing for the key.
Json pageMetaJson(const PageMeta& meta) {
  Json out = Json::object();
  if (meta.title) out["title"] = *meta.title;
  if (meta.description) out["description"] = *meta.description;
  if (meta.image) out["image"] = meta.image->absoluteString();
  out["icons"] = Json::array();
  for (const auto& icon : meta.icons) out["icons"].push_back(icon.absoluteString());
  return out;
}

platform::Url urlArg(const Json& args, std::size_t i) {
  auto url = platform::Url::parse(argString(args, i));
  // The index counts from zero but the message counts from one, so i = 1 reports "argument 2".
  if (!url) throw Failure{"argument " + std::to_string(i + 1) + " is not a URL"};
  return *url;
}

void addLinks(Table& t) {
  t.add("Linkify.links", [](const Json& a, Context&) {
    Json out = Json::array();
    for (const auto& link : Linkify::links(argString(a, 0))) {
      out.push_back({{"range", rangeJson(link.range)}, {"url", link.url.absoluteString()}});
    }
    return out;
  });
  t.add("Linkify.attributed", [](const Json& a, Context&) {
    const AttributedText attributed = Linkify::attributed(argString(a, 0));
    Json links = Json::array();
    for (const auto& run : attributed.runs) {
      // "underline" is a fixed text written here, not read from the run, so it says nothing about
      // what the run itself holds.
      links.push_back({{"range", rangeJson(run.range)},
                       {"url", run.link.absoluteString()},
                       {"underline", "single"}});
    }
    return Json{{"text", attributed.text}, {"links", links}};
  });
  t.add("LinkNotice.address",
        [](const Json& a, Context&) { return Json(LinkNotice::address(argString(a, 0))); });
  t.add("LinkNotice.title", [](const Json& a, Context&) {
    return Json(LinkNotice::title(argString(a, 0), argString(a, 1)));
  });
  t.add("LinkNotice.text", [](const Json& a, Context&) {
    auto line = LinkNotice::text(argString(a, 0), argString(a, 1));
    // A missing line becomes null, which a caller can tell from an empty text.
    return line ? Json(*line) : Json();
  });
  t.add("PageMeta.parse", [](const Json& a, Context&) {
    return pageMetaJson(PageMeta::parse(argBytes(a, 0), urlArg(a, 1)));
  });
  t.add("PageMeta.text",
        [](const Json& a, Context&) { return Json(PageMeta::text(argString(a, 0))); });
  t.add("LinkTitle.isPlaceholder", [](const Json& a, Context&) {
    return Json(LinkTitle::isPlaceholder(argString(a, 0), argString(a, 1)));
  });
  t.add("LinkTitle.isSignIn", [](const Json& a, Context&) {
    // The local owns the characters that the string_view below points at, so it has to outlive the
    // isSignIn call. An absent title is passed on as nullopt and stays distinct from an empty one.
    const auto title = argOptionalString(a, 1);
    return Json(LinkTitle::isSignIn(
        argString(a, 0), title ? std::optional<std::string_view>(*title) : std::nullopt));
  });
  t.add("LicenceText.reflow",
        [](const Json& a, Context&) { return Json(LicenceText::reflow(argString(a, 0))); });
}

// Constructed during static initialization, in no fixed order relative to the registrations of
// other source files, so addLinks must not count on theirs having run.
const Registration registration(addLinks);

}  // namespace
}  // namespace quelt::eval
