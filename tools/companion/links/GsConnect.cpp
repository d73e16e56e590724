/*
 * Keeps a list of the devices GSConnect reports over D-Bus and passes links, texts and files on to
 * them. A watch on the bus name drives it: a new owner clears the state, then its signals are
 * subscribed to, its object list is read, and the actions of each listed device are read in turn.
 * Signals and answers both feed `entries_`, keyed by object path, and `changed()` tells that there
 * is something new to fetch through `devices()`. The calls are asynchronous, so their answers
 * check for cancellation (this object is gone), and those that write state also check
 * `generation_` (the owner has changed). `share` refuses from the same entries before it asks
 * GSConnect anything.
 */
#include "tools/companion/links/GsConnect.h"

#include "tools/companion/links/BusCall.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace quelt::companion::links {
namespace gsconnect {
namespace {

// The actions that decide whether a device can be shared with. `describedActions` and
// `applyActionsChanged` store only these names, and `share` picks one of them by kind, so a new
// kind of share needs its name here too.
constexpr const char* shareActions[] = {"shareUri", "shareText", "shareFile"};

bool isShareAction(const char* name) {
  for (const char* action : shareActions) {
    if (std::strcmp(name, action) == 0) return true;
  }
  return false;
}

// A string property's value, bounded; nothing when it is not a string.
std::optional<std::string> stringOf(GVariant* value, std::size_t max) {
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
  gsize size = 0;
  const gchar* text = g_variant_get_string(value, &size);
  return bounded(text, size, max);
}

}  // namespace

// False both for an action that is absent and for one that is present but disabled; `share` looks
// into `present` itself to tell the two apart.
bool ShareActions::enabled(const std::string& action) const {
  auto found = present.find(action);
  return found != present.end() && found->second;
}

bool ShareActions::all() const {
  for (const char* action : shareActions) {
    if (!enabled(action)) return false;
  }
  return true;
}

// `max` counts bytes, not characters. The text is repaired before it is measured, because a
// replacement character takes more bytes than the invalid byte it stands for. Example: "aé" is 61
// C3 A9; with `max` 2, out[2] is A9, a continuation byte, so `cut` steps back to 1, where C3
// starts the character, and "a" remains.
std::string bounded(const char* text, std::size_t size, std::size_t max) {
  gchar* valid = g_utf8_make_valid(text, static_cast<gssize>(size));
  std::string out = valid;
  g_free(valid);
  if (out.size() <= max) return out;
  // Back to the start of the character that does not fit whole.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

// Accepts only an object directly under the prefix: what follows it must be non-empty and hold no
// further slash, so the prefix alone and objects nested below a device are both turned down.
bool isDevicePath(const char* path) {
  const std::size_t prefix = std::strlen(devicePrefix);
  if (std::strncmp(path, devicePrefix, prefix) != 0) return false;
  const char* rest = path + prefix;
  return *rest != '\0' && std::strchr(rest, '/') == nullptr;
}

// Merges the properties into `device` and tells whether that altered it. A property that is
// missing, unknown or of the wrong type leaves its field as it was, so the same function serves a
// full description and a partial PropertiesChanged. Sending a value that is already held returns
// false.
bool applyProperties(Device& device, GVariant* changed) {
  if (!g_variant_is_of_type(changed, G_VARIANT_TYPE_VARDICT)) return false;
  const Device before = device;
  GVariantIter iter;
  g_variant_iter_init(&iter, changed);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // `key` is borrowed from `changed`, but `value` is a new reference on each turn, so each turn
  // must reach the unref at the end of the loop; a `continue` or `return` in between would leak
  // it.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string_view name = key;
    if (name == "Name") {
      if (auto text = stringOf(value, maxName)) device.name = *text;
    } else if (name == "Type") {
      if (auto text = stringOf(value, maxType)) device.type = *text;
    } else if (name == "Id" && device.id.empty()) {
      // The id is taken once, while it is still empty, and later signals cannot alter it. One that
      // is too long or not UTF-8 is ignored rather than shortened or repaired as names are:
      // `share` finds devices by exact comparison, and two long ids cut to the same length could
      // become equal.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        gsize size = 0;
        const gchar* id = g_variant_get_string(value, &size);
        if (size <= maxId && g_utf8_validate(id, static_cast<gssize>(size), nullptr)) {
          device.id.assign(id, size);
        }
      }
    } else if (name == "Paired" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      device.paired = g_variant_get_boolean(value);
    } else if (name == "Connected" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      device.reachable = g_variant_get_boolean(value);
    }
    g_variant_unref(value);
  }
  return !(device == before);
}

