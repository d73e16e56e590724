// What the share extension leaves behind when a hand-off fails: one small JSON record
// per failure in the failure folder, which the companion app later takes all at once.
// The folder keeps at most `limit` records, so a failing extension cannot fill the disk.
//
// File: <UPPER-CASE UUID>.json holding {"v", "at", "code", "trace"}, all four required.
// Nothing here reports an error: an unavailable container, an unwritable folder or an
// unreadable record only means fewer records. No locking: records appear atomically, and
// one written while a take runs stays for the next take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Url.h"

namespace quelt {

struct ShareFailure {
  static constexpr std::int64_t limit = 5;

  std::int64_t v = 1;
  std::int64_t at = 0;  // milliseconds since 1970 UTC
  std::string code;     // "SHARE_HANDOFF_FAILED", "FILE_TOO_LARGE", ...
  std::string trace;    // where and why; see traceOf

  ShareFailure() = default;
  // A record with v 1.
  ShareFailure(std::int64_t at, std::string code, std::string trace);

  // The environment's failure folder, or nullopt without a shared container. Not created.
  [[nodiscard]] static std::optional<platform::Url> directory(std::string_view environment);

  // The trace text: "<last path component of file>:<line> <function>", preceded, when
  // there is an error, by "<type>(<domain>,<code>) | ".
  //   traceOf(nullptr, "QueltShare/ShareViewController", 120, "send(to:)")
  //     == "ShareViewController:120 send(to:)"
  [[nodiscard]] static std::string traceOf(const platform::Error* error, std::string_view file,
                                           std::int64_t line, std::string_view function);

  // A record file larger than this is no record of ours and is not read.
  static constexpr std::int64_t maxRecordBytes = 65536;

  // Writes one record into `folder` (created when missing), unless it already holds
  // `limit` or more names ending in ".json". True when the record was written; false
  // when it was not (no folder, a folder that is not safely the user's, the limit, a
  // full disk).
  static bool record(const std::optional<platform::Url>& folder, std::int64_t at,
                     std::string_view code, const platform::Error* error, std::string_view file,
                     std::int64_t line, std::string_view function);

  // Reads every "*.json" entry, keeps the version-1 records, deletes every one of those
  // files (unreadable and foreign ones too), and returns the records oldest first
  // (equal times in listing order). Other files stay. Only regular files are read; a
  // link is removed as a link. A folder that is not safely the user's is left alone.
  [[nodiscard]] static std::vector<ShareFailure> take(const std::optional<platform::Url>& folder);

  [[nodiscard]] static platform::Expected<ShareFailure> decode(std::string_view json);
  [[nodiscard]] std::string encode() const;

  bool operator==(const ShareFailure&) const = default;
};

}  // namespace quelt
