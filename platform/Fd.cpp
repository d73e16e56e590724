/*
 * Owns a descriptor and builds full writes, content copies and moves without overwriting on the
 * raw system calls. The free functions borrow plain descriptors and leave them open, so the caller
 * decides when they close. A copy tries the cheapest way first, and each later way continues where
 * the one before it stopped.
 */
#include "platform/Fd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quelt::platform {

Fd::~Fd() {
  if (fd_ >= 0) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = other.release();
  }
  return *this;
}

int Fd::close() {
  if (fd_ < 0) return 0;
  int r = ::close(fd_);
  // Forgotten even when the close failed: Linux has given up the number by then, and a second
  // close could hit a descriptor opened since.
  fd_ = -1;
  return r;
}

namespace fd {

Failure writeAll(int fd, std::string_view data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, false, path);
    }
    // A short write is no failure: if 4 of 10 bytes were taken, the next round offers the
    // remaining 6.
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

Failure copyContent(int in, int out, std::int64_t size, const std::string& from,
                    const std::string& to) {
  if (::ioctl(out, FICLONE, in) == 0) return std::nullopt;
  off_t inOffset = 0;
  off_t left = static_cast<off_t>(size);
  while (left > 0) {
    // This advances inOffset but not the position of `in`, while the position of `out` moves with
    // the data. If the loop breaks off, pread and write below therefore go on at the right place
    // on both sides.
    ssize_t n = ::copy_file_range(in, &inOffset, out, nullptr, static_cast<std::size_t>(left), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
      return fileError(errno, false, to);
    }
    if (n == 0) return std::nullopt;  // the file shrank while we copied
    left -= n;
  }
  if (left == 0) return std::nullopt;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::pread(in, buf, sizeof buf, inOffset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, true, from);
    }
    if (n == 0) return std::nullopt;
    inOffset += n;
    if (auto e = writeAll(out, std::string_view(buf, static_cast<std::size_t>(n)), to)) return e;
  }
}

int moveNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  // renameat2 with RENAME_NOREPLACE refuses an existing target in one step.
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // File systems without RENAME_NOREPLACE: link then unlink keeps the no-overwrite rule.
    if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0) {
      ::unlinkat(fromDir, from.c_str(), 0);
      return 0;
    }
    e = errno;
  }
  return e;
}

}  // namespace fd
}  // namespace quelt::platform
