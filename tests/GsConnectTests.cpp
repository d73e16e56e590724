// The GSConnect link against a stand-in for its service on the test's session bus: an
// object manager with device objects, each with the share actions exported by GLib's own
// action-group exporter, on a connection of its own that owns the service's name. What
// is read from the service's answers and signals is also checked directly, bounds first.
#include "tools/companion/links/GsConnect.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MainLoop.h"

namespace quelt::companion::links {

// gtest finds PrintTo by argument-dependent lookup, which does not reach into an unnamed
// namespace, so it stands before that one opens. With it a failed comparison shows the fields
// instead of raw bytes.
void PrintTo(const Device& d, std::ostream* out) {
  *out << "{" << d.id << ", " << d.name << ", " << d.type << ", paired " << d.paired
       << ", reachable " << d.reachable << ", canShare " << d.canShare << "}";
}

namespace {

namespace G = gsconnect;
using namespace quelt::testing;

// This computer's name lives in the service's settings: in memory here, set by the test.
[[maybe_unused]] const bool memorySettings = (g_setenv("GSETTINGS_BACKEND", "memory", TRUE), true);

// The properties of one device as a floating variant: the caller either sinks it or passes it to a
// builder that consumes it. IconName has no counterpart in Device and is there to be ignored.
GVariant* props(const std::string& id, const std::string& name, const std::string& type,
                bool connected, bool paired) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "Id", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&b, "{sv}", "Name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&b, "{sv}", "Type", g_variant_new_string(type.c_str()));
  g_variant_builder_add(&b, "{sv}", "Connected", g_variant_new_boolean(connected));
  g_variant_builder_add(&b, "{sv}", "Paired", g_variant_new_boolean(paired));
  g_variant_builder_add(&b, "{sv}", "IconName", g_variant_new_string("phone"));
  return g_variant_builder_end(&b);
}

// `a{sa{sv}}` of one device object, with an unrelated interface beside it.
GVariant* interfaces(GVariant* deviceProps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sa{sv}}"));
  g_variant_builder_add(&b, "{s@a{sv}}", "org.freedesktop.DBus.Properties",
                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  // A floating deviceProps is consumed here. One that is already sunk, such as Dev::props, only
  // gains a reference and stays with its owner, so it can be sent again and again.
  g_variant_builder_add(&b, "{s@a{sv}}", G::deviceInterface, deviceProps);
  return g_variant_builder_end(&b);
}

// Turns a floating variant into one the test owns, so it outlives the call under test whatever
// references that call takes and drops. Each result needs its own g_variant_unref.
GVariant* sunk(GVariant* v) {
  return g_variant_ref_sink(v);
}

// Nothing is escaped, so the id must itself be a valid D-Bus path element: letters, digits and
// underscores.
std::string devicePath(const std::string& id) {
  return std::string(G::devicePrefix) + id;
}

TEST(GsConnectReplies, BoundedKeepsValidUtf8AndCutsAtCharacters) {
  struct Case {
    std::string in;
    // Counted in bytes. In the third row "Bj" leaves one byte free, too few for the two of ö, so
    // the character is dropped; a max of 4 takes it whole. The last row's single character needs
    // four bytes, so 3 leaves an empty string.
    std::size_t max;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Pixel", 10, "Pixel"},
      {"Pixel", 3, "Pix"},
      {"Bj\xC3\xB6rn", 3, "Bj"},  // ö does not fit whole
      {"Bj\xC3\xB6rn", 4, "Bj\xC3\xB6"},
      {"a\377b", 10, "a\357\277\275b"},  // invalid byte replaced
      {"\xF0\x9F\x93\xB1", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(G::bounded(c.in.data(), c.in.size(), c.max), c.out) << c.in << " " << c.max;
  }
}

TEST(GsConnectReplies, DevicePaths) {
  EXPECT_TRUE(G::isDevicePath("/org/gnome/Shell/Extensions/GSConnect/Device/abc"));
  // A device path has exactly one non-empty element after the prefix: an empty id and a second
  // element are both refused.
  for (const char* path : {"/org/gnome/Shell/Extensions/GSConnect/Device/",
                           "/org/gnome/Shell/Extensions/GSConnect/Device/a/b",
                           "/org/gnome/Shell/Extensions/GSConnect", "/org/other/Device/abc"}) {
    EXPECT_FALSE(G::isDevicePath(path)) << path;
  }
}

TEST(GsConnectReplies, ManagedObjectsTakesDevicesWithIdsUpToTheBound) {
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
  // Not devices: the root object, a device object without the interface, a path elsewhere,
  // an id too long to be one.
  g_variant_builder_add(&objects, "{o@a{sa{sv}}}", G::rootPath,
                        g_variant_new_array(G_VARIANT_TYPE("{sa{sv}}"), nullptr, 0));
  g_variant_builder_add(&objects, "{o@a{sa{sv}}}", devicePath("bare").c_str(),
                        g_variant_new_array(G_VARIANT_TYPE("{sa{sv}}"), nullptr, 0));
  g_variant_builder_add(&objects, "{o@a{sa{sv}}}", "/elsewhere/x",
                        interfaces(props("x", "X", "phone", true, true)));
  // An id over the bound drops the whole device, while an over-long name or type, as in d0 below,
  // is only cut.
  g_variant_builder_add(&objects, "{o@a{sa{sv}}}", devicePath("long").c_str(),
                        interfaces(props(std::string(G::maxId + 1, 'a'), "L", "phone", 1, 1)));
  // This count has to stay above G::maxDevices, or the size check below no longer shows that the
  // list is cut.
  for (int i = 0; i < 300; ++i) {
    const std::string id = "d" + std::to_string(i);
    const std::string name = i == 0 ? std::string(1000, 'n') : "Device " + std::to_string(i);
    g_variant_builder_add(
        &objects, "{o@a{sa{sv}}}", devicePath(id).c_str(),
        interfaces(props(id, name, i == 0 ? std::string(100, 't') : "tablet", i % 2 == 0, true)));
  }
  GVariant* reply = sunk(g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&objects)));
  auto devices = G::managedObjects(reply);
  g_variant_unref(reply);
  ASSERT_EQ(devices.size(), G::maxDevices);
  // The four entries that are not devices were added first, so finding d0 at the front shows that
  // they were skipped and that order is kept.
  EXPECT_EQ(devices[0].path, devicePath("d0"));
  EXPECT_EQ(devices[0].device.id, "d0");
  EXPECT_EQ(devices[0].device.name, std::string(G::maxName, 'n'));
  EXPECT_EQ(devices[0].device.type, std::string(G::maxType, 't'));
  // Index 1 is odd, so d1 was built as not connected and is not reachable. canShare is false
  // because the object list says nothing about actions.
  EXPECT_EQ(devices[1].device, (Device{"d1", "Device 1", "tablet", true, false, false}));
  EXPECT_TRUE(devices[0].device.reachable);

