/*
 * Turns what the links report into store rows, events and saved copies. An item enters through
 * take(), which has files and texts read on a worker thread and hands links on at once. read()
 * then builds the row on the main thread, starts the save of a file, queues the row in waiting_
 * and calls pump(), which empties the queue into the store until the store is busy. One
 * cancellable spans the worker reads and the copies; their callbacks look for cancellation before
 * they touch the object, which may be gone by then.
 */
#include "tools/companion/Receiving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "QueltShared/items/KeptItems.h"
#include "platform/Text.h"
#include "platform/Uuid.h"
#include "tools/companion/MutedApps.h"

namespace quelt::companion {

using nlohmann::json;

namespace {

// Wall-clock time rather than a steady clock, because it is stored with the row and compared with
// a setting that counts milliseconds since 1970.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string kindName(links::Received::Kind kind) {
  switch (kind) {
    case links::Received::Kind::file:
      return "file";
    case links::Received::Kind::text:
      return "text";
    case links::Received::Kind::link:
      // Leaves the switch for the last return, so the function also returns a name for a value
      // outside the enumeration.
      break;
  }
  return "link";
}

// A character that must not show in a name: controls, and those that turn the direction
// of what follows (a name could show "txt.exe" as "exe.txt").
bool hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

// What is read of one received item off the main thread.
struct Receiving::Reading {
  // Borrowed from links_, and used again in read() for the device names and this computer's id.
  links::Link* link = nullptr;
  links::Received received;
  std::int64_t at = 0;
  // Filled in by the worker.
  std::int64_t size = -1;
  // Stays false when the file cannot be opened or is a pipe, a device or a folder; nothing is read
  // then and size stays -1.
  bool regular = false;
  std::string contentType;
  std::string text;  // a text's first maxText + 1 bytes
  std::string error;
};

// One auto-save under way.
struct Receiving::Saving {
  std::string id;
  std::string source;
  std::string folder;
  std::string name;
  // The number of the name being tried, from 1; copy() raises it each time the name is taken.
  int n = 1;
};

std::string Receiving::displayName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string base =
      text::repairedUtf8(slash == std::string::npos ? std::string_view(path)
                                                    : std::string_view(path).substr(slash + 1));
  std::string shown;
  // Stepping by character needs valid UTF-8, which the repair above provides. A path that ends in
  // a slash leaves nothing to step through and is shown as "file".
  for (const gchar* p = base.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (hidden(c)) {
      shown += "\xEF\xBF\xBD";
    } else {
      shown.append(p, g_utf8_next_char(p) - p);
    }
  }
  return shown.empty() ? "file" : shown;
}

std::string Receiving::downloadFolder(const platform::Defaults& settings) {
  // A setting that is neither a file: URL that converts to a path nor an absolute path is passed
  // over. "Music", for example, falls through to the desktop's folder.
  if (auto chosen = settings.string(downloadFolderKey); chosen && !chosen->empty()) {
    if (g_str_has_prefix(chosen->c_str(), "file:")) {
      if (gchar* path = g_filename_from_uri(chosen->c_str(), nullptr, nullptr)) {
        std::string folder = path;
        g_free(path);
        return folder;
      }
    } else if ((*chosen)[0] == '/') {
      return *chosen;
    }
  }
  if (const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    return downloads;
  }
  return std::string(g_get_home_dir()) + "/Downloads";
}

std::string Receiving::nthName(const std::string& name, int n) {
  if (n <= 1) return name;
  const std::string mark = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.find_last_of('.');
  // A dot at the start is no extension: ".profile" with n = 2 becomes ".profile (2)". Otherwise
  // the last dot counts, so "a.tar.gz" becomes "a.tar (2).gz".
  if (dot == std::string::npos || dot == 0) return name + mark;
  return name.substr(0, dot) + mark + name.substr(dot);
}

Receiving::Receiving(std::string storePath, std::vector<links::Link*> links,
                     platform::Defaults& settings, Emit emit, Tell tell)
    : path_(std::move(storePath)),
      links_(std::move(links)),
      settings_(settings),
      emit_(std::move(emit)),
      tell_(std::move(tell)) {
  // Opened before any link can deliver, so a store that fails is reported at the start. It uses
  // emit_ and tell_, which the initializers have already set.
  openStore();
  for (links::Link* link : links_) {
    link->onReceived([this, link](const links::Received& item) { take(link, item); });
  }
}