// Gives nothing for an object without the device interface, and nothing for a device without a
// usable id, since `share` could not address it.
std::optional<Device> deviceOf(GVariant* interfaces) {
  if (!g_variant_is_of_type(interfaces, G_VARIANT_TYPE("a{sa{sv}}"))) return std::nullopt;
  GVariant* properties = nullptr;
  if (!g_variant_lookup(interfaces, deviceInterface, "@a{sv}", &properties)) return std::nullopt;
  Device device;
  applyProperties(device, properties);
  g_variant_unref(properties);
  if (device.id.empty()) return std::nullopt;
  return device;
}

std::vector<Reported> managedObjects(GVariant* reply) {
  std::vector<Reported> out;
  if (!g_variant_is_of_type(reply, G_VARIANT_TYPE("(a{oa{sa{sv}}})"))) return out;
  GVariant* objects = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, objects);
  const gchar* path = nullptr;
  GVariant* interfaces = nullptr;
  // The size is tested before the iterator moves on, so stopping at the limit leaves no
  // `interfaces` reference behind. Objects that are not devices do not count towards the limit.
  while (out.size() < maxDevices &&
         g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
    if (isDevicePath(path)) {
      if (auto device = deviceOf(interfaces)) out.push_back({path, std::move(*device)});
    }
    g_variant_unref(interfaces);
  }
  g_variant_unref(objects);
  return out;
}

// An action the reply does not list stays out of `present`, while a listed but disabled one is
// stored as false. The last two members of the description, its parameter type and state, are
// passed over.
ShareActions describedActions(GVariant* reply) {
  ShareActions actions;
  if (!g_variant_is_of_type(reply, G_VARIANT_TYPE("(a{s(bgav)})"))) return actions;
  GVariant* all = g_variant_get_child_value(reply, 0);
  for (const char* action : shareActions) {
    gboolean enabled = FALSE;
    if (g_variant_lookup(all, action, "(bgav)", &enabled, nullptr, nullptr)) {
      actions.present[action] = enabled;
    }
  }
  g_variant_unref(all);
  return actions;
}

// Applies the signal's parts in order: removed, toggled, added. An action that is both removed and
// added therefore ends up present with its new flag. If shareUri was enabled and comes back
// enabled in one signal, the map is the same as before and the result is false.
bool applyActionsChanged(ShareActions& actions, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(asa{sb}a{sv}a{s(bgav)})"))) return false;
  const ShareActions before = actions;
  GVariantIter* removed = nullptr;
  GVariantIter* toggled = nullptr;
  GVariantIter* states = nullptr;
  GVariantIter* added = nullptr;
  // Each array comes out as a newly allocated iterator, including `states`, which is not read; all
  // four have to be freed below.
  g_variant_get(parameters, "(asa{sb}a{sv}a{s(bgav)})", &removed, &toggled, &states, &added);
  const gchar* name = nullptr;
  while (g_variant_iter_next(removed, "&s", &name)) actions.present.erase(name);
  gboolean enabled = FALSE;
  while (g_variant_iter_next(toggled, "{&sb}", &name, &enabled)) {
    // A toggle only updates an action already held. Inserting here would let in actions that have
    // nothing to do with sharing, and `applyActionsChanged` would then report changes for them.
    auto found = actions.present.find(name);
    if (found != actions.present.end()) found->second = enabled;
  }
  GVariant* description = nullptr;
  while (g_variant_iter_next(added, "{&s@(bgav)}", &name, &description)) {
    if (isShareAction(name)) {
      gboolean on = FALSE;
      g_variant_get_child(description, 0, "b", &on);
      actions.present[name] = on;
    }
    g_variant_unref(description);
  }
  g_variant_iter_free(removed);
  g_variant_iter_free(toggled);
  g_variant_iter_free(states);
  g_variant_iter_free(added);
  return actions.present != before.present;
}

}  // namespace gsconnect

