/*
 * Drives one share from the first sheet to the finished or cancelled request. loadView shows a
 * placeholder and schedules the intake, whose result lands in pending; the summary, the problem
 * text and the send flow are all derived from that list. send turns the list into a request,
 * writes the payloads, places the request, announces it and completes the extension context, in
 * that order. A step that fails ends in a cancelled request, and fail also keeps the cause for the
 * front end.
 */
#include "QueltShare/ShareViewController.h"

#include <glib.h>

#include <ctime>

#include "QueltShared/devices/TargetOrder.h"
#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxNames.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "QueltShared/handoff/OutboxWrite.h"
#include "QueltShared/handoff/ShareFailure.h"
#include "QueltShared/handoff/ShareView.h"
#include "platform/Uuid.h"

namespace quelt {
namespace {

// The clock is read as seconds and scaled: 12 s and 500000000 ns become 12.5, then 12500. The cast
// drops any remaining fraction of a millisecond.
std::int64_t nowMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  double seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  return static_cast<std::int64_t>(seconds * 1000.0);
}

// Today's date in UTC as YYYY-MM-DD.
std::string utcDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // The date takes ten characters and a terminating null, which fits in the 16 bytes.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

// A missing bundle, a missing key and a value that is not text all fall through to the same
// default.
std::string ShareViewController::environmentOf(const std::optional<platform::Bundle>& bundle) {
  if (bundle) {
    if (auto value = bundle->object("QueltEnvironment")) {
      if (auto* text = value->as<std::string>()) return *text;
    }
  }
  return "development";
}

std::shared_ptr<ShareViewController> ShareViewController::create(
    std::string environment, std::shared_ptr<platform::ExtensionContext> context) {
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership is required:
  // sheetInputs and loadView use weak_from_this, and without an owning shared_ptr their callbacks
  // would find no controller and do nothing.
  return std::shared_ptr<ShareViewController>(
      new ShareViewController(std::move(environment), std::move(context)));
}

std::optional<DeviceSnapshot> ShareViewController::readSnapshot() const {
  return DeviceSnapshot::read(Handoff::devicesFile(environment));
}

std::optional<platform::AppearanceName> ShareViewController::appearance() const {
  auto snapshot = readSnapshot();
  if (!snapshot) return std::nullopt;
  return snapshot->appearanceChoice().nsAppearance();
}

SheetInputs ShareViewController::sheetInputs(ShareSummary s) {
  std::weak_ptr<ShareViewController> weak = weak_from_this();
  SheetInputs inputs;
  inputs.summary = std::move(s);
  inputs.snapshot = readSnapshot();
  // The problem is judged from pending as it stands now, so the list has to be stored before this
  // is called. For the placeholder it is still empty and gives no problem.
  inputs.problem = problemText(pending);
  // The sheet can outlive the controller; with a weak reference a late press does nothing and the
  // sheet does not keep the controller alive.
  inputs.send = [weak](std::optional<std::string> recipient) {
    if (auto self = weak.lock()) self->send(recipient);
  };
  inputs.cancel = [weak] {
    if (auto self = weak.lock()) self->cancel();
  };
  return inputs;
}

std::optional<platform::Url> ShareViewController::resourceBundleURL(
    const std::optional<platform::Bundle>& bundle) {
  // For example, a bundle at Contents/PlugIns/Share.appex leads to Contents, and from there to
  // Contents/Resources.
  if (!bundle) return std::nullopt;
  // From the extension's bundle up to the containing app's Contents folder.
  return platform::Url::fileURL(bundle->path(), true)
      .deletingLastPathComponent()
      .deletingLastPathComponent()
      .appending("Resources", true)
      .appending("quelt-macos_Quelt.bundle", true);
}

void ShareViewController::loadView(SheetPresenter* presenter, std::function<void()> intakeDone) {
  if (presenter) {
    // Only a sheet draws text; a send chosen on the command line needs no fonts.
    if (auto folder = resourceBundleURL(platform::Bundle::main()))
      ShareFonts::registerFonts(*folder);
    presenter->show(sheetInputs(placeholderSummary()), appearance());
  }

  // The intake starts from the main loop, after the first sheet is up.
  struct Start {
    std::weak_ptr<ShareViewController> controller;
    SheetPresenter* presenter;
    std::function<void()> done;
  };
  auto* start = new Start{weak_from_this(), presenter, std::move(intakeDone)};
  // The source runs once, at default priority, which ranks ahead of GLib's usual idle priority.
  // The destroy notify frees Start when the source is removed, whether or not the callback has
  // run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* start = static_cast<Start*>(data);
        auto self = start->controller.lock();
        if (!self) return G_SOURCE_REMOVE;
        std::weak_ptr<ShareViewController> weak = self;
        // done is moved out of Start because Start is deleted once this callback returns, while
        // the reading may end later. The presenter is a raw pointer, so it has to stay valid until
        // the intake ends or the controller is gone.
        collectPending(self->context_, [weak, presenter = start->presenter,
                                        done = std::move(start->done)](std::vector<Pending> items) {
          auto self = weak.lock();
          if (!self) return;
          // The list is stored first because sheetInputs reads it; done comes last and finds the
          // sheet already rebuilt. If the controller is gone, neither happens.
          self->pending = std::move(items);
          if (presenter) {
            presenter->update(self->sheetInputs(summary(self->pending, self->readSnapshot())));
          }
          if (done) done();
        });
        return G_SOURCE_REMOVE;
      },
      start, [](gpointer data) { delete static_cast<Start*>(data); });
}

