/*
 * Keeps received items and notices in SQLite, with changes and reads taking different paths. A
 * change goes through change(), which first has prepare() set up the file, then runs the caller's
 * body in one immediate transaction and turns SQLite's code into a Status. Reads skip prepare()
 * and answer empty when their statement fails, for instance because the tables are not there yet.
 * The totals row, kept by triggers, lets add() test the bounds and count() answer without scanning
 * the items.
 */
#include "tools/companion/store/ReceivedStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "platform/Text.h"

namespace quelt::companion {

namespace {

// Stamped into the file's user_version. Raising it makes prepare() run schemaSql on older files,
// but IF NOT EXISTS leaves a table that is already there as it is, so a new column needs its own
// ALTER TABLE step.
constexpr int schemaVersion = 1;

// The tables, made in one transaction. `totals` holds the items' count and text bytes,
// kept by triggers so that any connection's changes keep it right and the bounds are
// checked without a scan.
constexpr const char* schemaSql = R"sql(
CREATE TABLE IF NOT EXISTS items(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  sender TEXT NOT NULL,
  sender_name TEXT NOT NULL,
  recipient TEXT,
  body TEXT NOT NULL,
  path BLOB NOT NULL,
  size INTEGER NOT NULL,
  content_type TEXT NOT NULL,
  truncated INTEGER NOT NULL,
  received_at INTEGER NOT NULL,
  done INTEGER NOT NULL DEFAULT 0,
  title TEXT,
  image TEXT,
  bytes INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS items_by_time ON items(received_at, seq);
CREATE TABLE IF NOT EXISTS totals(
  one INTEGER PRIMARY KEY CHECK (one = 1),
  items INTEGER NOT NULL,
  bytes INTEGER NOT NULL);
INSERT OR IGNORE INTO totals VALUES (1, 0, 0);
CREATE TRIGGER IF NOT EXISTS items_added AFTER INSERT ON items BEGIN
  UPDATE totals SET items = items + 1, bytes = bytes + NEW.bytes;
END;
CREATE TRIGGER IF NOT EXISTS items_removed AFTER DELETE ON items BEGIN
  UPDATE totals SET items = items - 1, bytes = bytes - OLD.bytes;
END;
CREATE TABLE IF NOT EXISTS notices(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  app TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  posted_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS notices_by_time ON notices(posted_at, seq);
CREATE INDEX IF NOT EXISTS notices_by_app ON notices(app);
)sql";

// Extended codes carry the primary code in their low byte, so they are masked first:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
bool isBusy(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Busy means that the same call may work later. Other errors, such as a broken UNIQUE constraint
// or a full disk, become failed.
ReceivedStore::Status statusOf(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return ReceivedStore::Status::ok;
  return isBusy(rc) ? ReceivedStore::Status::busy : ReceivedStore::Status::failed;
}

// A prepared statement, finalised when it goes.
class Statement {
 public:
  // A failed prepare leaves stmt_ null and its code in rc_; step() then answers that code, so
  // callers can check the result of step() alone.
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  [[nodiscard]] int prepared() const { return rc_; }
  void bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, const std::optional<std::string>& text) {
    if (text) {
      bind(i, *text);
    } else {
      sqlite3_bind_null(stmt_, i);
    }
  }
  // An empty string still has a non-null data pointer, so it is stored as a zero-length blob and
  // not as NULL, which the path column refuses.
  void bindBlob(int i, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, std::int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
  int step() { return stmt_ ? sqlite3_step(stmt_) : rc_; }
  // Needed before a stepped statement is bound again. The old bindings stay until they are
  // replaced.
  void reset() { sqlite3_reset(stmt_); }
  // Reads by byte length, so embedded zero bytes survive and the same call serves the path blob.
  // NULL and zero-length values both give an empty string; optionalText() is the one that tells
  // NULL apart.
  [[nodiscard]] std::string text(int i) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                : std::string();
  }
  [[nodiscard]] std::optional<std::string> optionalText(int i) const {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
    return text(i);
  }
  [[nodiscard]] std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

int exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// One write transaction: takes the write lock at once (answering busy rather than waiting),
// and rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { rc_ = exec(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Also runs after a failed COMMIT, which can leave the transaction open and the write lock
    // held. When BEGIN itself failed there is nothing to roll back.
    if (rc_ == SQLITE_OK && !done_) exec(db_, "ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  [[nodiscard]] int begun() const { return rc_; }
  int commit() {
    const int rc = exec(db_, "COMMIT");
    if (rc == SQLITE_OK) done_ = true;
    return rc;
  }

 private:
  sqlite3* db_;
  int rc_;
  bool done_ = false;
};

// Wall-clock time, because the result is compared with the stored posted_at values, which must
// mean the same after a restart.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Valid UTF-8 of at most `limit` bytes, cut on a character boundary; `cut` says whether
// anything was left off.
std::string boundedText(std::string_view bytes, std::size_t limit, bool* cut) {
  // Repair comes before measuring, so the limit holds for the text as stored and the walk back
  // below can rely on well-formed sequences.
  std::string text = text::repairedUtf8(bytes);
  *cut = false;
  if (text.size() > limit) {
    // text[end] is the first byte left off; while it is a continuation byte the cut would split a
    // character. With limit 4, "abc" plus a two-byte letter is 5 bytes: byte 4 is a continuation,
    // so end moves to 3 and "abc" remains.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    *cut = true;
  }
  return text;
}

std::string validText(const std::string& bytes) {
  return text::repairedUtf8(bytes);
}

std::optional<std::string> validText(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return text::repairedUtf8(*bytes);
}

// Opens the file; on failure `error` says why and nullptr comes back.
sqlite3* openFile(const std::string& path, std::string* error) {
  // Made private to the user before SQLite creates it (its journal files copy the mode).
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Has to be closed before SQLite opens the file, since closing a descriptor drops the process's
  // POSIX locks on that file. If the open failed, SQLite still tries and supplies the error text.
  if (fd >= 0) ::close(fd);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close.
    if (error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  // From here on result codes may be extended ones, which is why isBusy() and check() mask them.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 0);
  return db;
}

enum class Health { good, corrupt, unknown };

// Whether the file is a sound database: SQLite reads its header and pages.
Health check(sqlite3* db, std::string* why) {
  Statement s(db, "PRAGMA quick_check(1)");
  int rc = s.prepared();
  if (rc == SQLITE_OK) rc = s.step();
  if (rc == SQLITE_ROW) {
    const std::string answer = s.text(0);
    if (answer == "ok") return Health::good;
    *why = answer;
    return Health::corrupt;
  }
  *why = sqlite3_errmsg(db);
  const int primary = rc & 0xFF;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return Health::corrupt;
  return Health::unknown;
}

// SQLite finds the log files by the database's name plus a suffix, so they are renamed with it:
// they stay usable beside the old file and are not taken for the new one's.
void moveAside(const std::string& path, const std::string& to) {
  std::rename(path.c_str(), to.c_str());
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = path + suffix;
    if (::access(from.c_str(), F_OK) == 0) std::rename(from.c_str(), (to + suffix).c_str());
  }
}

// Reads by position, so the indexes 0 to 13 must follow the order of itemColumns, and a query
// passed here must select exactly that list.
ReceivedItem itemOf(const Statement& s) {
  ReceivedItem item;
  item.id = s.text(0);
  item.kind = s.text(1);
  item.sender = s.text(2);
  item.senderName = s.text(3);
  item.recipient = s.optionalText(4);
  item.body = s.text(5);
  item.path = s.text(6);
  item.size = s.integer(7);
  item.contentType = s.text(8);
  item.truncated = s.integer(9) != 0;
  item.receivedAt = s.integer(10);
  item.done = s.integer(11) != 0;
  item.title = s.optionalText(12);
  item.image = s.optionalText(13);
  return item;
}

constexpr const char* itemColumns =
    "id, kind, sender, sender_name, recipient, body, path, size, content_type, truncated, "
    "received_at, done, title, image";

}  // namespace

std::unique_ptr<ReceivedStore> ReceivedStore::open(const std::string& path, std::string* error,
                                                   std::string* reset) {
  return open(path, Bounds{maxItems, maxBytes, maxNotices}, error, reset);
}

std::unique_ptr<ReceivedStore> ReceivedStore::open(const std::string& path, const Bounds& bounds,
                                                   std::string* error, std::string* reset) {
  // Cleared first, so a non-empty value afterwards means that a file was set aside, even when
  // opening the new one then fails.
  if (reset) reset->clear();
  sqlite3* db = openFile(path, error);
  if (!db) return nullptr;
  std::string why;
  if (check(db, &why) == Health::corrupt) {
    // The connection is closed before the rename, because closing may still write to the database
    // and its log under their old names.
    sqlite3_close_v2(db);
    const std::string aside = path + ".corrupt-" + std::to_string(nowMs());
    moveAside(path, aside);
    if (reset) *reset = aside;
    db = openFile(path, error);
    if (!db) return nullptr;
  }
  std::unique_ptr<ReceivedStore> store(new ReceivedStore(db, bounds));
  // Another program may hold the lock while the file is first made: the tables then come
  // with the first change.
  store->prepare();
  return store;
}

std::unique_ptr<ReceivedStore> ReceivedStore::openShared(const std::string& path,
                                                         std::string* error) {
  sqlite3* db = openFile(path, error);
  if (!db) return nullptr;
  std::unique_ptr<ReceivedStore> store(
      new ReceivedStore(db, Bounds{maxItems, maxBytes, maxNotices}));
  // The result can be dropped: change() calls prepare() again, so a setup that was busy now is
  // retried with the next change.
  store->prepare();
  return store;
}

// Takes over the handle, which the destructor closes.
ReceivedStore::ReceivedStore(sqlite3* db, const Bounds& bounds) : db_(db), bounds_(bounds) {}

ReceivedStore::~ReceivedStore() {
  sqlite3_close_v2(db_);
}

// Sets up the connection and the file once; ready_ is set at the very end, so an attempt that
// stops halfway is repeated from the start.
ReceivedStore::Status ReceivedStore::prepare() {
  if (ready_) return Status::ok;
  {
    Statement mode(db_, "PRAGMA journal_mode=WAL");
    int rc = mode.step();
    if (rc != SQLITE_ROW) return statusOf(rc);
    if (mode.text(0) != "wal") return Status::busy;
  }
  // This setting belongs to the connection and is not stored in the file, so it is made again for
  // each object, and outside a transaction.
  int rc = exec(db_, "PRAGMA synchronous=FULL");
  if (rc != SQLITE_OK) return statusOf(rc);
  std::int64_t version = 0;
  {
    Statement s(db_, "PRAGMA user_version");
    rc = s.step();
    if (rc != SQLITE_ROW) return statusOf(rc);
    version = s.integer(0);
  }
  // Two programs may both read version 0 here. The second one to get the lock runs the script
  // again, which the IF NOT EXISTS and OR IGNORE clauses make harmless. The version is written in
  // the same transaction, so it never stands without its tables.
  if (version < schemaVersion) {
    Transaction t(db_);
    if (t.begun() != SQLITE_OK) return statusOf(t.begun());
    rc = exec(db_, schemaSql);
    if (rc == SQLITE_OK) {
      rc = exec(db_, ("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str());
    }
    if (rc == SQLITE_OK) rc = t.commit();
    if (rc != SQLITE_OK) return statusOf(rc);
    ++commits_;
  } else if (version > schemaVersion) {
    // A newer program's file: read what is known, change nothing.
    return Status::failed;
  }
  ready_ = true;
  return Status::ok;
}

template <class Body>
ReceivedStore::Status ReceivedStore::change(Body&& body) {
  // The body must answer SQLITE_OK for success, not SQLITE_DONE, or its work is rolled back. Its
  // own statements are finalised when it returns, before the commit, and an early return leaves
  // the rollback to the Transaction.
  if (const Status s = prepare(); s != Status::ok) return s;
  Transaction t(db_);
  if (t.begun() != SQLITE_OK) return statusOf(t.begun());
  if (const int rc = body(); rc != SQLITE_OK) return statusOf(rc);
  if (const int rc = t.commit(); rc != SQLITE_OK) return statusOf(rc);
  ++commits_;
  return Status::ok;
}

ReceivedStore::Status ReceivedStore::add(ReceivedItem item, const std::vector<std::string>& kept) {
  bool cut = false;
  item.body = boundedText(item.body, static_cast<std::size_t>(maxText), &cut);
  // Keeps a mark the caller already set: the text may have been shortened before it came here.
  item.truncated = item.truncated || cut;
  return change([&]() -> int {
    std::int64_t seq = 0;
    {
      Statement s(db_,
                  "INSERT INTO items(id, kind, sender, sender_name, recipient, body, path, size, "
                  "content_type, truncated, received_at, done, title, image, bytes) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
      s.bind(1, validText(item.id));
      s.bind(2, validText(item.kind));
      s.bind(3, validText(item.sender));
      s.bind(4, validText(item.senderName));
      s.bind(5, validText(item.recipient));
      s.bind(6, item.body);
      s.bindBlob(7, item.path);
      s.bind(8, item.size);
      s.bind(9, validText(item.contentType));
      s.bind(10, std::int64_t{item.truncated ? 1 : 0});
      s.bind(11, item.receivedAt);
      s.bind(12, std::int64_t{item.done ? 1 : 0});
      s.bind(13, validText(item.title));
      s.bind(14, validText(item.image));
      // Counts the body as stored, after the cut; the other columns do not weigh against the byte
      // bound. The delete trigger subtracts this same stored number, so totals stays in step.
      s.bind(15, static_cast<std::int64_t>(item.body.size()));
      // An id that is already stored breaks the UNIQUE constraint and ends here: add() answers
      // failed and the older row is untouched.
      if (const int rc = s.step(); rc != SQLITE_DONE) return rc;
      seq = sqlite3_last_insert_rowid(db_);
    }
    std::int64_t items = 0;
    std::int64_t bytes = 0;
    {
      Statement s(db_, "SELECT items, bytes FROM totals");
      // The schema puts one row in totals, so finding none is reported as corruption and undoes
      // the insert.
      if (const int rc = s.step(); rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
      items = s.integer(0);
      bytes = s.integer(1);
    }
    if (items <= bounds_.items && bytes <= bounds_.bytes) return SQLITE_OK;
    // The oldest go first, past the kept ones and the item just added.
    const std::unordered_set<std::string> keep(kept.begin(), kept.end());
    std::vector<std::int64_t> drop;
    {
      Statement s(db_, "SELECT seq, id, bytes FROM items ORDER BY received_at, seq");
      int rc = SQLITE_ROW;
      // Walks from the oldest until the running totals fit. With a bound of 3 and 4 items whose
      // oldest is kept, the first is skipped, the second is noted, items falls to 3 and the loop
      // ends with rc still SQLITE_ROW. SQLITE_DONE means that the candidates ran out; the add then
      // succeeds although the store is over its bounds.
      while ((items > bounds_.items || bytes > bounds_.bytes) && (rc = s.step()) == SQLITE_ROW) {
        if (s.integer(0) == seq || keep.count(s.text(1)) != 0) continue;
        // Rows are noted here and deleted after the SELECT is finalised, so the scan never walks a
        // table that is changing under it.
        drop.push_back(s.integer(0));
        --items;
        bytes -= s.integer(2);
      }
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    }
    Statement del(db_, "DELETE FROM items WHERE seq = ?1");
    for (const std::int64_t victim : drop) {
      del.bind(1, victim);
      if (const int rc = del.step(); rc != SQLITE_DONE) return rc;
      del.reset();
    }
    return SQLITE_OK;
  });
}

// An unknown id matches no row and still answers ok.
ReceivedStore::Status ReceivedStore::setDone(const std::string& id, bool done) {
  return change([&]() -> int {
    Statement s(db_, "UPDATE items SET done = ?2 WHERE id = ?1");
    s.bind(1, id);
    s.bind(2, std::int64_t{done ? 1 : 0});
    const int rc = s.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  });
}

// Replaces both columns: nullopt stores NULL and so clears an earlier title or image.
ReceivedStore::Status ReceivedStore::setPreview(const std::string& id,
                                                const std::optional<std::string>& title,
                                                const std::optional<std::string>& image) {
  return change([&]() -> int {
    Statement s(db_, "UPDATE items SET title = ?2, image = ?3 WHERE id = ?1");
    s.bind(1, id);
    s.bind(2, validText(title));
    s.bind(3, validText(image));
    const int rc = s.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  });
}

ReceivedStore::Status ReceivedStore::remove(const std::vector<std::string>& ids,
                                            std::int64_t* deleted) {
  std::int64_t gone = 0;
  const Status status = change([&]() -> int {
    Statement s(db_, "DELETE FROM items WHERE id = ?1");
    for (const std::string& id : ids) {
      s.bind(1, id);
      if (const int rc = s.step(); rc != SQLITE_DONE) return rc;
      // Counts the rows deleted directly, not the trigger's update of totals. An unknown or
      // repeated id adds 0.
      gone += sqlite3_changes(db_);
      s.reset();
    }
    return SQLITE_OK;
  });
  // The rows come back when the transaction fails, so the number counted so far is reported only
  // after a commit.
  if (deleted) *deleted = status == Status::ok ? gone : 0;
  return status;
}

std::vector<ReceivedItem> ReceivedStore::items(std::int64_t offset, std::int64_t limit) const {
  std::vector<ReceivedItem> out;
  // SQLite reads a negative LIMIT as no limit, so such a value must not reach the query.
  if (limit <= 0) return out;
  const std::string sql = std::string("SELECT ") + itemColumns +
                          " FROM items ORDER BY received_at DESC, seq DESC LIMIT ?1 OFFSET ?2";
  Statement s(db_, sql.c_str());
  s.bind(1, limit);
  s.bind(2, offset < 0 ? 0 : offset);
  while (s.step() == SQLITE_ROW) out.push_back(itemOf(s));
  return out;
}

std::optional<ReceivedItem> ReceivedStore::item(const std::string& id) const {
  const std::string sql = std::string("SELECT ") + itemColumns + " FROM items WHERE id = ?1";
  Statement s(db_, sql.c_str());
  s.bind(1, id);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return itemOf(s);
}

std::int64_t ReceivedStore::count() const {
  Statement s(db_, "SELECT items FROM totals");
  return s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

ReceivedStore::Status ReceivedStore::addNotice(const StoredNotice& notice) {
  return change([&]() -> int {
    {
      // A notice shown again (its text changed) takes the newest place.
      Statement s(db_, "DELETE FROM notices WHERE id = ?1");
      // Repaired in the same way as the stored id, so that the two compare equal.
      s.bind(1, validText(notice.id));
      if (const int rc = s.step(); rc != SQLITE_DONE) return rc;
    }
    {
      Statement s(db_,
                  "INSERT INTO notices(id, app, title, body, posted_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)");
      s.bind(1, validText(notice.id));
      s.bind(2, validText(notice.app));
      s.bind(3, validText(notice.title));
      bool cut = false;
      s.bind(4, boundedText(notice.body, static_cast<std::size_t>(maxText), &cut));
      s.bind(5, notice.postedAt);
      if (const int rc = s.step(); rc != SQLITE_DONE) return rc;
    }
    // Kept for a day, and no more than the bound.
    Statement old(db_, "DELETE FROM notices WHERE posted_at < ?1");
    // Runs after the insert, so a notice that is already over its lifetime when added is removed
    // again in the same transaction.
    old.bind(1, nowMs() - noticeLifetime);
    if (const int rc = old.step(); rc != SQLITE_DONE) return rc;
    // LIMIT -1 means no limit, so the inner query lists what lies beyond the newest ?1 rows. With
    // a bound of 1000 and 1001 rows, the single oldest one goes.
    Statement s(db_,
                "DELETE FROM notices WHERE seq IN (SELECT seq FROM notices "
                "ORDER BY posted_at DESC, seq DESC LIMIT -1 OFFSET ?1)");
    s.bind(1, bounds_.notices);
    const int rc = s.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  });
}

ReceivedStore::Status ReceivedStore::forgetNotices(const std::optional<std::string>& app) {
  return change([&]() -> int {
    Statement s(db_, app ? "DELETE FROM notices WHERE app = ?1" : "DELETE FROM notices");
    if (app) s.bind(1, validText(*app));
    const int rc = s.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  });
}

std::vector<StoredNotice> ReceivedStore::notices(std::int64_t limit) const {
  std::vector<StoredNotice> out;
  if (limit <= 0) return out;
  Statement s(db_,
              "SELECT id, app, title, body, posted_at FROM notices WHERE posted_at >= ?2 "
              "ORDER BY posted_at DESC, seq DESC LIMIT ?1");
  s.bind(1, limit);
  // Expired rows are deleted when a notice is added, so until then they are filtered out here.
  s.bind(2, nowMs() - noticeLifetime);
  while (s.step() == SQLITE_ROW) {
    out.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.integer(4)});
  }
  return out;
}

// Compare values from the same object only: data_version has meaning within one connection, and
// commits_ starts at 0 in each object.
std::int64_t ReceivedStore::version() const {
  // data_version moves with other connections' commits only; this object's own commits
  // are counted beside it. Both only grow, so their sum changes whenever either does.
  Statement s(db_, "PRAGMA data_version");
  const std::int64_t others = s.step() == SQLITE_ROW ? s.integer(0) : 0;
  return others + commits_;
}

}  // namespace quelt::companion
