// browser-bridge: the native-messaging host a browser starts for the quelt extension.
//
// As a host it reads no arguments (browsers pass their own: Chromium the caller's origin and
// at times --parent-window=N after it, Firefox the manifest's path and the extension id),
// answers at most one request and always exits 0. Started with an option first, it is a
// command: `--install` and `--uninstall` manage the browsers' host manifests for the user.
//
// The options are read here rather than by GLib's option parser, in the same layout and
// words as the other programs: linked into this static binary, GLib doubles its code and
// adds about 0.7 MB to the peak of every start a browser makes.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser-bridge/Host.h"
#include "browser-bridge/Manifest.h"
#include "platform/Usage.h"
#include "quelt/Settings.h"

namespace {

namespace cl = quelt::platform::commandLine;

constexpr const char* program = "browser-bridge";
const char* const help =
    "Usage:\n"
    "  browser-bridge [OPTION…]\n"
    "\n"
    "Answers the quelt browser extension; the browser starts it. Run by hand, it registers\n"
    "itself with Chromium, Google Chrome and Firefox, or removes those registrations.\n"
    "\n"
    "Help Options:\n"
    "  -h, --help            Show help options\n"
    "\n"
    "Application Options:\n"
    "  --install             Register with Chromium, Google Chrome and Firefox\n"
    "  --extension-id=ID     With --install: an extension allowed to start it (repeatable;\n"
    "                        default: the build's list)\n"
    "  --uninstall           Remove those registrations\n"
    "  --version             Show the version and exit\n"
    "\n"
    "Exit status: 0 as a host (whatever the request), 0 when the registrations were\n"
    "written or removed, 1 when they could not be, 2 for bad usage.\n";

// A browser's first argument is never an option: Chromium gives the caller's origin,
// Firefox the manifest's path. --parent-window comes after the origin; it is let through
// in first place too.
bool startedByBrowser(int argc, char** argv) {
  if (argc < 2) return true;
  const char* first = argv[1];
  return first[0] != '-' || std::strncmp(first, "--parent-window=", 16) == 0;
}

struct Command {
  bool install = false;
  bool uninstall = false;
  bool idsGiven = false;
  std::vector<std::string> ids;
};

// Reads the options as GLib's option parser would, with its words for a mistake. Exits for
// --help and --version.
std::optional<std::string> parse(int argc, char** argv, Command& c) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      return "unexpected argument " + std::string(arg);
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h" || arg == "-?") {
      std::fputs(help, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::fputs(cl::versionLine(program, QUELT_VERSION).c_str(), stdout);
      std::exit(0);
    } else if (arg == "--install") {
      c.install = true;
    } else if (arg == "--uninstall") {
      c.uninstall = true;
    } else if (arg == "--extension-id") {
      if (i + 1 == argc) return "Missing argument for --extension-id";
      c.idsGiven = true;
      c.ids.emplace_back(argv[++i]);
    } else if (arg.starts_with("--extension-id=")) {
      c.idsGiven = true;
      c.ids.emplace_back(arg.substr(std::strlen("--extension-id=")));
    } else {
      return "Unknown option " + std::string(arg);
    }
  }
  return std::nullopt;
}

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

int usageError(const std::string& message) {
  std::fputs(cl::usageMessage(program, message).c_str(), stderr);
  return 2;
}

int runCommand(int argc, char** argv) {
  Command c;
  if (auto mistake = parse(argc, argv, c)) return usageError(*mistake);
  if (c.install == c.uninstall) return usageError("give one of --install and --uninstall");
  if (c.uninstall) {
    if (c.idsGiven) return usageError("--extension-id goes with --install");
    return quelt::bridge::uninstall(stdout, stderr);
  }
  if (!c.idsGiven) c.ids = quelt::bridge::splitIds(quelt::settings::extensionIds);
  std::string path = selfPath();
  if (path.empty() || path[0] != '/') {
    std::fprintf(stderr, "browser-bridge: cannot tell where this program is installed\n");
    return 1;
  }
  return quelt::bridge::install(path, c.ids, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!startedByBrowser(argc, argv)) return runCommand(argc, argv);
  // Someone typed the command: a browser never gives the host a terminal.
  if (argc == 1 && ::isatty(STDIN_FILENO)) {
    std::fputs(help, stderr);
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