namespace G = gsconnect;

namespace {

// GSConnect answers from a script; a file share is answered once it has started.
constexpr int callTimeoutMs = 25000;

// An answer for the owner of the time it was asked, and the object that asked.
struct Asked {
  // Only to be followed once the answer is known not to be cancelled; after that it may point to a
  // destroyed object.
  GsConnect* self;
  // The value of `generation_` when the call was made; a different value now means the answer
  // comes from an earlier owner.
  unsigned generation;
  // The device's object path for `readActions`; empty when the whole list was asked for.
  std::string path;
};

// The D-Bus error of an answer in plain words: without the remote error's name.
std::string plainly(GError* error) {
  if (!error) return "no answer";
  // Edits the message in place: "GDBus.Error:org.example.Failed: No such file" becomes "No such
  // file". Local errors, such as a timeout, carry no such prefix and stay as they are.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

}  // namespace

// Takes its own references on the bus and the settings. `settings_` stays null when no schema with
// a "name" key is found, and `selfName` then gives nothing. The watch comes last; its callbacks
// arrive through the main context and start the rest.
GsConnect::GsConnect(GDBusConnection* bus, GSettings* settings)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
  if (settings) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    // GSettings aborts the process when a key missing from the schema is read, so the key is
    // checked before the settings are kept.
    if (schema && g_settings_schema_has_key(schema, "name")) {
      settings_ = G_SETTINGS(g_object_ref(settings));
    }
    if (schema) g_settings_schema_unref(schema);
  } else if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    // Looked up first because creating GSettings for a schema that is not installed aborts the
    // process instead of returning an error.
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, G::busName, TRUE)) {
      if (g_settings_schema_has_key(schema, "name")) {
        settings_ = g_settings_new_full(schema, nullptr, nullptr);
      }
      g_settings_schema_unref(schema);
    }
  }
  if (settings_) {
    g_signal_connect(settings_, "changed::name", G_CALLBACK(&GsConnect::onSettingChanged), this);
  }
  watch_ =
      g_bus_watch_name_on_connection(bus_, G::busName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &GsConnect::onOwner, &GsConnect::onNoOwner, this, nullptr);
}

GsConnect::~GsConnect() {
  // Calls still under way finish later, on the main context, with a cancelled error. Their
  // callbacks see that, free their own data and leave this object alone, so the cancelling must
  // stay in the destructor.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_bus_unwatch_name(watch_);
  unsubscribe();
  if (settings_) {
    // The settings may be shared with whoever passed them in and live on, so the handler that
    // holds `this` has to go explicitly.
    g_signal_handlers_disconnect_by_data(settings_, this);
    g_object_unref(settings_);
  }
  g_object_unref(bus_);
}

void GsConnect::onOwner(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  static_cast<GsConnect*>(self)->ownerIs(owner);
}

void GsConnect::onNoOwner(GDBusConnection*, const gchar*, gpointer self) {
  // An empty string stands for "no owner" throughout; `share` tests for it.
  static_cast<GsConnect*>(self)->ownerIs("");
}

void GsConnect::onSettingChanged(GSettings*, const gchar*, gpointer self) {
  static_cast<GsConnect*>(self)->changed();
}

