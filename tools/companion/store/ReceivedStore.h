// What the user's devices sent to this computer, and the phone's mirrored notifications:
// one SQLite file in the companion's data folder, shared by the companion (which adds
// rows) and the panel (which reads them, marks them done and deletes them).
//
// Safe against crashes: the file is in write-ahead-log mode with full syncs, every change
// is one transaction, and a reader sees only committed rows, so a row once shown survives
// a SIGKILL of either program. Bounded: at most `maxItems` items and `maxBytes` of their
// texts (the oldest items that are not kept go first), texts cut at `maxText` bytes on a
// character boundary (`truncated` says so, and `path` still names the whole text when the
// link left it in a file), at most `maxNotices` notices, each for `noticeLifetime` (a
// notice older than that is neither listed nor kept).
//
// Nothing here waits: the busy timeout is 0, and a change the other program holds the
// lock for comes back as `Status::busy`, for the caller to try again from its loop.
// Used from one thread per object.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace quelt::companion {

struct ReceivedItem {
  std::string id;          // unique (a UUID), the key the kept list names
  std::string kind;        // "file", "link" or "text"
  std::string sender;      // the sending device's identifier on the link
  std::string senderName;  // its name when it was received
  // The device the item was addressed to (this computer's id on the link), when known.
  std::optional<std::string> recipient;
  // A link's URL, a text (at most maxText bytes, valid UTF-8), or a file's display name.
  std::string body;
  // A file's path, as the bytes it has; for a text the link left in a file, that file.
  std::string path;
  std::int64_t size = -1;       // a file's size in bytes, -1 unknown
  std::string contentType;      // a file's guessed content type, "" unknown
  bool truncated = false;       // body holds only the first maxText bytes
  std::int64_t receivedAt = 0;  // milliseconds since 1970 UTC
  bool done = false;
  std::optional<std::string> title;  // a link's page title, once its preview was read
  std::optional<std::string> image;  // a link's preview picture URL
  bool operator==(const ReceivedItem&) const = default;
};

struct StoredNotice {
  std::string id;   // the mirrored notice's identifier ("mirror:<source>:<key>")
  std::string app;  // the phone app's name
  std::string title;
  std::string body;
  std::int64_t postedAt = 0;  // milliseconds since 1970 UTC
  bool operator==(const StoredNotice&) const = default;
};

class ReceivedStore {
 public:
  static constexpr std::int64_t maxItems = 100000;
  static constexpr std::int64_t maxBytes = 256LL * 1024 * 1024;
  static constexpr std::int64_t maxText = 1024 * 1024;
  static constexpr std::int64_t maxNotices = 1000;
  static constexpr std::int64_t noticeLifetime = 24LL * 60 * 60 * 1000;  // ms

  enum class Status { ok, busy, failed };

  struct Opened;
  // Opens (creating) the store at `path`. A file that is not a database or fails its
  // check is moved aside to `path` + ".corrupt-<ms>" and a new one is made; `reset`
  // then names the moved file. A store another program holds locked opens, and its
  // changes answer `busy` until the lock goes. nullptr with `error` when it cannot open.
  static std::unique_ptr<ReceivedStore> open(const std::string& path, std::string* error,
                                             std::string* reset = nullptr);
  // The same with other bounds than the constants above (for the bounds' own tests).
  struct Bounds {
    std::int64_t items;
    std::int64_t bytes;
    std::int64_t notices;
  };
  static std::unique_ptr<ReceivedStore> open(const std::string& path, const Bounds& bounds,
                                             std::string* error, std::string* reset = nullptr);
  // Opens the store of another program (the companion owns it; the panel reads it):
  // without the check and the reset, which are the owner's, so that a large store opens
  // at once and a file is never moved from under its owner. A corrupt file opens and
  // reads as empty; its changes answer `failed`.
  static std::unique_ptr<ReceivedStore> openShared(const std::string& path, std::string* error);
  ~ReceivedStore();
  ReceivedStore(const ReceivedStore&) = delete;
  ReceivedStore& operator=(const ReceivedStore&) = delete;

  // Adds an item (body cut to maxText, invalid UTF-8 replaced), then drops the oldest
  // items that are not in `kept` while over the bounds.
  Status add(ReceivedItem item, const std::vector<std::string>& kept = {});
  Status setDone(const std::string& id, bool done);
  Status setPreview(const std::string& id, const std::optional<std::string>& title,
                    const std::optional<std::string>& image);
  // Deletes the items; `deleted` (when given) gets how many were there.
  Status remove(const std::vector<std::string>& ids, std::int64_t* deleted = nullptr);

  // Newest first; `offset` rows skipped.
  [[nodiscard]] std::vector<ReceivedItem> items(std::int64_t offset, std::int64_t limit) const;
  [[nodiscard]] std::optional<ReceivedItem> item(const std::string& id) const;
  [[nodiscard]] std::int64_t count() const;

  Status addNotice(const StoredNotice& notice);
  Status forgetNotices(const std::optional<std::string>& app);  // one app, or all
  [[nodiscard]] std::vector<StoredNotice> notices(std::int64_t limit) const;

  // Changes whenever any connection (this one or another program's) commits a change.
  [[nodiscard]] std::int64_t version() const;

 private:
  ReceivedStore(sqlite3* db, const Bounds& bounds);
  // Puts the file in write-ahead-log mode and makes the tables when they are not there
  // yet; busy while another program holds the lock.
  Status prepare();
  // Runs `body` (which answers an SQLite result code) in one write transaction.
  template <class Body>
  Status change(Body&& body);

  sqlite3* db_;
  Bounds bounds_;
  bool ready_ = false;
  std::int64_t commits_ = 0;  // this object's committed changes
};

}  // namespace quelt::companion
