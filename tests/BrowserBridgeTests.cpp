// Drives the real browser-bridge binary through pipes, as a browser does, with the status
// file and the companion process made in a temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser-bridge/Host.h"
#include "browser-bridge/Manifest.h"
#include "quelt/Settings.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using testing::TempDir;

// Takes the announced length apart from the body, so a test can send a header that does not match
// what follows. The four bytes are in the machine's own order, as browsers send them.
std::string framed(std::uint32_t length, const std::string& body) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  return out + body;
}
std::string framed(const std::string& body) {
  return framed(static_cast<std::uint32_t>(body.size()), body);
}

struct Outcome {
  int status = -1;  // raw wait status
  std::string out;
  std::string err;
};

// Reads until the end of the stream, which comes only when every process has closed its copy of
// the write end. Interrupted reads are tried again; other errors end the reading with what has
// arrived so far.
void drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

// Starts the binary with `args` and exactly the environment `env`, feeds `input` and
// closes its standard input, then collects both outputs and the exit.
Outcome runProgram(const char* program, const std::vector<std::string>& args,
                   const std::string& input, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  // A failed setup throws, which ends the running test, as there would be nothing to examine.
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must drop its copy of in[1] above all: while it held one, its own standard input
    // would never reach its end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // The pointers borrow from the caller's strings, which stay in place until the new program
    // replaces this process. If execve returns it has failed, and 127 reports that.
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Requests are small next to the pipe buffer, so writing first cannot dead-lock; a host
  // that refuses early may have closed its end already.
  for (std::size_t done = 0; done < input.size();) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    // A host that has closed its input makes this fail with a broken pipe. The signal that goes
    // with it is ignored by the BridgeHome fixture, the one that sends input.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  Outcome run;
  // Output is read to its end before errors, so this relies on the error text fitting into its
  // pipe's buffer.
  drain(out[0], run.out);
  drain(err[0], run.err);
  ::close(out[0]);
  ::close(err[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

// Adds nothing to the environment it is given, so a variable set for the test run cannot leak into
// a case.
Outcome runBridge(const std::vector<std::string>& args, const std::string& input,
                  const std::vector<std::string>& env) {
  return runProgram(QUELT_BRIDGE_BINARY, args, input, env);
}

// A process killed by a signal has no exit status, so it does not count as zero.
bool exitedZero(const Outcome& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// The reply's JSON after checking that its length prefix covers exactly the rest.
json replyOf(const Outcome& run) {
  // This check does not stop the test, hence the separate return before four bytes are copied.
  EXPECT_GE(run.out.size(), 4u);
  if (run.out.size() < 4) return json();
  std::uint32_t length = 0;
  std::memcpy(&length, run.out.data(), 4);
  EXPECT_EQ(length, run.out.size() - 4) << "length prefix must equal the JSON's byte length";
  // With exceptions off, bad JSON gives a discarded value, and the caller's comparison fails in
  // place of a throw.
  return json::parse(run.out.substr(4), nullptr, false);
}

const std::string statusRequest = R"({"v":1,"kind":"status"})";
// JSON values compare by content, so the order of members in a reply plays no part where this is
// used as a value.
const json notRunning = {{"v", 1}, {"running", false}};

// A temporary home with the companion app's data folder, and the processes a case needs:
// a stand-in companion (a copy of sleep named with the companion app identifier), a live
// process of another program, and a companion that has exited but was not reaped.
class BridgeHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(dataFolder());
  }
  // Ends the long sleeps and collects the exited children too, so that no process outlives its
  // case. Killing one that has already exited does no harm.
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::string dataFolder() const {
    return dir_ / ("data/" + std::string(settings::companionAppId));
  }
  std::string statusPath() const { return dataFolder() + "/native-status.json"; }
  // Both folders lie in the temporary home, so a companion really running on the machine cannot
  // influence the replies.
  std::vector<std::string> env() const {
    return {"HOME=" + dir_.path(), "XDG_DATA_HOME=" + (dir_ / "data"), "PATH=/usr/bin:/bin"};
  }
  Outcome ask(const std::string& input) { return runBridge({}, input, env()); }

  // The child is recorded for TearDown and is deliberately not waited for here. Its exit codes
  // tell a failed change of user (126) from a failed start (127).
  pid_t spawn(const std::string& program, const char* seconds, bool asNobody = false) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (asNobody && ::setuid(65534) != 0) ::_exit(126);
      ::execl(program.c_str(), program.c_str(), seconds, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children_.push_back(pid);
    return pid;
  }
  // The copy is made once and then reused: the file is there after the first call, and it may be
  // running. Mode 0755 lets another user start it as well.
  std::string standIn() {
    std::string path = dir_ / settings::companionAppId;
    if (!std::filesystem::exists(path)) {
      std::filesystem::copy_file("/bin/sleep", path);
      ::chmod(path.c_str(), 0755);
    }
    return path;
  }
  // Waits (bounded) until the process shows the state letter.
  static bool reachesState(pid_t pid, char state) {
    // At most 500 tries 10 milliseconds apart, about five seconds.
    for (int i = 0; i < 500; ++i) {
      std::string text;
      try {
        text = testing::readFile("/proc/" + std::to_string(pid) + "/status");
      } catch (...) {
      }
      auto at = text.find("State:\t");
      // "State:\t" is seven characters long, so the letter stands at offset 7.
      if (at != std::string::npos && text[at + 7] == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits (bounded) until the process runs the executable at `path`.
  static bool runs(pid_t pid, const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && exe == path) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A stand-in companion that runs, started from an executable named as the app.
  pid_t liveCompanion() {
    // Sixty seconds is meant to outlast a case; TearDown ends the process earlier.
    pid_t pid = spawn(standIn(), "60");
    EXPECT_TRUE(runs(pid, standIn()));
    return pid;
  }

  TempDir dir_;
  std::vector<pid_t> children_;
};

// Each case starts a new bridge process and expects silence on both outputs together with a normal
// exit.
TEST_F(BridgeHome, RefusedRequestsGetNoReplyAndExitZero) {
  struct Case {
    std::string input;
    const char* why;
  };
  // The parts sent add up to 1 + 4093 + 2 + 1 = 4097 bytes, one more than the largest request
  // accepted in the next test.
  const std::string big(4093, ' ');  // with "{}" and a newline: 4097 bytes of valid JSON
  // Some headers aim at one mistake each. 0xFFFFFFFF would be -1 in a signed comparison and slip
  // below the limit. 65536 read in the opposite byte order would be 256, an acceptable length. The
  // two-byte header needs an explicit size, as its text contains a zero byte.
  const Case cases[] = {
      {"", "no input at all"},
      {std::string("\x17\0", 2), "header of 2 bytes"},
      {framed(0, ""), "length 0"},
      {framed(0, statusRequest), "length 0 before a valid body"},
      {framed("{" + big + "}\n" + std::string(1, ' ')), "4097 bytes"},
      {framed(4097, statusRequest), "announced 4097 with a valid body"},
      {framed(0xFFFFFFFFu, statusRequest), "length compared unsigned"},
      {framed(0x00010000u, statusRequest), "65536"},
      {framed(100, R"({"v":1,"ki)"), "body cut short inside the JSON"},
      {framed("not json"), "bad JSON"},
      {framed(R"({"v":1,"kind":"status"} x)"), "trailing garbage"},
      {framed(R"([{"v":1,"kind":"status"}])"), "array at the top"},
      {framed(R"("status")"), "text at the top"},
      {framed(R"({"v":2,"kind":"status"})"), "\"v\" is 2"},
      {framed(R"({"v":1.0,"kind":"status"})"), "\"v\" is 1.0, not the integer 1"},
      {framed(R"({"v":1e0,"kind":"status"})"), "\"v\" written with an exponent"},
      {framed(R"({"v":"1","kind":"status"})"), "\"v\" is a text"},
      {framed(R"({"v":true,"kind":"status"})"), "\"v\" is a Boolean"},
      {framed(R"({"kind":"status"})"), "\"v\" missing"},
      {framed(R"({"v":1,"kind":"Status"})"), "kind differs in case"},
      {framed(R"({"v":1,"kind":"ping"})"), "other kind"},
      {framed(R"({"v":1,"kind":["status"]})"), "kind not a text"},
      {framed(R"({"v":1})"), "kind missing"},
      {framed(std::string("{\"v\":1,\"kind\":\"st\xff\"}")), "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    Outcome run = ask(c.input);
    EXPECT_TRUE(exitedZero(run)) << c.why;
    EXPECT_EQ(run.out, "") << c.why;
    EXPECT_EQ(run.err, "") << c.why;
  }
}

TEST_F(BridgeHome, AcceptedRequestsGetTheNotRunningReplyWithoutStatusFile) {
  struct Case {
    std::string input;
    const char* why;
  };
  std::string padded = R"({"v":1,"kind":"status","pad":")";
  // The text so far has 30 bytes and the closing quote and brace need 2, so 4064 letters fill it
  // up to 4096.
  padded += std::string(4096 - padded.size() - 2, 'x') + "\"}";
  ASSERT_EQ(padded.size(), 4096u);
  // The request announced as 200 bytes has only 23 and is answered because what arrived is
  // complete JSON; the cut-short one in the test above is refused because it is not.
  const Case cases[] = {
      {framed(statusRequest), "plain request"},
      {framed(padded), "4096 bytes, the largest read"},
      {framed(R"({"kind":"status","extra":{"a":[1]},"v":1})"), "other members ignored"},
      {framed(" \n" + statusRequest + "\n"), "white space around the object"},
      {framed(200, statusRequest), "announced longer; parsed as read"},
      {framed(statusRequest) + framed(R"({"v":2})"), "only the first request is read"},
  };
  for (const auto& c : cases) {
    Outcome run = ask(c.input);
    EXPECT_TRUE(exitedZero(run)) << c.why;
    // The fixture's data folder starts out empty, so an accepted request can only be answered with
    // not running.
    EXPECT_EQ(replyOf(run), notRunning) << c.why;
  }
}

// The browser keeps standard input open: the host must answer after the announced bytes
// without waiting for the end of input.
TEST_F(BridgeHome, AnswersWhileStandardInputStaysOpen) {
  // The pipes are handled by hand here, because runProgram closes the input before it reads any
  // reply.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    // Named so that the strings live until execve; pointers into a temporary would dangle.
    std::vector<std::string> e = env();
    std::vector<char*> envp;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(QUELT_BRIDGE_BINARY), nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string request = framed(statusRequest);
  ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // Ten seconds at most. A host that exits without a word also wakes the poll, and the comparison
  // of the reply then fails.
  pollfd p{out[0], POLLIN, 0};
  int ready = ::poll(&p, 1, 10000);
  std::string reply;
  // Reads to the end while in[1] is still open, so the host must also finish, and not just answer,
  // before its input ends.
  if (ready == 1) drain(out[0], reply);
  ::close(in[1]);
  ::close(out[0]);
  // A silent host is killed before the wait, which would otherwise hang. The fatal check comes
  // after the cleaning up for the same reason.
  if (ready != 1) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(ready, 1) << "no reply while standard input was open";
  // Compares raw bytes, so the prefix, the compact form and the sorted member names all have to
  // agree.
  EXPECT_EQ(reply, framed(notRunning.dump()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(BridgeHome, StatusFileDecidesWhetherTheCompanionRuns) {
  // Three processes tell the conditions apart: one with the right program and alive, one alive
  // with the wrong program, and one with the right program that has exited.
  const pid_t live = liveCompanion();
  const pid_t other = spawn("/bin/sleep", "60");
  // Sleeping for zero seconds exits at once, and as nobody waits for it before TearDown, it
  // remains as a zombie whose process id still exists.
  const pid_t zombie = spawn(standIn(), "0");
  // The link shows the resolved path, which is under /usr/bin where /bin is only a link to it.
  ASSERT_TRUE(runs(other, "/usr/bin/sleep") || runs(other, "/bin/sleep"));
  ASSERT_TRUE(reachesState(zombie, 'Z'));

  const std::string l = std::to_string(live);
  // The process id is inserted as written, so a case can pass a quoted text or a fraction. The
  // middle part must end with its own comma.
  auto file = [&](const std::string& rest, const std::string& pid) {
    return R"({"account_id":"acc-1","device_id":"dev-1",)" + rest + R"("pid":)" + pid + "}";
  };
  // The reply carries phone_notifications even when the file lacks it or holds something other
  // than a Boolean; it is then false.
  const json running = {{"v", 1},
                        {"running", true},
                        {"account_id", "acc-1"},
                        {"device_id", "dev-1"},
                        {"can_notify", true},
                        {"phone_notifications", false}};
  json mirroring = running;
  mirroring["phone_notifications"] = true;
  json mute = running;
  mute["can_notify"] = false;

  struct Case {
    std::optional<std::string> file;  // nullopt: no status file
    json reply;
    const char* why;
  };
  // Most refused cases differ from a good file in one point. The process ids are chosen to catch
  // loose conversions: the live id with ".5" added would be right again if cut to an integer, and
  // 4294967296 is 2 to the power of 32, which becomes 0 in 32 bits.
  const Case cases[] = {
      {std::nullopt, notRunning, "no status file"},
      {"{not json", notRunning, "malformed"},
      {"[" + file(R"("can_notify":true,)", l) + "]", notRunning, "array at the top"},
      {R"({"account_id":"acc-1","device_id":"dev-1","pid":)" + l + "}", notRunning,
       "no can_notify"},
      {file(R"("can_notify":"true",)", l), notRunning, "can_notify a text"},
      {R"({"device_id":"dev-1","can_notify":true,"pid":)" + l + "}", notRunning, "no account_id"},
      {R"({"account_id":7,"device_id":"dev-1","can_notify":true,"pid":)" + l + "}", notRunning,
       "account_id a number"},
      {file(R"("can_notify":true,)", "\"" + l + "\""), notRunning, "pid a text"},
      {file(R"("can_notify":true,)", l + ".5"), notRunning, "pid with a fraction"},
      {file(R"("can_notify":true,)", "-1"), notRunning, "pid negative"},
      {file(R"("can_notify":true,)", "4294967296"), notRunning, "pid beyond any process id"},
      {file(R"("can_notify":true,)", std::to_string(other)), notRunning,
       "pid of a live process of another program"},
      {file(R"("can_notify":true,)", std::to_string(zombie)), notRunning,
       "pid of a companion that exited"},
      {file(R"("can_notify":true,)", l), running, "running, phone_notifications absent"},
      {file(R"("can_notify":true,"phone_notifications":"yes",)", l), running,
       "phone_notifications a text"},
      {file(R"("can_notify":true,"phone_notifications":null,)", l), running,
       "phone_notifications null"},
      {file(R"("can_notify":true,"phone_notifications":true,)", l), mirroring,
       "phone_notifications on"},
      {file(R"("can_notify":false,"extra":1,)", l), mute, "cannot notify; unknown members"},
  };
  for (const auto& c : cases) {
    // Clears the file of the case before, so that a case without one really has none; removing a
    // missing file is no error.
    std::filesystem::remove(statusPath());
    if (c.file) testing::writeFile(statusPath(), *c.file);
    Outcome run = ask(framed(statusRequest));
    EXPECT_TRUE(exitedZero(run)) << c.why;
    EXPECT_EQ(replyOf(run), c.reply) << c.why;
  }
}

TEST_F(BridgeHome, StatusFileIsFoundThroughHomeWhenXdgDataHomeIsNotAbsolute) {
  const pid_t live = liveCompanion();
  // The XDG rules call for ignoring a relative XDG_DATA_HOME, and the default is .local/share
  // below HOME.
  std::string folder = dir_ / (".local/share/" + std::string(settings::companionAppId));
  std::filesystem::create_directories(folder);
  testing::writeFile(
      folder + "/native-status.json",
      R"({"account_id":"a","device_id":"d","can_notify":true,"pid":)" + std::to_string(live) + "}");
  Outcome run =
      runBridge({}, framed(statusRequest), {"HOME=" + dir_.path(), "XDG_DATA_HOME=relative/data"});
  EXPECT_EQ(replyOf(run)["running"], true);
  // The companion is still alive at this point, so only the missing folders can lead to this
  // reply.
  run = runBridge({}, framed(statusRequest), {});
  EXPECT_EQ(replyOf(run), notRunning) << "no HOME and no XDG_DATA_HOME: no status file";
}

// A planted pipe would block a plain read for ever, and another user's process under the
// companion's name is not this user's companion.
TEST_F(BridgeHome, UnsafeStatusSourcesCountAsNotRunning) {
  // Nothing ever opens this pipe for writing. A bridge that waited on it would keep its output
  // open, and the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(statusPath().c_str(), 0600), 0);
  Outcome run = ask(framed(statusRequest));
  EXPECT_EQ(replyOf(run), notRunning) << "status file is a pipe";
  std::filesystem::remove(statusPath());

  // The pipe has been checked by now; the skip concerns only the part with a foreign process.
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  // Opens the temporary folder so that the other user can reach the copied program and start it.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  pid_t foreign = spawn(standIn(), "60", /*asNobody=*/true);
  ASSERT_TRUE(runs(foreign, standIn()));
  testing::writeFile(statusPath(), R"({"account_id":"a","device_id":"d","can_notify":true,"pid":)" +
                                       std::to_string(foreign) + "}");
  run = ask(framed(statusRequest));
  EXPECT_EQ(replyOf(run), notRunning) << "companion of another user";
}

// Browsers start the host with arguments of their own, and an option typed by hand never
// reaches the host: it is a usage mistake.
TEST_F(BridgeHome, BrowsersArgumentsStartTheHostAndOptionsDoNot) {
  // Chromium passes the calling extension's origin, while Firefox passes the manifest's path and
  // the add-on's identifier. The parent-window argument looks like an option but has to be let
  // through, even alone.
  const std::vector<std::string> byBrowser[] = {
      {"chrome-extension://" + std::string(32, 'a') + "/"},
      {"chrome-extension://" + std::string(32, 'a') + "/", "--parent-window=0"},
      {"--parent-window=12"},
      {dir_ / "org.quelt.quelt.bridge.json", "quelt@quelt.example"},
  };
  for (const auto& args : byBrowser) {
    Outcome run = runBridge(args, framed(statusRequest), env());
    EXPECT_TRUE(exitedZero(run)) << ::testing::PrintToString(args);
    EXPECT_EQ(replyOf(run), notRunning) << ::testing::PrintToString(args);
  }
  // The unknown option comes before something that looks like an origin, so an origin among the
  // arguments does not excuse it. A usage mistake has its own exit code, 2.
  Outcome run = runBridge({"--bogus", "chrome-extension://x/"}, framed(statusRequest), env());
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2);
  EXPECT_EQ(run.out, "") << "no reply";
  EXPECT_EQ(run.err,
            "browser-bridge: Unknown option --bogus\n"
            "Run \"browser-bridge --help\" to see the options.\n");
}

TEST_F(BridgeHome, ClosedOutputStillExitsZero) {
  int out[2];
  // The read end is closed before the fork, so no process holds one and the bridge's write is sure
  // to find a broken pipe.
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody will read the reply
  pid_t pid = ::fork();
  if (pid == 0) {
    int in[2];
    if (::pipe(in) != 0) ::_exit(126);
    std::string request = framed(statusRequest);
    // The child fills its own input pipe before any reader exists, which works because the short
    // request fits into the buffer.
    if (::write(in[1], request.data(), request.size()) < 0) ::_exit(126);
    ::close(in[1]);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::signal(SIGPIPE, SIG_DFL);
    // The fixture ignores SIGPIPE, and an ignored signal stays ignored across execve. Restoring
    // the default just above makes the bridge deal with the broken pipe itself.
    char* argv[] = {const_cast<char*>(QUELT_BRIDGE_BINARY), nullptr};
    char* envp[] = {nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A failure names the signal, if there was one, which separates a death by SIGPIPE from a wrong
  // exit code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "");
}

TEST_F(BridgeHome, TerminalOnStandardInputGetsUsage) {
  // A pseudo-terminal plays the person's terminal. O_NOCTTY keeps it from becoming the controlling
  // terminal of the test run.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string because ptsname returns a buffer that a later call may overwrite.
  std::string slaveName = ::ptsname(master);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    ::dup2(slave, 0);
    ::dup2(err[1], 2);
    char* argv[] = {const_cast<char*>(QUELT_BRIDGE_BINARY), nullptr};
    char* envp[] = {nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ::close(err[1]);
  // The master stays open until the bridge has ended; closing it sooner would hang up the terminal
  // and could end the read that this test wants to rule out.
  pollfd p{err[0], POLLIN, 0};
  bool answered = ::poll(&p, 1, 10000) == 1;
  std::string text;
  if (answered) drain(err[0], text);
  // As above, a bridge still waiting is killed first so that the wait below returns.
  if (!answered) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(err[0]);
  ::close(master);
  ASSERT_TRUE(answered) << "waited for a request on a terminal";
  // The help goes to standard error here, and the install option stands for its text so that the
  // wording may change.
  EXPECT_NE(text.find("--install"), std::string::npos) << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// --- Manifests -----------------------------------------------------------------------

class Manifests : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    // HOME and the configuration folder lie apart, so the paths below show which of the two each
    // browser's manifest follows.
    return {"HOME=" + (dir_ / "home"), "XDG_CONFIG_HOME=" + (dir_ / "config")};
  }
  std::string name() const { return bridge::hostName(settings::companionAppId); }
  std::string chromium() const {
    return dir_ / "config/chromium/NativeMessagingHosts/" + name() + ".json";
  }
  std::string chrome() const {
    return dir_ / "config/google-chrome/NativeMessagingHosts/" + name() + ".json";
  }
  // Firefox's folder hangs on HOME and takes no notice of XDG_CONFIG_HOME, unlike the two above.
  std::string firefox() const {
    return dir_ / "home/.mozilla/native-messaging-hosts/" + name() + ".json";
  }
  TempDir dir_;
};

// Sixteen letters from a to p, written twice, give the 32 that a Chromium identifier needs.
const std::string chromiumId = "abcdefghijklmnopabcdefghijklmnop";

TEST_F(Manifests, InstallWritesEachBrowsersManifestAndUninstallRemovesThem) {
  // One identifier for each kind of browser and a wildcard: the first two must be sorted to their
  // browsers, and the third must be reported without spoiling the installation.
  Outcome run = runBridge({"--install", "--extension-id", chromiumId, "--extension-id",
                           "quelt@quelt.example", "--extension-id", "*"},
                          "", env());
  EXPECT_TRUE(exitedZero(run)) << run.err;
  EXPECT_NE(run.err.find("\"*\""), std::string::npos) << "the wildcard is reported as ignored";
  // The manifest has to hold the absolute path with links resolved, whatever path the bridge was
  // started by.
  const std::string binary = std::filesystem::canonical(QUELT_BRIDGE_BINARY);

  for (const auto& path : {chromium(), chrome()}) {
    EXPECT_NE(run.out.find(path), std::string::npos) << run.out;
    json m = json::parse(testing::readFile(path));
    EXPECT_EQ(m["name"], name());
    EXPECT_EQ(m["path"], binary);
    EXPECT_EQ(m["type"], "stdio");
    EXPECT_TRUE(m["description"].is_string() && !m["description"].get<std::string>().empty());
    // The bare identifier is turned into an origin with its closing slash.
    EXPECT_EQ(m["allowed_origins"], json::array({"chrome-extension://" + chromiumId + "/"}));
    // The other family's member must be absent altogether, not merely empty.
    EXPECT_FALSE(m.contains("allowed_extensions"));
  }
  json f = json::parse(testing::readFile(firefox()));
  EXPECT_EQ(f["path"], binary);
  EXPECT_EQ(f["allowed_extensions"], json::array({"quelt@quelt.example"}));
  EXPECT_FALSE(f.contains("allowed_origins"));

  run = runBridge({"--uninstall"}, "", env());
  EXPECT_TRUE(exitedZero(run));
  for (const auto& path : {chromium(), chrome(), firefox()}) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    // Each removed path is also printed, just as the Chromium and Chrome paths were when they were
    // written.
    EXPECT_NE(run.out.find(path), std::string::npos) << run.out;
  }
  run = runBridge({"--uninstall"}, "", env());
  EXPECT_TRUE(exitedZero(run)) << "removing what is not there is no failure";
}

TEST_F(Manifests, ABrowserWithoutAllowedExtensionsGetsNoManifest) {
  // The only identifier is a Chromium one, so the list for Firefox would be empty.
  Outcome run = runBridge({"--install", "--extension-id", chromiumId}, "", env());
  EXPECT_TRUE(exitedZero(run));
  EXPECT_TRUE(std::filesystem::exists(chromium()));
  EXPECT_FALSE(std::filesystem::exists(firefox()));
  EXPECT_NE(run.out.find("Skipped Firefox"), std::string::npos) << run.out;
}

TEST_F(Manifests, NothingAllowedMeansNothingWritten) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--install", "--extension-id", "*"},
        std::vector<std::string>{"--install", "--extension-id", "chrome-extension://*/"}}) {
    Outcome run = runBridge(args, "", env());
    // The wildcard alone is a failure with exit code 1, whereas beside usable identifiers it was
    // only reported.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
    EXPECT_NE(run.err.find("nothing was installed"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config")) << "no folders made either";
  }
}

TEST_F(Manifests, WithoutIdentifiersTheBuildSettingDecides) {
  Outcome run = runBridge({"--install"}, "", env());
  bool anyAllowed = false;
  // Asks the same helpers as the product, so the test holds for a build with identifiers and for
  // one without.
  for (const auto& id : bridge::splitIds(settings::extensionIds)) {
    anyAllowed |= bridge::isChromiumExtensionId(id) || bridge::isFirefoxExtensionId(id);
  }
  if (anyAllowed) {
    EXPECT_TRUE(exitedZero(run)) << run.err;
  } else {
    // The message has to name the build setting, so that whoever runs the command learns what to
    // set.
    EXPECT_NE(run.err.find("QUELT_EXTENSION_IDS"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(chromium()));
    EXPECT_FALSE(std::filesystem::exists(firefox()));
  }
}

TEST_F(Manifests, SystemManifestsGoBelowTheRootForTheInstalledHost) {
  // What the package holds: the same manifests, for every user, in folders every user
  // can read, naming the installed host.
  const std::string root = dir_ / "staging";
  // Started with an empty environment: the places come from the root folder alone, with no part
  // for HOME or the XDG variables.
  Outcome run = runProgram(QUELT_SYSTEM_MANIFESTS_BINARY,
                           {"--root", root, "--path", "/usr/bin/browser-bridge", "--extension-id",
                            chromiumId, "--extension-id", "quelt@quelt.example"},
                           "", {});
  ASSERT_TRUE(exitedZero(run)) << run.err;
  const std::vector<std::string> origins = {chromiumId};
  const std::vector<std::string> addOns = {"quelt@quelt.example"};
  const struct {
    std::string folder;
    bool firefox;
  } places[] = {{"/etc/chromium/native-messaging-hosts", false},
                {"/etc/opt/chrome/native-messaging-hosts", false},
                {"/usr/lib/mozilla/native-messaging-hosts", true}};
  for (const auto& place : places) {
    const std::string path = root + place.folder + "/" + name() + ".json";
    // Compared with manifestJson byte for byte; the Manifests test above checks the members of an
    // installed one.
    EXPECT_EQ(testing::readFile(path),
              bridge::manifestJson(name(), "/usr/bin/browser-bridge",
                                   place.firefox ? addOns : origins, place.firefox))
        << path;
    // Exactly 0644, so the file mode must not depend on the umask of whoever builds the package.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0644)) << path;
    // Walks from the manifest's folder up to the staging root, which is itself left out. The mask
    // 0555 asks for reading and entering by everyone and leaves the write bits open.
    for (std::string folder = root + place.folder; folder != root;
         folder = std::filesystem::path(folder).parent_path()) {
      const auto perms = std::filesystem::status(folder).permissions();
      EXPECT_EQ(perms & std::filesystem::perms(0555), std::filesystem::perms(0555)) << folder;
    }
  }

  // An identifier that fits no browser stops the package; none at all (when the build
  // setting names none either) writes nothing.
  for (const std::string& ids : {std::string("*"), std::string("")}) {
    // With identifiers in the build setting, giving none would still write manifests, so the empty
    // case applies only without them.
    if (ids.empty() && !bridge::splitIds(settings::extensionIds).empty()) continue;
    // The text's length makes the names differ, "other1" and "other0", so neither case sees a
    // folder left by the other.
    const std::string other = dir_ / ("other" + std::to_string(ids.size()));
    std::vector<std::string> args = {"--root", other, "--path", "/usr/bin/browser-bridge"};
    if (!ids.empty()) args.insert(args.end(), {"--extension-id", ids});
    run = runProgram(QUELT_SYSTEM_MANIFESTS_BINARY, args, "", {});
    EXPECT_EQ(WEXITSTATUS(run.status), ids.empty() ? 0 : 1) << ids << run.err;
    // Not even the root folder may appear when there is nothing to write.
    EXPECT_FALSE(std::filesystem::exists(other)) << ids;
  }
}

TEST(ManifestNames, HostNamesAndExtensionIdentifiers) {
  // Host names come out in lower case with ".bridge" added, and the next line shows a hyphen
  // turning into an underscore.
  EXPECT_EQ(bridge::hostName("org.quelt.Quelt"), "org.quelt.quelt.bridge");
  EXPECT_EQ(bridge::hostName("com.Example-App.X"), "com.example_app.x.bridge");
  // Parts are trimmed, and those left empty by a doubled or trailing comma are dropped.
  EXPECT_EQ(bridge::splitIds(" a, ,b ,"), (std::vector<std::string>{"a", "b"}));

  struct Case {
    const char* id;
    bool chromium;
    bool firefox;
    const char* why;
  };
  // No identifier here fits both families, which is what lets the installer sort them. Near misses
  // make up the rest: one letter outside a to p, one digit too few, a wildcard or a space within
  // an otherwise good identifier.
  const Case cases[] = {
      {"abcdefghijklmnopabcdefghijklmnop", true, false, "32 letters a to p"},
      {"abcdefghijklmnopabcdefghijklmnoq", false, false, "q is no digit of an identifier"},
      {"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", false, false, "upper case"},
      {"abcdefghijklmnop", false, false, "too short"},
      {"quelt@quelt.example", false, true, "e-mail-like add-on identifier"},
      {"@quelt.example", false, true, "empty local part is allowed"},
      {"quelt@", false, false, "nothing after @"},
      {"{12345678-abcd-ABCD-1234-123456789abc}", false, true, "braced GUID"},
      {"{12345678-abcd-ABCD-1234-123456789ab}", false, false, "GUID one digit short"},
      {"*", false, false, "wildcard"},
      {"a*@quelt.example", false, false, "wildcard inside"},
      {"a b@quelt.example", false, false, "space"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::isChromiumExtensionId(c.id), c.chromium) << c.why;
    EXPECT_EQ(bridge::isFirefoxExtensionId(c.id), c.firefox) << c.why;
  }
}

}  // namespace
}  // namespace quelt
