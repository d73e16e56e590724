#include "tools/companion/links/KdeConnect.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "tools/companion/links/BusCall.h"

namespace quelt::companion::links {
namespace {

constexpr const char* rootPath = "/modules/kdeconnect";
constexpr const char* devicesPath = "/modules/kdeconnect/devices/";
constexpr const char* daemonInterface = "org.kde.kdeconnect.daemon";
constexpr const char* deviceInterface = "org.kde.kdeconnect.device";
constexpr const char* shareInterface = "org.kde.kdeconnect.device.share";
constexpr const char* sharePlugin = "kdeconnect_share";

// A text from the bus (valid UTF-8), cut on a character boundary.
std::string bounded(const char* text) {
  std::string s = text ? text : "";
  if (s.size() <= KdeConnect::kMaxText) return s;
  std::size_t cut = KdeConnect::kMaxText;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::string messageOf(GError* error) {
  gchar* remote = g_dbus_error_get_remote_error(error);
  std::string text = error->message;
  if (remote) {
    g_dbus_error_strip_remote_error(error);
    text = error->message;
    g_free(remote);
  }
  return text;
}

// The text of a "(s)" reply, bounded.
std::string textOf(GVariant* reply) {
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  return bounded(text);
}

}  // namespace

// One reading of the daemon: the device list, then each device's properties and plugins.
struct KdeConnect::Reading {
  unsigned generation = 0;
  int pending = 0;
  std::vector<Device> devices;
  std::optional<std::string> selfName;
  std::optional<std::string> selfId;
};

bool KdeConnect::validId(const std::string& id) {
  if (id.empty() || id.size() > kMaxText) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return g_ascii_isalnum(c) || c == '_'; });
}

KdeConnect::KdeConnect(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
  watch_ =
      g_bus_watch_name_on_connection(bus_, busName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &KdeConnect::onOwner, &KdeConnect::onNoOwner, this, nullptr);
}

KdeConnect::~KdeConnect() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_bus_unwatch_name(watch_);
  if (daemonSignals_) g_dbus_connection_signal_unsubscribe(bus_, daemonSignals_);
  if (deviceSignals_) g_dbus_connection_signal_unsubscribe(bus_, deviceSignals_);
  if (shareSignals_) g_dbus_connection_signal_unsubscribe(bus_, shareSignals_);
  g_object_unref(bus_);
}

void KdeConnect::onOwner(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  static_cast<KdeConnect*>(self)->ownerIs(owner);
}

void KdeConnect::onNoOwner(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<KdeConnect*>(self)->ownerIs("");
}

void KdeConnect::onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar*, GVariant*, gpointer self) {
  auto* link = static_cast<KdeConnect*>(self);
  // Subscribed by the owner's unique name; a signal from anyone else is not the daemon's.
  if (!sender || link->owner_ != sender) return;
  link->refresh();
}

void KdeConnect::onShared(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                          const gchar*, GVariant* parameters, gpointer self) {
  auto* link = static_cast<KdeConnect*>(self);
  if (!sender || link->owner_ != sender) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
  // /modules/kdeconnect/devices/<id>/share
  const std::string object = path;
  const std::string tail = "/share";
  if (object.size() <= std::strlen(devicesPath) + tail.size() ||
      object.compare(0, std::strlen(devicesPath), devicesPath) != 0 ||
      object.compare(object.size() - tail.size(), tail.size(), tail) != 0) {
    return;
  }
  const std::string id = object.substr(std::strlen(devicesPath),
                                       object.size() - std::strlen(devicesPath) - tail.size());
  if (!validId(id)) return;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&s)", &text);
  if (auto item = readShared(id, text)) link->received(*item);
}

