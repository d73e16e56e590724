/*
 * Judges a browser's request, finds out whether the companion app is running and builds the framed
 * JSON answer. companionRunning goes from the environment to a path, a size-limited read, a parse
 * and a look at /proc; a failure at any step becomes an empty optional, which replyJson turns into
 * a not-running reply. The pid in the status file is only a claim, since the file can outlive its
 * process and the system can reuse the number, so processIsApp has to confirm it before the status
 * is returned. Nothing is kept between calls.
 */
#include "browser-bridge/Host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

namespace quelt::bridge {
namespace {

using nlohmann::json;

// With exceptions off, malformed text gives a discarded value, which is not an object either. The
// one check therefore turns away both broken JSON and valid JSON of another kind, such as [1].
std::optional<json> parseObject(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// An integer written without fraction or exponent; nlohmann keeps those apart from floats.
std::optional<std::int64_t> integerMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned comes first because is_number_integer is also true for unsigned values. A number such
  // as 9223372036854775808 is refused here, where the cast would otherwise make it negative.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// The pointer leads into `object` and is good only while that object lives unchanged; parseStatus
// copies the texts before its object goes away.
const std::string* textMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::optional<bool> booleanMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A relative or empty value counts as unset, so the result never depends on the folder the host
// was started in.
std::optional<std::string> absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

// Keeps the identifier to a single folder name below the base: "..", "a/b" and an empty text are
// refused. A NUL is refused too, as it would cut the path short once it is passed as a C string.
bool safeComponent(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// Reads a small file under /proc or the status file; nullopt past `limit` bytes.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit,
                                         bool regularOnly) {
  // O_NONBLOCK so that opening a pipe planted under the name cannot hang the host.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so it describes the very file that
  // is read below.
  if (regularOnly && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The bytes are counted as they arrive, because files under /proc report a size of 0. Data of
    // exactly `limit` bytes is accepted; one byte more gives nullopt, never a shortened text.
    if (n < 0 || data.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// The value after "<key>:\t" on its own line of /proc/<pid>/status.
std::optional<std::string_view> statusLine(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // The colon must follow the key directly, so a longer name that starts with the key does not
    // match. "State:\tS (sleeping)" gives "S (sleeping)", as a view into `text` that must not
    // outlive it.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      std::string_view value = line.substr(key.size() + 1);
      while (!value.empty() && (value.front() == '\t' || value.front() == ' '))
        value.remove_prefix(1);
      return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool isStatusRequest(std::string_view body) {
  auto request = parseObject(body);
  if (!request) return false;
  auto v = integerMember(*request, "v");
  const std::string* kind = textMember(*request, "kind");
  return v && *v == 1 && kind && *kind == "status";
}

std::optional<Status> parseStatus(std::string_view text) {
  auto object = parseObject(text);
  if (!object) return std::nullopt;
  const std::string* account = textMember(*object, "account_id");
  const std::string* device = textMember(*object, "device_id");
  auto canNotify = booleanMember(*object, "can_notify");
  auto pid = integerMember(*object, "pid");
  if (!account || !device || !canNotify || !pid) return std::nullopt;
  // Outside pid_t there is no such process; 0 and negative ids name groups, not processes.
  if (*pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  Status status;
  status.accountId = *account;
  status.deviceId = *device;
  status.canNotify = *canNotify;
  status.pid = *pid;
  status.phoneNotifications = booleanMember(*object, "phone_notifications").value_or(false);
  return status;
}

std::optional<std::string> statusFilePath(std::string_view appId) {
  std::optional<std::string> base = absoluteEnv("XDG_DATA_HOME");
  if (!base) {
    if (auto home = absoluteEnv("HOME")) base = *home + "/.local/share";
  }
  if (!base || !safeComponent(appId)) return std::nullopt;
  return *base + "/" + std::string(appId) + "/" + statusFileName;
}

std::optional<std::string> readStatusFile(const std::string& path) {
  return readSmallFile(path, maxStatusFileSize, /*regularOnly=*/true);
}

bool processIsApp(std::int64_t pid, std::string_view appId) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  auto status = readSmallFile(dir + "/status", 16 * 1024, /*regularOnly=*/false);
  if (!status) return false;
  auto state = statusLine(*status, "State");
  // A process that has ended but is not yet reaped still has its /proc entry, with a state such as
  // "Z (zombie)", so the entry alone does not prove that it runs.
  if (!state || state->empty() || (*state)[0] == 'Z' || (*state)[0] == 'X') return false;
  // Only the user's own programs count, as only they are in the user's list of running
  // applications; another user's process under the same name says nothing about ours.
  auto uids = statusLine(*status, "Uid");
  if (!uids) return false;
  char* end = nullptr;
  // The line holds the real, effective, saved and file system ids in that order. From
  // "1000\t1000\t1000\t1000" only the first, the real one, is cut out and compared with getuid().
  std::string realUid(uids->substr(0, uids->find_first_of("\t ")));
  unsigned long uid = std::strtoul(realUid.c_str(), &end, 10);
  if (end == realUid.c_str() || *end != '\0' || uid != static_cast<unsigned long>(::getuid()))
    return false;

  char target[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target);
  // readlink adds no terminator and cuts a long target without an error, so a result that fills
  // the whole buffer may be incomplete and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
  std::string_view exe(target, static_cast<std::size_t>(n));
  // A program updated while it runs still is that program.
  constexpr std::string_view deleted = " (deleted)";
  // Linux adds this suffix once the running file has been unlinked or replaced: "/opt/x/app
  // (deleted)" becomes "/opt/x/app", and the name compared below is "app".
  if (exe.size() > deleted.size() && exe.substr(exe.size() - deleted.size()) == deleted)
    exe.remove_suffix(deleted.size());
  std::size_t slash = exe.rfind('/');
  std::string_view name = slash == std::string_view::npos ? exe : exe.substr(slash + 1);
  return !appId.empty() && name == appId;
}

std::optional<Status> companionRunning(std::string_view appId) {
  auto path = statusFilePath(appId);
  if (!path) return std::nullopt;
  auto text = readStatusFile(*path);
  if (!text) return std::nullopt;
  auto status = parseStatus(*text);
  if (!status || !processIsApp(status->pid, appId)) return std::nullopt;
  return status;
}

std::optional<std::string> replyJson(const std::optional<Status>& status) {
  json reply = json::object();
  reply["v"] = 1;
  reply["running"] = status.has_value();
  if (status) {
    reply["account_id"] = status->accountId;
    reply["device_id"] = status->deviceId;
    reply["can_notify"] = status->canNotify;
    reply["phone_notifications"] = status->phoneNotifications;
  }
  try {
    // The strict handler throws on invalid UTF-8. Catching it here lets answer() send no frame at
    // all instead of a damaged one.
    return reply.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string frame(std::string_view json) {
  auto length = static_cast<std::uint32_t>(json.size());
  std::string out(sizeof length, '\0');
  std::memcpy(out.data(), &length, sizeof length);
  out.append(json);
  return out;
}

}  // namespace quelt::bridge
