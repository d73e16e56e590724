// browser-bridge: the native-messaging host a browser starts for the quelt extension.
//
// As a host it reads no arguments (browsers pass their own, such as the caller's origin),
// answers at most one request and always exits 0. `--install` and `--uninstall` manage
// the browsers' host manifests for the user.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser-bridge/Host.h"
#include "browser-bridge/Manifest.h"
#include "quelt/Settings.h"

namespace {

const char* const usage =
    "browser-bridge answers the quelt browser extension; the browser starts it.\n"
    "  browser-bridge --install [--extension-id ID]...  register it with Chromium, Google "
    "Chrome and Firefox\n"
    "  browser-bridge --uninstall                       remove those registrations\n";

std::size_t readStdin(unsigned char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void writeStdout(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string selfPath() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(n));
}

int runInstall(int argc, char** argv) {
  std::vector<std::string> ids;
  bool given = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--extension-id") == 0 && i + 1 < argc) {
      given = true;
      ids.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "browser-bridge: unexpected argument \"%s\"\n%s", argv[i], usage);
      return 2;
    }
  }
  if (!given) ids = quelt::bridge::splitIds(quelt::settings::extensionIds);
  std::string path = selfPath();
  if (path.empty() || path[0] != '/') {
    std::fprintf(stderr, "browser-bridge: cannot tell where this program is installed\n");
    return 1;
  }
  return quelt::bridge::install(path, ids, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--install") == 0) return runInstall(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--uninstall") == 0) {
    return quelt::bridge::uninstall(stdout, stderr);
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stderr);
    return 0;
  }
  // Someone typed the command: a browser never gives the host a terminal.
  if (argc == 1 && ::isatty(STDIN_FILENO)) {
    std::fputs(usage, stderr);
    return 0;
  }

  // A browser that closed the pipe early must not turn the exit status into a signal.
  std::signal(SIGPIPE, SIG_IGN);
  auto body = quelt::bridge::readRequest(readStdin);
  if (!body) return 0;
  auto reply = quelt::bridge::answer(
      *body, [] { return quelt::bridge::companionRunning(quelt::settings::companionAppId); });
  if (reply) writeStdout(*reply);
  return 0;
}