  // Any other reply type is nothing.
  GVariant* wrong = sunk(g_variant_new("(s)", "x"));
  EXPECT_TRUE(G::managedObjects(wrong).empty());
  g_variant_unref(wrong);
}

TEST(GsConnectReplies, PropertyChangesKeepTheIdAndIgnoreWrongTypes) {
  Device device{"abc", "Phone", "phone", true, true, false};
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  // Has the right type and is still ignored, because the id is fixed once the device is known. The
  // two entries after it are ignored for their types: a string where a boolean belongs, and a
  // number as a name.
  g_variant_builder_add(&b, "{sv}", "Id", g_variant_new_string("other"));
  g_variant_builder_add(&b, "{sv}", "Connected", g_variant_new_string("false"));
  g_variant_builder_add(&b, "{sv}", "Name", g_variant_new_uint32(1));
  GVariant* ignored = sunk(g_variant_builder_end(&b));
  EXPECT_FALSE(G::applyProperties(device, ignored));
  g_variant_unref(ignored);
  EXPECT_EQ(device, (Device{"abc", "Phone", "phone", true, true, false}));

  GVariant* changes = sunk(g_variant_new_parsed("{'Connected': <false>, 'Name': <'Tab'>}"));
  EXPECT_TRUE(G::applyProperties(device, changes));
  // The same values a second time report no change: the result says whether the device now
  // differs, not whether a property was read.
  EXPECT_FALSE(G::applyProperties(device, changes));
  g_variant_unref(changes);
  EXPECT_EQ(device, (Device{"abc", "Tab", "phone", true, false, false}));
}

