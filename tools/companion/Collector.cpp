#include "tools/companion/Collector.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxNames.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "QueltShared/handoff/ShareFailure.h"

namespace quelt::companion {

namespace {

using nlohmann::json;
using platform::Folder;
using Entry = Folder::Entry;

// Removes an entry of ours: a regular file, or a link as a link; never a folder. True
// when it is gone.
bool removeEntry(const Folder& folder, const Entry& entry) {
  if (entry.kind == Folder::Kind::folder) return false;
  return !folder.remove(entry.name);
}

}  // namespace

// The entries of one request id: its request file, its payloads by name, its transient
// files, and the newest modification time among them.
struct Collector::Group {
  std::optional<Entry> request;
  std::map<std::string, Entry> payloads;
  std::vector<Entry> transient;
  std::int64_t newest = 0;
};

Collector::Collector(Folders folders, std::int64_t staleAfter, Emit emit)
    : folders_(std::move(folders)), staleAfter_(staleAfter), emit_(std::move(emit)) {}

std::optional<std::string> Collector::checkFolders() const {
  for (const platform::Url* url : {&folders_.outbox, &folders_.failures}) {
    auto folder = Handoff::openFolder(*url, true);
    if (!folder) return folder.error().message;
  }
  return std::nullopt;
}

void Collector::scan() {
  takeFailures();
  auto outbox = Handoff::openFolder(folders_.outbox, true);
  if (!outbox) {
    emit_({{"error", outbox.error().message}});
    return;
  }
  auto entries = outbox->list();
  if (!entries) {
    emit_({{"error", entries.error().message}});
    return;
  }
  std::map<std::string, Group> groups;
  for (auto& entry : *entries) {
    auto name = OutboxNames::classify(entry.name);
    if (!name) continue;  // not ours: left alone
    Group& g = groups[name->id];
    g.newest = std::max(g.newest, entry.modified);
    switch (name->role) {
      case OutboxNames::Role::request:
        g.request = entry;
        break;
      case OutboxNames::Role::payload:
        g.payloads.emplace(entry.name, entry);
        break;
      case OutboxNames::Role::transient:
        g.transient.push_back(entry);
        break;
    }
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (auto& [id, g] : groups) {
    if (g.request) {
      collect(*outbox, id, g);
    } else if (now - g.newest >= staleAfter_) {
      // Staged payloads and transient files no request names, untouched for a while:
      // a share that was killed or failed part-way. A copy in progress keeps changing
      // its file, and any file of the share keeps all of it. A folder under such a name
      // is not ours to remove, and is not reported on every pass.
      std::size_t removed = 0;
      for (const auto& [name, entry] : g.payloads) removed += removeEntry(*outbox, entry);
      for (const auto& entry : g.transient) removed += removeEntry(*outbox, entry);
      if (removed) emit_({{"swept", id}, {"files", removed}});
    }
  }
}

void Collector::takeFailures() {
  for (const auto& f : ShareFailure::take(folders_.failures)) {
    emit_({{"failure", json::parse(f.encode())}});
  }
}

void Collector::reject(const Folder& outbox, const std::string& id, const Group& g,
                       const std::string& reason) {
  if (g.request) removeEntry(outbox, *g.request);
  for (const auto& [name, entry] : g.payloads) removeEntry(outbox, entry);
  emit_({{"rejected", id}, {"reason", reason}});
}

void Collector::collect(const Folder& outbox, const std::string& id, const Group& g) {
  const Entry& file = *g.request;
  if (file.kind != Folder::Kind::regular) {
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
  if (request.id != id) return reject(outbox, id, g, "the request id does not match its file name");
  // Each payload: staged for this request, named by one item only, and a regular file
  // of this user's, never a link or a folder.
  std::set<std::string> named;
  for (const auto& item : request.items) {
    auto* f = std::get_if<OutboxRequest::File>(&item.value);
    if (!f) continue;
    if (!OutboxNames::stagedFor(f->file, id)) {
      return reject(outbox, id, g, f->file + " is not staged for this request");
    }
    if (!named.insert(f->file).second) {
      return reject(outbox, id, g, f->file + " is named by more than one item");
    }
    auto staged = g.payloads.find(f->file);
    if (staged == g.payloads.end()) return reject(outbox, id, g, f->file + " is missing");
    if (staged->second.kind != Folder::Kind::regular) {
      return reject(outbox, id, g, f->file + " is not a regular file");
    }
    if (staged->second.owner != geteuid()) {
      return reject(outbox, id, g, f->file + " belongs to another user");
    }
  }
  // The inbox the user named is taken as it is; the one in the companion's data folder is
  // checked from that folder down. Each request folder is ours.
  auto inbox = Folder::open(folders_.inbox, folders_.inboxChecked, true);
  if (!inbox) {
    emit_({{"error", inbox.error().message}});
    return;
  }
  auto folder = inbox->child(id, true);
  if (!folder) {
    emit_({{"error", folder.error().message}});
    return;
  }
  for (const std::string& p : named) {
    if (auto e = outbox.move(p, *folder, p)) emit_({{"error", e->message}});
  }
  if (auto e = outbox.move(file.name, *folder, "request.json")) {
    emit_({{"error", e->message}});
    return;
  }
  emit_({{"received", json::parse(request.encode())}, {"folder", folder->path()}});
}

}  // namespace quelt::companion
