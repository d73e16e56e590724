#include "platform/NotifyCenter.h"

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace quelt::platform {
namespace {

const notify::Channel channel{"/org/example/Test", "org.example.Test"};

// Runs the main context until `done` or the time is up.
template <class F>
void spin(F done, int milliseconds) {
  gint64 deadline = g_get_monotonic_time() + milliseconds * 1000;
  while (!done() && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

TEST(NotifyCenterTest, ObserverSeesPostsOfItsNameFromAnotherProcess) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  // The posting process is forked before this one opens a bus connection (a forked
  // child cannot use its parent's connection) and waits until the observer is in place.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    close(go[1]);
    if (read(go[0], &c, 1) != 1) _exit(2);
    // Three posts and an immediate exit: the flush must get every signal out.
    for (int i = 0; i < 3; ++i) notify::post(channel, "org.quelt.Test.outbox.development");
    _exit(0);
  }
  close(go[0]);
  int seen = 0;
  int other = 0;
  notify::Observer observer(channel, "org.quelt.Test.outbox.development", [&] { ++seen; });
  notify::Observer unrelated(channel, "org.quelt.Test.outbox.production", [&] { ++other; });
  // The same name on another channel (path and interface) is another signal.
  notify::Observer elsewhere({"/org/example/Other", "org.example.Other"},
                             "org.quelt.Test.outbox.development", [&] { ++other; });
  notify::Observer otherPath({"/org/example/Other", "org.example.Test"},
                             "org.quelt.Test.outbox.development", [&] { ++other; });
  int marks = 0;
  notify::Observer marker(channel, "org.quelt.Test.marker", [&] { ++marks; });
  ASSERT_TRUE(observer.active());
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A marker posted now arrives after every post the child made before it ended.
  notify::post(channel, "org.quelt.Test.marker");
  spin([&] { return marks > 0; }, 5000);
  ASSERT_EQ(marks, 1) << "the marker did not come back";
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(other, 0);
}

TEST(NotifyCenterTest, WithoutASessionBusPostIsSilentAndObserversAreInactive) {
  // A child process, so that no bus connection of this process is cached.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    unsetenv("DISPLAY");
    notify::post(channel, "org.quelt.Test.nobody");
    notify::Observer o(channel, "org.quelt.Test.nobody", [] {});
    _exit(o.active() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quelt::platform