TEST(GsConnectReplies, ShareActionsComeGoAndToggle) {
  // Each action maps to whether it is enabled, its parameter type and its state. ring is no share
  // action, so three are present, and all() is false because shareFile is present but disabled.
  GVariant* all = sunk(g_variant_new_parsed(
      "({'shareUri': (true, @g '', @av []), 'shareText': (true, @g '', @av []),"
      " 'shareFile': (false, @g '', @av []), 'ring': (true, @g '', @av [])},)"));
  G::ShareActions actions = G::describedActions(all);
  g_variant_unref(all);
  EXPECT_EQ(actions.present.size(), 3U);
  EXPECT_FALSE(actions.all());

  struct Step {
    // The arguments of an org.gtk.Actions Changed signal as GVariant text: names removed, enabled
    // flags, states, and descriptions of actions added.
    const char* change;
    bool changed;
    bool all;
  };
  // The steps run in order on one value, each starting from what the last one left. Enabling
  // shareFile completes the set, removing shareText breaks it and adding it back restores it.
  // ring, find and the wrongly typed value must leave it alone, so they report no change.
  const std::vector<Step> steps = {
      {"(@as [], {'shareFile': true}, @a{sv} {}, @a{s(bgav)} {})", true, true},
      {"(@as [], {'ring': false}, @a{sv} {}, @a{s(bgav)} {})", false, true},
      {"(['shareText'], @a{sb} {}, @a{sv} {}, @a{s(bgav)} {})", true, false},
      {"(@as [], @a{sb} {}, @a{sv} {}, {'shareText': (true, @g '', @av [])})", true, true},
      {"(@as [], @a{sb} {}, @a{sv} {}, {'find': (true, @g '', @av [])})", false, true},
      {"('wrong',)", false, true},
  };
  for (const auto& step : steps) {
    // g_variant_new_parsed aborts on malformed text and reads percent signs as format specifiers,
    // so a new step must be valid GVariant text without them.
    GVariant* change = sunk(g_variant_new_parsed(step.change));
    EXPECT_EQ(G::applyActionsChanged(actions, change), step.changed) << step.change;
    g_variant_unref(change);
    EXPECT_EQ(actions.all(), step.all) << step.change;
  }
}

// The stand-in service: its own connection to the session bus, owning the name.
class Service {
 public:
  // One received share. Copying an Activation copies the bare pointer without taking a reference;
  // the one reference is released in ~Service, so entries must not be erased without an unref.
  struct Activation {
    std::string device;
    std::string action;
    GVariant* parameter;  // owned
  };

  Service() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection instead of g_bus_get_sync, which would return the one Linked uses. The
    // link then sees a sender with its own unique name, and quit() closes only the service's side.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    // Only the method is declared here. The object manager's signals go out through emit(), which
    // needs no interface description.
    static const char* xml =
        "<node><interface name='org.freedesktop.DBus.ObjectManager'>"
        "<method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Service::onCall, nullptr, nullptr, {}};
    // Calls are dispatched in the main context that is the thread's default at this point, so the
    // service answers only while the test pumps. A blocking call to it from the test's own thread
    // would wait for itself.
    registration_ = g_dbus_connection_register_object(bus_, G::rootPath, info_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
  }

