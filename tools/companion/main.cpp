// quelt-companion: a reference counterpart of the share extension. It writes the device
// snapshot, wakes on the outbox signal (and scans the outbox when it starts), checks each
// request, moves valid requests with their staged payloads into an inbox folder, deletes
// invalid ones, clears what unfinished shares left behind, takes the failure records,
// and keeps the status file the native host reads. It works only in hand-off folders
// that are the user's alone, and reaches everything in them by descriptor. It also shows
// the phone's mirrored notifications that the phone link hands it (MirrorSession). Every
// event is printed as one JSON line on standard output.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "QueltShared/handoff/ShareFailure.h"
#include "platform/CommandLine.h"
#include "platform/Container.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/NotifyCenter.h"
#include "quelt/Settings.h"
#include "tools/companion/MirrorSession.h"

namespace {

using nlohmann::json;
using quelt::DeviceSnapshot;
using quelt::OutboxRequest;
namespace files = quelt::platform::files;

struct Options {
  std::string environment = "production";
  std::optional<std::string> inbox;
  std::optional<DeviceSnapshot> snapshot;
  std::string account = "local";
  std::string deviceId;
  bool once = false;
  bool wake = false;
  // Sign-in codes copied: from the command line, else the stored setting.
  std::optional<bool> copyCodes;
  // The phone-link apps watched for codes: from the command line, else the stored setting,
  // else the usual ones.
  std::vector<std::string> copyCodesFrom;
  // Leftovers of unfinished shares older than this many seconds are removed.
  std::int64_t staleAfter = 15 * 60;
};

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
  } else if (a == "--once") {
    p.o.once = true;
  } else if (a == "--wake") {
    p.o.wake = true;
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
                 "Started for quelt://outbox: wake the running companion if there is one, "
                 "else start as usual",
                 "URL"),
  };
  Parsed parsed;
  if (auto mistake = cl::parse(
          argc, argv, entries, &parsed,
          {"quelt-companion", nullptr, "Receives what quelt-share hands over.", nullptr})) {
    std::cerr << cl::usageMessage("quelt-companion", *mistake);
    std::exit(2);
  }
  if (parsed.snapshotGiven) parsed.o.snapshot = parsed.s;
  return parsed.o;
}

class Companion {
 public:
  Companion(Options options, std::string dataFolder)
      : o_(std::move(options)), data_(std::move(dataFolder)) {
    outbox_ = quelt::Handoff::outbox(o_.environment)->path();
    inbox_ = o_.inbox.value_or(data_ + "/inbox");
  }

  const std::string& inbox() const { return inbox_; }
  const std::string& outbox() const { return outbox_; }

  void writeSnapshot() {
    if (o_.snapshot) o_.snapshot->write(quelt::Handoff::devicesFile(o_.environment));
  }

  // The status the browser bridge answers from; written whole, in one step.
  void writeStatus(bool phoneNotifications) {
    json status = {{"account_id", o_.account},
                   {"device_id",
                    o_.deviceId.empty() ? std::string("linux-") + g_get_host_name() : o_.deviceId},
                   {"can_notify", true},
                   {"pid", static_cast<long long>(getpid())},
                   {"phone_notifications", phoneNotifications}};
    (void)files::createDirectories(data_);
    (void)files::writeAtomically(statusPath(), status.dump());
  }

  void removeStatus() { (void)files::remove(statusPath()); }

  // Checks the hand-off folders: each must be a real folder of this user's that nobody
  // else can write. The message names the folder and what is wrong.
  std::optional<std::string> checkFolders() {
    for (const auto& url :
         {quelt::Handoff::outbox(o_.environment), quelt::Handoff::failures(o_.environment)}) {
      auto folder = quelt::Handoff::openFolder(*url, true);
      if (!folder) return folder.error().message;
    }
    return std::nullopt;
  }

