// quelt-companion: the counterpart of the share extension. It wakes on the outbox signal
// (and scans the outbox when it starts), checks each request, deletes invalid ones,
// clears what unfinished shares left behind, takes the failure records, and keeps the
// status file the native host reads. Valid requests are delivered through the phone
// links that run on the session bus (KDE Connect, GSConnect), whose devices it writes
// into the device snapshot (Delivery, SnapshotWriter); with --inbox or devices named on
// the command line it moves them into an inbox folder instead. It works only in folders
// that are the user's alone, and reaches everything in them by descriptor. It also shows
// the phone's mirrored notifications that the phone link hands it (MirrorSession). Every
// event is printed as one JSON line on standard output.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/ShareFailure.h"
#include "platform/CommandLine.h"
#include "platform/Container.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/NotifyCenter.h"
#include "platform/Url.h"
#include "quelt/Settings.h"
#include "tools/companion/Collector.h"
#include "tools/companion/CompanionActions.h"
#include "tools/companion/Delivery.h"
#include "tools/companion/DesktopNotices.h"
#include "tools/companion/JobViews.h"
#include "tools/companion/LinksFile.h"
#include "tools/companion/MirrorSession.h"
#include "tools/companion/MutedApps.h"
#include "tools/companion/Receiving.h"
#include "tools/companion/ServiceWatch.h"
#include "tools/companion/SnapshotWriter.h"
#include "tools/companion/links/GsConnect.h"
#include "tools/companion/links/KdeConnect.h"

namespace {

using nlohmann::json;
using quelt::DeviceSnapshot;
namespace files = quelt::platform::files;

struct Options {
  std::string environment = "production";
  std::optional<std::string> inbox;
  std::optional<DeviceSnapshot> snapshot;
  std::string account = "local";
  std::string deviceId;
  bool once = false;
  // Started for a URL by a launcher that does not use the session bus: it goes to the
  // running companion, or this one opens it.
  std::optional<std::string> wake;
  // Started by the session bus for the companion's name.
  bool service = false;
  // Actions asked for on the command line (--panel, --send-clipboard): done by the
  // running companion, or by this one once it runs.
  std::vector<std::string> actions;
  // Sign-in codes copied: from the command line, else the stored setting.
  std::optional<bool> copyCodes;
  // The phone-link apps watched for codes: from the command line, else the stored setting,
  // else the usual ones.
  std::vector<std::string> copyCodesFrom;
  // Leftovers of unfinished shares older than this many seconds are removed.
  std::int64_t staleAfter = 15 * 60;
  // The links named with --link; none named: the phone links, or the inbox when --inbox
  // or a device option is given.
  std::vector<std::string> links;
  // How long a forward waits for its device: the command line's, else the stored setting,
  // else a day.
  std::optional<std::int64_t> waitBound;