  ~Service() {
    // Has to come before the connection is released, since the exports are withdrawn through it.
    for (auto& [id, device] : devices_) unexportActions(device);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
    for (auto& a : activations) g_variant_unref(a.parameter);
    // quit() may have closed it already. Closing explicitly gives up the bus name at once, even if
    // something else still holds a reference to the connection.
    if (!g_dbus_connection_is_closed(bus_)) g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  [[nodiscard]] std::string uniqueName() const { return g_dbus_connection_get_unique_name(bus_); }
  GDBusConnection* bus() { return bus_; }

  // Apart from the constructor, so that a test can add devices before the name appears, and so
  // that a Service can sit on the bus without the name, as the impostor does. ASSERT_NE leaves
  // only this method; the calling test goes on.
  void own() {
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", G::busName, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }

  // Leaves the bus, as a stopped service does.
  void quit() { g_dbus_connection_close_sync(bus_, nullptr, nullptr); }

  // A device with the share actions (enabled or not), or without them.
  void add(const std::string& id, const std::string& name, bool connected, bool paired,
           bool shareActions, bool announce) {
    // Expects an id that is not in the map, because the pointers set below replace earlier ones
    // without releasing them.
    Dev& device = devices_[id];
    device.props = sunk(props(id, name, "phone", connected, paired));
    device.group = g_simple_action_group_new();
    // Without share actions an empty group is still exported, so the device's path answers for its
    // actions but lists none.
    if (shareActions) {
      for (auto [action, type] :
           {std::pair{"shareUri", "s"}, {"shareText", "s"}, {"shareFile", "(sb)"}}) {
        GSimpleAction* a = g_simple_action_new(action, G_VARIANT_TYPE(type));
        // Enabled follows connected, which is why tab1 in the tests has its actions and still
        // cannot share until setConnected().
        g_simple_action_set_enabled(a, connected);
        // The handler's user data is the Service, shared by all its devices, so each action
        // carries the id of its own device. The copy is freed together with the action.
        g_object_set_data_full(G_OBJECT(a), "device", g_strdup(id.c_str()), g_free);
        g_signal_connect(a, "activate", G_CALLBACK(&Service::onActivate), this);
        g_action_map_add_action(G_ACTION_MAP(device.group), G_ACTION(a));
        // The group holds its own reference from here on.
        g_object_unref(a);
      }
    }
    // Exported before the announcement, so that a link asking for the actions as soon as it hears
    // of the device finds them.
    device.export_ = g_dbus_connection_export_action_group(bus_, devicePath(id).c_str(),
                                                           G_ACTION_GROUP(device.group), nullptr);
    // Unannounced devices are seen only in the answer to GetManagedObjects, so they should be
    // added before own().
    if (announce) {
      emit(G::rootPath, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
           g_variant_new("(o@a{sa{sv}})", devicePath(id).c_str(), interfaces(device.props)));
    }
  }

  // The id must have been added: the lookup result is used unchecked.
  void remove(const std::string& id) {
    auto found = devices_.find(id);
    // Before the erase, because the map entry holds the only pointers to what has to be released.
    unexportActions(found->second);
    devices_.erase(found);
    // The ^as format reads up to the closing nullptr.
    const char* names[] = {G::deviceInterface, "org.freedesktop.DBus.Properties", nullptr};
    emit(G::rootPath, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
         g_variant_new("(o^as)", devicePath(id).c_str(), names));
  }

  // The device's actions leave the bus without a word: a share then meets the bus's error.
  void dropActions(const std::string& id) {
    Dev& device = devices_.at(id);
    g_dbus_connection_unexport_action_group(bus_, device.export_);
    // Zero marks the group as not exported, so unexportActions() does not withdraw the same export
    // twice.
    device.export_ = 0;
  }

  void setConnected(const std::string& id, bool connected) {
    Dev& device = devices_.at(id);
    for (const char* action : {"shareUri", "shareText", "shareFile"}) {
      GAction* a = g_action_map_lookup_action(G_ACTION_MAP(device.group), action);
      // The lookup gives null for a device added without share actions. For the others GLib's
      // exporter sends the org.gtk.Actions signal itself; only the property signal below is sent
      // by hand.
      if (a) g_simple_action_set_enabled(G_SIMPLE_ACTION(a), connected);
    }
    // Only the signal carries the new value. Dev::props keeps the first one, which
    // GetManagedObjects goes on returning.
    emit(devicePath(id).c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new_parsed("(%s, {'Connected': <%b>}, @as [])", G::deviceInterface, connected));
  }

  // Broadcasts, since no destination is given, and consumes floating parameters. The sender is
  // this connection's unique name whether or not it owns the service's name, which is what the
  // impostor relies on.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
  }

  std::vector<Activation> activations;

 private:
  struct Dev {
    GVariant* props = nullptr;
    GSimpleActionGroup* group = nullptr;
    guint export_ = 0;
  };

  // Releases everything the device holds, not just the export, and leaves an empty Dev, so a
  // second call does nothing. The struct has no destructor of its own: this must run before an
  // entry is erased or the map goes away.
  void unexportActions(Dev& device) {
    if (device.export_) g_dbus_connection_unexport_action_group(bus_, device.export_);
    g_clear_object(&device.group);
    if (device.props) g_variant_unref(device.props);
    device = Dev{};
  }

  static void onActivate(GSimpleAction* action, GVariant* parameter, gpointer self) {
    // The parameter is only borrowed during the signal, so a reference is taken for the list. The
    // id and the action name are copied into strings and do not depend on the action afterwards.
    static_cast<Service*>(self)->activations.push_back(
        {static_cast<const char*>(g_object_get_data(G_OBJECT(action), "device")),
         g_action_get_name(G_ACTION(action)), g_variant_ref(parameter)});
  }

  // Answers with the object list without looking at the method name, since GetManagedObjects is
  // the only method declared. Returning the value also gives up the invocation, so it must happen
  // once per call.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<Service*>(self);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    for (auto& [id, device] : service->devices_) {
      g_variant_builder_add(&b, "{o@a{sa{sv}}}", devicePath(id).c_str(), interfaces(device.props));
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&b)));
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  std::map<std::string, Dev> devices_;
};

