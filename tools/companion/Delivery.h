// The companion's delivery queue: every valid forward the collector accepted is handed to
// the user's devices through the phone links, and nothing accepted is lost on the way.
//
// On disk (the companion's data folder; every folder the user's alone, reached by
// descriptor):
//   queue/<id>/request.json      the request, as the collector moved it there
//   queue/<id>/<id>-<n>          its staged payloads
//   queue/<id>/state.json        what has happened to it: the devices it goes to, and
//                                per device the items handed over and the items sent
//   outgoing/<id>/<k>-<n>/<name> a payload as the link reads it: the same file under its
//                                display name (a hard link), one per device k and item n
//
// A link or a text is sent once the link has taken it and the device stayed reachable
// for `stayMs` after (the link does not say whether it left). A file is sent once the link has
// opened the presented file and closed it again while the link's process still runs
// (inotify on the presented file's folder), the device is still reachable a second after,
// and the link did not report the transfer as failed (transferFailed, from its job view
// when the companion offers that); a link that goes away while reading, or that
// never opens the file within `openWithin`, gets it again. After a restart a file handed
// over but not known as sent is taken as sent when it was read after the hand-over (its
// access time moved past the hand-over), waited for while a process holds it open, and
// handed over again otherwise.
//
// A device that is not reachable, not paired or takes no shares is waited for, up to
// `waitBound` seconds after the forward was accepted; past it the user is told and the
// forward's files for that device are removed. "All devices" is every paired reachable
// device that takes shares when the forward is first looked at. Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/handoff/OutboxRequest.h"
#include "platform/Defaults.h"
#include "platform/Folder.h"
#include "tools/companion/links/Link.h"

namespace quelt::companion {

class Delivery {
 public:
  using Emit = std::function<void(const nlohmann::json&)>;
  // Tells the user something in plain words: a summary and a body.
  using Tell = std::function<void(const std::string& summary, const std::string& body)>;

  struct Settings {
    std::int64_t waitBound = 24 * 60 * 60;  // seconds a forward waits for its device
    std::int64_t openWithin = 30;           // seconds for a link to open a file handed to it
    // How long a device must stay reachable after taking a link or a text for it to count
    // as sent.
    guint stayMs = 1500;
  };

  // `store` keeps when each device was last sent to; it outlives this object.
  Delivery(platform::Folder queue, platform::Folder outgoing, std::vector<links::Link*> links,
           platform::Defaults& store, Settings settings, Emit emit, Tell tell);
  ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Reads every forward in the queue (those a previous run left too) and starts on them.
  void load();
  // The collector moved request `id` into the queue.
  void take(const std::string& id);
  // The links' devices changed, or a gap ended: what waits is looked at again.
  void pump();

  // The link said a transfer of these files (names as presented) failed: a read of one of
  // them that ends about now is not a send.
  void transferFailed(const std::vector<std::string>& names);

  // How many forwards are in the queue, not yet sent to every device.
  [[nodiscard]] std::size_t waiting() const { return forwards_.size(); }

  // A display name made fit to be a file name: no "/" or NUL (each becomes "_"), not "."
  // or "..", at most 255 bytes (cut on a character boundary, keeping a short extension).
  [[nodiscard]] static std::string fileName(const std::string& name);

 private:
  struct Forward;
  struct Reading;
  struct Target {
    links::Link* link = nullptr;
    links::Device device;
  };

  [[nodiscard]] std::optional<Target> find(const std::string& deviceId) const;
  void loadOne(const std::string& id);
  void advance(Forward& f);
  void handOver(Forward& f, const std::string& device, std::size_t item, const Target& target);
  void handed(const std::string& id, const std::string& device, std::size_t item,
              std::optional<std::string> refused, int pid);
  void sent(Forward& f, const std::string& device, std::size_t item);
  void retry(Forward& f, const std::string& device, std::size_t item);
  void giveUp(Forward& f, const std::string& device, const std::string& why);
  void finishIfDone(const std::string& id);
  void save(const Forward& f);
  void watchRead(Forward& f, const std::string& device, std::size_t item, int pid, bool open);
  void unwatch(Reading& r);
  void readEvents();
  void checkRead(int wd);
  void schedule();
  [[nodiscard]] std::optional<platform::Folder> presentedFolder(const Forward& f,
                                                                const std::string& device,
                                                                std::size_t item,
                                                                bool create) const;
  void removePresented(const Forward& f, const std::string& device, std::size_t item);
  [[nodiscard]] std::string what(const Forward& f) const;

  platform::Folder queue_;
  platform::Folder outgoing_;
  std::vector<links::Link*> links_;
  platform::Defaults& store_;
  Settings settings_;
  Emit emit_;
  Tell tell_;
  std::map<std::string, std::unique_ptr<Forward>> forwards_;
  int inotify_ = -1;
  guint inotifyWatch_ = 0;
  guint timer_ = 0;
  std::map<int, std::unique_ptr<Reading>> readings_;  // by inotify watch descriptor
  std::map<std::string, std::int64_t> failed_;        // file name → when its transfer failed
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quelt::companion