  [[nodiscard]] bool uses(std::string_view link) const {
    if (!links.empty()) return std::find(links.begin(), links.end(), link) != links.end();
    const bool inbox = this->inbox || snapshot;
    return link == "inbox" ? inbox : !inbox;
  }
};

// The stored setting for how long a forward waits for its device, in seconds.
constexpr const char* waitBoundKey = "deliveryWaitSeconds";

void emit(const json& event) {
  std::cout << event.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

[[noreturn]] void die(const std::string& message, int status = 2) {
  std::cerr << "quelt-companion: " << message << "\n";
  std::exit(status);
}

// What the command line builds, in its order: a later --config replaces the devices and
// fields given before it.
struct Parsed {
  Options o;
  DeviceSnapshot s{true,        {}, std::nullopt, std::nullopt, quelt::AppearanceChoice::system,
                   std::nullopt};
  bool snapshotGiven = false;
};

std::optional<long long> wholeNumber(const std::string& v) {
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (errno || end == v.c_str() || *end) return std::nullopt;
  return n;
}

// Every option comes here, in command-line order; values are taken as bytes.
gboolean take(const gchar* name, const gchar* given, gpointer data, GError** error) {
  Parsed& p = *static_cast<Parsed*>(data);
  DeviceSnapshot& s = p.s;
  const std::string_view a = name;
  const std::string value = given ? given : "";
  if (a == "--environment") {
    p.o.environment = value;
  } else if (a == "--inbox") {
    p.o.inbox = value;
  } else if (a == "--device") {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t colon; (colon = value.find(':', start)) != std::string::npos;
         start = colon + 1) {
      parts.push_back(value.substr(start, colon - start));
    }
    parts.push_back(value.substr(start));
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty()) {
      return quelt::platform::commandLine::fail(
          error, "--device wants ID:NAME:PLATFORM[:EMOJI], not " + value);
    }
    s.devices.push_back({parts[0], parts[1], parts[2],
                         parts.size() == 4 ? std::optional<std::string>(parts[3]) : std::nullopt});
    p.snapshotGiven = true;
  } else if (a == "--config") {
    auto bytes = files::read(value);
    if (!bytes) return quelt::platform::commandLine::fail(error, bytes.error().message);
    auto decoded = DeviceSnapshot::decode(*bytes);
    if (!decoded)
      return quelt::platform::commandLine::fail(error, value + ": " + decoded.error().message);
    s = decoded.value();
    p.snapshotGiven = true;
  } else if (a == "--inactive") {
    s.active = false;
    p.snapshotGiven = true;
  } else if (a == "--last-target") {
    s.lastTarget = value;
    p.snapshotGiven = true;
  } else if (a == "--file-limit") {
    auto n = wholeNumber(value);
    if (!n)
      return quelt::platform::commandLine::fail(error,
                                                "--file-limit wants a whole number of bytes");
    s.fileLimitBytes = *n;
    p.snapshotGiven = true;
  } else if (a == "--appearance") {
    auto choice = quelt::AppearanceChoice::fromRawValue(value);
    if (!choice)
      return quelt::platform::commandLine::fail(error, "--appearance wants system, light or dark");
    s.appearance = std::string(choice->rawValue());
    p.snapshotGiven = true;
  } else if (a == "--default-device") {
    s.defaultDevice = value;
    p.snapshotGiven = true;
  } else if (a == "--account") {
    p.o.account = value;
  } else if (a == "--device-id") {
    p.o.deviceId = value;
  } else if (a == "--stale-after") {
    auto n = wholeNumber(value);
    if (!n || *n < 0)
      return quelt::platform::commandLine::fail(error, "--stale-after wants whole seconds");
    p.o.staleAfter = *n;
  } else if (a == "--link") {
    if (value != "kdeconnect" && value != "gsconnect" && value != "inbox") {
      return quelt::platform::commandLine::fail(
          error, "--link wants kdeconnect, gsconnect or inbox, not " + value);
    }
    p.o.links.push_back(value);
  } else if (a == "--wait-bound") {
    auto n = wholeNumber(value);
    if (!n || *n <= 0)
      return quelt::platform::commandLine::fail(error, "--wait-bound wants whole seconds");
    p.o.waitBound = *n;
  } else if (a == "--once") {
    p.o.once = true;
  } else if (a == "--wake") {
    p.o.wake = value;
  } else if (a == "--panel") {
    p.o.actions.emplace_back(quelt::companion::CompanionActions::panelAction);
  } else if (a == "--send-clipboard") {
    p.o.actions.emplace_back(quelt::companion::CompanionActions::sendClipboardAction);
  } else if (a == "--gapplication-service") {
    p.o.service = true;
  } else if (a == "--copy-codes") {
    p.o.copyCodes = true;
  } else if (a == "--copy-codes-from") {
    if (value.empty())
      return quelt::platform::commandLine::fail(error, "--copy-codes-from wants an app name");
    p.o.copyCodesFrom.push_back(value);
    p.o.copyCodes = true;
  }
  return TRUE;
}