// The link on the session bus, counting its change calls.
struct Linked {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::unique_ptr<GsConnect> link;
  int changes = 0;

  Linked() : link(std::make_unique<GsConnect>(bus)) {
    // The callback holds this, so a Linked must stay where it was built. Its declared destructor
    // and the unique_ptr member keep it from being moved or copied.
    link->onChanged([this] { ++changes; });
  }
  ~Linked() {
    // The link goes first, while the bus reference is still held. Left to the member's own
    // destructor, it would go only after the unref below.
    link.reset();
    g_object_unref(bus);
  }

  // Returns a copy, so a held result does not follow later changes. The tests dereference it
  // directly only where the device is known to be there.
  [[nodiscard]] std::optional<Device> device(const std::string& id) const {
    for (auto& d : link->devices()) {
      if (d.id == id) return d;
    }
    return std::nullopt;
  }

  // `share`'s answer, waited for.
  std::optional<std::string> share(const std::string& id, Share::Kind kind, std::string value) {
    // The outer optional says whether an answer came, the inner one what it was: nullopt for a
    // share that was taken, otherwise the words of the refusal.
    std::optional<std::optional<std::string>> answer;
    link->share(id, Share{kind, std::move(value)},
                [&](std::optional<std::string> refused) { answer = std::move(refused); });
    EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    // After a timeout this gives a text rather than nullopt, so a share that was never answered
    // cannot pass for one that was taken.
    return answer.value_or("no answer");
  }
};

TEST(GsConnectLink, FollowsTheServiceItsDevicesAndTheirShareActions) {
  Service service;
  service.add("phone1", "Pixel", true, true, true, false);
  service.add("tab1", "Tab", false, true, true, false);
  service.add("new1", "Unpaired", true, false, false, false);
  // Linked while the service is on the bus but does not yet own the name: its devices must stay
  // unseen until own().
  Linked linked;
  // Absence cannot be waited for, so the loop runs for a fixed time in which a wrong device would
  // show up.
  pumpFor(100);
  EXPECT_FALSE(linked.link->present());
  EXPECT_TRUE(linked.link->devices().empty());

  service.own();
  // Waits for canShare as well as the count, because the share actions are learned separately from
  // the object list. The size check comes first and guards the dereference.
  ASSERT_TRUE(pumpUntil(
      [&] { return linked.link->devices().size() == 3 && linked.device("phone1")->canShare; }));
  EXPECT_TRUE(linked.link->present());
  EXPECT_EQ(linked.link->processId(), getpid());
  EXPECT_EQ(*linked.device("phone1"), (Device{"phone1", "Pixel", "phone", true, true, true}));
  EXPECT_EQ(*linked.device("tab1"), (Device{"tab1", "Tab", "phone", true, false, false}));
  // Connected but not paired, the reverse of tab1, so a mix-up of the two flags would show in one
  // of the lines.
  EXPECT_EQ(*linked.device("new1"), (Device{"new1", "Unpaired", "phone", false, true, false}));

  // The tablet connects: its property and its actions change.
  int before = linked.changes;
  service.setConnected("tab1", true);
  ASSERT_TRUE(pumpUntil([&] { return linked.device("tab1")->canShare; }));
  EXPECT_TRUE(linked.device("tab1")->reachable);
  EXPECT_GT(linked.changes, before);

  // A device comes and goes.
  service.add("lap1", "Laptop", true, true, true, true);
  // Announced by signal only, since the object list was fetched earlier. The lambda checks that
  // the device exists before reading canShare, as it may not have arrived yet.
  ASSERT_TRUE(pumpUntil([&] { return linked.device("lap1") && linked.device("lap1")->canShare; }));
  service.remove("lap1");
  ASSERT_TRUE(pumpUntil([&] { return !linked.device("lap1"); }));

  // The service stops: nothing is left; another process takes the name: its list counts.
  service.quit();
  ASSERT_TRUE(pumpUntil([&] { return !linked.link->present(); }));
  EXPECT_TRUE(linked.link->devices().empty());
  EXPECT_FALSE(linked.link->processId());
  Service again;
  // A different device than before, so the single entry awaited below also shows that nothing from
  // the first service was kept.
  again.add("phone2", "Other", true, true, true, false);
  before = linked.changes;
  again.own();
  ASSERT_TRUE(
      pumpUntil([&] { return linked.link->devices().size() == 1 && linked.device("phone2"); }));
  EXPECT_TRUE(linked.link->present());
  EXPECT_GT(linked.changes, before);
}

