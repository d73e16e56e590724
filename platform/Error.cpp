/*
 * Translates an errno into a Cocoa file error code, chosen by whether a read failed, and keeps the
 * errno and its text beside it.
 */
#include "platform/Error.h"

#include <cerrno>
#include <cstring>

namespace quelt::platform {

Error fileError(int e, bool reading, const std::string& path) {
  std::int64_t code;
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      code = reading ? fileReadNoSuchFile : fileNoSuchFile;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      code = reading ? fileReadNoPermission : fileWriteNoPermission;
      break;
    case EEXIST:
      // Reads have no code of their own here: EEXIST gives 516 for a write but 256, the unknown
      // one, for a read.
      code = reading ? fileReadUnknown : fileWriteFileExists;
      break;
    case ENOSPC:
    case EDQUOT:
      code = reading ? fileReadUnknown : fileWriteOutOfSpace;
      break;
    default:
      code = reading ? fileReadUnknown : fileWriteUnknown;
  }
  std::string message =
      path.empty() ? std::string(std::strerror(e)) : path + ": " + std::strerror(e);
  return Error{"FileError", cocoaErrorDomain, code, e, std::move(message)};
}

}  // namespace quelt::platform