Options parse(int argc, char** argv) {
  namespace cl = quelt::platform::commandLine;
  const std::vector<GOptionEntry> entries = {
      cl::valued("environment", take, "The environment: production (default) or development",
                 "NAME"),
      cl::valued("inbox", take,
                 "Where received requests go, each in a folder named by its id (default: "
                 "inbox in the app's data folder)",
                 "DIR"),
      cl::valued("device", take,
                 "A device to offer (repeatable); with any of the device options the snapshot "
                 "is written, marked as set up",
                 "ID:NAME:PLATFORM[:EMOJI]"),
      cl::valued("config", take, "The snapshot to offer, as a devices.json document", "FILE"),
      cl::flag("inactive", take, "Mark the snapshot as not set up"),
      cl::valued("last-target", take, "The snapshot's last target", "ID"),
      cl::valued("file-limit", take, "The snapshot's file limit", "BYTES"),
      cl::valued("appearance", take, "The snapshot's appearance", "system|light|dark"),
      cl::valued("default-device", take, "The snapshot's default device", "ID"),
      cl::valued("account", take, "The account, for the status file the browser bridge reads",
                 "ID"),
      cl::valued("device-id", take,
                 "This computer's device, for the status file the browser bridge reads", "ID"),
      cl::valued("link", take,
                 "Deliver through this link (repeatable): kdeconnect, gsconnect or inbox "
                 "(default: both phone links, or the inbox with --inbox or a device option)",
                 "LINK"),
      cl::valued("wait-bound", take,
                 "How long a forward waits for a device that is not reachable (default 86400)",
                 "SECONDS"),
      cl::flag("once", take, "Scan the outbox and the failures once, then exit"),
      cl::flag("copy-codes", take,
               "Copy the sign-in codes of mirrored notifications to the clipboard, and give "
               "the clipboard back after 90 seconds"),
      cl::valued("copy-codes-from", take,
                 "Copy the sign-in codes in the notifications this phone-link app shows "
                 "(repeatable; implies --copy-codes; default: KDE Connect and GSConnect)",
                 "APP"),
      cl::valued("stale-after", take,
                 "Remove payloads and transient files that no request names once untouched "
                 "this long (default 900)",
                 "SECONDS"),
      cl::valued("wake", take,
                 "Started for quelt://outbox: open it in the running companion if there is "
                 "one, else start as usual",
                 "URL"),
      cl::flag("panel", take,
               "Show or hide the panel: in the running companion if there is one, else start "
               "as usual and show it"),
      cl::flag("send-clipboard", take,
               "Send the clipboard's text to the default device: through the running companion "
               "if there is one, else start as usual and send it"),
      cl::flag("gapplication-service", take,
               "Started by the session bus for the companion's name (its service file); ends "
               "when another program holds the name"),
  };
  Parsed parsed;
  if (auto mistake = cl::parse(
          argc, argv, entries, &parsed,
          {"quelt-companion", nullptr,
           "Delivers what quelt-share hands over through KDE Connect or GSConnect.", nullptr})) {
    std::cerr << cl::usageMessage("quelt-companion", *mistake);
    std::exit(2);
  }
  if (parsed.snapshotGiven) parsed.o.snapshot = parsed.s;
  return parsed.o;
}

class Companion {
 public:
  // Valid requests go to the inbox, or with the phone links into the delivery queue.
  Companion(Options options, std::string dataFolder)
      : o_(std::move(options)),
        data_(std::move(dataFolder)),
        collector_(
            {*quelt::Handoff::outbox(o_.environment), *quelt::Handoff::failures(o_.environment),
             o_.inbox.value_or(data_ + (o_.uses("inbox") ? "/inbox" : "/queue")),
             o_.inbox ? 0u : 2u},
            o_.staleAfter, [this](const json& event) { handle(event); }) {
    outbox_ = collector_.folders().outbox.path();
  }

  // Called with the id of each request put in the queue, and with each failure record.
  std::function<void(const std::string& id)> onQueued;
  std::function<void(const json& record)> onFailure;

  const std::string& inbox() const { return collector_.folders().inbox; }
  const std::string& outbox() const { return outbox_; }

  void writeSnapshot() {
    if (o_.snapshot) o_.snapshot->write(quelt::Handoff::devicesFile(o_.environment));
  }

