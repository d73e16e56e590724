/*
 * Brings queued requests to their devices through the links and keeps each one's progress in its
 * state.json, so that a restart resumes it. load and take read forwards in, and pump advances
 * them: advance fixes the targets, handOver gives a device one item at a time, and handed gets the
 * link's answer. Links and texts settle by a timer, files by the opens and closes that readEvents
 * counts and checkRead judges; both end in sent or retry. finishIfDone erases a finished forward,
 * so a Forward reference may dangle after advance, sent or giveUp.
 */
#include "tools/companion/Delivery.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <utility>

#include "QueltShared/devices/TargetOrder.h"

namespace quelt::companion {
namespace {

using nlohmann::json;
using platform::Folder;

constexpr std::string_view requestName = "request.json";
constexpr std::string_view stateName = "state.json";
constexpr std::int64_t maxStateBytes = 1 << 20;
// A close that is not followed by another open within this time ends a read.
// A failure the link reports comes at about the same moment as the file's close.
constexpr guint settleMs = 1000;
constexpr std::int64_t failureHeldMs = 5000;

// Wall-clock milliseconds, because the times are saved and compared again after a restart, which a
// monotonic clock would not survive. 5 s and 250,000,000 ns give 5250.
std::int64_t nowMs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether the process runs (a zombie has closed its files and no longer does).
bool running(int pid) {
  // EPERM from kill means that the process exists but may not be signalled, so it counts as
  // running.
  if (pid <= 0 || ::kill(pid, 0) != 0) return errno == EPERM;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself hold spaces or a closing one, so the
  // last one is taken. In "42 (a) b) S 1" the state S is two characters after it.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// Whether any process this user may look into holds the file (device, inode) open.
bool heldOpen(dev_t dev, ino_t ino) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* p = readdir(proc)) {
    if (!g_ascii_isdigit(p->d_name[0])) continue;
    const std::string fds = std::string("/proc/") + p->d_name + "/fd";
    DIR* dir = opendir(fds.c_str());
    // The descriptor folders of other users' processes usually can't be opened; those processes
    // are passed over.
    if (!dir) continue;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      struct stat st {};
      // stat follows the descriptor's link to the open file, and comparing device and inode finds
      // the file whatever name it was opened by.
      if (::stat((fds + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev &&
          st.st_ino == ino) {
        found = true;
        break;
      }
    }
    closedir(dir);
    if (found) break;
  }
  closedir(proc);
  return found;
}

std::string itemWord(const OutboxRequest::Item& item) {
  if (std::holds_alternative<OutboxRequest::Link>(item.value)) return "a link";
  if (std::holds_alternative<OutboxRequest::Text>(item.value)) return "a text";
  return "“" + std::get<OutboxRequest::File>(item.value).name + "”";
}

}  // namespace

// One queued request and its progress. The accepted time, targets, sent, handed and gaveUp are
// saved by save; busy and refused live in memory alone, so after a restart the user may be told of
// a refusal again.
struct Delivery::Forward {
  Forward(std::string id, OutboxRequest request, Folder folder)
      : id(std::move(id)), request(std::move(request)), folder(std::move(folder)) {}
  std::string id;
  OutboxRequest request;
  Folder folder;  // queue/<id>
  std::int64_t accepted = 0;
  // nullopt means not decided yet, which differs from an empty list: that one makes the forward
  // finished. Once set, the list keeps its order, because index names folders by it.
  std::optional<std::vector<std::string>> targets;
  std::map<std::string, std::set<std::size_t>> sent;
  // For each device, the items handed over but not yet settled, with the time of the hand-over in
  // milliseconds.
  std::map<std::string, std::map<std::size_t, std::int64_t>> handed;
  std::map<std::string, std::string> gaveUp;
  std::set<std::string> busy;     // a hand-over to this device is under way
  std::set<std::string> refused;  // the user was told this device refused it

