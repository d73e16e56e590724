// Helpers of the end-to-end tests, which run the real programs.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/handoff/Handoff.h"
#include "platform/NotifyCenter.h"

namespace quelt::testing {

// Runs the main context until `done` holds; false when `milliseconds` passed first.
inline bool spin(const std::function<bool()>& done, int milliseconds = 5000) {
  gint64 deadline = g_get_monotonic_time() + gint64{milliseconds} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Counts the outbox signals of one name that reach this process. `settled()` is the count
// once every post sent before the call has arrived: it posts a marker of its own and waits
// for it, which the bus hands over after them (one connection, in order).
class PostCounter {
 public:
  explicit PostCounter(const std::string& name)
      : name_(name),
        posts_(Handoff::channel(), name, [this] { ++count_; }),
        marker_(Handoff::channel(), name + ".marker", [this] { ++marks_; }) {}
  [[nodiscard]] bool active() const { return posts_.active() && marker_.active(); }
  // The posts seen so far, without waiting.
  [[nodiscard]] int count() const { return count_; }
  // The posts sent before this call; -1 when the marker did not come back.
  int settled() {
    const int before = marks_;
    platform::notify::post(Handoff::channel(), name_ + ".marker");
    return spin([&] { return marks_ > before; }) ? count_ : -1;
  }

 private:
  std::string name_;
  int count_ = 0;
  int marks_ = 0;
  platform::notify::Observer posts_;
  platform::notify::Observer marker_;
};

// The events of one kind among the JSON lines a program printed ({"received": …} for
// "received"), in order; lines that are not JSON objects are skipped.
inline std::vector<nlohmann::json> eventsOf(const std::string& text, const std::string& kind) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains(kind)) out.push_back(std::move(j));
  }
  return out;
}

// Runs a command line through the shell; returns its exit status.
inline int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Output {
  int status = -1;
  std::string text;
};

// Runs a command line through the shell; its exit status and standard output.
inline Output capture(const std::string& command) {
  Output out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
  int status = pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Starts `argv` with standard output and error going to `log` (or inherited) and the
// settings ("NAME=value") added to its environment; answers its process id.
inline pid_t start(const std::vector<std::string>& argv, const std::string& log = "",
                   const std::vector<std::string>& environment = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!log.empty()) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
    }
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Ends a started process with SIGTERM; its exit status, or -1 when a signal ended it.
inline int stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A whole file, or "" when it cannot be read (yet): for polling what another program writes.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The names in a folder, none when it cannot be read.
inline std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return names;
  while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
  g_dir_close(dir);
  return names;
}

// The text as one shell word.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace quelt::testing