TEST(GsConnectLink, HearsOnlyTheOwnersSignals) {
  Service service;
  service.add("phone1", "Pixel", true, true, true, false);
  service.own();
  Linked linked;
  ASSERT_TRUE(
      pumpUntil([&] { return linked.device("phone1") && linked.device("phone1")->canShare; }));

  // Another program on the bus says the phone left, renames it and adds a device.
  Service impostor;
  impostor.emit(devicePath("phone1").c_str(), "org.freedesktop.DBus.Properties",
                "PropertiesChanged",
                g_variant_new_parsed("(%s, {'Connected': <false>, 'Name': <'Fake'>}, @as [])",
                                     G::deviceInterface));
  impostor.emit(G::rootPath, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
                g_variant_new("(o@a{sa{sv}})", devicePath("fake").c_str(),
                              interfaces(props("fake", "Fake", "phone", true, true))));
  impostor.emit(devicePath("phone1").c_str(), "org.gtk.Actions", "Changed",
                g_variant_new_parsed("(['shareUri', 'shareText', 'shareFile'], @a{sb} {}, "
                                     "@a{sv} {}, @a{s(bgav)} {})"));
  // The owner's own signal after them arrives last: once it is in, theirs would have been.
  service.emit(devicePath("phone1").c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
               g_variant_new_parsed("(%s, {'Name': <'Pixel 8'>}, @as [])", G::deviceInterface));
  ASSERT_TRUE(pumpUntil([&] { return linked.device("phone1")->name == "Pixel 8"; }));
  // Leaves time for any late effect of the false signals, such as an added device, before the
  // whole list is compared.
  pumpFor(100);
  EXPECT_EQ(linked.link->devices(),
            (std::vector<Device>{{"phone1", "Pixel 8", "phone", true, true, true}}));
}