  [[nodiscard]] bool complete(const std::string& device) const {
    if (gaveUp.count(device)) return true;
    // The set holds item indices, so an item noted twice counts once. A device given up counts as
    // complete whatever was sent.
    auto s = sent.find(device);
    return s != sent.end() && s->second.size() >= request.items.size();
  }
  [[nodiscard]] std::size_t index(const std::string& device) const {
    // Needs targets to be set and to contain the device; for a device not in the list the result
    // is the list's size.
    auto at = std::find(targets->begin(), targets->end(), device);
    return static_cast<std::size_t>(at - targets->begin());
  }
};

// A presented file being read by a link: its folder is watched with inotify.
struct Delivery::Reading {
  // The forward is named by id rather than by pointer, because it may be finished and erased while
  // the watch is still there.
  std::string id;
  std::string device;
  std::size_t item = 0;
  int wd = -1;
  int pid = 0;  // the link's process when it was handed over (0: not known)
  int opens = 0;
  int closes = 0;
  guint timer = 0;
};

// Makes a sender's file name usable as a single path component. Slashes and NULs become
// underscores, and an empty name, "." and ".." get one in front, so the result can't point to
// another folder.
std::string Delivery::fileName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += (c == '/' || c == '\0') ? '_' : c;
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  constexpr std::size_t limit = 255;
  if (out.size() <= limit) return out;
  std::string extension;
  // An ending of up to 16 bytes, dot included, is kept when the name is shortened, so that the
  // receiver can still tell the file type.
  if (auto dot = out.rfind('.'); dot != std::string::npos && out.size() - dot <= 16) {
    extension = out.substr(dot);
  }
  // Example: a 300-byte name ending in ".jpeg" leaves 255 - 5 = 250 bytes for the front. The cut
  // then moves back while it would fall on a UTF-8 continuation byte, so no character is split.
  std::size_t cut = limit - extension.size();
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + extension;
}

