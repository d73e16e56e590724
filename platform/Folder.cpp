/*
 * Works on entries below a folder that is held open: names are looked up from its descriptor, so
 * renaming the folder or one above it does not redirect later calls. open() reaches a base folder
 * by path and then takes the last components one by one through child(), which checks the type,
 * owner and mode of each. The path text kept beside the descriptor serves error messages. Writers
 * create files with O_EXCL and remove them again when a later step fails, and spool() gathers a
 * stream in a file without a name.
 */
#include "platform/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Files.h"
#include "platform/Uuid.h"

namespace quelt::platform {
namespace {

// The name as a NUL-terminated string for the system calls.
std::string z(std::string_view name) {
  return std::string(name);
}

// A refusal of a folder or file that is not safely ours.
Error refusal(const std::string& path, const std::string& why) {
  // fileError supplies the code for EPERM, fileWriteNoPermission (513), even when a read is
  // refused; only the message is replaced by the actual reason.
  Error e = fileError(EPERM, false, path);
  e.message = path + ": " + why;
  return e;
}

// Opens `name` inside `dir` as a real folder of the user's own that group and others
// cannot write, creating it when asked; tightens read and search bits to the owner.
Expected<Fd> openChecked(int dir, const std::string& name, const std::string& path, bool create) {
  // `name` has to be a single component, because O_NOFOLLOW guards only the last part of a path.
  Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid() && errno == ENOENT && create) {
    // EEXIST means that someone else made the folder in the meantime. It is opened and checked
    // below like one that was there before.
    if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)
      return fileError(errno, false, path);
    folder = Fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder.valid()) {
    // Kept because the fstatat below may change errno.
    int e = errno;
    struct stat st {};
    // The errno alone cannot tell a link from a plain file, so the entry itself is looked at,
    // without following it.
    if ((e == ELOOP || e == ENOTDIR) &&
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return refusal(path, "a symbolic link, not a folder");
      // Something else stands where the folder belongs, as a folder creation would find.
      Error exists = fileError(EEXIST, false, path);
      exists.message = path + ": not a folder";
      return exists;
    }
    return fileError(e, false, path);
  }
  struct stat st {};
  // The checks read the open descriptor rather than the name, so they apply to the very folder
  // that is handed back.
  if (::fstat(folder.get(), &st) != 0) return fileError(errno, false, path);
  std::string why;
  // A foreign owner or write bits for others are refused, since the content may already have been
  // changed; mere read and search bits are taken away. A folder with mode 0755 becomes 0700, while
  // one with 0775 is refused.
  if (st.st_uid != ::geteuid()) {
    why = "owned by another user (uid " + std::to_string(st.st_uid) + "); it must be yours";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    // The mask leaves at most four octal digits, which fit with the closing NUL.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = std::string("writable by group or others (mode ") + mode +
          "); make it yours alone with chmod 700";
  } else if ((st.st_mode & 077) && ::fchmod(folder.get(), 0700) != 0) {
    why = "readable by others and cannot be made private";
  }
  if (!why.empty()) return refusal(path, why);
  return folder;
}

// `st` has to come from a call that does not follow links, or Kind::link could never come out.
Folder::Entry entryOf(std::string name, const struct stat& st) {
  Folder::Entry e;
  e.name = std::move(name);
  e.kind = S_ISREG(st.st_mode)   ? Folder::Kind::regular
           : S_ISDIR(st.st_mode) ? Folder::Kind::folder
           : S_ISLNK(st.st_mode) ? Folder::Kind::link
                                 : Folder::Kind::other;
  e.owner = st.st_uid;
  e.size = static_cast<std::int64_t>(st.st_size);
  e.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return e;
}

}  // namespace

