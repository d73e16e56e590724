#include "tools/companion/links/KdeConnect.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace quelt::companion::links {
namespace {

constexpr const char* rootPath = "/modules/kdeconnect";
constexpr const char* devicesPath = "/modules/kdeconnect/devices/";
constexpr const char* daemonInterface = "org.kde.kdeconnect.daemon";
constexpr const char* deviceInterface = "org.kde.kdeconnect.device";
constexpr const char* shareInterface = "org.kde.kdeconnect.device.share";
constexpr const char* sharePlugin = "kdeconnect_share";
constexpr int callTimeoutMs = 25000;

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

bool cancelled(GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// One reading of the daemon: the device list, then each device's properties and plugins.
struct KdeConnect::Reading {
  KdeConnect* self;
  unsigned generation;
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

// A new owner is a new daemon: its signals are followed and its devices read. Without
// one there are no devices.
void KdeConnect::ownerIs(const std::string& owner) {
  if (owner == owner_) return;
  for (guint* s : {&daemonSignals_, &deviceSignals_}) {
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
  struct Asked {
    KdeConnect* self;
    unsigned generation;
  };
  g_dbus_connection_call(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", owner_.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          g_error_free(error);
          return;
        }
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        if (asked->generation == asked->self->generation_) {
          asked->self->pid_ = static_cast<int>(pid);
        }
      },
      new Asked{this, generation_});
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
  auto* reading = new Reading{this, generation_, 0, {}, std::nullopt, std::nullopt};
  reading->pending = 3;
  g_dbus_connection_call(
      bus_, owner_.c_str(), rootPath, daemonInterface, "selfId", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reading*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          const gchar* id = nullptr;
          g_variant_get(reply, "(&s)", &id);
          r->selfId = bounded(id);
          g_variant_unref(reply);
        } else if (cancelled(error)) {
          g_error_free(error);
          if (--r->pending == 0) delete r;
          return;
        } else {
          g_error_free(error);
        }
        r->self->readDone(*r);
      },
      reading);
  g_dbus_connection_call(
      bus_, owner_.c_str(), rootPath, daemonInterface, "announcedName", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reading*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          const gchar* name = nullptr;
          g_variant_get(reply, "(&s)", &name);
          r->selfName = bounded(name);
          g_variant_unref(reply);
        } else if (cancelled(error)) {
          g_error_free(error);
          if (--r->pending == 0) delete r;
          return;
        } else {
          g_error_free(error);
        }
        r->self->readDone(*r);
      },
      reading);
  g_dbus_connection_call(
      bus_, owner_.c_str(), rootPath, daemonInterface, "devices", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reading*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          const bool stop = cancelled(error);
          g_error_free(error);
          if (stop) {
            if (--r->pending == 0) delete r;
            return;
          }
          r->self->readDone(*r);
          return;
        }
        GVariantIter* ids = nullptr;
        g_variant_get(reply, "(as)", &ids);
        const gchar* id = nullptr;
        KdeConnect* self = r->self;
        while (g_variant_iter_loop(ids, "&s", &id) && r->devices.size() < kMaxDevices) {
          if (!validId(id)) continue;
          const std::size_t index = r->devices.size();
          r->devices.push_back(Device{id, {}, {}, false, false, false});
          const std::string path = std::string(devicesPath) + id;
          struct Part {
            Reading* r;
            std::size_t index;
          };
          r->pending += 2;
          g_dbus_connection_call(
              self->bus_, self->owner_.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
              "GetAll", g_variant_new("(s)", deviceInterface), G_VARIANT_TYPE("(a{sv})"),
              G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, self->cancel_,
              [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Part> part(static_cast<Part*>(data));
                Reading* r = part->r;
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) {
                  const bool stop = cancelled(error);
                  g_error_free(error);
                  if (stop) {
                    if (--r->pending == 0) delete r;
                    return;
                  }
                  r->self->readDone(*r);
                  return;
                }
                Device& d = r->devices[part->index];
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
                g_variant_unref(reply);
                r->self->readDone(*r);
              },
              new Part{r, index});
          g_dbus_connection_call(
              self->bus_, self->owner_.c_str(), path.c_str(), deviceInterface, "loadedPlugins",
              nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, self->cancel_,
              [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Part> part(static_cast<Part*>(data));
                Reading* r = part->r;
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) {
                  const bool stop = cancelled(error);
                  g_error_free(error);
                  if (stop) {
                    if (--r->pending == 0) delete r;
                    return;
                  }
                  r->self->readDone(*r);
                  return;
                }
                GVariantIter* plugins = nullptr;
                g_variant_get(reply, "(as)", &plugins);
                const gchar* plugin = nullptr;
                while (g_variant_iter_loop(plugins, "&s", &plugin)) {
                  if (g_strcmp0(plugin, sharePlugin) == 0) r->devices[part->index].canShare = true;
                }
                g_variant_iter_free(plugins);
                g_variant_unref(reply);
                r->self->readDone(*r);
              },
              new Part{r, index});
        }
        g_variant_iter_free(ids);
        g_variant_unref(reply);
        self->readDone(*r);
      },
      reading);
}

// One answer of a reading is in. When the last is, a current reading becomes the list.
void KdeConnect::readDone(Reading& r) {
  if (--r.pending > 0) return;
  std::unique_ptr<Reading> done(&r);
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
  struct Call {
    Done done;
  };
  const std::string path = std::string(devicesPath) + deviceId + "/share";
  g_dbus_connection_call(
      bus_, owner_.c_str(), path.c_str(), shareInterface, method,
      g_variant_new("(s)", value.c_str()), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE,
      callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
          call->done(std::nullopt);
          return;
        }
        if (cancelled(error)) {
          g_error_free(error);
          return;
        }
        // No share object: the device is gone or its share plugin is off.
        std::string why = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)
                              ? std::string(
                                    "the device does not take shares now (KDE Connect’s "
                                    "share plugin is off, or the device is gone)")
                              : messageOf(error);
        g_error_free(error);
        call->done(why);
      },
      new Call{std::move(done)});
}

}  // namespace quelt::companion::links