  // The status the browser bridge answers from; written whole, in one step. This
  // computer is named as the running link knows it, when one does.
  void writeStatus(bool phoneNotifications,
                   const std::vector<quelt::companion::links::Link*>& links = {}) {
    std::string deviceId =
        o_.deviceId.empty() ? std::string("linux-") + g_get_host_name() : o_.deviceId;
    std::optional<std::string> deviceName;
    json present = json::array();
    for (auto* link : links) {
      if (!link->present()) continue;
      present.push_back(link->kind());
      if (!deviceName) {
        deviceName = link->selfName();
        if (o_.deviceId.empty() && link->selfId()) deviceId = *link->selfId();
      }
    }
    json status = {{"account_id", o_.account},
                   {"device_id", deviceId},
                   {"can_notify", true},
                   {"pid", static_cast<long long>(getpid())},
                   {"phone_notifications", phoneNotifications},
                   {"links", present}};
    if (deviceName) status["device_name"] = *deviceName;
    if (dataFolder_) (void)dataFolder_->replace(statusName, status.dump());
  }

  void removeStatus() {
    if (dataFolder_) (void)dataFolder_->remove(statusName);
  }

  // Opens the companion's data folder, where the status file is kept, and checks it and
  // the hand-off folders: each must be a real folder of this user's that nobody else can
  // write. The message names the folder and what is wrong.
  std::optional<std::string> checkFolders() {
    auto data = quelt::platform::Folder::open(data_, 1, true);
    if (!data) return data.error().message;
    dataFolder_ = std::move(*data);
    return collector_.checkFolders();
  }

  // One pass over the failure records and the outbox.
  void scan() { collector_.scan(); }

  const std::string& dataFolder() const { return data_; }

 private:
  void handle(const json& event) {
    emit(event);
    if (event.contains("received") && onQueued) {
      onQueued(event["received"].value("id", std::string()));
    } else if (event.contains("failure") && onFailure) {
      onFailure(event["failure"]);
    }
  }

  static constexpr std::string_view statusName = "native-status.json";

  Options o_;
  std::string data_;
  std::optional<quelt::platform::Folder> dataFolder_;
  quelt::companion::Collector collector_;
  std::string outbox_;
};

// Whether to copy sign-in codes, and from which phone-link apps: the command line's
// word, else the companion's stored settings, else off and the usual apps. A stored value
// of another type than the key's counts as unset.
std::pair<bool, std::vector<std::string>> codeCopying(const Options& o) {
  using quelt::companion::MirrorSession;
  std::optional<quelt::platform::FileDefaults> store;
  if (auto path = quelt::platform::FileDefaults::standardPath(quelt::settings::companionAppId)) {
    store.emplace(*path);
  }
  bool on = o.copyCodes.value_or(store ? store->boolean(MirrorSession::copyCodesKey).value_or(false)
                                       : false);
  std::vector<std::string> apps = o.copyCodesFrom;
  if (apps.empty() && store) {
    if (auto stored = store->array(MirrorSession::copyCodesFromKey)) {
      for (const auto& value : *stored) {
        if (const auto* name = value.as<std::string>(); name && !name->empty()) {
          apps.push_back(*name);
        }
      }
    }
  }
  if (apps.empty()) apps = MirrorSession::defaultApps();
  return {on, apps};
}

// Whether `text` asks for a pass over the outbox: quelt://outbox (the scheme and host in
// any case, with or without a final slash).
bool isOutbox(const std::string& text) {
  auto url = quelt::platform::Url::parse(text);
  if (!url) return false;
  auto scheme = url->scheme();
  auto host = url->host();
  const std::string path = url->path();
  return scheme && host &&
         g_ascii_strcasecmp(scheme->c_str(), std::string(quelt::Handoff::urlScheme).c_str()) == 0 &&
         g_ascii_strcasecmp(host->c_str(), "outbox") == 0 && (path.empty() || path == "/") &&
         !url->port() && !url->user() && !url->query() && !url->fragment();
}

using Links = std::vector<quelt::companion::links::Link*>;

