// `quelt eval` functions of the hand-off contract and the appearance choice.
#include "QueltShared/handoff/DeviceSnapshot.h"
#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "QueltShared/handoff/ShareFailure.h"
#include "QueltShared/look/AppearanceChoice.h"
#include "tools/quelt/Eval.h"
#include "tools/quelt/EvalCases.h"

namespace quelt::eval {
namespace {

Json optionalUrl(const std::optional<platform::Url>& url) {
  return url ? Json(url->absoluteString()) : Json();
}

// Parses the encoded text again so that the answer holds a JSON value rather than a text with
// escaped quotes.
Json fileForm(const std::string& encoded) {
  return Json::parse(encoded);
}

// The argument is plain JSON in the request. It is written back to text and read by the type's own
// `decode`, so it passes the same checks as a document; a refusal becomes the error answer with
// the decoder's message.
OutboxRequest requestArg(const Json& args, std::size_t i) {
  auto decoded = OutboxRequest::decode(arg(args, i).dump());
  if (!decoded) throw Failure{decoded.error().message};
  return decoded.value();
}

// Null gives nullopt, which `Handoff.fileLimit` passes on as "no snapshot"; handlers that need a
// snapshot test for it and throw.
std::optional<DeviceSnapshot> snapshotArg(const Json& args, std::size_t i) {
  if (arg(args, i).is_null()) return std::nullopt;
  auto decoded = DeviceSnapshot::decode(arg(args, i).dump());
  if (!decoded) throw Failure{decoded.error().message};
  return decoded.value();
}

// A text may hold JSON directly, or bytes may be given as {"$data": …}.
std::string documentArg(const Json& args, std::size_t i) {
  // Unlike `requestArg`, this hands the document on untouched, so broken JSON or bytes that are
  // not UTF-8 reach the decoder exactly as given.
  return argBytes(args, i);
}

AppearanceChoice choiceArg(const Json& args, std::size_t i) {
  return caseArg<AppearanceChoice>(args, i, "appearance choice");
}

// An error as {"type", "domain", "code"}, or null for none.
std::optional<platform::Error> errorArg(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (a.is_null()) return std::nullopt;
  if (!a.is_object())
    throw Failure{"argument " + std::to_string(i + 1) + " is not an error object"};
  platform::Error e;
  // Members that are left out take these defaults, so {} is an error with code 0, whereas null is
  // no error. A member of the wrong type, such as a text for "code", throws a JSON type error,
  // answered as "wrong arguments".
  e.type = a.value("type", std::string("FileError"));
  e.domain = a.value("domain", std::string(platform::cocoaErrorDomain));
  e.code = a.value("code", std::int64_t{0});
  return e;
}

Json failureJson(const ShareFailure& f) {
  return fileForm(f.encode());
}

// The constants ignore whatever arguments they are given. `optionalUrl` turns a folder or file
// that could not be determined into null rather than an error.
void addHandoffNamespace(Table& t) {
  t.add("Handoff.group", [](const Json&, Context&) { return Json(std::string(Handoff::group)); });
  t.add("Handoff.urlScheme",
        [](const Json&, Context&) { return Json(std::string(Handoff::urlScheme)); });
  t.add("Handoff.maxFiles", [](const Json&, Context&) { return Json(Handoff::maxFiles); });
  t.add("Handoff.maxText", [](const Json&, Context&) { return Json(Handoff::maxText); });
  t.add("Handoff.defaultFileLimit",
        [](const Json&, Context&) { return Json(Handoff::defaultFileLimit); });
  t.add("Handoff.maxFileLimit", [](const Json&, Context&) { return Json(Handoff::maxFileLimit); });
  t.add("Handoff.directory",
        [](const Json& a, Context&) { return optionalUrl(Handoff::directory(argString(a, 0))); });
  t.add("Handoff.outbox",
        [](const Json& a, Context&) { return optionalUrl(Handoff::outbox(argString(a, 0))); });
  t.add("Handoff.devicesFile",
        [](const Json& a, Context&) { return optionalUrl(Handoff::devicesFile(argString(a, 0))); });
  t.add("Handoff.notificationName",
        [](const Json& a, Context&) { return Json(Handoff::notificationName(argString(a, 0))); });
  // Called for its effect; the null answer says no more than that the call returned.
  t.add("Handoff.post", [](const Json& a, Context&) {
    Handoff::post(argString(a, 0));
    return Json();
  });
  t.add("Handoff.fileLimit",
        [](const Json& a, Context&) { return Json(Handoff::fileLimit(snapshotArg(a, 0))); });
  t.add("Handoff.megabytes",
        [](const Json& a, Context&) { return Json(Handoff::megabytes(argInt64(a, 0))); });
  t.add("Handoff.size",
        [](const Json& a, Context&) { return Json(Handoff::size(argInt64(a, 0))); });
}

void addOutboxRequest(Table& t) {
  t.add("OutboxRequest.safeName",
        [](const Json& a, Context&) { return Json(OutboxRequest::safeName(argString(a, 0))); });
  // There are two ways to fail: a request that does not decode is an error answer, while one that
  // decodes but that `validated` rejects answers null.
  t.add("OutboxRequest.validated", [](const Json& a, Context&) {
    auto valid = requestArg(a, 0).validated();
    return valid ? fileForm(valid->encode()) : Json();
  });
  // Decodes and encodes again, so the answer shows what the decoder kept, not the text that was
  // given.
  t.add("OutboxRequest.decode", [](const Json& a, Context&) {
    auto decoded = OutboxRequest::decode(documentArg(a, 0));
    if (!decoded) throw Failure{decoded.error().message};
    return fileForm(decoded->encode());
  });
  // Answers the encoded document as a text, so its exact spelling can be compared; the neighbours
  // answer it as a JSON value.
  t.add("OutboxRequest.encode",
        [](const Json& a, Context&) { return Json(requestArg(a, 0).encode()); });
  t.add("OutboxRequest.init", [](const Json& a, Context&) {
    // The items come in their file form; decoding them through a whole request keeps
    // one reader of that form.
    Json probe{{"v", 1}, {"id", ""}, {"createdAt", 0}, {"items", arg(a, 3)}};
    auto items = OutboxRequest::decode(probe.dump());
    if (!items) throw Failure{items.error().message};
    // Only the items are taken from the probe. Its "id" and "createdAt" merely fill the document;
    // the real values are the first arguments, passed straight to the constructor.
    OutboxRequest r(argString(a, 0), argInt64(a, 1), argOptionalString(a, 2), items->items);
    return fileForm(r.encode());
  });
}

void addDeviceSnapshot(Table& t) {
  t.add("DeviceSnapshot.decode", [](const Json& a, Context&) {
    auto decoded = DeviceSnapshot::decode(documentArg(a, 0));
    if (!decoded) throw Failure{decoded.error().message};
    return fileForm(decoded->encode());
  });
  t.add("DeviceSnapshot.encode", [](const Json& a, Context&) {
    auto s = snapshotArg(a, 0);
    if (!s) throw Failure{"argument 1 is null"};
    return Json(s->encode());
  });
  // Takes six arguments, and all must be present. The third, fourth and sixth may be null; the
  // fifth must be the raw value of an appearance choice.
  t.add("DeviceSnapshot.init", [](const Json& a, Context&) {
    Json probe{{"v", 1}, {"active", argBool(a, 0)}, {"devices", arg(a, 1)}};
    // As in `OutboxRequest.init`, the decoder serves to read the nested list; of the result, just
    // the devices are used.
    auto devices = DeviceSnapshot::decode(probe.dump());
    if (!devices) throw Failure{devices.error().message};
    std::optional<std::int64_t> limit;
    if (!arg(a, 3).is_null()) limit = argInt64(a, 3);
    DeviceSnapshot s(argBool(a, 0), devices->devices, argOptionalString(a, 2), limit,
                     choiceArg(a, 4), argOptionalString(a, 5));
    return fileForm(s.encode());
  });
  t.add("DeviceSnapshot.appearanceChoice", [](const Json& a, Context&) {
    auto s = snapshotArg(a, 0);
    if (!s) throw Failure{"argument 1 is null"};
    return Json(std::string(s->appearanceChoice().rawValue()));
  });
  // A null location is handed on as nullopt, and a read that yields nothing answers null instead
  // of an error.
  t.add("DeviceSnapshot.read", [](const Json& a, Context&) {
    auto s = DeviceSnapshot::read(argFileUrl(a, 0, false));
    return s ? fileForm(s->encode()) : Json();
  });
  t.add("DeviceSnapshot.write", [](const Json& a, Context&) {
    auto s = snapshotArg(a, 0);
    if (!s) throw Failure{"argument 1 is null"};
    // The answer is null whatever the write did; `DeviceSnapshot.read` on the same location shows
    // the outcome.
    s->write(argFileUrl(a, 1, false));
    return Json();
  });
}

void addShareFailure(Table& t) {
  t.add("ShareFailure.limit", [](const Json&, Context&) { return Json(ShareFailure::limit); });
  t.add("ShareFailure.init", [](const Json& a, Context&) {
    return failureJson(ShareFailure(argInt64(a, 0), argString(a, 1), argString(a, 2)));
  });
  t.add("ShareFailure.directory", [](const Json& a, Context&) {
    return optionalUrl(ShareFailure::directory(argString(a, 0)));
  });
  t.add("ShareFailure.trace", [](const Json& a, Context&) {
    auto error = errorArg(a, 0);
    // A null error argument becomes a null pointer. Otherwise the pointer refers to the local
    // `error`, which lives until the handler returns.
    return Json(ShareFailure::traceOf(error ? &*error : nullptr, argString(a, 1), argInt64(a, 2),
                                      argString(a, 3)));
  });
  // The error is the fourth argument here, but the first in `ShareFailure.trace`. The location is
  // a folder, hence `true`.
  t.add("ShareFailure.record", [](const Json& a, Context&) {
    auto error = errorArg(a, 3);
    ShareFailure::record(argFileUrl(a, 0, true), argInt64(a, 1), argString(a, 2),
                         error ? &*error : nullptr, argString(a, 4), argInt64(a, 5),
                         argString(a, 6));
    return Json();
  });
  // Answers a list in the order `take` returns the failures, each in its file form; none gives [].
  t.add("ShareFailure.take", [](const Json& a, Context&) {
    Json out = Json::array();
    for (const ShareFailure& f : ShareFailure::take(argFileUrl(a, 0, true))) {
      out.push_back(failureJson(f));
    }
    return out;
  });
  t.add("ShareFailure.decode", [](const Json& a, Context&) {
    auto decoded = ShareFailure::decode(documentArg(a, 0));
    if (!decoded) throw Failure{decoded.error().message};
    return failureJson(decoded.value());
  });
}

void addAppearanceChoice(Table& t) {
  // Adds the functions shared by all case sets. The noun is the one `choiceArg` uses, so a wrong
  // choice is reported in the same words everywhere.
  addCases<AppearanceChoice>(t, "AppearanceChoice", "appearance choice");
  t.add("AppearanceChoice.nsAppearance", [](const Json& a, Context&) {
    // A choice without an appearance name answers null. The call below is qualified because the
    // local `name` hides any function of that name.
    auto name = choiceArg(a, 0).nsAppearance();
    return name ? Json(std::string(platform::name(*name))) : Json();
  });
}

// The groups use different name prefixes, so the order of these calls does not matter.
void addHandoff(Table& t) {
  addHandoffNamespace(t);
  addOutboxRequest(t);
  addDeviceSnapshot(t);
  addShareFailure(t);
  addAppearanceChoice(t);
}

// Has to be a namespace-scope object, so that `addHandoff` is on the list before the first call of
// `table()`.
const Registration registration(addHandoff);

}  // namespace

}  // namespace quelt::eval
