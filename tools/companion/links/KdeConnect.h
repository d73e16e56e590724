// The KDE Connect daemon as the companion's link: its name on the session bus
// (org.kde.kdeconnect), its device list under /modules/kdeconnect, each device's
// properties (name, type, reachability, pairing: `isTrusted` in older daemons, `isPaired`
// in newer ones) and the `share` plugin object of each device, which takes links
// (shareUrl), texts (shareText) and files (shareUrl with a file: URI).
//
// What a device sends here comes as the share object's `shareReceived` signal, whose one
// text names it (as the 22.12 daemon emits it): a file as the received file's `file://`
// URL, with only some characters (`%` among them) percent-encoded; a text as the plain
// path of the file the daemon wrote it to, `kdeconnect-XXXXXX.txt` in its working folder;
// a link as the URL itself.
//
// The list is read again whenever the daemon or one of its devices says something
// changed, only from the unique name that owns the daemon's name, and only the newest
// reading counts. Everything read is bounded (kMaxDevices devices, kMaxText bytes a
// name). Nothing waits: every call is asynchronous. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/companion/links/Link.h"

namespace quelt::companion::links {

class KdeConnect final : public Link {
 public:
  static constexpr const char* busName = "org.kde.kdeconnect";
  static constexpr std::size_t kMaxDevices = 256;
  static constexpr std::size_t kMaxText = 1024;

  explicit KdeConnect(GDBusConnection* bus);
  ~KdeConnect() override;
  KdeConnect(const KdeConnect&) = delete;
  KdeConnect& operator=(const KdeConnect&) = delete;

  [[nodiscard]] std::string kind() const override { return "kdeconnect"; }
  [[nodiscard]] bool present() const override { return !owner_.empty(); }
  [[nodiscard]] std::vector<Device> devices() const override { return devices_; }
  [[nodiscard]] std::optional<std::string> selfName() const override { return selfName_; }
  [[nodiscard]] std::optional<std::string> selfId() const override { return selfId_; }
  [[nodiscard]] std::optional<int> processId() const override { return pid_; }
  void reread() override { refresh(); }
  void share(const std::string& deviceId, const Share& share, Done done) override;

  // Whether `id` can name a device object (a D-Bus path element).
  [[nodiscard]] static bool validId(const std::string& id);
  // What one `shareReceived` text from device `deviceId` names; nothing for a file URL
  // that names no absolute path.
  [[nodiscard]] static std::optional<Received> readShared(const std::string& deviceId,
                                                          const std::string& text);

 private:
  struct Reading;
  static void onOwner(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void onNoOwner(GDBusConnection*, const gchar*, gpointer self);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar*, GVariant*, gpointer self);
  static void onShared(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                       const gchar*, GVariant* parameters, gpointer self);
  void ownerIs(const std::string& owner);
  void refresh();
  void ask(const std::shared_ptr<Reading>& reading, const std::string& path, const char* interface,
           const char* method, GVariant* parameters, const char* replyType,
           std::function<void(Reading&, GVariant*)> take);
  void readDone(Reading& reading);

  GDBusConnection* bus_;
  GCancellable* cancel_ = g_cancellable_new();
  guint watch_ = 0;
  guint daemonSignals_ = 0;
  guint deviceSignals_ = 0;
  guint shareSignals_ = 0;
  std::string owner_;
  unsigned generation_ = 0;  // moves with every new reading; older answers are dropped
  bool reading_ = false;     // a reading is under way
  bool again_ = false;       // something changed while it was
  std::vector<Device> devices_;
  std::optional<std::string> selfName_;
  std::optional<std::string> selfId_;
  std::optional<int> pid_;
};

}  // namespace quelt::companion::links