Receiving::~Receiving() {
  // The links outlive this object's interest in them, so the callbacks that captured it are
  // cleared first. The cancellable then silences pending reads and copies, and the retry timer
  // goes last because it too holds a bare pointer to this object.
  for (links::Link* link : links_) link->onReceived(nullptr);
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (retry_) g_source_remove(retry_);
}

bool Receiving::openStore() {
  // Each caller may call this freely: an open store returns at once, and a failed one is tried
  // again on every call, while toldStore_ keeps the message to the first failure.
  if (store_) return true;
  std::string error;
  std::string reset;
  store_ = ReceivedStore::open(path_, &error, &reset);
  if (!store_) {
    if (!toldStore_) {
      toldStore_ = true;
      emit_({{"error", "the received items cannot be kept: " + error}});
      tell_("quelt can’t keep what your devices send",
            "The list of received items can’t be opened (" + error +
                "). What your devices send still arrives in its folder.");
    }
    return false;
  }
  if (!reset.empty()) {
    emit_({{"error", "the received items' file was damaged; it was moved to " + reset}});
  }
  return true;
}

void Receiving::take(links::Link* link, const links::Received& received) {
  auto* reading = new Reading;
  reading->link = link;
  reading->received = received;
  // Taken on arrival, not when the read ends, so a slow read does not shift the time stored with
  // the item.
  reading->at = nowMs();
  if (received.kind == links::Received::Kind::link) {
    read(*reading);
    delete reading;
    return;
  }
  // Files and texts are opened and read on a worker thread: a file of any size or kind
  // (a pipe, a file on a stalled mount) never holds the main loop.
  GTask* task = g_task_new(
      nullptr, cancel_,
      [](GObject*, GAsyncResult* result, gpointer self) {
        GTask* task = G_TASK(result);
        auto* reading = static_cast<Reading*>(g_task_get_task_data(task));
        // The task's own cancellable is asked, not the object's, because after a cancel the object
        // may already be destroyed.
        if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) return;
        static_cast<Receiving*>(self)->read(*reading);
      },
      this);
  // The task owns the reading from here on and frees it with itself, also when the callback
  // returns early after a cancel.
  g_task_set_task_data(task, reading, [](gpointer r) { delete static_cast<Reading*>(r); });
  // Runs on the worker thread, so it works on the Reading alone and never on the Receiving object.
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto& r = *static_cast<Reading*>(data);
    const bool text = r.received.kind == links::Received::Kind::text;
    // O_NONBLOCK keeps the open of a pipe without a writer from hanging, and O_NOFOLLOW makes it
    // fail when the last part of the path is a symbolic link.
    const int fd = ::open(r.received.value.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    std::string head;
    if (fd < 0) {
      r.error = g_strerror(errno);
    } else {
      struct stat st {};
      // The descriptor is examined, not the path, so the type and size belong to the very file
      // that is read below, even if the path is replaced meanwhile.
      if (fstat(fd, &st) == 0) {
        r.regular = S_ISREG(st.st_mode);
        if (r.regular) r.size = st.st_size;
      }
      if (r.regular) {
        // One byte more than the store's limit is read of a text, so that a text of exactly
        // maxText bytes can be told from a longer one.
        const std::size_t want =
            text ? static_cast<std::size_t>(ReceivedStore::maxText) + 1 : sniffBytes;
        head.resize(want);
        std::size_t got = 0;
        // A read may return less than asked, so it repeats until the buffer is full or the file
        // ends. A read error also ends the loop, keeping what came before it.
        while (got < want) {
          const ssize_t n = ::read(fd, head.data() + got, want - got);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        head.resize(got);
      }
      ::close(fd);
    }
    if (text) {
      r.text = std::move(head);
    } else {
      const std::string name = displayName(r.received.value);
      gboolean uncertain = FALSE;
      // The guess weighs the name and the first bytes together; when the file could not be read it
      // has only the name.
      gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                         head.size(), &uncertain);
      if (type) {
        gchar* mime = g_content_type_get_mime_type(type);
        r.contentType = mime ? mime : type;
        g_free(mime);
        g_free(type);
      }
    }
    g_task_return_boolean(task, TRUE);
  });
  // Drops only this function's reference; the running task holds its own until the callback is
  // done.
  g_object_unref(task);
}

