// quelt-companion: a reference counterpart of the share extension. It writes the device
// snapshot, wakes on the outbox signal (and scans the outbox when it starts), checks each
// request, moves valid requests with their staged payloads into an inbox folder, deletes
// invalid ones, takes the failure records, and keeps the status file the native host
// reads. Every event is printed as one JSON line on standard output.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/DeviceSnapshot.h"
#include "QueltShared/Handoff.h"
#include "QueltShared/OutboxRequest.h"
#include "QueltShared/ShareFailure.h"
#include "platform/Container.h"
#include "platform/Files.h"
#include "platform/NotifyCenter.h"
#include "quelt/Settings.h"

namespace {

using nlohmann::json;
using quelt::DeviceSnapshot;
using quelt::OutboxRequest;
namespace files = quelt::platform::files;

constexpr const char* usage =
    "usage: quelt-companion [OPTIONS]\n"
    "\n"
    "Receives what quelt-share hands over. Options:\n"
    "  --environment NAME        production (default) or development\n"
    "  --inbox DIR               where received requests go (default: the app's data\n"
    "                            folder/inbox); each request gets a folder named by its id\n"
    "  --device ID:NAME:PLATFORM[:EMOJI]\n"
    "                            a device to offer (repeatable); with any of the device\n"
    "                            options the snapshot is written, marked as set up\n"
    "  --config FILE             the snapshot to offer, as a devices.json document\n"
    "  --inactive                mark the snapshot as not set up\n"
    "  --last-target ID, --file-limit BYTES, --appearance system|light|dark,\n"
    "  --default-device ID       further snapshot fields\n"
    "  --account ID, --device-id ID\n"
    "                            the account and this computer's device, for the status\n"
    "                            file the browser bridge reads\n"
    "  --once                    scan the outbox and the failures once, then exit\n"
    "  --wake URL                started for quelt://outbox: wake the running companion\n"
    "                            if there is one, else start as usual\n";

struct Options {
  std::string environment = "production";
  std::optional<std::string> inbox;
  std::optional<DeviceSnapshot> snapshot;
  std::string account = "local";
  std::string deviceId;
  bool once = false;
  bool wake = false;
};

void emit(const json& event) {
  std::cout << event.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

[[noreturn]] void die(const std::string& message, int status = 2) {
  std::cerr << "quelt-companion: " << message << "\n";
  std::exit(status);
}

Options parse(int argc, char** argv) {
  Options o;
  DeviceSnapshot s(true, {}, std::nullopt, std::nullopt, quelt::AppearanceChoice::system,
                   std::nullopt);
  bool snapshotGiven = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) die(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      std::exit(0);
    } else if (a == "--environment") {
      o.environment = value();
    } else if (a == "--inbox") {
      o.inbox = value();
    } else if (a == "--device") {
      std::string given = value();
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (std::size_t colon; (colon = given.find(':', start)) != std::string::npos; start = colon + 1) {
        parts.push_back(given.substr(start, colon - start));
      }
      parts.push_back(given.substr(start));
      if (parts.size() < 3 || parts.size() > 4 || parts[0].empty()) {
        die("--device wants ID:NAME:PLATFORM[:EMOJI], not " + given);
      }
      s.devices.push_back({parts[0], parts[1], parts[2],
                           parts.size() == 4 ? std::optional<std::string>(parts[3]) : std::nullopt});
      snapshotGiven = true;
    } else if (a == "--config") {
      std::string path = value();
      auto bytes = files::read(path);
      if (!bytes) die(bytes.error().message);
      auto decoded = DeviceSnapshot::decode(*bytes);
      if (!decoded) die(path + ": " + decoded.error().message);
      s = decoded.value();
      snapshotGiven = true;
    } else if (a == "--inactive") {
      s.active = false;
      snapshotGiven = true;
    } else if (a == "--last-target") {
      s.lastTarget = value();
      snapshotGiven = true;
    } else if (a == "--file-limit") {
      std::string v = value();
      char* end = nullptr;
      errno = 0;
      long long n = std::strtoll(v.c_str(), &end, 10);
      if (errno || end == v.c_str() || *end) die("--file-limit wants a whole number of bytes");
      s.fileLimitBytes = n;
      snapshotGiven = true;
    } else if (a == "--appearance") {
      auto choice = quelt::AppearanceChoice::fromRawValue(value());
      if (!choice) die("--appearance wants system, light or dark");
      s.appearance = std::string(choice->rawValue());
      snapshotGiven = true;
    } else if (a == "--default-device") {
      s.defaultDevice = value();
      snapshotGiven = true;
    } else if (a == "--account") {
      o.account = value();
    } else if (a == "--device-id") {
      o.deviceId = value();
    } else if (a == "--once") {
      o.once = true;
    } else if (a == "--wake") {
      (void)value();
      o.wake = true;
    } else {
      die("unknown option " + a + "\n" + usage);
    }
  }
  if (snapshotGiven) o.snapshot = s;
  return o;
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
  void writeStatus() {
    json status = {{"account_id", o_.account},
                   {"device_id", o_.deviceId.empty() ? std::string("linux-") + g_get_host_name()
                                                     : o_.deviceId},
                   {"can_notify", true},
                   {"pid", static_cast<long long>(getpid())},
                   {"phone_notifications", false}};
    (void)files::createDirectories(data_);
    (void)files::writeAtomically(statusPath(), status.dump());
  }