  // One pass over the outbox: the failure records, every complete request, and the
  // leftovers of shares that never finished. The folder is listed once.
  void scan() {
    takeFailures();
    auto outbox = quelt::Handoff::openFolder(*quelt::Handoff::outbox(o_.environment), true);
    if (!outbox) {
      emit({{"error", outbox.error().message}});
      return;
    }
    auto entries = outbox->list();
    if (!entries) {
      emit({{"error", entries.error().message}});
      return;
    }
    // Entries by the request id they belong to: "<id>.json", "<id>-<n>", ".<id>.tmp".
    std::map<std::string, Group> groups;
    for (auto& entry : *entries) {
      std::string id;
      Role role;
      if (!roleOf(entry.name, id, role)) continue;  // not ours: left alone
      Group& g = groups[id];
      g.newest = std::max(g.newest, entry.modified);
      if (role == Role::request) {
        g.request = entry;
      } else if (role == Role::payload) {
        g.payloads.emplace(entry.name, entry);
      } else {
        g.transient.push_back(entry);
      }
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (auto& [id, g] : groups) {
      if (g.request) {
        collect(*outbox, id, g);
      } else if (now - g.newest >= o_.staleAfter) {
        // Staged payloads and transient files no request names, untouched for a while:
        // a share that was killed or failed part-way. A copy in progress keeps
        // changing its file, and any file of the share keeps all of it.
        for (const auto& [name, entry] : g.payloads) removeEntry(*outbox, entry);
        for (const auto& entry : g.transient) removeEntry(*outbox, entry);
        emit({{"swept", id}, {"files", g.payloads.size() + g.transient.size()}});
      }
    }
  }

 private:
  using Entry = quelt::platform::Folder::Entry;
  enum class Role { request, payload, transient };
  struct Group {
    std::optional<Entry> request;
    std::map<std::string, Entry> payloads;
    std::vector<Entry> transient;
    std::int64_t newest = 0;
  };

  // Which request a name in the outbox belongs to, and as what.
  static bool roleOf(const std::string& name, std::string& id, Role& role) {
    if (name.size() > 5 && name.ends_with(".json")) {
      id = name.substr(0, name.size() - 5);
      role = Role::request;
    } else if (name.size() > 5 && name.front() == '.' && name.ends_with(".tmp")) {
      id = name.substr(1, name.size() - 5);
      role = Role::transient;
    } else if (auto dash = name.rfind('-');
               dash != std::string::npos && dash > 0 && dash + 1 < name.size() &&
               name.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
      id = name.substr(0, dash);
      role = Role::payload;
    } else {
      return false;
    }
    return OutboxRequest::safeName(id);
  }

  // Removes an entry of ours: a regular file, or a link as a link; never a folder.
  static void removeEntry(const quelt::platform::Folder& folder, const Entry& entry) {
    if (entry.kind == quelt::platform::Folder::Kind::folder) return;
    (void)folder.remove(entry.name);
  }

  std::string statusPath() const { return data_ + "/native-status.json"; }

  void takeFailures() {
    for (const auto& f : quelt::ShareFailure::take(quelt::Handoff::failures(o_.environment))) {
      emit({{"failure", json::parse(f.encode())}});
    }
  }

  void reject(const quelt::platform::Folder& outbox, const std::string& id, const Group& g,
              const std::string& reason) {
    if (g.request) removeEntry(outbox, *g.request);
    for (const auto& [name, entry] : g.payloads) removeEntry(outbox, entry);
    emit({{"rejected", id}, {"reason", reason}});
  }

  void collect(const quelt::platform::Folder& outbox, const std::string& id, const Group& g) {
    const Entry& file = *g.request;
    if (file.kind != quelt::platform::Folder::Kind::regular) {
      return reject(outbox, id, g, file.name + " is not a regular file");
    }
    auto bytes = outbox.readRegular(file.name, OutboxRequest::maxEncodedBytes);
    if (!bytes) {
      if (bytes.error().posix == ENOENT) return;  // gone already
      return reject(outbox, id, g, bytes.error().message);
    }
    auto decoded = OutboxRequest::decode(*bytes);
    if (!decoded) return reject(outbox, id, g, decoded.error().message);
    if (auto problem = decoded->problem()) {
      std::string where = problem->item ? "item " + std::to_string(*problem->item) + " " : "";
      return reject(outbox, id, g, where + problem->field + " " + problem->rule);
    }
    const OutboxRequest& request = *decoded;
    if (request.id != id)
      return reject(outbox, id, g, "the request id does not match its file name");
    // Each payload: staged for this request, named by one item only, and a regular file
    // of this user's, never a link or a folder.
    std::set<std::string> named;
    for (const auto& item : request.items) {
      auto* f = std::get_if<OutboxRequest::File>(&item.value);
      if (!f) continue;
      auto staged = g.payloads.find(f->file);
      if (!f->file.starts_with(id + "-")) {
        return reject(outbox, id, g, f->file + " is not staged for this request");
      }
      if (!named.insert(f->file).second) {
        return reject(outbox, id, g, f->file + " is named by more than one item");
      }
      if (staged == g.payloads.end()) return reject(outbox, id, g, f->file + " is missing");
      if (staged->second.kind != quelt::platform::Folder::Kind::regular) {
        return reject(outbox, id, g, f->file + " is not a regular file");
      }
      if (staged->second.owner != geteuid()) {
        return reject(outbox, id, g, f->file + " belongs to another user");
      }
    }
    // The inbox is where the user asked for it, as it is; each request folder is ours.
    auto inbox = quelt::platform::Folder::open(inbox_, 0, true);
    if (!inbox) {
      emit({{"error", inbox.error().message}});
      return;
    }
    auto folder = inbox->child(id, true);
    if (!folder) {
      emit({{"error", folder.error().message}});
      return;
    }
    for (const std::string& p : named) {
      if (auto e = outbox.move(p, *folder, p)) emit({{"error", e->message}});
    }
    if (auto e = outbox.move(file.name, *folder, "request.json")) {
      emit({{"error", e->message}});
      return;
    }
    emit({{"received", json::parse(request.encode())}, {"folder", folder->path()}});
  }

  Options o_;
  std::string data_;
  std::string outbox_;
  std::string inbox_;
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

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  auto data = quelt::platform::container::appSupport(quelt::settings::companionAppId);
  if (!data || !quelt::Handoff::outbox(options.environment)) {
    die("no data folder (HOME is not set)");
  }
  const std::string signal = quelt::Handoff::notificationName(options.environment);

  // One companion at a time: a second start (the desktop opening quelt://outbox) only
  // wakes the running one.
  if (auto e = files::createDirectories(*data)) die(e->message);
  int lock = open((*data + "/companion.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) die(std::string("cannot open the lock file: ") + std::strerror(errno));
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (options.wake) {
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
  quelt::companion::MirrorSession mirroring(copyCodes, std::move(watchedApps), emit);
  companion.writeStatus(mirroring.listening());
  emit({{"ready",
         {{"pid", static_cast<long long>(getpid())},
          {"outbox", companion.outbox()},
          {"inbox", companion.inbox()},
          {"signal", signal},
          {"listening", observer.active()},
          {"mirroring", mirroring.listening()},
          {"copyCodes", mirroring.copying()},
          {"watchingApps", mirroring.watching()}}}});
  companion.scan();
  g_main_loop_run(loop);
  mirroring.stop();
  companion.removeStatus();
  g_main_loop_unref(loop);
  return 0;
}
