// A real headless Chromium starts the installed host for the test extension (fixed key,
// so a fixed identifier), whose service worker asks for the status and reports the reply
// to a server of this test on 127.0.0.1. Everything lives in a temporary folder: the
// browser profile, the host manifest, the companion's data folder. Every process started
// here is ended by its id: the browser with its process group, and its crash handler,
// which leaves that group, as an orphan this test inherits as subreaper.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser-bridge/Manifest.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

const char* const chromiumPath = "/usr/bin/chromium";
// Follows from the "key" in tests/browser/extension/manifest.json.
const char* const extensionId = "egfoejdnihgakkghicjfokgengdkipla";
constexpr auto browserLimit = std::chrono::seconds(60);

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts a program in its own process group, so that ending the group ends its helpers.
pid_t start(std::vector<std::string> argv, std::vector<std::string> env, const char* outPath) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int fd = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    auto args = pointers(argv);
    auto envp = pointers(env);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before we might signal it
  return pid;
}

// Ends the process group led by `pid`: politely, then for sure, within a few seconds.
void endGroup(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The browser's crash handler detaches into a session of its own; as the subreaper this
// process inherits it, so it can be found by its parent id and ended by its own id.
void endOrphans(pid_t keep) {
  for (int round = 0; round < 20; ++round) {
    std::vector<pid_t> children;
    // A process may end between the listing and the reading of its file: then the file is
    // missing or reads short, and the process is not counted. The listing itself reports
    // its errors instead of throwing; what was listed before one is still ended.
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(it->path() / "stat");
      if (!stat) continue;
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      std::size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      pid_t pid = std::stoi(name);
      if (ppid == ::getpid() && pid != keep) children.push_back(pid);
    }
    if (children.empty()) return;
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

// A listening socket on 127.0.0.1 with a port the system picked.
struct LoopbackServer {
  int fd = -1;
  int port = 0;
  LoopbackServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port = ntohs(addr.sin_port);
  }
  ~LoopbackServer() { ::close(fd); }

  // The body of the first POST to /report within the deadline; nullopt on time-out.
  std::optional<std::string> awaitReport(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) != 1) continue;
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      auto body = readRequest(client, deadline);
      const char* answer =
          "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(client, answer, std::strlen(answer));
      ::close(client);
      if (body) return body;
    }
    return std::nullopt;
  }

 private:
  static std::optional<std::string> readRequest(int client,
                                                std::chrono::steady_clock::time_point deadline) {
    std::string data;
    char buffer[4096];
    for (;;) {
      std::size_t headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        if (data.rfind("POST /report ", 0) != 0) return std::nullopt;
        std::string head = data.substr(0, headEnd);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t at = head.find("content-length:");
        std::size_t length =
            at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
        if (data.size() >= headEnd + 4 + length) return data.substr(headEnd + 4, length);
      }
      if (std::chrono::steady_clock::now() >= deadline || data.size() > 1 << 20)
        return std::nullopt;
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) continue;
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

class BrowserBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(chromiumPath, X_OK) != 0) GTEST_SKIP() << chromiumPath << " is not installed";
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const char* sub : {"home", "config", "data", "cache", "bin"})
      fs::create_directories(dir_ / sub);
    fs::create_directories(dataFolder());
  }
  void TearDown() override {
    endGroup(browser_);
    endGroup(companion_);
    endOrphans(0);
  }

  std::string dataFolder() const {
    return dir_ / ("data/" + std::string(settings::companionAppId));
  }
  std::string statusPath() const { return dataFolder() + "/native-status.json"; }
  std::vector<std::string> env() const {
    return {"HOME=" + (dir_ / "home"),
            "XDG_CONFIG_HOME=" + (dir_ / "config"),
            "XDG_DATA_HOME=" + (dir_ / "data"),
            "XDG_CACHE_HOME=" + (dir_ / "cache"),
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8"};
  }

  // The host registered through its own installer, in the profile the browser will use.
  void installHost() {
    std::string command = std::string(QUELT_BRIDGE_BINARY) + " --install --extension-id " +
                          extensionId + " > " + (dir_ / "install.log") + " 2>&1";
    std::string envCommand = "env -i";
    for (const auto& e : env()) envCommand += " '" + e + "'";
    ASSERT_EQ(std::system((envCommand + " " + command).c_str()), 0)
        << testing::readFile(dir_ / "install.log");
    ASSERT_TRUE(fs::exists(dir_ / ("config/chromium/NativeMessagingHosts/" +
                                   bridge::hostName(settings::companionAppId) + ".json")));
  }

  // The companion, run from a file named with the companion app identifier, as the host
  // recognises it: QUELT_COMPANION_BINARY when set (it writes its own status file),
  // otherwise a copy of sleep with a status file written here. Returns the status file.
  json startCompanion() {
    std::string copy = dir_ / ("bin/" + std::string(settings::companionAppId));
    const char* real = std::getenv("QUELT_COMPANION_BINARY");
    if (real && *real) {
      fs::copy_file(real, copy);
      companion_ =
          start({copy, "--account", "acct-browser-test", "--device-id", "dev-browser-test"}, env(),
                (dir_ / "companion.log").c_str());
      for (int i = 0; i < 200; ++i) {
        try {
          json status = json::parse(testing::readFile(statusPath()));
          if (status.value("pid", 0) == companion_) return status;
        } catch (...) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ADD_FAILURE() << "the companion wrote no status file";
      return json();
    }
    fs::copy_file("/bin/sleep", copy);
    companion_ = start({copy, "300"}, env(), (dir_ / "companion.log").c_str());
    json status = {{"account_id", "acct-browser-test"},
                   {"device_id", "dev-browser-test"},
                   {"can_notify", true},
                   {"pid", companion_},
                   {"phone_notifications", true}};
    testing::writeFile(statusPath(), status.dump());
    return status;
  }

  // Starts the browser with the test extension and returns what the extension reported.
  json askThroughBrowser() {
    LoopbackServer server;
    std::string extension = dir_ / "extension";
    fs::copy(fs::path(QUELT_SOURCE_DIR) / "tests/browser/extension", extension,
             fs::copy_options::recursive);
    json config = {{"host", bridge::hostName(settings::companionAppId)}, {"port", server.port}};
    testing::writeFile(extension + "/config.json", config.dump());

    browser_ =
        start({chromiumPath, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
               "--no-first-run", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + (dir_ / "config/chromium"),
               "--load-extension=" + extension, "about:blank"},
              env(), (dir_ / "browser.log").c_str());
    auto body = server.awaitReport(std::chrono::steady_clock::now() + browserLimit);
    endGroup(browser_);
    endOrphans(companion_);
    browser_ = 0;
    if (!body) {
      std::string log;
      try {
        log = testing::readFile(dir_ / "browser.log");
      } catch (...) {
      }
      ADD_FAILURE() << "no report from the extension; browser said:\n" << log.substr(0, 4000);
      return json();
    }
    json report = json::parse(*body, nullptr, false);
    EXPECT_EQ(report.value("extension", ""), extensionId) << "the key must fix the identifier";
    EXPECT_FALSE(report.contains("error")) << report.dump();
    return report.value("reply", json());
  }

  TempDir dir_;
  pid_t browser_ = 0;
  pid_t companion_ = 0;
};

TEST_F(BrowserBridge, ReportsTheRunningCompanionsAccountAndDevice) {
  installHost();
  json status = startCompanion();
  ASSERT_TRUE(status.is_object());
  json reply = askThroughBrowser();
  EXPECT_EQ(reply, (json{{"v", 1},
                         {"running", true},
                         {"account_id", status["account_id"]},
                         {"device_id", status["device_id"]},
                         {"can_notify", status["can_notify"]},
                         {"phone_notifications", status.value("phone_notifications", false)}}));
}

TEST_F(BrowserBridge, ReportsNotRunningForAStaleStatusFile) {
  installHost();
  // Left behind by a companion whose process id now belongs to another program.
  testing::writeFile(statusPath(), json{{"account_id", "acct-browser-test"},
                                        {"device_id", "dev-browser-test"},
                                        {"can_notify", true},
                                        {"pid", ::getpid()}}
                                       .dump());
  EXPECT_EQ(askThroughBrowser(), (json{{"v", 1}, {"running", false}}));
}

}  // namespace
}  // namespace quelt