// An item read: it becomes a row (now, or once the store lets it), and a file may be saved.
void Receiving::read(const Reading& r) {
  // The panel changes the settings in the file; what it chose last counts.
  if (auto* file = dynamic_cast<platform::FileDefaults*>(&settings_)) file->reload();
  ReceivedItem item;
  item.id = platform::uuidString();
  item.kind = kindName(r.received.kind);
  item.sender = r.received.deviceId;
  // The id stands in as the name unless the link knows the device under a name that is not empty.
  item.senderName = r.received.deviceId;
  for (const auto& device : r.link->devices()) {
    if (device.id == r.received.deviceId && !device.name.empty()) item.senderName = device.name;
  }
  const std::optional<std::string> me = r.link->selfId();
  item.recipient = me;
  item.receivedAt = r.at;
  switch (r.received.kind) {
    case links::Received::Kind::link:
      item.body = r.received.value;
      break;
    case links::Received::Kind::text:
      item.path = r.received.value;
      item.size = r.size;
      item.body = r.text;  // the store cuts it to maxText and marks it truncated
      break;
    case links::Received::Kind::file:
      item.path = r.received.value;
      item.body = displayName(r.received.value);
      item.size = r.size;
      item.contentType = r.contentType;
      break;
  }
  // An unreadable item is reported but still becomes a row, with size -1 and an empty body if it
  // is a text.
  if (!r.error.empty()) {
    emit_({{"error", "what " + item.senderName + " sent cannot be read: " + r.error}});
  }
  // Comes before the limits below, so a file is still saved when its row is turned away.
  if (item.kind == "file") autoSave(item, r.regular, me);
  // Both limits hold for the queue as a whole. With 16,000,000 bytes waiting, a body of 800,000
  // would pass 16 << 20 = 16,777,216, so that item is dropped and the queue stays as it is.
  if (waiting_.size() >= maxWaiting || waitingBytes_ + item.body.size() > maxWaitingBytes) {
    emit_({{"error", "too many received items wait for the store; one is not kept"},
           {"kind", item.kind}});
    return;
  }
  // Must precede the move, which takes the body out of item and with it the size to count.
  waitingBytes_ += item.body.size();
  waiting_.push_back(std::move(item));
  pump();
}

// Adds what waits, in order, until the store says it is busy.
void Receiving::pump() {
  if (!openStore()) {
    // Without a store nothing could ever drain the queue, so it is emptied and its byte count
    // reset with it.
    waiting_.clear();
    waitingBytes_ = 0;
    return;
  }
  const std::vector<std::string> kept =
      waiting_.empty() ? std::vector<std::string>() : KeptItems::load(settings_).ids;
  while (!waiting_.empty()) {
    const ReceivedItem& item = waiting_.front();
    const ReceivedStore::Status status = store_->add(item, kept);
    if (status == ReceivedStore::Status::busy) {
      // The busy item stays at the front, which keeps the order. A pump() started by a new arrival
      // may find a retry already pending, and then adds no second timer.
      if (!retry_) {
        retry_ = g_timeout_add(
            retryMs,
            [](gpointer self) -> gboolean {
              auto* receiving = static_cast<Receiving*>(self);
              // Cleared before pump(), which would otherwise take this ending timer for a pending
              // one and schedule no further retry.
              receiving->retry_ = 0;
              receiving->pump();
              return G_SOURCE_REMOVE;
            },
            this);
      }
      return;
    }
    if (status == ReceivedStore::Status::ok) {
      emit_({{"received_item", {{"id", item.id}, {"kind", item.kind}}}});
    } else {
      emit_({{"error", "a received " + item.kind + " could not be kept in the store"}});
    }
    // item refers to the front of the queue, so its size and id are used before the pop destroys
    // it.
    waitingBytes_ -= item.body.size();
    waiting_.pop_front();
  }
}