// A new owner is another process: what the last one reported is dropped, and only the
// new one's signals are heard from now on.
void GsConnect::ownerIs(const std::string& owner) {
  if (owner == owner_) return;
  // Raised before the new calls are made: those carry the new number, and answers still due to the
  // old number are dropped.
  ++generation_;
  unsubscribe();
  owner_ = owner;
  entries_.clear();
  pid_.reset();
  if (!owner_.empty()) {
    const char* sender = owner_.c_str();
    // Subscribing comes before `readDevices`, so a change made while the list is being read is not
    // missed. No signal name is given, so this covers both InterfacesAdded and InterfacesRemoved.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, sender, "org.freedesktop.DBus.ObjectManager", nullptr, G::rootPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &GsConnect::onSignal, this, nullptr));
    // Matches all object paths but only signals whose first argument is the device interface;
    // `signalled` sorts out the paths.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, sender, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
        G::deviceInterface, G_DBUS_SIGNAL_FLAGS_NONE, &GsConnect::onSignal, this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, sender, "org.gtk.Actions", "Changed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &GsConnect::onSignal, this, nullptr));
    readDevices();
    askProcessId();
  }
  // Also reached when the owner has left, so that the emptied list is noticed.
  changed();
}

void GsConnect::unsubscribe() {
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  subscriptions_.clear();
}

// The whole list as the owner has it now; signals that came before the answer are older
// than it, those after are applied to it.
void GsConnect::readDevices() {
  g_dbus_connection_call(
      bus_, owner_.c_str(), G::rootPath, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
      nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // `gone` has to be tested first: only its short circuit keeps `self` from being read after
        // destruction. When the call failed, the entries that signals have built up so far stay.
        if (gone || asked->generation != asked->self->generation_ || !reply) {
          if (reply) g_variant_unref(reply);
          return;
        }
        GsConnect* self = asked->self;
        std::map<std::string, Entry> entries;
        for (auto& [path, device] : G::managedObjects(reply)) {
          auto known = self->entries_.find(path);
          Entry entry{std::move(device), {}};
          // Keeps the actions already known for this path; otherwise `canShare` would drop to
          // false until `readActions` is answered. Paths the reply does not list are dropped with
          // the old map.
          if (known != self->entries_.end()) entry.actions = known->second.actions;
          entries.emplace(path, std::move(entry));
        }
        g_variant_unref(reply);
        self->entries_ = std::move(entries);
        // `readActions` only sends its call, and the answer arrives in a later turn of the main
        // loop, so `entries_` does not change under this loop.
        for (const auto& [path, entry] : self->entries_) self->readActions(path);
        self->changed();
      },
      new Asked{this, generation_, {}});
}

void GsConnect::readActions(const std::string& path) {
  g_dbus_connection_call(
      bus_, owner_.c_str(), path.c_str(), "org.gtk.Actions", "DescribeAll", nullptr,
      G_VARIANT_TYPE("(a{s(bgav)})"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (gone || asked->generation != asked->self->generation_ || !reply) {
          if (reply) g_variant_unref(reply);
          return;
        }
        GsConnect* self = asked->self;
        // Looked up again by path, because the device may have been removed or the whole map
        // replaced since the call was sent.
        auto found = self->entries_.find(asked->path);
        if (found != self->entries_.end()) {
          G::ShareActions actions = G::describedActions(reply);
          if (actions.present != found->second.actions.present) {
            found->second.actions = std::move(actions);
            self->changed();
          }
        }
        g_variant_unref(reply);
      },
      new Asked{this, generation_, path});
}

void GsConnect::askProcessId() {
  // The `links::` is needed, as the member of the same name hides the free function. The lambda
  // may hold `this` because `call` does not pass on a cancelled answer.
  links::askProcessId(bus_, owner_, cancel_,
                      [this, generation = generation_](std::optional<int> pid) {
                        if (generation != generation_ || !pid) return;
                        pid_ = pid;
                        changed();
                      });
}

