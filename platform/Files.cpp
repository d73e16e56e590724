/*
 * Carries out whole-file and folder operations on plain paths and turns a failed system call into
 * a fileError with its errno. Descriptors sit in Fd, whose destructor keeps errno, so an early
 * return both cleans up and reports. An atomic write fills a temporary file and renames it as the
 * last step, while a copy writes straight into a new target and removes it on failure. The path
 * helpers work on the text alone and never ask the file system.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/Fd.h"

namespace quelt::platform::files {

Expected<std::string> read(const std::string& path) {
  // Non-blocking open, then a regular-file check: a FIFO or device put where a record
  // belongs must not hang the reader or feed it without end.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return fileError(errno, true, path);
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return fileError(errno, true, path);
  // No call failed here, so errno says nothing and a fitting value is chosen. Both choices map to
  // fileReadUnknown (256).
  if (!S_ISREG(st.st_mode)) return fileError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, true, path);
  std::string out;
  // The size is only a hint for the allocation: files in /proc report 0 and still have content, so
  // the loop reads until end of file.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, true, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Failure write(const std::string& path, std::string_view data) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, fileMode));
  if (file.get() < 0) return fileError(errno, false, path);
  if (auto e = fd::writeAll(file.get(), data, path)) return e;
  // Closed by hand because the destructor would drop a late write error.
  if (file.close() != 0) return fileError(errno, false, path);
  return std::nullopt;
}

Failure writeAtomically(const std::string& path, std::string_view data) {
  std::string folder = parent(path);
  // For "/a/b.plist" this gives "/a/.b.plist.XXXXXX", and mkostemp fills in the last six
  // characters in tmpl itself. Staying in the same folder keeps the rename within one file system.
  std::string tmpl = folder + "/." + lastComponent(path) + ".XXXXXX";
  Fd file(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (file.get() < 0) return fileError(errno, false, path);
  // The errno arrives as an argument because the unlink may overwrite it.
  auto fail = [&](int e) {
    ::unlink(tmpl.c_str());
    return fileError(e, false, path);
  };
  if (fchmod(file.get(), fileMode) != 0) return fail(errno);
  if (auto e = fd::writeAll(file.get(), data, path)) {
    ::unlink(tmpl.c_str());
    return e;
  }
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (fsync(file.get()) != 0) return fail(errno);
  if (file.close() != 0) return fail(errno);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail(errno);
  return std::nullopt;
}

Failure createDirectories(const std::string& path) {
  if (path.empty()) return fileError(ENOENT, false, path);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return fileError(EEXIST, false, path);
  }
  if (errno != ENOENT) return fileError(errno, false, path);
  std::string up = parent(path);
  // Missing parents are made first. For "/a/b" with neither present, the inner call makes "/a",
  // where the parent "/" ends the recursion, and then this one makes "/a/b".
  if (up != path && up != "." && up != "/") {
    if (auto e = createDirectories(up)) return e;
  }
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(path.c_str(), folderMode) != 0 && errno != EEXIST) {
    return fileError(errno, false, path);
  }
  return std::nullopt;
}

Expected<std::vector<std::string>> list(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fileError(errno, true, folder);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Taken before closedir, which may change errno.
  int e = errno;
  ::closedir(dir);
  if (e != 0) return fileError(e, true, folder);
  return names;
}

Failure move(const std::string& from, const std::string& to) {
  int e = fd::moveNoReplace(AT_FDCWD, from, AT_FDCWD, to);
  if (e == 0) return std::nullopt;
  return fileError(e, false, e == ENOENT ? from : to);
}

Failure copy(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fileError(errno, true, from);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) return fileError(errno, true, from);
  if (!S_ISREG(st.st_mode)) return fileError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, true, from);
  // O_EXCL makes an existing target fail here, so the unlink further down only removes a file that
  // this call created.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode));
  if (out.get() < 0) return fileError(errno, false, to);
  Failure status = fd::copyContent(in.get(), out.get(), st.st_size, from, to);
  // An earlier copy error wins over the close's own.
  if (out.close() != 0 && !status) status = fileError(errno, false, to);
  if (status) ::unlink(to.c_str());
  return status;
}

Failure remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fileError(errno, false, path);
  return std::nullopt;
}

Expected<std::int64_t> size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fileError(errno, true, path);
  return static_cast<std::int64_t>(st.st_size);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  // A bare name lies in the current folder; "/a" and "/" both give "/".
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  // "/" is its own last component; without this case it would come out empty.
  if (slash == std::string_view::npos || path == "/") return std::string(path);
  return std::string(path.substr(slash + 1));
}

}  // namespace quelt::platform::files
