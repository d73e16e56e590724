// The companion's pass over the hand-off folders: it takes the failure records, checks
// each complete request in the outbox, moves a valid one with its staged payloads into
// the inbox (a folder named by the request id, the request as "request.json"), removes
// an invalid one with its own payloads, and sweeps what shares that never finished left
// behind once it has been untouched for a while. Names in the outbox follow
// QueltShared/handoff/OutboxNames.h; names that are no request's are left alone.
//
// Everything is reached by descriptor, and the outbox and failure folders must be the
// user's alone (Handoff::openFolder). What happens is reported as one JSON event each:
//   {"failure": record}                         a failure record, taken
//   {"received": request, "folder": path}       a request moved into the inbox
//   {"rejected": id, "reason": text}            a request refused and removed
//   {"swept": id, "files": n}                   leftovers of an unfinished share removed
//   {"error": message}                          a folder that cannot be read or written
// Use from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Folder.h"
#include "platform/Url.h"

namespace quelt::companion {

class Collector {
 public:
  using Emit = std::function<void(const nlohmann::json&)>;

  struct Folders {
    platform::Url outbox;    // the requests and what is staged for them
    platform::Url failures;  // the failure records
    std::string inbox;       // each request's folder in it is checked
    // How many of the inbox path's last components are checked as Folder::open checks
    // them: 0 for an inbox the user named (taken as it is), 2 for the one in the
    // companion's own data folder (that folder and the inbox, never through a link).
    std::size_t inboxChecked = 0;
  };

  // Payloads and transient files that no request names are swept once every file of
  // their share is `staleAfter` seconds old or older.
  Collector(Folders folders, std::int64_t staleAfter, Emit emit);

  // Whether the outbox and failure folders are real folders of this user's that nobody
  // else can write (made when missing); the message names the folder and what is wrong.
  [[nodiscard]] std::optional<std::string> checkFolders() const;

  // One pass: the failure records, every complete request, and the leftovers of shares
  // that never finished. The outbox is listed once.
  void scan();

  [[nodiscard]] const Folders& folders() const { return folders_; }

 private:
  struct Group;
  void takeFailures();
  void collect(const platform::Folder& outbox, const std::string& id, const Group& g);
  void reject(const platform::Folder& outbox, const std::string& id, const Group& g,
              const std::string& reason);

  Folders folders_;
  std::int64_t staleAfter_;
  Emit emit_;
};

}  // namespace quelt::companion