// Delivery through the phone links: the links on the session bus, the device snapshot
// kept true to them, the queue that hands every forward over, the outages measured, and
// the user told in plain words of what could not be delivered.
struct Delivering {
  Delivering(const Options& o, const std::string& data, GDBusConnection* bus)
      : options(o), environment(o.environment) {
    if (auto path = quelt::platform::FileDefaults::standardPath(quelt::settings::companionAppId)) {
      store = std::make_unique<quelt::platform::FileDefaults>(*path);
    } else {
      store = std::make_unique<quelt::platform::MemoryDefaults>();
    }
    dataFolder = data;
    if (bus) {
      if (o.uses("kdeconnect")) {
        kdeConnect = std::make_unique<quelt::companion::links::KdeConnect>(bus);
        links.push_back(kdeConnect.get());
      }
      if (o.uses("gsconnect")) {
        gsConnect = std::make_unique<quelt::companion::links::GsConnect>(bus);
        links.push_back(gsConnect.get());
      }
      quelt::companion::DesktopNotices::Events events;
      events.closed = [this](std::uint32_t id, std::uint32_t reason) {
        if (jobViews) jobViews->noticeClosed(id, reason);
      };
      notices = std::make_unique<quelt::companion::DesktopNotices>(
          bus, "quelt", quelt::settings::companionAppId, std::move(events));
      // The links' transfers as the desktop's job views: offered where no shell does.
      quelt::companion::JobViews::Options jobOptions;
      jobOptions.deviceNames = [this] {
        std::vector<std::string> names;
        for (auto* link : links) {
          for (const auto& d : link->devices()) names.push_back(d.name);
        }
        return names;
      };
      jobViews = std::make_unique<quelt::companion::JobViews>(
          bus, *notices,
          [this](const quelt::companion::JobViews::Report& r) {
            using Stage = quelt::companion::JobViews::Report::Stage;
            if (r.stage == Stage::progress) return;
            // A send the link says failed is not taken as sent when its file closes.
            if (r.stage == Stage::ended && r.errorCode != 0 &&
                r.kind == quelt::TransferKind::send && delivery) {
              delivery->transferFailed(r.files);
            }
            json event = {{"job", r.job},
                          {"stage", r.stage == Stage::started ? "started" : "ended"},
                          {"kind", std::string(r.kind.rawValue())},
                          {"processed", r.processed},
                          {"total", r.total},
                          {"files", r.files}};
            if (r.stage == Stage::ended) {
              event["errorCode"] = r.errorCode;
              if (!r.errorMessage.empty()) event["errorMessage"] = r.errorMessage;
            }
            emit({{"transfer", event}});
          },
          std::move(jobOptions));
    }
  }

  // Opens the queue and the folder files are presented in, and starts. The message
  // names the folder and what is wrong.
  std::optional<std::string> open(Companion& companion, bool phoneNotifications) {
    auto queue = quelt::platform::Folder::open(dataFolder + "/queue", 2, true);
    if (!queue) return queue.error().message;
    auto outgoing = quelt::platform::Folder::open(dataFolder + "/outgoing", 2, true);
    if (!outgoing) return outgoing.error().message;
    quelt::companion::Delivery::Settings settings;
    settings.waitBound =
        options.waitBound.value_or(store->integer(waitBoundKey).value_or(settings.waitBound));
    if (settings.waitBound <= 0)
      settings.waitBound = quelt::companion::Delivery::Settings{}.waitBound;
    snapshot = std::make_unique<quelt::companion::SnapshotWriter>(
        *quelt::Handoff::devicesFile(environment), links, *store);
    delivery = std::make_unique<quelt::companion::Delivery>(
        std::move(*queue), std::move(*outgoing), links, *store, settings, emit,
        [this](const std::string& summary, const std::string& body) { tell(summary, body); });
    service = std::make_unique<quelt::companion::ServiceWatch>(links, [this](double seconds) {
      emit({{"gap", {{"seconds", seconds}}}});
      for (auto* link : links) link->reread();
      delivery->pump();
    });
    companion.onQueued = [this](const std::string& id) { delivery->take(id); };
    companion.onFailure = [this](const json& record) {
      const std::string code = record.value("code", std::string());
      tell("A share didn’t reach quelt",
           code == "FILE_TOO_LARGE"
               ? "The text you shared is larger than quelt can send. Nothing was sent."
               : "quelt couldn’t take what you shared, so nothing was sent. Try sharing it "
                 "again.");
    };
    for (auto* link : links) {
      link->onChanged([this, &companion, link, phoneNotifications] {
        const bool present = link->present();
        if (!known.count(link) || known[link] != present) {
          known[link] = present;
          emit({{"link", {{"kind", link->kind()}, {"present", present}}}});
        }
        snapshot->changed();
        service->changed();
        delivery->pump();
        companion.writeStatus(phoneNotifications, links);
        linksChanged();
      });
    }
    if (auto data = quelt::platform::Folder::open(dataFolder, 1, true)) {
      linksFile = std::make_unique<quelt::companion::LinksFile>(std::move(*data), links);
    }
    // What the devices send here: a row each in the received store, files saved when
    // auto-save says so.
    receiving = std::make_unique<quelt::companion::Receiving>(
        dataFolder + "/received.sqlite3", links, *store, emit,
        [this](const std::string& summary, const std::string& body) { tell(summary, body); });
    delivery->load();
    // The links answer within milliseconds; a snapshot is written even if none does.
    firstWrite = g_timeout_add(
        1000,
        [](gpointer self) -> gboolean {
          auto* d = static_cast<Delivering*>(self);
          d->firstWrite = 0;
          d->snapshot->writeNow();
          d->linksChanged();
          return G_SOURCE_REMOVE;
        },
        this);
    return std::nullopt;
  }

