// The system-wide notify centre: a named signal with no payload that reaches every
// process of the user's session that observes the name.
//
// On this desktop a post is a D-Bus signal on the session bus, on the object path and
// interface of the caller's channel, member Posted, one string argument, the name. Without
// a session bus a post does nothing, silently; the bus is never started on demand.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace quelt::platform::notify {

// The session bus when one is configured (an address, or a bus socket in the runtime
// folder): an owned reference, or nullptr. Never spawns a bus (GIO would otherwise try an
// X11 autolaunch when no address is set).
[[nodiscard]] GDBusConnection* sessionBus();

// Where the posts of one application travel: a D-Bus object path and interface name,
// both valid D-Bus names. Posts on one channel never reach observers of another.
struct Channel {
  std::string objectPath;
  std::string interfaceName;
};
inline constexpr const char* memberName = "Posted";

// Sends the signal and flushes it, so it leaves before the process may exit.
// Any thread.
void post(const Channel& channel, const std::string& name);

// Calls `callback` for every post of `name` on `channel` while the observer lives. The
// callback runs on the GLib main context that was the thread's default when the observer
// was made; that context must be iterated for callbacks to arrive.
class Observer {
 public:
  Observer(Channel channel, std::string name, std::function<void()> callback);
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  // False when there was no session bus to subscribe on.
  [[nodiscard]] bool active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::platform::notify
