// One open file descriptor, owned: closed when the value goes, keeping errno as the
// failure that led there left it, so an error can still be reported after the cleanup.
// Files (paths outside the container) and Folder (everything below it) both hold their
// descriptors in it, and share the descriptor-level operations below.
// A move-only value; use one from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quelt::platform {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the descriptor is the caller's to close.
  [[nodiscard]] int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the close's failure (a late write error on some file systems):
  // 0, or -1 with errno set. Closing nothing is success.
  int close();

 private:
  int fd_ = -1;
};

namespace fd {

// Writes all of `data` to `fd`; `path` names it in an error.
[[nodiscard]] Failure writeAll(int fd, std::string_view data, const std::string& path);
// Copies the first `size` bytes of `in` into `out`: a reflink where the file system
// shares blocks, else copy_file_range, else read and write. Stops early, without error,
// when `in` shrinks. `from` and `to` name them in an error.
[[nodiscard]] Failure copyContent(int in, int out, std::int64_t size, const std::string& from,
                                  const std::string& to);
// Renames `from` in `fromDir` to `to` in `toDir`, never replacing an existing target
// (AT_FDCWD for plain paths). 0, or the errno of the failure.
[[nodiscard]] int moveNoReplace(int fromDir, const std::string& from, int toDir,
                                const std::string& to);

}  // namespace fd
}  // namespace quelt::platform