  void tell(const std::string& summary, const std::string& body) {
    emit({{"told", {{"summary", summary}, {"body", body}}}});
    quelt::companion::DesktopNotices::Notice notice;
    notice.summary = summary;
    notice.body = body;
    if (notices) notices->notify(notice, [](auto) {});
  }

  // links.json and whoever follows the links (the tray's tooltip) learn of a change.
  void linksChanged() {
    if (linksFile) {
      if (auto failed = linksFile->write()) emit({{"error", "links.json: " + failed->message}});
    }
    if (onLinks) onLinks();
  }

  ~Delivering() {
    if (linksFile) linksFile->remove();
    if (firstWrite) g_source_remove(firstWrite);
    receiving.reset();
    if (notices) notices->flush();
  }

  Options options;
  std::string environment;
  std::string dataFolder;
  std::unique_ptr<quelt::platform::Defaults> store;
  std::unique_ptr<quelt::companion::links::KdeConnect> kdeConnect;
  std::unique_ptr<quelt::companion::links::GsConnect> gsConnect;
  Links links;
  std::unique_ptr<quelt::companion::DesktopNotices> notices;
  std::unique_ptr<quelt::companion::JobViews> jobViews;
  std::unique_ptr<quelt::companion::SnapshotWriter> snapshot;
  std::unique_ptr<quelt::companion::Delivery> delivery;
  std::unique_ptr<quelt::companion::ServiceWatch> service;
  std::unique_ptr<quelt::companion::Receiving> receiving;
  std::map<quelt::companion::links::Link*, bool> known;
  guint firstWrite = 0;
  std::unique_ptr<quelt::companion::LinksFile> linksFile;
  std::function<void()> onLinks;
};

// The companion as the session bus's application of its identifier: it owns that name,
// so the desktop's quelt://outbox (the entry is D-Bus activatable) reaches the running
// companion without starting a process, and starts it through the bus when none runs.
struct Application {
  GApplication* app = nullptr;
  Companion* companion = nullptr;                         // once it is made
  quelt::companion::CompanionActions* actions = nullptr;  // once they are made
  std::vector<std::string> asked;                         // actions asked for before then

  // One of the companion's actions, by name.
  void act(const std::string& name) {
    using A = quelt::companion::CompanionActions;
    if (!actions) {
      asked.push_back(name);
    } else if (name == A::panelAction) {
      actions->panel();
    } else if (name == A::settingsAction) {
      actions->settings();
    } else if (name == A::sendClipboardAction) {
      actions->sendClipboard();
    }
  }
  static void onAction(GSimpleAction* action, GVariant*, gpointer self) {
    static_cast<Application*>(self)->act(g_action_get_name(G_ACTION(action)));
  }
  void addActions() {
    using A = quelt::companion::CompanionActions;
    static const GActionEntry entries[] = {
        {A::panelAction, onAction, nullptr, nullptr, nullptr, {}},
        {A::settingsAction, onAction, nullptr, nullptr, nullptr, {}},
        {A::sendClipboardAction, onAction, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app), entries, G_N_ELEMENTS(entries), this);
  }