// Splits the path at its slashes, dropping the empty parts that doubled or trailing slashes leave.
// The last `checked` parts go through child(); what precedes them is opened in one step, following
// links. For "/home/u/data/app" with `checked` 2, the base is "/home/u", and then "data" and "app"
// are opened in turn.
Expected<Folder> Folder::open(const std::string& path, std::size_t checked, bool create) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // Asking for more parts than there are checks them all. The unsigned subtraction before the last
  // loop relies on this limit.
  if (checked > parts.size()) checked = parts.size();
  std::string base = path.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i + checked < parts.size(); ++i) {
    base += parts[i];
    if (i + checked + 1 < parts.size()) base += '/';
  }
  // A relative path whose parts are all checked leaves no base text, so the walk starts in the
  // current folder.
  if (base.empty()) base = ".";
  Fd opened(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid() && errno == ENOENT && create) {
    // Above the checked part: made as any data folder is, 0700.
    if (auto e = files::createDirectories(base)) return *e;
    opened = Fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!opened.valid()) return fileError(errno, false, base);
  Folder folder(std::move(opened), base);
  for (std::size_t i = parts.size() - checked; i < parts.size(); ++i) {
    // Each part is looked up from the folder checked just before it, so the whole path is never
    // resolved a second time.
    auto next = folder.child(parts[i], create);
    if (!next) return next.error();
    folder = std::move(*next);
  }
  return folder;
}

Expected<Folder> Folder::child(std::string_view name, bool create) const {
  const std::string path = pathOf(name);
  auto opened = openChecked(fd_.get(), z(name), path, create);
  if (!opened) return opened.error();
  return Folder(std::move(*opened), path);
}

std::string Folder::pathOf(std::string_view name) const {
  // The root already ends in a slash; joining as below would give "//name".
  if (path_ == "/") return "/" + z(name);
  return path_ + "/" + z(name);
}

