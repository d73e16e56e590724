// What the user's devices send to this computer, as the companion keeps it: each item a
// link reports becomes a row of the received store (ReceivedStore), the mirrored notices
// shown are added to its notices, and files addressed to this computer are saved into
// the chosen download folder when auto-save is on.
//
// Files and texts are read off the main thread and only so far: a file's first 4 KiB
// (for its content type) and its size from its descriptor, a text's first
// ReceivedStore::maxText bytes. A store that another program holds locked is tried again
// from the main loop, with the items waiting in memory (at most `maxWaiting` of them and
// `maxWaitingBytes` of their texts); a store that cannot be opened is told to the user
// once, and delivering goes on without it.
// Files are saved with GIO's asynchronous copy, under their own name or, when that is
// taken, "name (2).ext" and so on, never over another file and never through a link.
//
// Each event is emitted as one JSON line: {"received_item": {"id", "kind"}} once a row is
// added, {"saved": {"id", "path"}} once a file is saved, {"error": ...} otherwise.
// Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Defaults.h"
#include "tools/companion/SettingsKeys.h"
#include "tools/companion/links/Link.h"
#include "tools/companion/store/ReceivedStore.h"

namespace quelt::companion {

class Receiving {
 public:
  using Emit = std::function<void(const nlohmann::json&)>;
  using Tell = std::function<void(const std::string& summary, const std::string& body)>;

  static constexpr std::size_t maxWaiting = 256;            // items waiting for a busy store
  static constexpr std::size_t maxWaitingBytes = 16 << 20;  // and their texts' bytes
  static constexpr unsigned retryMs = 100;                  // how soon a busy store is tried again
  static constexpr std::size_t sniffBytes = 4096;           // read of a file for its content type
  static constexpr int maxNames = 1000;                     // "name (2).ext" ... "name (1000).ext"

  // The settings' keys read here, besides the kept list and those of auto-save.
  static constexpr const char* mutedAppsKey = keys::mutedApps;
  static constexpr const char* downloadFolderKey = keys::downloadFolder;
  static constexpr const char* autoSaveKey = keys::autoSave;
  static constexpr const char* autoSaveSinceKey = keys::autoSaveSince;

  // Follows what `links` report; the store lives at `storePath`.
  Receiving(std::string storePath, std::vector<links::Link*> links, platform::Defaults& settings,
            Emit emit, Tell tell);
  ~Receiving();
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;

  // A mirrored notice was shown: kept among the store's notices unless its app is muted.
  void noticeShown(const StoredNotice& notice);

  // The store, when it is open.
  [[nodiscard]] ReceivedStore* store() const { return store_.get(); }
  // Items waiting for the store.
  [[nodiscard]] std::size_t waiting() const { return waiting_.size(); }

  // A file's name as shown: the last part of its path, invalid UTF-8 and control and
  // direction-changing characters replaced by U+FFFD.
  [[nodiscard]] static std::string displayName(const std::string& path);
  // The folder files are saved into: the setting (a path or a file: URL), else the
  // desktop's download folder, else ~/Downloads.
  [[nodiscard]] static std::string downloadFolder(const platform::Defaults& settings);
  // The n-th name tried for `name` (n from 1): "a.txt", "a (2).txt", "a (3).txt" ...
  [[nodiscard]] static std::string nthName(const std::string& name, int n);

 private:
  struct Reading;
  struct Saving;
  void take(links::Link* link, const links::Received& received);
  void read(const Reading& reading);
  void pump();
  bool openStore();
  void autoSave(const ReceivedItem& item, bool regular, const std::optional<std::string>& me);
  void copy(std::unique_ptr<Saving> saving);

  std::string path_;
  std::vector<links::Link*> links_;
  platform::Defaults& settings_;
  Emit emit_;
  Tell tell_;
  std::unique_ptr<ReceivedStore> store_;
  bool toldStore_ = false;
  std::deque<ReceivedItem> waiting_;
  std::size_t waitingBytes_ = 0;
  guint retry_ = 0;
  GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace quelt::companion