TEST(GsConnectLink, SharesThroughTheDevicesActions) {
  Service service;
  service.add("phone1", "Pixel", true, true, true, false);
  service.add("tab1", "Tab", false, true, true, false);
  service.add("new1", "Unpaired", true, false, false, false);
  service.own();
  Linked linked;
  ASSERT_TRUE(
      pumpUntil([&] { return linked.device("phone1") && linked.device("phone1")->canShare; }));

  // Holds spaces, letters outside ASCII, & and #. Unescaped, the # would start a fragment and cut
  // the name short.
  const std::string file = "/tmp/a folder/Grüße & ✓ #1.txt";
  EXPECT_EQ(linked.share("phone1", Share::Kind::link, "https://example.org/?q=1"), std::nullopt);
  EXPECT_EQ(linked.share("phone1", Share::Kind::text, "Hello, Wörld"), std::nullopt);
  EXPECT_EQ(linked.share("phone1", Share::Kind::file, file), std::nullopt);
  // Must be an ASSERT: the lines below index three entries.
  ASSERT_TRUE(pumpUntil([&] { return service.activations.size() == 3; }));
  const auto& a = service.activations;
  EXPECT_EQ(a[0].action, "shareUri");
  EXPECT_STREQ(g_variant_get_string(a[0].parameter, nullptr), "https://example.org/?q=1");
  EXPECT_EQ(a[1].action, "shareText");
  EXPECT_STREQ(g_variant_get_string(a[1].parameter, nullptr), "Hello, Wörld");
  EXPECT_EQ(a[2].action, "shareFile");
  const gchar* uri = nullptr;
  gboolean open = TRUE;
  // &s borrows the string from the variant, so uri is not freed and lives as long as the
  // activation does.
  g_variant_get(a[2].parameter, "(&sb)", &uri, &open);
  // The flag sent along with the file's address must be false, and open starts as TRUE so that a
  // value left unread would fail.
  EXPECT_FALSE(open);
  EXPECT_TRUE(g_str_has_prefix(uri, "file:///tmp/a%20folder/")) << uri;
  // Turning the address back into a path checks the escaping as a whole, without fixing how each
  // character is written.
  gchar* back = g_filename_from_uri(uri, nullptr, nullptr);
  EXPECT_EQ(std::string(back ? back : ""), file);
  g_free(back);
  for (const auto& activation : a) EXPECT_EQ(activation.device, "phone1");

  // Refusals, each in words that say why.
  struct Refused {
    std::string id;
    Share::Kind kind;
    std::string value;
    // Only a part of the message, looked up with find, so the wording around it may change.
    std::string says;
  };
  const std::vector<Refused> refusals = {
      {"nobody", Share::Kind::text, "x", "no device with the id \"nobody\""},
      {"tab1", Share::Kind::text, "x", "\"Tab\" is not connected"},
      {"new1", Share::Kind::link, "https://example.org", "\"Unpaired\" is not paired"},
      {"phone1", Share::Kind::file, "relative/name.txt", "cannot be named"},
      {"phone1", Share::Kind::text, "bad \xFF", "not valid UTF-8"},
  };
  for (const auto& r : refusals) {
    auto refused = linked.share(r.id, r.kind, r.value);
    ASSERT_TRUE(refused) << r.says;
    EXPECT_NE(refused->find(r.says), std::string::npos) << *refused;
  }
  // A refused share must not reach the service. The wait gives a wrong one time to arrive before
  // the count is compared with the three from above.
  pumpFor(50);
  EXPECT_EQ(service.activations.size(), 3U);

  // The service's error comes back in plain words.
  service.dropActions("phone1");
  auto refused = linked.share("phone1", Share::Kind::text, "x");
  ASSERT_TRUE(refused);
  // The error's D-Bus name has to be stripped, while the rest of the message stays: the path of
  // the device is still expected in it.
  EXPECT_EQ(refused->find("org.freedesktop.DBus.Error"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("GSConnect did not take the share: "), std::string::npos) << *refused;
  EXPECT_NE(refused->find("/Device/phone1"), std::string::npos) << *refused;
}

TEST(GsConnectLink, NoAnswerAfterItIsGone) {
  Service service;
  service.add("phone1", "Pixel", true, true, true, false);
  service.own();
  Linked linked;
  ASSERT_TRUE(
      pumpUntil([&] { return linked.device("phone1") && linked.device("phone1")->canShare; }));
  int answers = 0;
  linked.link->share("phone1", {Share::Kind::text, "late"}, [&](auto) { ++answers; });
  // Refused for its unknown id, yet it counts among the answers that must not come. A refusal
  // therefore may not be delivered from inside share(), only later from the main loop.
  linked.link->share("nobody", {Share::Kind::text, "late"}, [&](auto) { ++answers; });
  linked.link.reset();
  // Runs the loop so that pending replies come in after the link is destroyed; none of them may
  // call back or touch it.
  pumpFor(200);
  EXPECT_EQ(answers, 0);
}

TEST(GsConnectLink, SelfNameIsTheServicesSetting) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, G::busName, TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "GSConnect's settings schema is not installed";
  // The null backend means the default one, which the environment variable set at the top makes
  // the in-memory one, so the user's real setting is not touched.
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  // Set before the link exists, so the change counted further down comes from the long name. An
  // empty name counts as no name.
  g_settings_set_string(settings, "name", "");
  Linked linked;
  EXPECT_EQ(linked.link->selfName(), std::nullopt);
  g_settings_set_string(settings, "name", std::string(400, 'w').c_str());
  ASSERT_TRUE(pumpUntil([&] { return linked.changes > 0; }));
  EXPECT_EQ(linked.link->selfName(), std::string(G::maxName, 'w'));
  g_settings_set_string(settings, "name", "Desk \xC3\xA9");
  // Nothing is pumped in between: the new name has to be there as soon as it is set.
  EXPECT_EQ(linked.link->selfName(), "Desk \xC3\xA9");
  g_object_unref(settings);
}

}  // namespace
}  // namespace quelt::companion::links
