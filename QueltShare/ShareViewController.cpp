#include "QueltShare/ShareViewController.h"

#include <glib.h>

#include <ctime>

#include "QueltShared/Handoff.h"
#include "QueltShared/OutboxRequest.h"
#include "QueltShared/ShareFailure.h"
#include "QueltShared/ShareView.h"
#include "platform/Files.h"
#include "platform/Uuid.h"
#include "platform/Workspace.h"

namespace quelt {
namespace {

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
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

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
  inputs.problem = problemText(pending);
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
    if (auto folder = resourceBundleURL(platform::Bundle::main())) ShareFonts::registerFonts(*folder);
    presenter->show(sheetInputs(placeholderSummary()), appearance());
  }

  // The intake starts from the main loop, after the first sheet is up.
  struct Start {
    std::weak_ptr<ShareViewController> controller;
    SheetPresenter* presenter;
    std::function<void()> done;
  };
  auto* start = new Start{weak_from_this(), presenter, std::move(intakeDone)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* start = static_cast<Start*>(data);
        auto self = start->controller.lock();
        if (!self) return G_SOURCE_REMOVE;
        std::weak_ptr<ShareViewController> weak = self;
        collectPending(self->context_, [weak, presenter = start->presenter,
                                        done = std::move(start->done)](std::vector<Pending> items) {
          auto self = weak.lock();
          if (!self) return;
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

void ShareViewController::cancel() { cancelRequest(); }

void ShareViewController::fail(const char* code, const platform::Error* error, int line) {
  std::optional<platform::Url> failures;
  if (auto folder = Handoff::directory(environment)) failures = folder->appending("failures", true);
  ShareFailure::record(failures, nowMilliseconds(), code, error, sourcePath, line, sendFunction);
  cancelRequest();
}

void ShareViewController::send(const std::optional<std::string>& recipient) {
  auto folder = Handoff::directory(environment);
  if (!folder) return cancelRequest();
  const platform::Url outbox = folder->appending("outbox", true);
  if (pending.empty() || fileCount(pending) > Handoff::maxFiles) return cancelRequest();

  const std::string id = platform::uuidString();
  const std::string outboxPath = outbox.path();
  if (auto e = platform::files::createDirectories(outboxPath)) return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);

  std::vector<OutboxRequest::Item> items;
  for (std::size_t position = 0; position < pending.size(); ++position) {
    const std::string staged = id + "-" + std::to_string(position);
    const std::string stagedPath = outboxPath + "/" + staged;
    const Pending& item = pending[position];
    if (auto* link = std::get_if<Pending::Link>(&item.value)) {
      items.push_back(OutboxRequest::Item::link(link->url.absoluteString(), link->title));
    } else if (auto* text = std::get_if<Pending::Text>(&item.value)) {
      if (text->text.size() <= largeTextBytes) {
        items.push_back(OutboxRequest::Item::text(text->text));
        continue;
      }
      auto snapshot = DeviceSnapshot::read(Handoff::devicesFile(environment));
      if (static_cast<std::int64_t>(text->text.size()) > Handoff::fileLimit(snapshot)) {
        return fail("FILE_TOO_LARGE", nullptr, __LINE__);
      }
      std::string name = "note-" + utcDate() + ".txt";
      if (auto e = platform::files::writeAtomically(stagedPath, text->text)) {
        return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);
      }
      items.push_back(OutboxRequest::Item::file(staged, name));
    } else if (auto* file = std::get_if<Pending::File>(&item.value)) {
      if (auto e = platform::files::copy(file->url.path(), stagedPath)) {
        return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);
      }
      items.push_back(OutboxRequest::Item::file(staged, file->url.lastPathComponent()));
    } else {
      const auto& data = std::get<Pending::Data>(item.value);
      std::string_view bytes(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
      if (auto e = platform::files::write(stagedPath, bytes)) {
        return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);
      }
      items.push_back(OutboxRequest::Item::file(staged, data.name));
    }
  }

  OutboxRequest request(id, nowMilliseconds(), recipient, std::move(items));
  const std::string json = request.encode();
  const std::string transient = outboxPath + "/." + id + ".tmp";
  if (auto e = platform::files::write(transient, json)) return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);
  if (auto e = platform::files::move(transient, outboxPath + "/" + id + ".json")) {
    return fail("SHARE_HANDOFF_FAILED", &*e, __LINE__);
  }
  // From here on the request is the companion app's.

  Handoff::post(environment);
  if (auto wake = platform::Url::parse(std::string(Handoff::urlScheme) + "://outbox")) {
    platform::workspace::open(*wake);
  }
  if (context_) context_->completeRequest();
}

}  // namespace quelt