// The links are held as plain pointers and the store as a reference, so both must outlive this
// object.
Delivery::Delivery(Folder queue, Folder outgoing, std::vector<links::Link*> links,
                   platform::Defaults& store, Settings settings, Emit emit, Tell tell)
    : queue_(std::move(queue)),
      outgoing_(std::move(outgoing)),
      links_(std::move(links)),
      store_(store),
      settings_(settings),
      emit_(std::move(emit)),
      tell_(std::move(tell)) {
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ >= 0) {
    inotifyWatch_ = g_unix_fd_add(
        inotify_, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          static_cast<Delivery*>(self)->readEvents();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

Delivery::~Delivery() {
  *alive_ = false;
  // The timers of the readings carry a plain pointer to this object and must be removed here. The
  // answers of links and the settle timers of texts check alive_ instead.
  for (auto& [wd, r] : readings_) {
    if (r->timer) g_source_remove(r->timer);
  }
  if (timer_) g_source_remove(timer_);
  if (inotifyWatch_) g_source_remove(inotifyWatch_);
  if (inotify_ >= 0) ::close(inotify_);
}

// The device through a link that can take shares for it now, else through any link that
// knows it (both links may know the same phone).
std::optional<Delivery::Target> Delivery::find(const std::string& deviceId) const {
  std::optional<Target> known;
  for (links::Link* link : links_) {
    if (!link->present()) continue;
    for (const auto& d : link->devices()) {
      if (d.id != deviceId) continue;
      // A link that can share now wins at once; otherwise the first link that knows the device is
      // returned, so that callers can still use its name and state.
      if (d.canShare) return Target{link, d};
      if (!known) known = Target{link, d};
    }
  }
  return known;
}

void Delivery::load() {
  auto entries = queue_.list();
  if (!entries) {
    emit_({{"error", entries.error().message}});
    return;
  }
  for (const auto& e : *entries) {
    if (e.kind == Folder::Kind::folder && OutboxRequest::safeName(e.name)) loadOne(e.name);
  }
  pump();
}

void Delivery::take(const std::string& id) {
  loadOne(id);
  pump();
}

void Delivery::loadOne(const std::string& id) {
  // An id that is already loaded is ignored, so taking a request twice doesn't reset its progress.
  if (forwards_.count(id)) return;
  auto folder = queue_.child(id, false);
  if (!folder) {
    emit_({{"error", folder.error().message}});
    return;
  }
  auto bytes = folder->readRegular(requestName, OutboxRequest::maxEncodedBytes);
  std::optional<OutboxRequest> request;
  if (bytes) {
    if (auto decoded = OutboxRequest::decode(*bytes)) request = decoded->validated();
  }
  if (!request || request->id != id) {
    // Not a request this queue could have written: set aside as it is, never sent.
    emit_({{"error", folder->path() + " holds no valid request; left as it is"}});
    return;
  }
  auto f = std::make_unique<Forward>(id, *request, std::move(*folder));
  // The default for a request without a saved time; a saved one replaces it below, so a restart
  // doesn't extend the waiting time.
  f->accepted = nowMs();
  if (auto state = f->folder.readRegular(stateName, maxStateBytes)) {
    // With these arguments a syntax error gives a discarded value instead of an exception. It is
    // not an object, so the forward begins with no progress.
    json s = json::parse(*state, nullptr, false);
    if (s.is_object()) {
      if (s.contains("accepted") && s["accepted"].is_number_integer()) {
        f->accepted = s["accepted"].get<std::int64_t>();
      }
      if (s.contains("targets") && s["targets"].is_array()) {
        std::vector<std::string> targets;
        for (const auto& t : s["targets"]) {
          if (t.is_string()) targets.push_back(t.get<std::string>());
        }
        f->targets = std::move(targets);
      }
      const std::size_t items = f->request.items.size();
      if (s.contains("sent") && s["sent"].is_object()) {
        for (const auto& [device, list] : s["sent"].items()) {
          if (!list.is_array()) continue;
          for (const auto& n : list) {
            // Indices outside the request are dropped here, because later code uses them on
            // request.items without a check.
            if (n.is_number_unsigned() && n.get<std::size_t>() < items) {
              f->sent[device].insert(n.get<std::size_t>());
            }
          }
        }
      }
      if (s.contains("handed") && s["handed"].is_object()) {
        for (const auto& [device, map] : s["handed"].items()) {
          if (!map.is_object()) continue;
          for (const auto& [n, at] : map.items()) {
            char* end = nullptr;
            const unsigned long index = std::strtoul(n.c_str(), &end, 10);
            // Characters after the number, as in "2x", make the entry invalid, as does an index
            // the request doesn't have.
            if (*end || index >= items || !at.is_number_integer()) continue;
            f->handed[device][index] = at.get<std::int64_t>();
          }
        }
      }
      if (s.contains("gaveUp") && s["gaveUp"].is_object()) {
        for (const auto& [device, why] : s["gaveUp"].items()) {
          if (why.is_string()) f->gaveUp[device] = why.get<std::string>();
        }
      }
    }
  } else {
    // Writes the accepted time at once, so that the waiting time counts from now even if the
    // process ends before anything is sent.
    save(*f);
  }
  Forward& forward = *f;
  forwards_.emplace(id, std::move(f));
  // Files handed over by an earlier run: read since, being read, or handed over again.
  for (auto& [device, items] : std::map(forward.handed)) {
    // The folder of a presented file is named by the device's place in targets, so without the
    // list it can't be found.
    if (!forward.targets) break;
    for (const auto& [item, at] : items) {
      if (!std::holds_alternative<OutboxRequest::File>(forward.request.items[item].value)) {
        retry(forward, device, item);  // not known to have stayed: again, rather than lost
        continue;
      }
      auto folder = presentedFolder(forward, device, item, false);
      const auto& file = std::get<OutboxRequest::File>(forward.request.items[item].value);
      struct stat st {};
      if (!folder ||
          fstatat(folder->fd(), fileName(file.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        retry(forward, device, item);
      } else if (heldOpen(st.st_dev, st.st_ino)) {
        // The process is not known here, so 0 is passed and checkRead takes the link as running.
        // The open already seen counts as one, so a single close balances it.
        watchRead(forward, device, item, 0, true);
      } else if (st.st_atim.tv_sec > st.st_ctim.tv_sec ||
                 (st.st_atim.tv_sec == st.st_ctim.tv_sec &&
                  st.st_atim.tv_nsec > st.st_ctim.tv_nsec)) {
        // An access later than the inode's last change is taken as a read since the hand-over.
        // Changed at 100 s and accessed at 105 s counts as sent; equal times lead to a retry.
        sent(forward, device, item);
      } else {
        retry(forward, device, item);
      }
    }
  }
}

void Delivery::pump() {
  // The ids are copied and looked up again, because advance may erase a forward and would break a
  // loop over the map itself.
  std::vector<std::string> ids;
  for (const auto& [id, f] : forwards_) ids.push_back(id);
  for (const auto& id : ids) {
    auto found = forwards_.find(id);
    if (found != forwards_.end()) advance(*found->second);
  }
  schedule();
}

void Delivery::advance(Forward& f) {
  // A copy, since f may be gone by the time the id is used for the last time.
  const std::string id = f.id;
  // waitBound is in seconds and the clock in milliseconds: a bound of 60 makes a forward late once
  // more than 60,000 ms have passed since it was accepted.
  const bool late = nowMs() - f.accepted > settings_.waitBound * 1000;
  if (!f.targets) {
    std::vector<std::string> targets;
    if (f.request.recipient) {
      targets.push_back(*f.request.recipient);
    } else {
      for (links::Link* link : links_) {
        if (!link->present()) continue;
        for (const auto& d : link->devices()) {
          // Two links may list the same device; it becomes a target once, or it would be sent
          // everything twice.
          if (d.canShare && std::find(targets.begin(), targets.end(), d.id) == targets.end()) {
            targets.push_back(d.id);
          }
        }
      }
    }
    if (targets.empty()) {
      if (late) {
        // An empty list, unlike nullopt, lets finishIfDone treat the forward as finished and clear
        // it away.
        f.targets.emplace();
        f.gaveUp["all"] = "no device";
        save(f);
        tell_(
            "Not delivered",
            "No device was reachable for a day, so quelt stopped trying to send " + what(f) + ".");
        emit_({{"undeliverable", id}, {"device", "all"}, {"reason", "no device was reachable"}});
        finishIfDone(id);
      }
      return;
    }
    // The targets are fixed from here on, also across restarts: a device that appears later is not
    // added to this forward.
    f.targets = std::move(targets);
    save(f);
  }
  // The loop runs over a copy because giveUp can erase the forward, list included, while device is
  // still in use.
  for (const std::string& device : std::vector(*f.targets)) {
    // A busy device is passed over until handed clears it, so a device has one unanswered
    // hand-over per forward at a time.
    if (f.complete(device) || f.busy.count(device)) continue;
    auto target = find(device);
    if (target && target->device.paired && target->device.reachable && !target->device.canShare &&
        f.refused.insert(device).second) {
      // There, but its link takes no shares from here now: worth saying at once.
      const std::string& name = target->device.name;
      tell_("Not sent to " + name + " yet",
            name +
                " doesn’t take shares from this computer now (its link’s share plugin "
                "is off). quelt sends " +
                what(f) + " once it does.");
      emit_({{"refused", id}, {"device", device}, {"reason", "the device takes no shares"}});
    }
    if (!target || !target->device.canShare) {
      if (late) {
        giveUp(f, device,
               target ? target->device.name + " wasn’t reachable" : "the device is not paired");
        // giveUp may have finished the forward, and then f must not be touched again.
        if (!forwards_.count(id)) return;
      }
      continue;
    }
    for (std::size_t n = 0; n < f.request.items.size(); ++n) {
      // Takes the first item neither sent nor waiting to settle: with item 0 sent and item 1
      // handed, item 2 goes next. The break leaves the rest until the link has answered.
      if (f.sent[device].count(n) || f.handed[device].count(n)) continue;
      handOver(f, device, n, *target);
      break;
    }
  }
  finishIfDone(id);
}

std::optional<Folder> Delivery::presentedFolder(const Forward& f, const std::string& device,
                                                std::size_t item, bool create) const {
  auto request = outgoing_.child(f.id, create);
  if (!request) return std::nullopt;
  // One folder for each device and item, so that a watch on it concerns a single hand-over. For
  // the second target and item 0 the name is "1-0".
  auto leaf = request->child(std::to_string(f.index(device)) + "-" + std::to_string(item), create);
  if (!leaf) return std::nullopt;
  return std::move(*leaf);
}

void Delivery::handOver(Forward& f, const std::string& device, std::size_t item,
                        const Target& target) {
  links::Share share;
  const auto& value = f.request.items[item].value;
  if (const auto* link = std::get_if<OutboxRequest::Link>(&value)) {
    share = {links::Share::Kind::link, link->url};
  } else if (const auto* text = std::get_if<OutboxRequest::Text>(&value)) {
    share = {links::Share::Kind::text, text->text};
  } else {
    const auto& file = std::get<OutboxRequest::File>(value);
    auto folder = presentedFolder(f, device, item, true);
    if (!folder) {
      emit_({{"error", "cannot make the folder for " + file.name}});
      return;
    }
    const std::string name = fileName(file.name);
    // A name left by an earlier hand-over is used again, as after a restart, where a retry doesn't
    // remove the presented file.
    if (auto e = f.folder.link(file.file, *folder, name); e && e->posix != EEXIST) {
      emit_({{"error", e->message}});
      return;
    }
    share = {links::Share::Kind::file, folder->path() + "/" + name};
    // The watch starts before the link is told of the file; otherwise a quick read could be over
    // before anything counted it.
    watchRead(f, device, item, target.link->processId().value_or(0), false);
  }
  // Set before share is called, so that handed clears it however early the answer comes.
  f.busy.insert(device);
  const int pid = target.link->processId().value_or(0);
  // The callback keeps the id and not the forward, which may be finished before the link answers;
  // alive_ covers the end of this object.
  target.link->share(
      device, share,
      [alive = alive_, this, id = f.id, device, item, pid](std::optional<std::string> refused) {
        if (*alive) handed(id, device, item, std::move(refused), pid);
      });
}

void Delivery::handed(const std::string& id, const std::string& device, std::size_t item,
                      std::optional<std::string> refused, int pid) {
  auto found = forwards_.find(id);
  // A file read to its end before the answer may already have finished the forward.
  if (found == forwards_.end()) return;
  Forward& f = *found->second;
  f.busy.erase(device);
  const bool isFile = std::holds_alternative<OutboxRequest::File>(f.request.items[item].value);
  if (refused) {
    for (auto& [wd, r] : readings_) {
      if (r->id == id && r->device == device && r->item == item) {
        // unwatch erases the entry this loop stands on, so the loop must end right after it.
        unwatch(*r);
        break;
      }
    }
    if (isFile) removePresented(f, device, item);
    emit_({{"refused", id}, {"device", device}, {"item", item}, {"reason", *refused}});
    // The user is told once per device and forward; later refusals are still emitted as events.
    if (f.refused.insert(device).second) {
      auto target = find(device);
      const std::string name = target ? target->device.name : device;
      tell_("Not sent to " + name + " yet", name + " didn’t take " +
                                                itemWord(f.request.items[item]) + ": " + *refused +
                                                ". quelt tries again when the device changes.");
    }
    return;
  }
  TargetOrderStore(store_).sentTo(device, nowMs());
  emit_({{"handed", id}, {"device", device}, {"item", item}, {"pid", pid}});
  if (!isFile) {
    // The link queues a link or a text without saying whether it left: it counts as sent
    // once the device has stayed reachable a moment after it. A device that leaves in
    // that moment gets it again when it is back.
    f.handed[device][item] = nowMs();
    save(f);
    // This timer is not kept in a member, so the destructor can't remove it. It carries alive_ and
    // looks the forward up by id when it fires.
    struct Settle {
      std::shared_ptr<bool> alive;
      Delivery* self;
      std::string id;
      std::string device;
      std::size_t item;
      int pid;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, settings_.stayMs,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Settle*>(data);
          if (!*s->alive) return G_SOURCE_REMOVE;
          auto found = s->self->forwards_.find(s->id);
          if (found == s->self->forwards_.end()) return G_SOURCE_REMOVE;
          Forward& f = *found->second;
          // No longer waiting means that the item was settled in the meantime, so there is nothing
          // to decide.
          if (!f.handed[s->device].count(s->item)) return G_SOURCE_REMOVE;
          auto target = s->self->find(s->device);
          const bool stayed =
              target && target->device.reachable && (s->pid == 0 || running(s->pid));
          if (stayed) {
            s->self->sent(f, s->device, s->item);
          } else {
            s->self->retry(f, s->device, s->item);
          }
          return G_SOURCE_REMOVE;
        },
        new Settle{alive_, this, id, device, item, pid},
        [](gpointer data) { delete static_cast<Settle*>(data); });
    advance(f);
    return;
  }
  // checkRead accepts a read that ends while the device is still busy. The item is then already
  // sent and must not be marked as handed again.
  if (f.sent[device].count(item)) {  // read to its end before the answer came
    advance(f);
    return;
  }
  f.handed[device][item] = nowMs();
  // The watch made in handOver may have ended in the meantime, when the file wasn't opened in time
  // and the link hadn't answered. A new one then gives the link a fresh period to open it.
  const bool watched = std::any_of(readings_.begin(), readings_.end(), [&](const auto& r) {
    return r.second->id == id && r.second->device == device && r.second->item == item;
  });
  if (!watched) watchRead(f, device, item, pid, false);
  save(f);
  advance(f);
}

void Delivery::sent(Forward& f, const std::string& device, std::size_t item) {
  f.sent[device].insert(item);
  f.handed[device].erase(item);
  // Saved before the presented file is removed: a crash between the two leaves a spare file, not
  // an item that is sent again.
  save(f);
  if (std::holds_alternative<OutboxRequest::File>(f.request.items[item].value)) {
    removePresented(f, device, item);
  }
  emit_({{"sent", f.id}, {"device", device}, {"item", item}});
  // Must come last, because it may finish the forward and erase f.
  advance(f);
}

// A hand-over that did not end in a read: the item waits to be handed over again.
void Delivery::retry(Forward& f, const std::string& device, std::size_t item) {
  // Clearing the mark is enough: the next advance finds the item neither sent nor handed. This
  // method doesn't start that itself.
  f.handed[device].erase(item);
  save(f);
  emit_({{"retry", f.id}, {"device", device}, {"item", item}});
}

void Delivery::giveUp(Forward& f, const std::string& device, const std::string& why) {
  // Marks the device as complete even with items unsent, so one absent device doesn't hold the
  // forward open once the others are done.
  f.gaveUp[device] = why;
  for (std::size_t n = 0; n < f.request.items.size(); ++n) {
    if (std::holds_alternative<OutboxRequest::File>(f.request.items[n].value)) {
      removePresented(f, device, n);
    }
  }
  save(f);
  auto target = find(device);
  const std::string name = target ? target->device.name : device;
  tell_("Not delivered to " + name,
        why + " for a day, so quelt stopped trying to send " + what(f) + ".");
  emit_({{"undeliverable", f.id}, {"device", device}, {"reason", why}});
  finishIfDone(f.id);
}

void Delivery::finishIfDone(const std::string& id) {
  auto found = forwards_.find(id);
  if (found == forwards_.end()) return;
  Forward& f = *found->second;
  // Without decided targets nothing can be complete yet; the forward keeps waiting for a device.
  if (!f.targets) return;
  for (const auto& device : *f.targets) {
    if (!f.complete(device)) return;
  }
  // Gathered first, because unwatch erases from readings_ and would break a loop over it.
  std::vector<Reading*> mine;
  for (auto& [wd, r] : readings_) {
    if (r->id == id) mine.push_back(r.get());
  }
  for (Reading* r : mine) unwatch(*r);
  // The forward's files go, then its folders: the request last, so a crash part-way
  // leaves a request that is read again and found done.
  if (auto entries = f.folder.list()) {
    for (const auto& e : *entries) {
      if (e.name != requestName && e.kind != Folder::Kind::folder) (void)f.folder.remove(e.name);
    }
  }
  if (auto presented = outgoing_.child(id, false)) {
    if (auto leaves = presented->list()) {
      for (const auto& leaf : *leaves) {
        if (leaf.kind != Folder::Kind::folder) continue;
        if (auto folder = presented->child(leaf.name, false)) {
          if (auto files = folder->list()) {
            for (const auto& e : *files) (void)folder->remove(e.name);
          }
        }
        (void)presented->removeFolder(leaf.name);
      }
    }
    (void)outgoing_.removeFolder(id);
  }
  (void)f.folder.remove(requestName);
  (void)queue_.removeFolder(id);
  json to = json::array();
  json gaveUp = json::object();
  for (const auto& device : *f.targets) {
    if (f.gaveUp.count(device)) {
      gaveUp[device] = f.gaveUp[device];
    } else {
      to.push_back(device);
    }
  }
  emit_({{"delivered", id}, {"to", to}, {"gaveUp", gaveUp}});
  // Destroys f; callers that go on must look the id up again or return.
  forwards_.erase(found);
}

// Writes the whole progress anew rather than a change to it, so it must be called after the fields
// are updated. A failed write is reported, and the forward goes on from memory.
void Delivery::save(const Forward& f) {
  json s = {{"v", 1}, {"accepted", f.accepted}};
  if (f.targets) s["targets"] = *f.targets;
  json sent = json::object();
  for (const auto& [device, items] : f.sent) {
    if (!items.empty()) sent[device] = items;
  }
  json handed = json::object();
  for (const auto& [device, items] : f.handed) {
    // JSON object keys are strings, so the item index is written as text and loadOne parses it
    // back: item 2 is stored under "2".
    for (const auto& [n, at] : items) handed[device][std::to_string(n)] = at;
  }
  s["sent"] = sent;
  s["handed"] = handed;
  s["gaveUp"] = f.gaveUp;
  if (auto e = f.folder.replace(stateName, s.dump())) emit_({{"error", e->message}});
}

// The item must be a file, or std::get throws; callers check this first. The request's own copy in
// the queue folder isn't touched, so the item can be presented again.
void Delivery::removePresented(const Forward& f, const std::string& device, std::size_t item) {
  const auto& file = std::get<OutboxRequest::File>(f.request.items[item].value);
  auto request = outgoing_.child(f.id, false);
  if (!request) return;
  const std::string leaf = std::to_string(f.index(device)) + "-" + std::to_string(item);
  if (auto folder = request->child(leaf, false)) (void)folder->remove(fileName(file.name));
  (void)request->removeFolder(leaf);
}

std::string Delivery::what(const Forward& f) const {
  if (f.request.items.size() == 1) return itemWord(f.request.items[0]);
  return std::to_string(f.request.items.size()) + " items";
}

// Watches the folder of one presented file: its opens and closes tell when the link has
// read it. `open`: a process already holds it open (found after a restart).
void Delivery::watchRead(Forward& f, const std::string& device, std::size_t item, int pid,
                         bool open) {
  auto folder = presentedFolder(f, device, item, false);
  if (!folder || inotify_ < 0) return;
  // The path goes through the open descriptor, so the watch lands on the very folder that was
  // opened, even if its name has since come to mean another.
  const std::string path = "/proc/self/fd/" + std::to_string(folder->fd());
  const int wd = inotify_add_watch(inotify_, path.c_str(),
                                   IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_ONLYDIR);
  if (wd < 0) {
    emit_({{"error", std::string("cannot watch a file being sent: ") + std::strerror(errno)}});
    return;
  }
  auto r = std::make_unique<Reading>(Reading{f.id, device, item, wd, pid, open ? 1 : 0, 0, 0});
  Reading& reading = *r;
  readings_[wd] = std::move(r);
  // A link that never opens what it took has dropped it.
  struct Late {
    Delivery* self;
    int wd;
  };
  reading.timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(settings_.openWithin),
      [](gpointer data) -> gboolean {
        auto* late = static_cast<Late*>(data);
        auto found = late->self->readings_.find(late->wd);
        if (found != late->self->readings_.end()) {
          // This source ends by itself; clearing the id keeps unwatch from removing it a second
          // time.
          found->second->timer = 0;
          // Once the file has been opened, its closes decide, and this deadline no longer matters.
          if (found->second->opens == 0) late->self->checkRead(late->wd);
        }
        return G_SOURCE_REMOVE;
      },
      new Late{this, wd}, [](gpointer data) { delete static_cast<Late*>(data); });
}

void Delivery::unwatch(Reading& r) {
  // r is destroyed by the erase below, so a caller that needs its values afterwards must copy them
  // first.
  if (r.timer) g_source_remove(r.timer);
  inotify_rm_watch(inotify_, r.wd);
  readings_.erase(r.wd);
}

void Delivery::readEvents() {
  alignas(inotify_event) char buffer[4096];
  std::set<int> touched;
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    // The descriptor doesn't block, so a read without data returns an error and ends the loop.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      // Events vary in length because the name follows the header, so each step adds the length
      // given in the event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Only the presented file: opening the watched folder itself (anyone listing it,
      // this process reaching it by descriptor) reports an event without a name.
      if (event->len == 0 || (event->mask & IN_ISDIR)) continue;
      auto found = readings_.find(event->wd);
      if (found == readings_.end()) continue;
      Reading& r = *found->second;
      if (event->mask & IN_OPEN) ++r.opens;
      if (event->mask & (IN_CLOSE_NOWRITE | IN_CLOSE_WRITE)) ++r.closes;
      touched.insert(event->wd);
    }
  }
  // Judged after all waiting events are counted, so an open that follows a close in the same batch
  // keeps the read going.
  for (int wd : touched) {
    auto found = readings_.find(wd);
    if (found == readings_.end()) continue;
    Reading& r = *found->second;
    // Two opens and one close mean that a reader still has the file, so no timer is started yet.
    if (r.opens == 0 || r.closes < r.opens) continue;
    // Every open has closed: the read has ended unless another open follows at once.
    if (r.timer) g_source_remove(r.timer);
    struct Settle {
      Delivery* self;
      int wd;
    };
    // Takes the place of the timer for the first open. Each further batch that ends balanced
    // starts the wait again, so the verdict comes a full settleMs after the last one.
    r.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, settleMs,
        [](gpointer data) -> gboolean {
          auto* settle = static_cast<Settle*>(data);
          auto found = settle->self->readings_.find(settle->wd);
          if (found != settle->self->readings_.end()) {
            found->second->timer = 0;
            settle->self->checkRead(settle->wd);
          }
          return G_SOURCE_REMOVE;
        },
        new Settle{this, wd}, [](gpointer data) { delete static_cast<Settle*>(data); });
  }
}

