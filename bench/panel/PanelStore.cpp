// The received store under the panel's benchmarks.
//
//   panel_store fill PATH COUNT   fills the store at PATH with COUNT small texts in one
//                                 transaction, as the companion's rows look on disk
//   panel_store kill PATH ROUNDS  SIGKILLs a writer that adds rows one at a time, at a
//                                 random moment each round, and counts the rows it had
//                                 reported added that the reopened store lacks
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <set>
#include <string>

#include "tools/companion/store/ReceivedStore.h"

using quelt::companion::ReceivedItem;
using quelt::companion::ReceivedStore;

namespace {

int fill(const std::string& path, long count) {
  std::string error;
  // Opened through ReceivedStore first because the raw INSERT below creates no table of its own.
  // The returned store is a temporary, gone before the second connection opens.
  if (!ReceivedStore::open(path, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // ?2 serves both as the body and as the source of its length. length() counts characters, which
  // equals bytes here because the bodies are plain ASCII.
  sqlite3_prepare_v2(db,
                     "INSERT INTO items(id, kind, sender, sender_name, body, path, size, "
                     "content_type, truncated, received_at, bytes) VALUES "
                     "(?1, 'text', 'p1', 'Pixel', ?2, X'', -1, '', 0, ?3, length(?2))",
                     -1, &insert, nullptr);
  for (long i = 0; i < count; ++i) {
    const std::string id = "item-" + std::to_string(i);
    const std::string body = "A note from the phone, number " + std::to_string(i);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    // Times rise by 1000 per row, so item-5 gets 1700000005000 and no two rows share a time.
    sqlite3_bind_int64(insert, 3, 1700000000000 + i * 1000);
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}

// The reported ids pile up across all rounds and are checked only after the last one, so a row
// from round 0 must also survive every later kill.
int kill(const std::string& path, int rounds) {
  std::mt19937 random(std::random_device{}());
  std::set<std::string> reported;
  long lost = 0;
  for (int round = 0; round < rounds; ++round) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const pid_t child = fork();
    // The child opens its own store after the fork, and the parent opens one only after the last
    // round, so no SQLite connection is carried across a fork.
    if (child == 0) {
      close(pipeFds[0]);
      std::string error;
      auto store = ReceivedStore::open(path, &error);
      if (!store) _exit(2);
      for (long i = 0;; ++i) {
        ReceivedItem item;
        // The round number keeps ids apart between rounds: the fourth row tried in round 2 is
        // "r2-3".
        item.id = "r" + std::to_string(round) + "-" + std::to_string(i);
        item.kind = "text";
        item.sender = "p1";
        item.senderName = "Pixel";
        item.body = "row " + item.id;
        item.receivedAt = 1700000000000 + i;
        if (store->add(item) != ReceivedStore::Status::ok) continue;
        // Reported once committed: what a reader could have shown.
        const std::string line = item.id + "\n";
        if (write(pipeFds[1], line.data(), line.size()) < 0) _exit(3);
      }
    }
    // The parent has to drop its copy of the write end, or the read loop below would never see the
    // end of the pipe.
    close(pipeFds[1]);
    usleep(std::uniform_int_distribution<int>(50000, 400000)(random));
    ::kill(child, SIGKILL);
    // Bytes already written stay in the pipe after the writer dies, so they can be read after it
    // is reaped.
    waitpid(child, nullptr, 0);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(pipeFds[0]);
    // Only text ended by a newline counts as an id; a last piece without one is left out.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      reported.insert(text.substr(at, end - at));
    }
  }
  std::string error;
  auto store = ReceivedStore::open(path, &error);
  if (!store) {
    std::cerr << "the store does not open after the kills: " << error << "\n";
    return 1;
  }
  for (const auto& id : reported) lost += store->item(id) ? 0 : 1;
  std::cout << rounds << " SIGKILLs of a writer: " << reported.size() << " rows reported added, "
            << lost << " of them missing after reopening, " << store->count()
            << " rows in the store\n";
  return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "fill") return fill(argv[2], std::stol(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "kill") return kill(argv[2], std::stoi(argv[3]));
  std::cerr << "usage: panel_store fill PATH COUNT | kill PATH ROUNDS\n";
  return 2;
}
