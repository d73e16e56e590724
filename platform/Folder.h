// A folder opened once and used through its descriptor. Every name inside it is reached
// relative to the open folder and never through a symbolic link, so a link planted in
// place of an entry cannot redirect a read, a write or a removal to another place.
//
// Folders that hold what one user hands to another of their own processes must be that
// user's alone: `open` checks each folder it is asked to check (a real folder, not a
// link; owned by the user; not writable by group or others) and refuses the rest with
// a message naming the folder and what is wrong. A checked folder that group or others
// may only read or search is tightened to 0700. Folders created here are 0700, files 0600.
//
// A Folder is a move-only handle; use one from one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "platform/Fd.h"

namespace quelt::platform {

// Text kept in an unnamed file because it is too large to hold in memory: the first
// bytes for showing, the whole size, and whether more was offered than was kept.
struct Spool {
  Spool(Fd fd, std::string head, std::int64_t size, bool cut)
      : fd(std::move(fd)), head(std::move(head)), size(size), cut(cut) {}

  Fd fd;              // the unnamed file, open for reading and writing
  std::string head;   // its first bytes
  std::int64_t size;  // bytes kept in the file
  bool cut;           // the input went on past the ceiling; what is kept is not all of it
};

class Folder {
 public:
  enum class Kind { regular, folder, link, other };
  struct Entry {
    std::string name;
    Kind kind = Kind::other;
    uid_t owner = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
  };

  // Opens `path`. Its last `checked` components are opened one at a time, without
  // following links, and each must be a folder of the user's own that group and others
  // cannot write; with `create`, missing ones are made (0700). What lies above them is
  // reached as the path says. `checked` 0 opens the path as it is.
  // Errors: the path's failure, or a refusal ("<folder>: a symbolic link, not a folder").
  [[nodiscard]] static Expected<Folder> open(const std::string& path, std::size_t checked,
                                             bool create);

  // The sub-folder `name`, checked as `open` checks.
  [[nodiscard]] Expected<Folder> child(std::string_view name, bool create) const;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] int fd() const { return fd_.get(); }

  // Every entry ("." and ".." left out), with what lstat says of it.
  [[nodiscard]] Expected<std::vector<Entry>> list() const;
  // What lstat says of one entry.
  [[nodiscard]] Expected<Entry> stat(std::string_view name) const;

  // The content of a regular file owned by the user, at most `maxBytes` long; a link,
  // a folder, a FIFO, a file of another user or a larger file is refused unread.
  [[nodiscard]] Expected<std::string> readRegular(std::string_view name,
                                                  std::int64_t maxBytes) const;
  // Creates `name` (it must not exist) with `data`; with `sync` the data reaches the
  // disk before this returns.
  [[nodiscard]] Failure create(std::string_view name, std::string_view data, bool sync) const;
  // Writes `name` atomically: a temporary file, flushed, renamed over it.
  [[nodiscard]] Failure replace(std::string_view name, std::string_view data) const;
  // Copies the regular file at `source` (a path outside, opened as given) into a new
  // entry `name`: a reflink where possible, else copy_file_range, else read and write.
  // With `sync` the copy reaches the disk. A partly written copy is removed.
  [[nodiscard]] Failure copyIn(const std::string& source, std::string_view name, bool sync) const;
  // The same from an open descriptor, from its start.
  [[nodiscard]] Failure copyIn(int sourceFd, std::string_view name, bool sync) const;
  // Moves `name` to `toName` in `to` (which may be this folder); fails when the target
  // exists.
  [[nodiscard]] Failure move(std::string_view name, const Folder& to,
                             std::string_view toName) const;
  // Gives the regular file `name` a second name `toName` in `to` (a hard link: the same
  // file, no copy; both folders on one file system); fails when the target exists.
  [[nodiscard]] Failure link(std::string_view name, const Folder& to,
                             std::string_view toName) const;
  // Removes the entry (a link itself, never what it points to); not a folder.
  [[nodiscard]] Failure remove(std::string_view name) const;
  // Removes the empty sub-folder `name`.
  [[nodiscard]] Failure removeFolder(std::string_view name) const;
  // Flushes the folder itself, so that names created or moved in it survive a power cut.
  [[nodiscard]] Failure sync() const;

  // Reads `from` to its end into an unnamed file in this folder, keeping the first
  // `headBytes` in memory too, after `already` (bytes read before). Stops reading once
  // more than `ceiling` bytes were offered, with `cut` set. On a file system without
  // unnamed files the file is made as `fallbackName` and its name removed at once; a
  // crash in between leaves that name behind, so the caller names it as the folder's
  // owner clears what is left over.
  [[nodiscard]] Expected<std::shared_ptr<const Spool>> spool(int from, std::string already,
                                                             std::size_t headBytes,
                                                             std::int64_t ceiling,
                                                             std::string_view fallbackName) const;

  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;

 private:
  Folder(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  [[nodiscard]] std::string pathOf(std::string_view name) const;
  Fd fd_;
  std::string path_;
};

}  // namespace quelt::platform