void GsConnect::onSignal(GDBusConnection*, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* signal, GVariant* parameters,
                         gpointer self) {
  auto* link = static_cast<GsConnect*>(self);
  // The subscriptions name the owner; a signal from anyone else is not its word.
  if (!sender || link->owner_ != sender) return;
  link->signalled(path, interface, signal, parameters);
}

// ObjectManager signals from the root add and remove entries; the others must come from a path
// that already has an entry and are dropped otherwise. The types are checked before unpacking,
// since `g_variant_get` requires a value that fits its format.
void GsConnect::signalled(const std::string& path, const std::string& interface,
                          const std::string& signal, GVariant* parameters) {
  if (interface == "org.freedesktop.DBus.ObjectManager" && path == G::rootPath) {
    if (signal == "InterfacesAdded" &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
      const gchar* object = nullptr;
      GVariant* interfaces = nullptr;
      g_variant_get(parameters, "(&o@a{sa{sv}})", &object, &interfaces);
      added(object, interfaces);
      g_variant_unref(interfaces);
    } else if (signal == "InterfacesRemoved" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) {
      const gchar* object = nullptr;
      GVariantIter* names = nullptr;
      g_variant_get(parameters, "(&oas)", &object, &names);
      const gchar* name = nullptr;
      bool device = false;
      while (g_variant_iter_next(names, "&s", &name))
        device = device || std::strcmp(name, G::deviceInterface) == 0;
      g_variant_iter_free(names);
      // An object may lose other interfaces and stay a device, so only the loss of the device
      // interface removes the entry. The erased count keeps an unknown path from causing a
      // `changed()`.
      if (device && entries_.erase(object) > 0) changed();
    }
    return;
  }
  auto found = entries_.find(path);
  if (found == entries_.end()) return;
  if (interface == "org.freedesktop.DBus.Properties" && signal == "PropertiesChanged" &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
    const gchar* name = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(parameters, "(&s@a{sv}@as)", &name, &properties, nullptr);
    const bool changedHere = std::strcmp(name, G::deviceInterface) == 0 &&
                             G::applyProperties(found->second.device, properties);
    g_variant_unref(properties);
    if (changedHere) changed();
  } else if (interface == "org.gtk.Actions" && signal == "Changed") {
    if (G::applyActionsChanged(found->second.actions, parameters)) changed();
  }
}

void GsConnect::added(const std::string& path, GVariant* interfaces) {
  if (!G::isDevicePath(path.c_str())) return;
  auto device = G::deviceOf(interfaces);
  if (!device) return;
  auto known = entries_.find(path);
  if (known != entries_.end()) {
    // The device is replaced as a whole, so properties absent from the new report fall back to
    // their defaults. The known actions stay until `readActions` brings fresh ones.
    known->second.device = std::move(*device);
  } else {
    // The limit holds only for new paths; a device already in the list can still be updated when
    // the list is full.
    if (entries_.size() >= G::maxDevices) return;
    entries_.emplace(path, Entry{std::move(*device), {}});
  }
  readActions(path);
  changed();
}

std::vector<Device> GsConnect::devices() const {
  std::vector<Device> out;
  out.reserve(entries_.size());
  for (const auto& [path, entry] : entries_) {
    Device device = entry.device;
    // Worked out for the copy alone, from all three actions. With shareFile disabled it is false,
    // although `share` would still send a link, as it tests only the action it needs.
    device.canShare = entry.actions.all();
    out.push_back(std::move(device));
  }
  return out;
}

std::optional<std::string> GsConnect::selfName() const {
  if (!settings_) return std::nullopt;
  gchar* name = g_settings_get_string(settings_, "name");
  std::string out = G::bounded(name, std::strlen(name), G::maxName);
  g_free(name);
  if (out.empty()) return std::nullopt;
  return out;
}