  // quelt://outbox asks for a pass now; any other URL is refused, saying so.
  void open(const std::string& url) {
    if (!isOutbox(url)) {
      emit({{"error", url + " is not opened: the companion opens " +
                          std::string(quelt::Handoff::urlScheme) + "://outbox only"}});
      return;
    }
    if (companion) companion->scan();
  }
  static void onOpen(GApplication*, GFile** files, gint count, gchar*, gpointer self) {
    for (gint i = 0; i < count; ++i) {
      gchar* uri = g_file_get_uri(files[i]);
      static_cast<Application*>(self)->open(uri);
      g_free(uri);
    }
  }
  // Started or activated without a URL: a pass too.
  static void onActivate(GApplication*, gpointer self) {
    if (auto* companion = static_cast<Application*>(self)->companion) companion->scan();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  auto data = quelt::platform::container::appSupport(quelt::settings::companionAppId);
  if (!data || !quelt::Handoff::outbox(options.environment)) {
    die("no data folder (HOME is not set)");
  }
  const std::string signal = quelt::Handoff::notificationName(options.environment);
  if (auto e = files::createDirectories(*data)) die(e->message);

  // One companion at a time. On the session bus it owns the companion's identifier: a
  // second start hands its URL to the running one (--wake) or ends, saying one runs.
  Application application;
  GDBusConnection* bus = options.once ? nullptr : quelt::platform::notify::sessionBus();
  if (bus) {
    application.app = g_application_new(
        quelt::settings::companionAppId,
        static_cast<GApplicationFlags>(
            G_APPLICATION_HANDLES_OPEN |
            (options.service ? G_APPLICATION_IS_SERVICE : G_APPLICATION_DEFAULT_FLAGS)));
    g_signal_connect(application.app, "open", G_CALLBACK(Application::onOpen), &application);
    g_signal_connect(application.app, "activate", G_CALLBACK(Application::onActivate),
                     &application);
    application.addActions();
    GError* error = nullptr;
    if (!g_application_register(application.app, nullptr, &error)) {
      const std::string why = error->message;
      g_error_free(error);
      g_clear_object(&application.app);
      if (options.service) die("another companion is running (" + why + ")", 1);
      std::cerr << "quelt-companion: running without the bus name "
                << quelt::settings::companionAppId << ": " << why << "\n";
    } else if (g_application_get_is_remote(application.app)) {
      if (!options.actions.empty()) {
        for (const auto& name : options.actions) {
          g_action_group_activate_action(G_ACTION_GROUP(application.app), name.c_str(), nullptr);
        }
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return 0;
      }
      if (options.wake) {
        GFile* file = g_file_new_for_uri(options.wake->c_str());
        g_application_open(application.app, &file, 1, "");
        g_object_unref(file);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return 0;
      }
      die("another companion is running", 1);
    }
  }
  // The lock keeps runs on one data folder apart, those without the bus too (--once, no
  // bus, the name not had).
  int lock = open((*data + "/companion.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) die(std::string("cannot open the lock file: ") + std::strerror(errno));
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (options.wake && !application.app) {
      quelt::Handoff::post(options.environment);
      return 0;
    }
    die("another companion is running", 1);
  }

  Companion companion(options, *data);
  // Folders that are not the user's alone are refused, as a careful tool refuses a
  // key file others can write: another user could plant or redirect what is handed over.
  if (auto refused = companion.checkFolders()) die(*refused);
  companion.writeSnapshot();
  if (options.once) {
    companion.scan();
    return 0;
  }
  application.companion = &companion;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  quelt::platform::notify::Observer observer(quelt::Handoff::channel(), signal,
                                             [&companion] { companion.scan(); });
  auto quit = [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  auto [copyCodes, watchedApps] = codeCopying(options);
  // KDE Connect's own notices are read for the received store when its link is used.
  quelt::companion::MirrorSession mirroring(copyCodes, std::move(watchedApps),
                                            options.uses("kdeconnect"), emit);

  // The phone links, the snapshot of their devices and the delivery queue.
  std::optional<Delivering> delivering;
  if (!options.uses("inbox")) {
    delivering.emplace(options, companion.dataFolder(), bus);
    if (auto refused = delivering->open(companion, mirroring.listening())) die(*refused);
    // The notices shown, and the phone notifications read from KDE Connect's daemon, are
    // kept in the received store too, for the panel (those of muted apps are not).
    mirroring.onShown([&delivering](const std::string& id, const std::string& app,
                                    const std::string& title, const std::string& body,
                                    std::int64_t postedAt) {
      if (delivering && delivering->receiving) {
        delivering->receiving->noticeShown({id, app, title, body, postedAt});
      }
    });
  }
  companion.writeStatus(mirroring.listening(), delivering ? delivering->links : Links{});
  json linkNames = json::array();
  if (delivering) {
    for (auto* link : delivering->links) linkNames.push_back(link->kind());
  } else {
    linkNames.push_back("inbox");
  }
  emit({{"ready",
         {{"pid", static_cast<long long>(getpid())},
          {"outbox", companion.outbox()},
          {"inbox", companion.inbox()},
          {"links", linkNames},
          {"signal", signal},
          {"listening", observer.active()},
          {"application", application.app != nullptr},
          {"mirroring", mirroring.listening()},
          {"copyCodes", mirroring.copying()},
          {"watchingApps", mirroring.watching()}}}});
  // The panel, the tray item and the global shortcuts, and the actions they share.
  std::optional<quelt::platform::FileDefaults> ownSettings;
  quelt::platform::MemoryDefaults noSettings;
  quelt::platform::Defaults* settings = delivering ? delivering->store.get() : nullptr;
  if (!settings) {
    auto path = quelt::platform::FileDefaults::standardPath(quelt::settings::companionAppId);
    if (path) ownSettings.emplace(*path);
    settings = ownSettings ? static_cast<quelt::platform::Defaults*>(&*ownSettings) : &noSettings;
  }
  // The phone apps the user muted show no notices.
  mirroring.muteWhen(
      [settings](const std::string& app) { return quelt::companion::isMuted(*settings, app); });
  quelt::companion::CompanionActions::Hooks hooks;
  hooks.readClipboard = [&mirroring](auto done) { mirroring.readClipboard(std::move(done)); };
  hooks.settingsRead = [&delivering] {
    if (delivering) delivering->snapshot->writeNow();
  };
  hooks.handedOver = [&companion] { companion.scan(); };
  hooks.tell = [&delivering](const std::string& summary, const std::string& body) {
    if (delivering) return delivering->tell(summary, body);
    emit({{"told", {{"summary", summary}, {"body", body}}}});
  };
  hooks.emit = emit;
  hooks.quit = [loop] { g_main_loop_quit(loop); };
  quelt::companion::CompanionActions actions(bus, options.environment, *settings, std::move(hooks));
  if (delivering) {
    delivering->onLinks = [&actions, &delivering] { actions.linksChanged(delivering->links); };
  }
  actions.start();
  application.actions = &actions;

  companion.scan();
  if (options.wake && !isOutbox(*options.wake)) application.open(*options.wake);
  for (const auto& name : options.actions) application.act(name);
  for (const auto& name : std::exchange(application.asked, {})) application.act(name);
  g_main_loop_run(loop);
  application.actions = nullptr;
  if (delivering) delivering->onLinks = nullptr;
  mirroring.onShown(nullptr);
  mirroring.muteWhen(nullptr);
  delivering.reset();
  mirroring.stop();
  companion.removeStatus();
  application.companion = nullptr;
  if (application.app) g_object_unref(application.app);
  if (bus) g_object_unref(bus);
  g_main_loop_unref(loop);
  return 0;
}
