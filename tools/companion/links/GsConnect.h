// GSConnect as a phone link: its service owns org.gnome.Shell.Extensions.GSConnect on the
// session bus and lists its devices through an object manager; each device object carries
// its properties and its actions (org.gtk.Actions), among them the share plugin's
// shareUri, shareText and shareFile.
//
// The owner of the name is followed (it comes, goes, or another process takes it); what
// it reports is read once per owner and then kept up to date from its signals, and only
// signals sent by that owner are heard. Everything read from the bus is bounded: so many
// devices, names so long. This computer's name is the service's own setting, read through
// GSettings (a local read, kept up to date by the settings' change signal).
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/companion/links/Link.h"

namespace quelt::companion::links {

// Reading GSConnect's answers and signals: pure, so they can be fed anything.
namespace gsconnect {

constexpr const char* busName = "org.gnome.Shell.Extensions.GSConnect";
constexpr const char* rootPath = "/org/gnome/Shell/Extensions/GSConnect";
constexpr const char* devicePrefix = "/org/gnome/Shell/Extensions/GSConnect/Device/";
constexpr const char* deviceInterface = "org.gnome.Shell.Extensions.GSConnect.Device";

constexpr std::size_t maxDevices = 256;
constexpr std::size_t maxName = 256;  // bytes of a device's or this computer's name
constexpr std::size_t maxId = 128;    // a longer id is not taken
constexpr std::size_t maxType = 32;

// The share actions a device offers, and whether each is enabled.
struct ShareActions {
  std::map<std::string, bool> present;  // "shareUri", "shareText", "shareFile" only

  [[nodiscard]] bool enabled(const std::string& action) const;
  [[nodiscard]] bool all() const;  // every one of the three there and enabled
};

// A device as its object reports it, before the actions are known.
struct Reported {
  std::string path;
  Device device;
};

// Valid UTF-8, cut at a character boundary to at most `max` bytes.
std::string bounded(const char* text, std::size_t size, std::size_t max);

// Whether `path` is one device object's path (directly below the Device folder).
bool isDevicePath(const char* path);

// The devices in a GetManagedObjects reply, `(a{oa{sa{sv}}})`: objects with the device
// interface and a usable Id, at most `maxDevices`, in the reply's order. Any other type
// yields nothing.
std::vector<Reported> managedObjects(GVariant* reply);
// One object's interfaces, `a{sa{sv}}` (as in InterfacesAdded): the device it describes.
std::optional<Device> deviceOf(GVariant* interfaces);
// Applies a device interface's changed properties, `a{sv}`, to `device`; true when it
// changed. The Id does not change once known.
bool applyProperties(Device& device, GVariant* changed);

// A DescribeAll reply, `(a{s(bgav)})`.
ShareActions describedActions(GVariant* reply);
// Applies org.gtk.Actions' Changed signal, `(asa{sb}a{sv}a{s(bgav)})`; true when a share
// action came, went or was turned on or off.
bool applyActionsChanged(ShareActions& actions, GVariant* parameters);

}  // namespace gsconnect

class GsConnect final : public Link {
 public:
  // Follows the service on `bus` (the session bus, or a private one). `settings` are the
  // service's (schema org.gnome.Shell.Extensions.GSConnect); by default those of this
  // session, none when the schema is not installed.
  explicit GsConnect(GDBusConnection* bus, GSettings* settings = nullptr);
  ~GsConnect() override;
  GsConnect(const GsConnect&) = delete;
  GsConnect& operator=(const GsConnect&) = delete;

  [[nodiscard]] std::string kind() const override { return "gsconnect"; }
  [[nodiscard]] bool present() const override { return !owner_.empty(); }
  [[nodiscard]] std::vector<Device> devices() const override;
  [[nodiscard]] std::optional<std::string> selfName() const override;
  [[nodiscard]] std::optional<int> processId() const override { return pid_; }
  void share(const std::string& deviceId, const Share& share, Done done) override;

 private:
  struct Entry {
    Device device;
    gsconnect::ShareActions actions;
  };

  static void onOwner(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void onNoOwner(GDBusConnection*, const gchar*, gpointer self);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* signal, GVariant* parameters,
                       gpointer self);
  static void onSettingChanged(GSettings*, const gchar* key, gpointer self);
  void ownerIs(const std::string& owner);
  void unsubscribe();
  void refuse(Done done, std::string why);
  void readDevices();
  void readActions(const std::string& path);
  void askProcessId();
  void added(const std::string& path, GVariant* interfaces);
  void signalled(const std::string& path, const std::string& interface, const std::string& signal,
                 GVariant* parameters);

  GDBusConnection* bus_;
  GCancellable* cancel_ = g_cancellable_new();  // every call out, cancelled when gone
  GSettings* settings_ = nullptr;               // the service's settings, when installed
  guint watch_ = 0;
  std::vector<guint> subscriptions_;
  std::string owner_;        // the unique name that owns the service, if any
  unsigned generation_ = 0;  // one for each owner: answers for an earlier one are dropped
  std::optional<int> pid_;
  std::map<std::string, Entry> entries_;  // by object path
};

}  // namespace quelt::companion::links