// Refusals come from the main context like every other answer, never from inside
// `share`, and not once this object is gone.
void GsConnect::refuse(Done done, std::string why) {
  struct Refusal {
    Done done;
    std::string why;
    GCancellable* gone;
  };
  // The source is not removed by the destructor; it holds its own reference to the cancellable and
  // asks that instead of this object. Default priority, rather than the lower one usual for idle
  // sources, keeps a refusal from waiting behind other work. The last function frees the refusal
  // whether or not `done` was called.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* refusal = static_cast<Refusal*>(data);
        if (!g_cancellable_is_cancelled(refusal->gone)) refusal->done(std::move(refusal->why));
        return G_SOURCE_REMOVE;
      },
      new Refusal{std::move(done), std::move(why), G_CANCELLABLE(g_object_ref(cancel_))},
      [](gpointer data) {
        auto* refusal = static_cast<Refusal*>(data);
        g_object_unref(refusal->gone);
        delete refusal;
      });
}

// The checks run from the general to the particular, so the reason given is the first obstacle: no
// GSConnect, unknown device, not paired, action absent, action disabled. `done` gets nothing on
// success and the reason otherwise.
void GsConnect::share(const std::string& deviceId, const Share& share, Done done) {
  if (owner_.empty()) return refuse(std::move(done), "GSConnect is not running");
  // A plain search, because the entries are keyed by object path and the caller knows only the id.
  auto found = entries_.begin();
  while (found != entries_.end() && found->second.device.id != deviceId) ++found;
  if (found == entries_.end()) {
    return refuse(std::move(done), "GSConnect knows no device with the id \"" +
                                       G::bounded(deviceId.data(), deviceId.size(), G::maxId) +
                                       "\"");
  }
  const auto& [path, entry] = *found;
  const char* action = share.kind == Share::Kind::link   ? "shareUri"
                       : share.kind == Share::Kind::text ? "shareText"
                                                         : "shareFile";
  const std::string& name = entry.device.name;
  if (!entry.device.paired) {
    return refuse(std::move(done), "\"" + name + "\" is not paired with this computer");
  }
  if (entry.actions.present.count(action) == 0) {
    return refuse(std::move(done),
                  "GSConnect cannot share with \"" + name + "\": its share plugin is off");
  }
  if (!entry.actions.enabled(action)) {
    return refuse(std::move(done), "\"" + name + "\" is not connected");
  }
  GVariant* parameter = nullptr;
  if (share.kind == Share::Kind::file) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(share.value.c_str(), nullptr, &error);
    if (!uri) {
      std::string why = "the file cannot be named for GSConnect: " + plainly(error);
      g_clear_error(&error);
      return refuse(std::move(done), std::move(why));
    }
    // Not opened on the device once it arrives.
    parameter = g_variant_new("(sb)", uri, FALSE);
    g_free(uri);
  } else {
    // A D-Bus string must be valid UTF-8. Text to share is refused rather than repaired, so that
    // nothing altered is sent. The check covers the full length and so also fails on an embedded
    // NUL, at which `c_str()` would end the text early.
    if (!g_utf8_validate(share.value.data(), static_cast<gssize>(share.value.size()), nullptr)) {
      return refuse(std::move(done), "the text to share is not valid UTF-8");
    }
    parameter = g_variant_new_string(share.value.c_str());
  }
  // Activate takes the action's name, an array with its parameter (empty for an action without
  // one) and platform data, left empty here. The text "hi" goes out as ("shareText", [<"hi">],
  // {}). Building the message uses up both builders and the floating `parameter`, so nothing is
  // released afterwards.
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameters, "v", parameter);
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_call(
      bus_, owner_.c_str(), path.c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(sava{sv})", action, &parameters, &platform), G_VARIANT_TYPE_UNIT,
      G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> then(static_cast<Done*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the object is gone
        }
        if (reply) {
          // Activate returns no values, so a reply only says that GSConnect took the request, not
          // that the device received anything.
          g_variant_unref(reply);
          (*then)(std::nullopt);
          return;
        }
        std::string why = "GSConnect did not take the share: " + plainly(error);
        g_clear_error(&error);
        (*then)(std::move(why));
      },
      new Done(std::move(done)));
}

}  // namespace quelt::companion::links