Expected<std::vector<Folder::Entry>> Folder::list() const {
  // A descriptor of its own, so the listing starts at the beginning every time.
  Fd listing(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return fileError(errno, true, path_);
  DIR* dir = ::fdopendir(listing.get());
  // fdopendir takes the descriptor over only when it succeeds. Until the release below, `listing`
  // still closes it.
  if (!dir) return fileError(errno, true, path_);
  (void)listing.release();  // closedir closes it
  std::vector<Entry> entries;
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name(d->d_name);
    if (name != "." && name != "..") {
      struct stat st {};
      // An entry removed between the listing and the look is simply gone.
      if (::fstatat(fd_.get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entries.push_back(entryOf(std::string(name), st));
      }
    }
    // The fstatat above can set errno as well; left standing, an entry that vanished would look
    // like a failed listing once readdir returns null.
    errno = 0;
  }
  int e = errno;
  ::closedir(dir);
  if (e != 0) return fileError(e, true, path_);
  return entries;
}

Expected<Folder::Entry> Folder::stat(std::string_view name) const {
  struct stat st {};
  // A link is described as itself, so the answer never tells about its target and a dangling link
  // is still found.
  if (::fstatat(fd_.get(), z(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fileError(errno, true, pathOf(name));
  }
  return entryOf(z(name), st);
}

// Opens first and judges afterwards, on the descriptor, so the file that passes the checks is the
// one that is read. The limit is inclusive: with `maxBytes` 100, a file of 100 bytes is read and
// one of 101 is refused before its content is touched.
Expected<std::string> Folder::readRegular(std::string_view name, std::int64_t maxBytes) const {
  const std::string path = pathOf(name);
  Fd file(::openat(fd_.get(), z(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ELOOP) return refusal(path, "a symbolic link, not a file");
    return fileError(errno, true, path);
  }
  struct stat st {};
  std::string why;
  if (::fstat(file.get(), &st) != 0) return fileError(errno, true, path);
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "owned by another user (uid " + std::to_string(st.st_uid) + ")";
  } else if (st.st_size > maxBytes) {
    why = std::to_string(st.st_size) + " bytes; at most " + std::to_string(maxBytes);
  }
  if (!why.empty()) return refusal(path, why);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, true, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may grow after its size was checked, so the count is tested again for every block.
    // No more than one buffer beyond the limit is ever held.
    if (static_cast<std::int64_t>(out.size()) > maxBytes) {
      return refusal(path, "grew past " + std::to_string(maxBytes) + " bytes while read");
    }
  }
  return out;
}

Failure Folder::create(std::string_view name, std::string_view data, bool sync) const {
  const std::string path = pathOf(name);
  const std::string n = z(name);
  Fd file(::openat(fd_.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   files::fileMode));
  // Returns before any cleanup: after a failed O_EXCL open, an entry under this name belongs to
  // someone else and must stay.
  if (!file.valid()) return fileError(errno, false, path);
  Failure status = fd::writeAll(file.get(), data, path);
  // This flushes the file itself. Making its name last through a crash as well takes a sync() of
  // the folder.
  if (!status && sync && ::fsync(file.get()) != 0) status = fileError(errno, false, path);
  if (file.close() != 0 && !status) status = fileError(errno, false, path);
  if (status) ::unlinkat(fd_.get(), n.c_str(), 0);
  return status;
}

Failure Folder::replace(std::string_view name, std::string_view data) const {
  const std::string path = pathOf(name);
  std::string temporary;
  Fd file;
  for (int attempt = 0; !file.valid() && attempt < 8; ++attempt) {
    // A `name` of "a.txt" gives ".a.txt." followed by the first eight characters of a fresh UUID
    // text.
    temporary = "." + z(name) + "." + uuidString().substr(0, 8);
    file = Fd(::openat(fd_.get(), temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, files::fileMode));
    // Only a name already taken is worth another of the eight attempts; any other failure would
    // come back the same.
    if (!file.valid() && errno != EEXIST) break;
  }
  // errno is still that of the last openat, because Fd keeps it when it is moved into or
  // destroyed.
  if (!file.valid()) return fileError(errno, false, path);
  // The mode asked for at creation is narrowed by the umask; set it as it is meant.
  Failure status;
  if (::fchmod(file.get(), files::fileMode) != 0) status = fileError(errno, false, path);
  // From here each step runs only while status is empty, so the first failure is the one reported.
  // The close is the exception and happens in any case.
  if (!status) status = fd::writeAll(file.get(), data, path);
  if (!status && ::fsync(file.get()) != 0) status = fileError(errno, false, path);
  if (file.close() != 0 && !status) status = fileError(errno, false, path);
  // The rename comes last, when the content is complete and flushed; until then readers see the
  // old file. It replaces the entry itself, so a link under `name` is replaced and its target is
  // not written.
  if (!status && ::renameat(fd_.get(), temporary.c_str(), fd_.get(), z(name).c_str()) != 0) {
    status = fileError(errno, false, path);
  }
  if (status) ::unlinkat(fd_.get(), temporary.c_str(), 0);
  return status;
}

Failure Folder::copyIn(const std::string& source, std::string_view name, bool sync) const {
  // Non-blocking, so a FIFO put in place of the file cannot hang the copy.
  Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return fileError(errno, true, source);
  // The overload only borrows the descriptor, and `in` closes it after the copy.
  return copyIn(in.get(), name, sync);
}

// `in` stays the caller's to close. The copy takes the content from its beginning, whatever the
// descriptor's current position.
Failure Folder::copyIn(int in, std::string_view name, bool sync) const {
  const std::string path = pathOf(name);
  struct stat st {};
  if (::fstat(in, &st) != 0) return fileError(errno, true, path);
  if (!S_ISREG(st.st_mode)) return fileError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, true, path);
  const std::string n = z(name);
  Fd out(::openat(fd_.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  files::fileMode));
  if (!out.valid()) return fileError(errno, false, path);
  // A bare descriptor has no name to report, so errors on both sides carry the target's path.
  Failure status = fd::copyContent(in, out.get(), st.st_size, path, path);
  if (!status && sync && ::fsync(out.get()) != 0) status = fileError(errno, false, path);
  if (out.close() != 0 && !status) status = fileError(errno, false, path);
  if (status) ::unlinkat(fd_.get(), n.c_str(), 0);
  return status;
}

Failure Folder::move(std::string_view name, const Folder& to, std::string_view toName) const {
  int e = fd::moveNoReplace(fd_.get(), z(name), to.fd_.get(), z(toName));
  if (e == 0) return std::nullopt;
  // ENOENT is reported under the source's path and other failures under the target's, such as
  // EEXIST when `toName` is taken.
  return fileError(e, false, e == ENOENT ? pathOf(name) : to.pathOf(toName));
}

Failure Folder::remove(std::string_view name) const {
  // Without AT_REMOVEDIR this removes files and links but fails on a folder, which is left to
  // removeFolder(). A link goes without its target.
  if (::unlinkat(fd_.get(), z(name).c_str(), 0) != 0) return fileError(errno, false, pathOf(name));
  return std::nullopt;
}

Failure Folder::link(std::string_view name, const Folder& to, std::string_view toName) const {
  // No AT_SYMLINK_FOLLOW: a symbolic link under `name` is linked as the link, never what
  // it points to.
  if (::linkat(fd_.get(), z(name).c_str(), to.fd_.get(), z(toName).c_str(), 0) != 0) {
    const int e = errno;
    return fileError(e, false, e == ENOENT ? pathOf(name) : to.pathOf(toName));
  }
  return std::nullopt;
}

Failure Folder::removeFolder(std::string_view name) const {
  // Only an empty folder can go this way; one with entries fails and keeps its content.
  if (::unlinkat(fd_.get(), z(name).c_str(), AT_REMOVEDIR) != 0) {
    return fileError(errno, false, pathOf(name));
  }
  return std::nullopt;
}

Failure Folder::sync() const {
  // Flushes the folder's list of names, so that entries created, moved or removed last through a
  // crash. The content of the files needs its own fsync.
  if (::fsync(fd_.get()) != 0) return fileError(errno, false, path_);
  return std::nullopt;
}

// Writes `already`, the part of the text that was read before, and then drains `from` until it
// ends or the total passes `ceiling`. `from` is borrowed and stays open. The first `headBytes`
// bytes are also kept in memory.
Expected<std::shared_ptr<const Spool>> Folder::spool(int from, std::string already,
                                                     std::size_t headBytes, std::int64_t ceiling,
                                                     std::string_view fallbackName) const {
  // A file that never has a name needs no cleanup: its space is freed when the last descriptor
  // closes, even if the process dies.
  Fd file(::openat(fd_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, files::fileMode));
  if (!file.valid()) {
    // File systems without unnamed files: the caller's name, removed at once.
    const std::string name = z(fallbackName);
    file = Fd(::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       files::fileMode));
    if (!file.valid()) return fileError(errno, false, path_);
    ::unlinkat(fd_.get(), name.c_str(), 0);
  }
  const std::string where = path_ + " (text being read)";
  std::string head = already.substr(0, headBytes);
  std::int64_t size = static_cast<std::int64_t>(already.size());
  if (auto e = fd::writeAll(file.get(), already, where)) return *e;
  // Exactly `ceiling` bytes still count as whole; only more is cut. If `already` is over the
  // limit, nothing is read from `from`.
  bool cut = size > ceiling;
  char buf[1 << 16];
  while (!cut) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, true, "standard input");
    }
    if (n == 0) break;
    if (head.size() < headBytes) {
      // Takes only what the head still lacks: with `headBytes` 10 and 6 bytes held, a block of 8
      // adds 4.
      head.append(buf, std::min(static_cast<std::size_t>(n), headBytes - head.size()));
    }
    if (auto e =
            fd::writeAll(file.get(), std::string_view(buf, static_cast<std::size_t>(n)), where)) {
      return *e;
    }
    size += n;
    // Tested after the block is stored, so a cut text can exceed the limit by up to one buffer.
    // With `ceiling` 100, 40 bytes held and a block of 70, all 110 bytes are in the file and size
    // says so.
    cut = size > ceiling;
  }
  // The descriptor is handed over positioned after the last byte written, so reading the text
  // takes a seek or explicit offsets.
  return std::shared_ptr<const Spool>(
      std::make_shared<Spool>(std::move(file), std::move(head), size, cut));
}

}  // namespace quelt::platform