// Decides a read: closed by a link that still runs is sent; never opened, or closed as
// the link went away, is handed over again.
void Delivery::checkRead(int wd) {
  auto found = readings_.find(wd);
  if (found == readings_.end()) return;
  // A copy, because unwatch destroys the entry while its values are needed to the end.
  Reading r = *found->second;
  auto forward = forwards_.find(r.id);
  if (r.opens > 0 && r.closes < r.opens) return;  // opened again since
  unwatch(*found->second);
  if (forward == forwards_.end()) return;
  Forward& f = *forward->second;
  // Read before the link answered the hand-over: sent all the same. Not answered and not
  // read: the answer decides.
  if (!f.handed[r.device].count(r.item) && !(f.busy.count(r.device) && r.opens > 0)) return;
  // An unknown process can't be checked and counts as running, so the other conditions decide.
  const bool linkRuns = r.pid == 0 || running(r.pid);
  const auto& file = std::get<OutboxRequest::File>(f.request.items[r.item].value);
  auto failed = failed_.find(fileName(file.name));
  // The report is matched by presented file name. One that came at 10,000 ms still counts against
  // a read judged at 11,000, but not at 15,000, when 5000 ms have passed.
  const bool failedNow = failed != failed_.end() && nowMs() - failed->second < failureHeldMs;
  // A report is used up by one read, so the next try of the same file is judged afresh.
  if (failedNow) failed_.erase(failed);
  // A link that loses the device mid-way closes the file too, at times without a word.
  auto target = find(r.device);
  const bool stillThere = target && target->device.reachable;
  if (r.opens > 0 && linkRuns && !failedNow && stillThere) {
    sent(f, r.device, r.item);
  } else {
    // The presented file goes before the retry, so that the pump below, which may hand the item
    // over at once, links it anew.
    removePresented(f, r.device, r.item);
    retry(f, r.device, r.item);
    pump();
  }
}