  void removeStatus() { (void)files::remove(statusPath()); }

  void scan() {
    takeFailures();
    auto names = files::list(outbox_);
    if (!names) return;
    for (const std::string& name : *names) {
      // Only "<id>.json" is a complete request; ".<id>.tmp" and payloads are not.
      if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      std::string id = name.substr(0, name.size() - 5);
      if (!OutboxRequest::safeName(id)) continue;
      collect(id);
    }
  }

 private:
  std::string statusPath() const { return data_ + "/native-status.json"; }

  void takeFailures() {
    for (const auto& f : quelt::ShareFailure::take(quelt::Handoff::failures(o_.environment))) {
      emit({{"failure", json::parse(f.encode())}});
    }
  }

  // Payloads staged for a request id: "<id>-<position>".
  std::vector<std::string> stagedFor(const std::string& id) {
    std::vector<std::string> out;
    auto names = files::list(outbox_);
    if (!names) return out;
    for (const std::string& n : *names) {
      if (n.size() > id.size() + 1 && n.compare(0, id.size() + 1, id + "-") == 0 &&
          n.find_first_not_of("0123456789", id.size() + 1) == std::string::npos) {
        out.push_back(n);
      }
    }
    return out;
  }

  void reject(const std::string& id, const std::string& reason) {
    (void)files::remove(outbox_ + "/" + id + ".json");
    for (const std::string& n : stagedFor(id)) (void)files::remove(outbox_ + "/" + n);
    emit({{"rejected", id}, {"reason", reason}});
  }

  void collect(const std::string& id) {
    auto bytes = files::read(outbox_ + "/" + id + ".json");
    if (!bytes) return;  // gone already
    auto decoded = OutboxRequest::decode(*bytes);
    if (!decoded) return reject(id, decoded.error().message);
    auto request = decoded->validated();
    if (!request) return reject(id, "the request breaks the outbox rules");
    if (request->id != id) return reject(id, "the request id does not match its file name");
    std::vector<std::string> payloads;
    for (const auto& item : request->items) {
      if (auto* f = std::get_if<OutboxRequest::File>(&item.value)) {
        if (!files::exists(outbox_ + "/" + f->file)) return reject(id, f->file + " is missing");
        payloads.push_back(f->file);
      }
    }
    std::string folder = inbox_ + "/" + id;
    if (auto e = files::createDirectories(folder)) {
      emit({{"error", e->message}});
      return;
    }
    for (const std::string& p : payloads) {
      if (auto e = files::move(outbox_ + "/" + p, folder + "/" + p)) emit({{"error", e->message}});
    }
    if (auto e = files::move(outbox_ + "/" + id + ".json", folder + "/request.json")) {
      emit({{"error", e->message}});
      return;
    }
    emit({{"received", json::parse(request->encode())}, {"folder", folder}});
  }

  Options o_;
  std::string data_;
  std::string outbox_;
  std::string inbox_;
};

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
      quelt::platform::notify::post(signal);
      return 0;
    }
    die("another companion is running", 1);
  }

  Companion companion(options, *data);
  companion.writeSnapshot();
  if (options.once) {
    companion.scan();
    return 0;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  quelt::platform::notify::Observer observer(signal, [&companion] { companion.scan(); });
  auto quit = [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  companion.writeStatus();
  emit({{"ready",
         {{"pid", static_cast<long long>(getpid())},
          {"outbox", companion.outbox()},
          {"inbox", companion.inbox()},
          {"signal", signal},
          {"listening", observer.active()}}}});
  companion.scan();
  g_main_loop_run(loop);
  companion.removeStatus();
  g_main_loop_unref(loop);
  return 0;
}