void Receiving::noticeShown(const StoredNotice& notice) {
  if (isMuted(settings_, notice.app)) return;
  if (!openStore()) return;
  // A notice is not worth a queue: when the panel holds the lock, it is one fewer there.
  if (store_->addNotice(notice) == ReceivedStore::Status::failed) {
    emit_({{"error", "a mirrored notice could not be kept in the store"}});
  }
}

void Receiving::autoSave(const ReceivedItem& item, bool regular,
                         const std::optional<std::string>& me) {
  const bool on = settings_.boolean(autoSaveKey).value_or(false);
  std::int64_t since = 0;
  // The time may be stored as an integer or as a floating number; 1500.0 is read as 1500. With
  // neither, it counts as 0.
  if (auto stored = settings_.integer(autoSaveSinceKey)) {
    since = *stored;
  } else if (auto floating = settings_.floating(autoSaveSinceKey)) {
    since = static_cast<std::int64_t>(*floating);
  }
  if (!AutoSave::saves(on, since, item.kind, item.sender, item.recipient, me, !regular, false,
                       item.receivedAt)) {
    return;
  }
  auto saving = std::make_unique<Saving>();
  saving->id = item.id;
  saving->source = item.path;
  saving->folder = downloadFolder(settings_);
  const std::size_t slash = item.path.find_last_of('/');
  // The raw name is kept for the copy, not displayName(), so the saved file has the same bytes in
  // its name as the source.
  saving->name = slash == std::string::npos ? item.path : item.path.substr(slash + 1);
  // Already in the chosen folder (the link saved it there): nothing to do.
  const std::string parent = slash == std::string::npos ? "." : item.path.substr(0, slash);
  struct stat a {};
  struct stat b {};
  // Folders are compared by device and inode, so another spelling or a symbolic link to the same
  // folder still matches. For "/a.txt" the parent is empty and "/" is examined. If either stat
  // fails, the folders count as different and the copy goes ahead.
  if (stat(parent.empty() ? "/" : parent.c_str(), &a) == 0 &&
      stat(saving->folder.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    emit_({{"saved", {{"id", item.id}, {"path", item.path}, {"already", true}}}});
    return;
  }
  copy(std::move(saving));
}

void Receiving::copy(std::unique_ptr<Saving> saving) {
  GFile* source = g_file_new_for_path(saving->source.c_str());
  const std::string target = saving->folder + "/" + nthName(saving->name, saving->n);
  GFile* destination = g_file_new_for_path(target.c_str());
  // No overwrite, and a link is copied as a link, never followed (the source was checked
  // to be a regular file).
  g_file_copy_async(
      source, destination, G_FILE_COPY_NOFOLLOW_SYMLINKS, G_PRIORITY_LOW, cancel_, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        // Takes back the pair allocated for this call, so each return path frees it.
        std::unique_ptr<std::pair<Receiving*, std::unique_ptr<Saving>>> context(
            static_cast<std::pair<Receiving*, std::unique_ptr<Saving>>*>(data));
        GError* error = nullptr;
        const gboolean copied = g_file_copy_finish(G_FILE(object), result, &error);
        // Leaves before context->first is used, because a cancel comes from the destructor.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        Receiving* self = context->first;
        std::unique_ptr<Saving> saving = std::move(context->second);
        const std::string target = saving->folder + "/" + nthName(saving->name, saving->n);
        if (copied) {
          self->emit_({{"saved", {{"id", saving->id}, {"path", target}}}});
          return;
        }
        const bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
        const std::string why = error->message;
        g_error_free(error);
        // Only a taken name leads to another try. "a.txt" is followed by "a (2).txt" and so on to
        // "a (1000).txt"; any other error, or the last name taken, ends in the error event.
        if (taken && saving->n < maxNames) {
          ++saving->n;
          self->copy(std::move(saving));
          return;
        }
        self->emit_({{"error", "a received file was not saved into " + saving->folder + ": " + why},
                     {"id", saving->id}});
      },
      new std::pair<Receiving*, std::unique_ptr<Saving>>(this, std::move(saving)));
  g_object_unref(source);
  g_object_unref(destination);
}

}  // namespace quelt::companion
