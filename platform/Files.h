// File operations of the platform layer, on plain paths, following links as the path
// says. They are for what lies outside the shared container and the companion app's data
// folder: a file the user names on a command line or in a share, /proc, a configuration
// or user-defaults file given by its path, a bundle's resources, a picture drawn to a
// path. Everything below the container or the data folder is reached through Folder
// (platform/Folder.h), relative to an open folder and never through a link. Failures come
// back as platform Errors carrying the file error codes and the errno.
//
// Folders created here are mode 0700 and files 0600: everything quelt writes belongs to
// one user. Writes that another process may read are atomic: the data goes to a
// temporary file in the same folder, is flushed to disk and renamed over the target,
// so a reader sees either the old file or the whole new one.
// Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quelt::platform::files {

inline constexpr unsigned folderMode = 0700;
inline constexpr unsigned fileMode = 0600;

// The whole content of a regular file; a folder, FIFO, socket or device is refused.
[[nodiscard]] Expected<std::string> read(const std::string& path);
// Writes the whole content atomically (temporary file, fsync, rename).
[[nodiscard]] Failure writeAtomically(const std::string& path, std::string_view data);
// Writes in place, creating or truncating the file (for files nobody reads until moved).
[[nodiscard]] Failure write(const std::string& path, std::string_view data);
// Creates the folder and every missing folder above it; an existing folder is success.
[[nodiscard]] Failure createDirectories(const std::string& path);
// Entry names of a folder, in the order the file system lists them ("." and ".." left out).
[[nodiscard]] Expected<std::vector<std::string>> list(const std::string& folder);
// Moves a file; fails with fileWriteFileExists when the target exists.
[[nodiscard]] Failure move(const std::string& from, const std::string& to);
// Copies a regular file's content to a new file: a reflink where the file system shares
// blocks, else copy_file_range, else read and write. Fails when the target exists.
// A partly written target is removed.
[[nodiscard]] Failure copy(const std::string& from, const std::string& to);
[[nodiscard]] Failure remove(const std::string& path);
// Size in bytes of what the path names (following links).
[[nodiscard]] Expected<std::int64_t> size(const std::string& path);
[[nodiscard]] bool exists(const std::string& path);
[[nodiscard]] bool isDirectory(const std::string& path);
// The parent folder of a path ("/a/b" -> "/a", "/a/b/" -> "/a", "b" -> ".").
[[nodiscard]] std::string parent(std::string_view path);
// The text after the last "/", ignoring trailing slashes.
[[nodiscard]] std::string lastComponent(std::string_view path);

}  // namespace quelt::platform::files
