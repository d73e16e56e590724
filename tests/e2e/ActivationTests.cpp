// The companion as the session bus's application of its identifier, end to end: the
// desktop opens quelt://outbox (gio open, with the build's desktop entry) on a private bus
// whose services are the build's. A running companion takes the open itself, so no
// process is started; with none running, the bus starts one. Without a display the
// companion maps no GTK.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QueltShared/handoff/Handoff.h"
#include "platform/Files.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

const std::string kCompanion = QUELT_COMPANION_BINARY;
const std::string kBuildShare = QUELT_BUILD_SHARE;  // applications/, dbus-1/services/
const std::string kGio = QUELT_GIO;
const std::string kDbusDaemon = QUELT_DBUS_DAEMON;
// The companion's own data folder, below XDG_DATA_HOME (home/data).
const std::string appData = std::string("data/") + settings::companionAppId;

int finish(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A private session bus whose activatable services are the build's, and the desktop's
// folders with the build's entries as the only applications: quelt:// is the companion's.
class Session : public ::testing::Test {
 protected:
  Session()
      : data_("XDG_DATA_HOME", home / "data"),
        config_("XDG_CONFIG_HOME", home / "config"),
        dirs_("XDG_DATA_DIRS", kBuildShare),
        display_("DISPLAY", std::nullopt),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {}

  void SetUp() override {
    // Every process the test's children leave behind becomes the test's child: a process
    // that `gio open` starts cannot go unseen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_FALSE(files::createDirectories(home / "config"));
    writeFile(home / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/quelt=" +
                                                 std::string(settings::companionAppId) +
                                                 ".desktop\n");
    writeFile(home / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
              "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:tmpdir=" +
                  home.path() + "</listen><servicedir>" + kBuildShare +
                  "/dbus-1/services</servicedir><policy context=\"default\"><allow "
                  "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
    int address[2];
    ASSERT_EQ(pipe(address), 0);
    bus_ = fork();
    ASSERT_GE(bus_, 0);
    if (bus_ == 0) {
      close(address[0]);
      // What the bus and the companions it starts print.
      int out = open((home / "bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      const std::string config = "--config-file=" + home / "bus.conf";
      const std::string print = "--print-address=" + std::to_string(address[1]);
      execl(kDbusDaemon.c_str(), kDbusDaemon.c_str(), config.c_str(), "--nofork", print.c_str(),
            nullptr);
      _exit(127);
    }
    close(address[1]);
    std::string line;
    char c;
    while (read(address[0], &c, 1) == 1 && c != '\n') line += c;
    close(address[0]);
    ASSERT_FALSE(line.empty()) << "the bus did not start";
    busAddress_.emplace("DBUS_SESSION_BUS_ADDRESS", line);
  }

  void TearDown() override {
    if (companion_ > 0) {
      kill(companion_, SIGTERM);
      EXPECT_EQ(finish(companion_), 0) << log();
    }
    if (activated_ > 0) {
      // Not the test's child: it ends when asked, and its status file goes with it.
      kill(activated_, SIGTERM);
      EXPECT_TRUE(spin([&] { return !files::exists(statusFile()); }, 10000));
    }
    if (bus_ > 0) {
      kill(bus_, SIGTERM);
      finish(bus_);
    }
    // Whatever the bus started is the test's now; none may be left running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  std::string statusFile() { return home / (appData + "/native-status.json"); }
  std::string log() {
    auto text = files::read(home / "companion.log");
    return text ? *text : "";
  }
  std::vector<json> events(const std::string& kind) { return eventsOf(log(), kind); }

  // Starts the companion as a user would and waits until it is ready.
  void startCompanion() {
    companion_ = start({kCompanion, "--device", "p1:Pixel:android", "--inbox", home / "inbox"},
                       home / "companion.log");
    ASSERT_TRUE(spin([&] { return !events("ready").empty(); }, 20000)) << log();
  }

  // Puts a request in the outbox without signalling anyone; answers its id.
  std::string plant(const std::string& id) {
    const std::string outbox = Handoff::outbox("production")->path();
    EXPECT_FALSE(files::createDirectories(outbox));
    writeFile(outbox + "/." + id + ".tmp",
              json({{"v", 1}, {"id", id}, {"createdAt", 1}, {"items", {{{"text", {{"_0", id}}}}}}})
                  .dump());
    EXPECT_EQ(rename((outbox + "/." + id + ".tmp").c_str(), (outbox + "/" + id + ".json").c_str()),
              0);
    return id;
  }

  // The desktop opens `url`; answers gio's exit status.
  int gioOpen(const std::string& url) { return finish(start({kGio, "open", url})); }

  // Processes started since the bus and the companion: the test's children besides those
  // two, running or ended and not yet reaped, and whatever the bus started.
  std::set<pid_t> strayChildren() {
    std::set<pid_t> found;
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) {
      if (pid != bus_ && pid != companion_) found.insert(pid);
    }
    auto entries = files::list("/proc");
    for (const auto& name : entries ? *entries : std::vector<std::string>{}) {
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      auto stat = files::read("/proc/" + name + "/stat");
      if (!stat) continue;
      // pid (comm) state ppid ...: the command may hold spaces and parentheses.
      auto close = stat->rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      const pid_t pid = std::stoi(name);
      if ((ppid == getpid() && pid != bus_ && pid != companion_) || ppid == bus_) found.insert(pid);
    }
    return found;
  }

  TempDir home;
  ScopedEnv data_, config_, dirs_, display_, wayland_;
  std::optional<ScopedEnv> busAddress_;
  pid_t bus_ = -1;
  pid_t companion_ = -1;
  pid_t activated_ = -1;
};

bool received(const std::vector<json>& events, const std::string& id) {
  return std::any_of(events.begin(), events.end(),
                     [&](const json& e) { return e["received"]["id"] == id; });
}

TEST_F(Session, OpeningTheOutboxReachesTheRunningCompanionWithoutAProcess) {
  startCompanion();
  ASSERT_EQ(events("ready")[0]["ready"]["application"], true) << log();
  ASSERT_EQ(strayChildren(), std::set<pid_t>{});

  const auto first = plant("0C5E4A1B-1111-4222-8333-000000000001");
  ASSERT_EQ(gioOpen("quelt://outbox"), 0);
  EXPECT_TRUE(spin([&] { return received(events("received"), first); })) << log();
  // A process gio started would be the test's by now (gio has ended): there is none.
  EXPECT_EQ(strayChildren(), std::set<pid_t>{}) << "opening quelt://outbox started a process";

  // Another URL of the scheme is refused, saying which; the companion keeps running.
  ASSERT_EQ(gioOpen("quelt://elsewhere"), 0);
  EXPECT_TRUE(spin([&] {
    for (const auto& e : events("error")) {
      if (e["error"].get<std::string>().find("quelt://elsewhere is not opened") !=
          std::string::npos)
        return true;
    }
    return false;
  })) << log();

  // A launcher that does not use the bus starts the program with --wake: it hands the URL
  // to the running companion and ends.
  const auto second = plant("0C5E4A1B-1111-4222-8333-000000000002");
  EXPECT_EQ(finish(start({kCompanion, "--wake", "quelt://outbox"})), 0);
  EXPECT_TRUE(spin([&] { return received(events("received"), second); })) << log();
  EXPECT_EQ(events("ready").size(), 1u);
}

TEST_F(Session, ASecondCompanionEndsWhileOneRuns) {
  startCompanion();
  struct Case {
    std::vector<std::string> arguments;
    const char* why;
  } cases[] = {
      {{}, "the bus name is taken"},
      {{"--gapplication-service"}, "the bus started one too many"},
      {{"--once"}, "the lock is held: runs without the bus stay apart"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kCompanion};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(finish(start(argv, home / "second.log")), 1) << c.why;
    EXPECT_NE(readFile(home / "second.log").find("another companion is running"), std::string::npos)
        << c.why;
  }
}

TEST_F(Session, OpeningTheOutboxStartsTheCompanionThroughTheBus) {
  const auto id = plant("0C5E4A1B-1111-4222-8333-000000000003");
  ASSERT_EQ(gioOpen("quelt://outbox"), 0);
  // Started by the bus, it made a pass: with no phone link running, the request waits in
  // its delivery queue.
  const std::string inbox = home / (appData + "/queue");
  EXPECT_TRUE(spin([&] { return files::exists(inbox + "/" + id + "/request.json"); }, 20000));
  ASSERT_TRUE(spin([&] { return files::exists(statusFile()); }));
  activated_ = json::parse(readFile(statusFile()))["pid"].get<pid_t>();
  auto cmdline = files::read("/proc/" + std::to_string(activated_) + "/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_NE(cmdline->find("--gapplication-service"), std::string::npos);

  // The next open goes to it.
  const auto next = plant("0C5E4A1B-1111-4222-8333-000000000004");
  ASSERT_EQ(gioOpen("quelt://outbox"), 0);
  EXPECT_TRUE(spin([&] { return files::exists(inbox + "/" + next + "/request.json"); }));
  EXPECT_EQ(json::parse(readFile(statusFile()))["pid"].get<pid_t>(), activated_);
  EXPECT_EQ(strayChildren(), std::set<pid_t>{activated_}) << "the bus started one companion";
}

// The libraries a process has mapped, by file name.
std::set<std::string> mappedLibraries(const std::string& maps) {
  std::set<std::string> out;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    auto slash = line.rfind('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
      out.insert(line.substr(slash + 1));
  }
  return out;
}

bool hasGtk(const std::set<std::string>& libraries) {
  return std::any_of(libraries.begin(), libraries.end(),
                     [](const std::string& l) { return l.starts_with("libgtk-4"); });
}

TEST_F(Session, WithoutADisplayTheCompanionMapsNoGtk) {
  startCompanion();
  auto libraries = mappedLibraries(readFile("/proc/" + std::to_string(companion_) + "/maps"));
  ASSERT_TRUE(std::any_of(libraries.begin(), libraries.end(),
                          [](const std::string& l) { return l.starts_with("libgio-2.0"); }));
  EXPECT_FALSE(hasGtk(libraries));
  kill(companion_, SIGTERM);
  ASSERT_EQ(finish(companion_), 0);
  companion_ = -1;

  // A pass with --once: what the loader loads, as it says.
  plant("0C5E4A1B-1111-4222-8333-000000000005");
  EXPECT_EQ(finish(start({kCompanion, "--once", "--inbox", home / "inbox"}, home / "once.log",
                         {"LD_DEBUG=files"})),
            0);
  const std::string loaded = readFile(home / "once.log");
  ASSERT_NE(loaded.find("file=libgio-2.0.so"), std::string::npos) << loaded;
  EXPECT_EQ(loaded.find("file=libgtk-4"), std::string::npos);
  EXPECT_NE(loaded.find("\"received\""), std::string::npos);
}

}  // namespace
}  // namespace quelt
