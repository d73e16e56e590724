/*
 * Puts an icon with a menu into the desktop's tray over D-Bus. The constructor exports the item
 * and menu objects, claims a bus name and watches for the tray's watcher; once both the name and
 * the watcher are there, registerWithWatcher() announces the item. From then on the host reads
 * properties and calls methods, which the static handlers answer from rows() and toolTip_. Clicks
 * on the icon and on menu entries meet in run(), which puts the action off to the main loop.
 */
#include "tools/companion/TrayItem.h"

#include <unistd.h>

#include <utility>

#include "QueltShared/setup/PanelHeader.h"
#include "tools/companion/links/BusCall.h"

namespace quelt::companion {
namespace {

// GDBus checks incoming calls against this description before a handler runs, so the names and
// types here must agree with onItemCall() and onItemProperty().
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The argument types here are the ones onMenuCall() unpacks with fixed format strings; a change to
// one needs the same change in the other.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The menu exists whenever the item does: the panel header leaves its "more" button to it.
const bool kMenu = PanelHeader::statusItemMenu(true);

// The XML is a constant of the program, so a parse failure is a programming error and stops it.
// The caller owns the result.
GDBusNodeInfo* nodeInfo(const char* xml) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_assert(info);
  return info;
}

// The pointer leads into the static list of rows and stays valid. Id 0, the root, has no row and
// gives null, as does an unknown id.
const TrayItem::Row* rowOf(int id) {
  for (const auto& row : TrayItem::rows()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool wanted(GVariant* names, const char* name) {
  // An empty list of names means that every property is wanted, and so does null, which
  // GetProperty passes through properties().
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter it;
  const gchar* each = nullptr;
  g_variant_iter_init(&it, names);
  // "&s" lends the string from the list without a copy, so there is nothing to free on the early
  // return.
  while (g_variant_iter_next(&it, "&s", &each)) {
    if (g_strcmp0(each, name) == 0) return true;
  }
  return false;
}

// The properties of one menu entry (id 0: the root), those asked for (all for none).
GVariant* properties(int id, GVariant* names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  if (id == 0) {
    if (wanted(names, "children-display")) {
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
  } else if (const auto* row = rowOf(id)) {
    // A row without a label is a separator and has no property but its type. An id without a row
    // gives an empty dictionary.
    if (row->label.empty()) {
      if (wanted(names, "type")) {
        g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
      }
    } else {
      if (wanted(names, "label")) {
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(row->label.c_str()));
      }
      if (wanted(names, "enabled")) {
        g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      }
      if (wanted(names, "visible")) {
        g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
      }
    }
  }
  // Returns a floating reference: the caller must hand it to a container, as layout() does, or
  // sink it, as GetProperty does.
  return g_variant_builder_end(&b);
}

GVariant* layout(int id, int depth, GVariant* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // A depth of 0 asks for the entry alone and 1 for its children too. A negative depth means no
  // limit: -1 becomes -2 for the children and never reaches 0. Only the root has children, so the
  // recursion ends after one level.
  if (id == 0 && depth != 0) {
    for (const auto& row : TrayItem::rows()) {
      g_variant_builder_add(&children, "v", layout(row.id, depth - 1, names));
    }
  }
  // The "@" takes over the finished dictionary as it is, while the plain "av" consumes the
  // builder, which therefore needs no clearing.
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

}  // namespace

const std::vector<TrayItem::Row>& TrayItem::rows() {
  // The ids run from 1 without a gap, and 0 is left for the root. GetGroupProperties counts up to
  // the number of rows and Activate runs id 1, so a new or moved row must keep both in order.
  static const std::vector<Row> rows = {
      {1, "Show quelt", &Actions::togglePanel},
      {2, "Send clipboard", &Actions::sendClipboard},
      {3, "", nullptr},
      {4, "About quelt", &Actions::about},
      {5, "Quit quelt", &Actions::quit},
  };
  return rows;
}

TrayItem::TrayItem(GDBusConnection* bus, Actions actions)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      actions_(std::move(actions)),
      name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      toolTip_(""),
      cancel_(g_cancellable_new()) {
  static const GDBusInterfaceVTable itemTable = {
      &TrayItem::onItemCall, &TrayItem::onItemProperty, nullptr, {}};
  static const GDBusInterfaceVTable menuTable = {
      &TrayItem::onMenuCall, &TrayItem::onMenuProperty, nullptr, {}};
  // Parsed once and kept for the life of the process, so a later TrayItem uses the same
  // descriptions.
  static GDBusNodeInfo* item = nodeInfo(kItemXml);
  static GDBusNodeInfo* menu = nodeInfo(kMenuXml);
  // The objects are exported before the name is requested, so a host that learns the name finds
  // them already answering.
  itemObject_ = g_dbus_connection_register_object(bus_, itemPath, item->interfaces[0], &itemTable,
                                                  this, nullptr, nullptr);
  if (kMenu) {
    menuObject_ = g_dbus_connection_register_object(bus_, menuPath, menu->interfaces[0], &menuTable,
                                                    this, nullptr, nullptr);
  }
  owner_ = g_bus_own_name_on_connection(
      bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer self) {
        auto* tray = static_cast<TrayItem*>(self);
        // The name and the watcher may arrive in either order. Each callback notes its own part
        // and then calls registerWithWatcher(), which goes ahead only when both are there.
        tray->haveName_ = true;
        tray->registerWithWatcher();
      },
      nullptr, this, nullptr);
  watch_ = g_bus_watch_name_on_connection(
      bus_, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* tray = static_cast<TrayItem*>(self);
        tray->watcherPresent_ = true;
        tray->registerWithWatcher();
      },
      [](GDBusConnection*, const gchar*, gpointer self) {
        auto* tray = static_cast<TrayItem*>(self);
        tray->watcherPresent_ = false;
        // GDBus also calls this at the start if no watcher is running. The check keeps onShown to
        // real changes, so it hears false only after it has heard true. A watcher that returns
        // leads to a new registration.
        if (tray->registered_) {
          tray->registered_ = false;
          if (tray->onShown) tray->onShown(false);
        }
      },
      this, nullptr);
}

TrayItem::~TrayItem() {
  // Everything that could still call back with this object's pointer is stopped before the members
  // go. The connection is released last because unregistering the objects needs it.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (watch_) g_bus_unwatch_name(watch_);
  if (owner_) g_bus_unown_name(owner_);
  if (menuObject_) g_dbus_connection_unregister_object(bus_, menuObject_);
  if (itemObject_) g_dbus_connection_unregister_object(bus_, itemObject_);
  g_object_unref(bus_);
}

void TrayItem::registerWithWatcher() {
  if (!haveName_ || !watcherPresent_) return;
  links::call(bus_, watcherName, "/StatusNotifierWatcher", watcherName,
              "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()), nullptr, cancel_,
              [this](GVariant* reply, GError*) {
                // A failed call leaves the item unregistered until one of the two callbacks tries
                // again. The second test keeps onShown(true) from being repeated when two
                // registrations are answered.
                if (!reply || registered_) return;
                registered_ = true;
                if (onShown) onShown(true);
              });
}

void TrayItem::setToolTip(const std::string& text) {
  if (text == toolTip_) return;
  // Stored before the signal, which carries no text: the host answers it by reading the ToolTip
  // property, and onItemProperty() takes the text from here.
  toolTip_ = text;
  g_dbus_connection_emit_signal(bus_, nullptr, itemPath, "org.kde.StatusNotifierItem", "NewToolTip",
                                nullptr, nullptr);
}

void TrayItem::run(int id) {
  const Row* row = rowOf(id);
  if (!row || !row->action) return;
  // row->action is a pointer to a member of Actions, so the static rows can name an action while
  // the function comes from this object's own set.
  const auto& action = actions_.*(row->action);
  // From the main loop, after the answer: "Quit" may end the companion.
  if (action) {
    // The function is copied to the heap, so it stays valid even if the tray item is destroyed
    // before the loop gets to it.
    auto* later = new std::function<void()>(action);
    // Normal priority instead of idle priority, so a busy main loop does not hold back the click.
    // The copy is deleted by the last argument once the source is removed, after the call has
    // returned.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        later, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
}

void TrayItem::onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer self) {
  auto* tray = static_cast<TrayItem*>(self);
  const std::string m = method;
  // A click on the icon does the same as the first menu entry. The position sent with it is not
  // used.
  if (m == "Activate") tray->run(1);
  // ContextMenu: the host shows the menu itself; a middle click and scrolling do nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayItem::onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer self) {
  auto* tray = static_cast<TrayItem*>(self);
  const std::string p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id" || p == "Title") return g_variant_new_string("quelt");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string("send-to-symbolic");
  // Empty, so that the host draws the icon by its theme name; the same holds for the pictures
  // within ToolTip.
  if (p == "IconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (p == "OverlayIconName" || p == "AttentionIconName") return g_variant_new_string("");
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "send-to-symbolic",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "quelt",
                         tray->toolTip_.c_str());
  }
  // False tells the host that a plain click should call Activate and not open the menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // The property must hold a valid object path, so "/" is given when there is no menu.
  if (p == "Menu") return g_variant_new_object_path(kMenu ? menuPath : "/");
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

void TrayItem::onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<TrayItem*>(self);
  const std::string m = method;
  if (m == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = -1;
    GVariant* names = nullptr;
    // "@as" hands out a reference of its own, so names must be released on the error path as well
    // as on the normal one.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    if (parent != 0 && !rowOf(parent)) {
      g_variant_unref(names);
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                 "No such item");
      return;
    }
    GVariant* tree = layout(parent, depth, names);
    g_variant_unref(names);
    // The revision can stay at 1 because the rows never change while the program runs. The "@"
    // takes over the floating tree.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, tree));
  } else if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    // An empty list of ids asks for all entries, just as an empty list of names asks for all
    // properties.
    const bool all = g_variant_n_children(ids) == 0;
    // Goes through the known ids, not the requested ones, so the answer is in id order, names each
    // entry once and leaves out unknown ids. A request for 5, 2, 9, 2 is answered with 2 and 5.
    for (int id = 0; id <= static_cast<int>(rows().size()); ++id) {
      bool asked = all;
      for (gsize i = 0; !asked && i < g_variant_n_children(ids); ++i) {
        gint32 each = 0;
        g_variant_get_child(ids, i, "i", &each);
        asked = each == id;
      }
      if (asked && (id == 0 || rowOf(id))) {
        g_variant_builder_add(&out, "(i@a{sv})", id, properties(id, names));
      }
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* all = properties(id, nullptr);
    // Turns the floating reference into an owned one, so the dictionary can be released after the
    // lookup. The value found has its own reference and outlives it.
    g_variant_ref_sink(all);
    GVariant* value = g_variant_lookup_value(all, name, nullptr);
    g_variant_unref(all);
    // Covers an unknown id too, since its dictionary is empty, and a property the entry does not
    // have, such as the label of a separator.
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                 "No such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    // The two nulls skip the data and the timestamp, and the event name is borrowed from the
    // parameters.
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    // Other events, such as hovering, are answered without effect. An id without a row is ignored
    // by run().
    if (g_strcmp0(event, "clicked") == 0) tray->run(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* data = nullptr;
    guint32 time = 0;
    // The loop form releases data before each round and at the end, so the body must not break out
    // of it without releasing data itself.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &time)) {
      if (!rowOf(id)) {
        // An unknown id is reported back in idErrors, and the remaining events are still handled.
        g_variant_builder_add(&errors, "i", id);
      } else if (g_strcmp0(event, "clicked") == 0) {
        tray->run(id);
      }
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  } else if (m == "AboutToShow") {
    // The rows are fixed, so the host never needs to fetch the layout again before it shows the
    // menu.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  }
}

GVariant* TrayItem::onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer) {
  const std::string p = property;
  // The values below are constants, so this handler has no use for the object pointer, unlike the
  // item's, which needs it for the tooltip.
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

}  // namespace quelt::companion
