// The native-messaging host's one exchange: a framed status request from the browser, the
// companion app's status file, the process check, and the framed reply.
//
// Framing is the browser's: a 4-byte unsigned length in the machine's byte order, then
// that many bytes of UTF-8 JSON. A request is answered only when its length is 1 to 4096
// and its body is a JSON object with "v" the integer 1 and "kind" the text "status";
// everything else gets no reply at all. Problems with the status file or the process
// never refuse the request: they give the not-running reply.
//
// Pure functions apart from statusFilePath() (reads the environment) and
// companionRunning() (reads /proc); no exceptions escape; single thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::bridge {

// Largest request body the host reads; larger announced lengths are refused unread.
inline constexpr std::uint32_t maxRequestLength = 4096;
// Largest status file the host reads; a bigger one is not a status file.
inline constexpr std::size_t maxStatusFileSize = 64 * 1024;
// The status file's name in the companion app's data folder.
inline constexpr const char* statusFileName = "native-status.json";

// What the companion app wrote about itself.
struct Status {
  std::string accountId;
  std::string deviceId;
  bool canNotify = false;
  std::int64_t pid = 0;
  bool phoneNotifications = false;  // false when the file lacks it or it is not a Boolean
  bool operator==(const Status&) const = default;
};

// Reads one framed request through `read(buffer, size)`, which returns how many bytes it
// placed (fewer only at end of input, 0 at the end). Reads exactly the 4 header bytes and
// at most the announced length, never further, because the browser keeps the pipe open.
// Returns the body as read (possibly shorter than announced), or nullopt for a short
// header or a length of 0 or over 4096.
//   readRequest(reader over "\x02\0\0\0{}") == "{}"
template <class Read>
[[nodiscard]] std::optional<std::string> readRequest(Read&& read) {
  unsigned char header[4];
  std::size_t got = 0;
  while (got < sizeof header) {
    std::size_t n = read(header + got, sizeof header - got);
    if (n == 0) return std::nullopt;
    got += n;
  }
  std::uint32_t length = 0;
  std::memcpy(&length, header, sizeof length);
  if (length == 0 || length > maxRequestLength) return std::nullopt;
  std::string body(length, '\0');
  got = 0;
  while (got < length) {
    std::size_t n = read(reinterpret_cast<unsigned char*>(body.data()) + got, length - got);
    if (n == 0) break;
    got += n;
  }
  body.resize(got);
  return body;
}

// True when the body is a JSON object with "v" the integer 1 (not 1.0, not "1") and
// "kind" exactly "status"; other members are ignored.
//   isStatusRequest(R"({"v":1,"kind":"status"})") == true
//   isStatusRequest(R"({"v":1.0,"kind":"status"})") == false
[[nodiscard]] bool isStatusRequest(std::string_view body);

// The status file's content read as a JSON object with text "account_id" and
// "device_id", Boolean "can_notify" and an integer "pid" of 1 to the largest process
// id; nullopt when any of them is missing or of another type.
[[nodiscard]] std::optional<Status> parseStatus(std::string_view json);

// $XDG_DATA_HOME/<app id>/native-status.json (XDG_DATA_HOME only when absolute, else
// $HOME/.local/share); nullopt when neither gives a base or the identifier is not one
// safe path component.
[[nodiscard]] std::optional<std::string> statusFilePath(std::string_view appId);

// The regular file at `path` read whole, or nullopt when it is missing, not a regular
// file (a pipe would block the host), larger than maxStatusFileSize, or unreadable.
[[nodiscard]] std::optional<std::string> readStatusFile(const std::string& path);

// True when `pid` is a live process of the current user, not a zombie, whose executable's
// file name is `appId` — the application identifier a running program carries here.
[[nodiscard]] bool processIsApp(std::int64_t pid, std::string_view appId);

// The companion app's status when its file parses and names a running companion process
// of `appId`; nullopt otherwise.
[[nodiscard]] std::optional<Status> companionRunning(std::string_view appId);

// The reply object as compact JSON: {"v":1,"running":false} for nullopt, otherwise with
// "account_id", "device_id", "can_notify" and "phone_notifications". nullopt when it
// cannot be serialised (a text that is not valid UTF-8).
[[nodiscard]] std::optional<std::string> replyJson(const std::optional<Status>& status);

// The 4-byte native-order length followed by the bytes.
//   frame("{}") == std::string("\x02\0\0\0{}", 6)   // on little-endian machines
[[nodiscard]] std::string frame(std::string_view json);

// The whole exchange after the request was read: the framed reply, or nullopt when the
// request gets none. `status` is how the companion app is found (companionRunning in the
// host; a fixed value in the fuzz target).
template <class FindStatus>
[[nodiscard]] std::optional<std::string> answer(std::string_view body, FindStatus&& status) {
  if (!isStatusRequest(body)) return std::nullopt;
  auto json = replyJson(status());
  if (!json) return std::nullopt;
  return frame(*json);
}

}  // namespace quelt::bridge