std::optional<Received> KdeConnect::readShared(const std::string& deviceId,
                                               const std::string& text) {
  constexpr std::string_view fileScheme = "file://";
  if (text.size() >= fileScheme.size() &&
      g_ascii_strncasecmp(text.c_str(), fileScheme.data(), fileScheme.size()) == 0) {
    std::string rest = text.substr(fileScheme.size());
    // An empty host or "localhost"; any other names another machine.
    if (g_ascii_strncasecmp(rest.c_str(), "localhost/", 10) == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    // Decoded as it was encoded: only what the daemon escaped is escaped (a NUL is refused).
    gchar* decoded = g_uri_unescape_string(rest.c_str(), nullptr);
    if (!decoded) return std::nullopt;
    Received item{deviceId, Received::Kind::file, decoded};
    g_free(decoded);
    return item;
  }
  // The daemon names a text by the plain path of the file it wrote it into.
  if (!text.empty() && text[0] == '/') {
    const std::string name = text.substr(text.rfind('/') + 1);
    constexpr std::string_view prefix = "kdeconnect-";
    constexpr std::string_view suffix = ".txt";
    if (name.size() > prefix.size() + suffix.size() &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return Received{deviceId, Received::Kind::text, text};
    }
  }
  return Received{deviceId, Received::Kind::link, text};
}

// A new owner is a new daemon: its signals are followed and its devices read. Without
// one there are no devices.
void KdeConnect::ownerIs(const std::string& owner) {
  if (owner == owner_) return;
  for (guint* s : {&daemonSignals_, &deviceSignals_, &shareSignals_}) {
    if (*s) g_dbus_connection_signal_unsubscribe(bus_, *s);
    *s = 0;
  }
  owner_ = owner;
  ++generation_;
  reading_ = again_ = false;
  pid_.reset();
  if (owner_.empty()) {
    devices_.clear();
    selfName_.reset();
    selfId_.reset();
    changed();
    return;
  }
  daemonSignals_ = g_dbus_connection_signal_subscribe(
      bus_, owner_.c_str(), daemonInterface, nullptr, rootPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &KdeConnect::onSignal, this, nullptr);
  deviceSignals_ = g_dbus_connection_signal_subscribe(
      bus_, owner_.c_str(), deviceInterface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &KdeConnect::onSignal, this, nullptr);
  shareSignals_ = g_dbus_connection_signal_subscribe(
      bus_, owner_.c_str(), shareInterface, "shareReceived", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &KdeConnect::onShared, this, nullptr);
  askProcessId(bus_, owner_, cancel_, [this, generation = generation_](std::optional<int> pid) {
    if (generation == generation_) pid_ = pid;
  });
  refresh();
}

// Reads the daemon again; while a reading is under way, once more after it.
void KdeConnect::refresh() {
  if (owner_.empty()) return;
  if (reading_) {
    again_ = true;
    return;
  }
  reading_ = true;
  auto reading = std::make_shared<Reading>();
  reading->generation = generation_;
  ask(reading, rootPath, daemonInterface, "selfId", nullptr, "(s)",
      [](Reading& r, GVariant* reply) { r.selfId = textOf(reply); });
  ask(reading, rootPath, daemonInterface, "announcedName", nullptr, "(s)",
      [](Reading& r, GVariant* reply) { r.selfName = textOf(reply); });
  ask(reading, rootPath, daemonInterface, "devices", nullptr, "(as)",
      [this, reading](Reading& r, GVariant* reply) {
        GVariantIter* ids = nullptr;
        g_variant_get(reply, "(as)", &ids);
        const gchar* id = nullptr;
        while (g_variant_iter_loop(ids, "&s", &id) && r.devices.size() < kMaxDevices) {
          if (!validId(id)) continue;
          const std::size_t index = r.devices.size();
          r.devices.push_back(Device{id, {}, {}, false, false, false});
          const std::string path = std::string(devicesPath) + id;
          ask(reading, path, "org.freedesktop.DBus.Properties", "GetAll",
              g_variant_new("(s)", deviceInterface), "(a{sv})",
              [index](Reading& r, GVariant* reply) {
                Device& d = r.devices[index];
                GVariant* props = g_variant_get_child_value(reply, 0);
                const gchar* text = nullptr;
                if (g_variant_lookup(props, "name", "&s", &text)) d.name = bounded(text);
                if (g_variant_lookup(props, "type", "&s", &text)) d.type = bounded(text);
                gboolean flag = FALSE;
                if (g_variant_lookup(props, "isReachable", "b", &flag)) d.reachable = flag;
                // Both spellings of the paired property, as daemons of either age have it.
                if (g_variant_lookup(props, "isTrusted", "b", &flag) ||
                    g_variant_lookup(props, "isPaired", "b", &flag)) {
                  d.paired = flag;
                }
                g_variant_unref(props);
              });
          ask(reading, path, deviceInterface, "loadedPlugins", nullptr, "(as)",
              [index](Reading& r, GVariant* reply) {
                GVariantIter* plugins = nullptr;
                g_variant_get(reply, "(as)", &plugins);
                const gchar* plugin = nullptr;
                while (g_variant_iter_loop(plugins, "&s", &plugin)) {
                  if (g_strcmp0(plugin, sharePlugin) == 0) r.devices[index].canShare = true;
                }
                g_variant_iter_free(plugins);
              });
        }
        g_variant_iter_free(ids);
      });
}

// One call of a reading: `take` reads its reply, when there is one. The reading ends when
// its last call has answered (a failed call leaves what it would have read unknown).
void KdeConnect::ask(const std::shared_ptr<Reading>& reading, const std::string& path,
                     const char* interface, const char* method, GVariant* parameters,
                     const char* replyType, std::function<void(Reading&, GVariant*)> take) {
  ++reading->pending;
  call(bus_, owner_, path, interface, method, parameters, G_VARIANT_TYPE(replyType), cancel_,
       [this, reading, take = std::move(take)](GVariant* reply, GError*) {
         if (reply) take(*reading, reply);
         readDone(*reading);
       });
}

// One answer of a reading is in. When the last is, a current reading becomes the list.
void KdeConnect::readDone(Reading& r) {
  if (--r.pending > 0) return;
  if (r.generation != generation_) return;  // a reading of a daemon that has gone
  reading_ = false;
  // A device that can share is one that is paired and reachable and has the plugin.
  for (Device& d : r.devices) d.canShare = d.canShare && d.paired && d.reachable;
  const bool differs = r.devices != devices_ || r.selfName != selfName_ || r.selfId != selfId_;
  devices_ = std::move(r.devices);
  if (r.selfName) selfName_ = std::move(r.selfName);
  if (r.selfId) selfId_ = std::move(r.selfId);
  if (again_) {
    again_ = false;
    refresh();
  }
  if (differs) changed();
}

void KdeConnect::share(const std::string& deviceId, const Share& share, Done done) {
  if (owner_.empty()) {
    done("KDE Connect is not running");
    return;
  }
  if (!validId(deviceId)) {
    done("KDE Connect has no device " + deviceId);
    return;
  }
  const char* method = "shareText";
  std::string value = share.value;
  if (share.kind == Share::Kind::link) {
    method = "shareUrl";
  } else if (share.kind == Share::Kind::file) {
    method = "shareUrl";
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(share.value.c_str(), nullptr, &error);
    if (!uri) {
      std::string why = error->message;
      g_error_free(error);
      done(why);
      return;
    }
    value = uri;
    g_free(uri);
  }
  // D-Bus strings are UTF-8: a text that is not is refused here rather than by the bus.
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    done("the text is not valid UTF-8");
    return;
  }
  const std::string path = std::string(devicesPath) + deviceId + "/share";
  call(bus_, owner_, path, shareInterface, method, g_variant_new("(s)", value.c_str()),
       G_VARIANT_TYPE("()"), cancel_, [done = std::move(done)](GVariant* reply, GError* error) {
         if (reply) {
           done(std::nullopt);
           return;
         }
         // No share object: the device is gone or its share plugin is off.
         const bool noShare = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
         done(noShare ? std::string("the device does not take shares now (KDE Connect’s share "
                                    "plugin is off, or the device is gone)")
                      : messageOf(error));
       });
}

}  // namespace quelt::companion::links