void ShareViewController::cancelRequest() {
  if (context_) context_->cancelRequest(platform::userCancelledError());
}

void ShareViewController::cancel() {
  cancelRequest();
}

// The failure is stored before the request is cancelled, so code that reacts to the cancellation
// can already read it. A null error means the code alone tells the cause, as for a text that is
// too large.
void ShareViewController::fail(const char* code, const platform::Error* error, int line) {
  std::optional<platform::Url> failures;
  if (auto folder = Handoff::directory(environment)) failures = folder->appending("failures", true);
  Failure f;
  f.code = code;
  if (error) f.error = *error;
  f.recorded = ShareFailure::record(failures, nowMilliseconds(), code, error, sourcePath, line,
                                    sendFunction);
  failure = std::move(f);
  cancelRequest();
}

// The items match pending one to one by position, and send relies on that to find each payload's
// staged name. The creation time stays 0 until send fills it in.
OutboxRequest ShareViewController::plannedRequest(const std::string& id,
                                                  std::optional<std::string> recipient) const {
  std::vector<OutboxRequest::Item> items;
  for (std::size_t position = 0; position < pending.size(); ++position) {
    const std::string staged = OutboxNames::payload(id, position);
    const Pending& item = pending[position];
    if (auto* link = std::get_if<Pending::Link>(&item.value)) {
      items.push_back(OutboxRequest::Item::link(link->url.absoluteString(), link->title));
    } else if (auto* text = std::get_if<Pending::Text>(&item.value)) {
      // send applies the same test before it reads the staged name; if the two differed, std::get
      // there would throw std::bad_variant_access.
      if (isFileLike(item)) {
        items.push_back(OutboxRequest::Item::file(staged, "note-" + utcDate() + ".txt"));
      } else {
        items.push_back(OutboxRequest::Item::text(text->text));
      }
    } else if (auto* file = std::get_if<Pending::File>(&item.value)) {
      // The name shown is repaired to UTF-8; the copy reads the path's own bytes.
      items.push_back(OutboxRequest::Item::file(staged, file->url.lastPathComponent()));
    } else {
      items.push_back(OutboxRequest::Item::file(staged, std::get<Pending::Data>(item.value).name));
    }
  }
  return OutboxRequest(id, 0, std::move(recipient), std::move(items));
}

// The check runs without a recipient and writes nothing, so it can be asked before a target is
// chosen.
std::optional<OutboxRequest::Problem> ShareViewController::requestProblem() const {
  // A UUID's shape: the staged names then have the length they will have.
  return plannedRequest("00000000-0000-0000-0000-000000000000", std::nullopt).problem();
}

void ShareViewController::send(const std::optional<std::string>& target) {
  // "all" names every device at once, and that travels as no recipient.
  std::optional<std::string> recipient = target;
  if (recipient && *recipient == TargetOrder::all) recipient.reset();
  auto folder = Handoff::directory(environment);
  if (!folder) return cancelRequest();
  // These cases cancel without a failure record, and they are settled before the outbox is opened.
  if (pending.empty() || fileCount(pending) > Handoff::maxFiles) return cancelRequest();

  const std::string id = platform::uuidString();
  OutboxRequest request = plannedRequest(id, recipient);
  // A request the companion app would refuse is never handed over: nothing is written.
  if (request.problem()) return cancelRequest();
  auto outbox = Handoff::openFolder(folder->appending("outbox", true), true);
  // The line number goes into the failure record and tells the failing steps apart, since several
  // share this code.
  if (!outbox) return fail("SHARE_HANDOFF_FAILED", &outbox.error(), __LINE__);

  // Every payload reaches the disk before the request that names it exists.
  for (std::size_t position = 0; position < pending.size(); ++position) {
    const Pending& item = pending[position];
    if (!isFileLike(item)) continue;
    // The reference points into request.items, which must not grow or shrink while the payloads
    // are written.
    const std::string& staged = std::get<OutboxRequest::File>(request.items[position].value).file;
    if (auto* text = std::get_if<Pending::Text>(&item.value)) {
      auto snapshot = DeviceSnapshot::read(Handoff::devicesFile(environment));
      // A spool marked cut is refused whatever its size. Otherwise the full length is held against
      // the limit, read afresh from the snapshot.
      if ((text->spool && text->spool->cut) || text->bytes() > Handoff::fileLimit(snapshot)) {
        return fail("FILE_TOO_LARGE", nullptr, __LINE__);
      }
      platform::Failure written = text->spool ? outbox->copyIn(text->spool->fd.get(), staged, true)
                                              : outbox->create(staged, text->text, true);
      if (written) return fail("SHARE_HANDOFF_FAILED", &*written, __LINE__);
    } else if (auto* file = std::get_if<Pending::File>(&item.value)) {
      if (auto e = outbox->copyIn(file->url.fileSystemPath(), staged, true)) {
        return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);
      }
    } else {
      const auto& data = std::get<Pending::Data>(item.value);
      std::string_view bytes(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
      if (auto e = outbox->create(staged, bytes, true)) {
        return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);
      }
    }
  }

  // The time is taken after the copies, which may be slow, so it marks when the request is ready
  // and not when the user pressed send.
  request.createdAt = nowMilliseconds();
  if (auto e = OutboxWrite::place(*outbox, request)) {
    return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);
  }
  // The signal follows the placed request, so whoever it wakes finds the request and its payloads
  // already there.
  OutboxWrite::announce(environment);
  if (context_) context_->completeRequest();
}

}  // namespace quelt