void Delivery::transferFailed(const std::vector<std::string>& names) {
  const std::int64_t now = nowMs();
  // Old reports are dropped first, which makes room under the limit below; while 1024 are held,
  // further names are not recorded.
  std::erase_if(failed_, [&](const auto& f) { return now - f.second >= failureHeldMs; });
  for (const auto& name : names) {
    if (failed_.size() < 1024) failed_[name] = now;
  }
}

void Delivery::schedule() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  std::optional<std::int64_t> next;
  for (const auto& [id, f] : forwards_) {
    const std::int64_t deadline = f->accepted + settings_.waitBound * 1000;
    if (!next || deadline < *next) next = deadline;
  }
  if (!next) return;
  // The extra second puts the wake-up past the deadline, since advance wants strictly more than
  // the bound. 600,500 ms left give 601 s; an overdue deadline gives 1 s, and one two days off is
  // looked at again after an hour.
  const std::int64_t inMs = std::clamp<std::int64_t>(*next - nowMs() + 1000, 1000, 3600 * 1000);
  timer_ = g_timeout_add_seconds(
      static_cast<guint>(inMs / 1000),
      [](gpointer self) -> gboolean {
        auto* d = static_cast<Delivery*>(self);
        // pump ends in schedule, which would otherwise try to remove the source that is running
        // now.
        d->timer_ = 0;
        d->pump();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace quelt::companion
