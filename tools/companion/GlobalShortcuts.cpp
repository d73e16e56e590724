/*
 * Makes two stored shortcuts work system-wide, by grabbing their keys on the X11 root window or by
 * asking the desktop portal to bind them. The constructor settles the route for the object's life:
 * X11 when the session is X11 and its display opens, else the portal when there is a bus. set()
 * replaces the bindings on that route, and a key press comes back through fired_ under the same
 * action names on both. Outcomes go to report_, some of them later from the main loop, since a
 * refused grab and the portal's answers arrive asynchronously.
 */
#include "tools/companion/GlobalShortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tools/companion/links/BusCall.h"

namespace quelt::companion {
namespace {

// The named-key table's key codes and the keysyms of those keys.
constexpr std::array<std::pair<std::uint32_t, const char*>, 33> kNamedKeysyms = {{
    {36, "Return"}, {48, "Tab"},  {49, "space"}, {51, "BackSpace"}, {117, "Delete"}, {123, "Left"},
    {124, "Right"}, {126, "Up"},  {125, "Down"}, {115, "Home"},     {119, "End"},    {116, "Prior"},
    {121, "Next"},  {122, "F1"},  {120, "F2"},   {99, "F3"},        {118, "F4"},     {96, "F5"},
    {97, "F6"},     {98, "F7"},   {100, "F8"},   {101, "F9"},       {109, "F10"},    {103, "F11"},
    {111, "F12"},   {105, "F13"}, {107, "F14"},  {113, "F15"},      {106, "F16"},    {64, "F17"},
    {79, "F18"},    {80, "F19"},  {90, "F20"},
}};

// A Wayland session often sets DISPLAY as well, for programs that run through Xwayland; a grab
// there would miss keys typed into Wayland windows, so WAYLAND_DISPLAY rules X11 out. A variable
// set to nothing counts as unset.
bool x11Session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  return (!wayland || !*wayland) && display && *display;
}

}  // namespace

// The table goes by keyCode and wins over the text: keyCode 36 gives Return whatever key holds.
// Other keys go by their text in lower case, so "V" is looked up as "v"; Shift is carried by the
// modifier mask instead.
unsigned long keysymOf(const Shortcut& shortcut) {
  for (const auto& [code, name] : kNamedKeysyms) {
    if (code == shortcut.keyCode) return XStringToKeysym(name);
  }
  // The GLib calls below need valid UTF-8. With a length given, the check refuses embedded zero
  // bytes too.
  if (shortcut.key.empty() || !g_utf8_validate(shortcut.key.data(), shortcut.key.size(), nullptr))
    return NoSymbol;
  gchar* lower = g_utf8_strdown(shortcut.key.data(), static_cast<gssize>(shortcut.key.size()));
  KeySym sym = XStringToKeysym(lower);
  // One character typed by the key (",", "é", "ж"): its keysym, the older named one where
  // there is one (as keyboard layouts use them).
  if (sym == NoSymbol && g_utf8_strlen(lower, -1) == 1) {
    // Example: "," is not a keysym name, so it comes here and gives the keysym called comma; "v"
    // is its own name and was found above.
    sym = xkb_utf32_to_keysym(g_utf8_get_char(lower));
  }
  g_free(lower);
  return sym;
}

std::optional<std::string> keysymName(const Shortcut& shortcut) {
  const KeySym sym = keysymOf(shortcut);
  if (sym == NoSymbol) return std::nullopt;
  const char* name = XKeysymToString(sym);
  if (name) return std::string(name);
  return std::nullopt;
}

// Yields just the four bits that dispatch() keeps of an event's state. A modifier added here must
// be added there too, or its grabs never match.
unsigned int x11Modifiers(const Shortcut& shortcut) {
  unsigned int mask = 0;
  if (shortcut.modifiers & Shortcut::controlKey) mask |= ControlMask;
  if (shortcut.modifiers & Shortcut::optionKey) mask |= Mod1Mask;
  if (shortcut.modifiers & Shortcut::commandKey) mask |= Mod4Mask;
  if (shortcut.modifiers & Shortcut::shiftKey) mask |= ShiftMask;
  return mask;
}

// The modifiers come in a fixed order: control and shift with F5 gives "CTRL+SHIFT+F5". The key
// goes by its keysym name, so "," with control gives "CTRL+comma". set() uses the same text in its
// X11 report.
std::optional<std::string> portalTrigger(const Shortcut& shortcut) {
  auto key = keysymName(shortcut);
  if (!key) return std::nullopt;
  std::string out;
  if (shortcut.modifiers & Shortcut::controlKey) out += "CTRL+";
  if (shortcut.modifiers & Shortcut::optionKey) out += "ALT+";
  if (shortcut.modifiers & Shortcut::shiftKey) out += "SHIFT+";
  if (shortcut.modifiers & Shortcut::commandKey) out += "LOGO+";
  return out + *key;
}

// ---- X11: keys grabbed on the root window.

namespace {
// Xlib's error handler is one for the whole process: errors on the shortcuts' connection
// are taken here (a refused grab: another program holds the key), those of other
// connections (GTK's, when the clipboard opened one) go on to the handler set before.
Display* grabDisplay = nullptr;
// Set inside Xlib's error callback, which must not make X requests of its own; dispatch() reads it
// afterwards and does the reporting.
bool grabRefused = false;
XErrorHandler previousHandler = nullptr;
int onX11Error(Display* display, XErrorEvent* error) {
  // grabDisplay is null once the connection is closed, so the handler can stay installed and just
  // passes errors on.
  if (display != grabDisplay) return previousHandler ? previousHandler(display, error) : 0;
  if (error->error_code == BadAccess) grabRefused = true;
  return 0;
}
}  // namespace

// One display connection with its grabs. The grabs list serves both to undo them and to turn a key
// event back into its action.
struct GlobalShortcuts::X11 {
  struct Grab {
    KeyCode code;
    unsigned int modifiers;
    std::string action;
  };
  Display* display = nullptr;
  guint source = 0;
  std::vector<Grab> grabs;
  GlobalShortcuts* owner = nullptr;
  bool refusalReported = false;
  // The lock keys' masks a grab is repeated under: Caps Lock and Num Lock (Mod2).
  static constexpr std::array<unsigned int, 4> kLocks = {0, LockMask, Mod2Mask,
                                                         LockMask | Mod2Mask};

  explicit X11(GlobalShortcuts* o) : owner(o) {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    grabDisplay = display;
    XErrorHandler previous = XSetErrorHandler(&onX11Error);
    // When a second X11 is made, the handler found is onX11Error itself; keeping that as the
    // previous one would make it call itself without end.
    if (previous != &onX11Error) previousHandler = previous;
    source = g_unix_fd_add(
        ConnectionNumber(display), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          static_cast<X11*>(self)->dispatch();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // The source goes first, as its callback uses this object and the display. grabDisplay is
  // cleared last: XCloseDisplay syncs with the server, and errors that arrive then still belong to
  // this connection.
  ~X11() {
    if (source) g_source_remove(source);
    if (display) {
      ungrabAll();
      XCloseDisplay(display);
      grabDisplay = nullptr;
    }
  }

  // Walks the same kLocks as grab(), since a grab holds for one exact modifier state. Nothing here
  // waits for a reply, so without the flush the requests could sit in Xlib's buffer.
  void ungrabAll() {
    const Window root = DefaultRootWindow(display);
    for (const auto& grab : grabs) {
      for (unsigned int lock : kLocks) XUngrabKey(display, grab.code, grab.modifiers | lock, root);
    }
    grabs.clear();
    XFlush(display);
  }

  // Grabs the shortcut's key; false when the key is not on the keyboard.
  bool grab(const Shortcut& shortcut, const std::string& action) {
    const KeySym sym = keysymOf(shortcut);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (!code) return false;
    const unsigned int modifiers = x11Modifiers(shortcut);
    const Window root = DefaultRootWindow(display);
    // X11 matches modifiers exactly, so a grab for control and option (mask 12) is repeated as 12,
    // 14, 28 and 30 to cover Caps Lock (2) and Num Lock (16). A refusal does not show here:
    // XGrabKey returns before the server has answered, and the error reaches onX11Error later.
    for (unsigned int lock : kLocks) {
      XGrabKey(display, code, modifiers | lock, root, True, GrabModeAsync, GrabModeAsync);
    }
    grabs.push_back({code, modifiers, action});
    return true;
  }

  // Takes what the connection holds, never waiting for more.
  void dispatch() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress) continue;
      // Drops the lock bits again: control and option with Num Lock on arrives as 28 and compares
      // as 12.
      const unsigned int state = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
      for (const auto& grab : grabs) {
        if (grab.code == event.xkey.keycode && grab.modifiers == state) {
          owner->fired_(grab.action);
          break;
        }
      }
    }
    // Errors are delivered while the loop above reads the connection, so a refusal is known only
    // now. One key can be refused four times, once for each lock state; it is reported once for
    // each set().
    if (grabRefused && !refusalReported) {
      refusalReported = true;
      owner->report_("x11", "another program holds one of the keys");
    }
  }
};

// ---- The desktop portal's GlobalShortcuts.

struct GlobalShortcuts::Portal {
  static constexpr const char* kName = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

  GlobalShortcuts* owner;
  GDBusConnection* bus;
  GCancellable* cancel = g_cancellable_new();
  // Empty until CreateSession is answered; while it is, no Activated signal matches and close()
  // does nothing.
  std::string session;
  guint activated = 0;
  guint response = 0;
  unsigned int token = 0;

  Portal(GlobalShortcuts* o, GDBusConnection* b) : owner(o), bus(b) {
    // Subscribed once for the object's life, not for each session. The handler compares the
    // session path instead, so a signal from a session already closed fires nothing.
    activated = g_dbus_connection_signal_subscribe(
        bus, kName, kInterface, "Activated", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
          auto* portal = static_cast<Portal*>(self);
          const gchar* session = nullptr;
          const gchar* id = nullptr;
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
          g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
          if (portal->session == session) portal->owner->fired_(id);
        },
        this, nullptr);
  }
  ~Portal() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (response) g_dbus_connection_signal_unsubscribe(bus, response);
    g_dbus_connection_signal_unsubscribe(bus, activated);
    close();
  }

  void close() {
    if (session.empty()) return;
    // No callback and no cancellable: the destructor has already cancelled the shared one, and
    // this message must go out all the same.
    g_dbus_connection_call(bus, kName, session.c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session.clear();
  }

  // The path of the portal's answer to a request made with `handle` as its token.
  std::string requestPath(const std::string& handle) const {
    // The unique name ":1.42" becomes "1_42" (the + 1 skips the colon), so the handle "quelt_1"
    // gives "/org/freedesktop/portal/desktop/request/1_42/quelt_1". Working the path out
    // beforehand lets request() listen before the portal can answer.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    return std::string(kPath) + "/request/" + sender + "/" + handle;
  }

  // Makes a request whose answer arrives as the Response signal on its request path. The
  // subscription of the request before is dropped, also from inside its own answer: GDBus
  // frees its function from the main loop afterwards, not while it runs.
  void request(const char* method, GVariant* parameters, const std::string& handle,
               std::function<void(guint32 code, GVariant* results)> answered) {
    if (response) g_dbus_connection_signal_unsubscribe(bus, response);
    // GDBus keeps this function with the subscription and deletes it through the last argument, so
    // it lives as long as an answer may come.
    auto* keep = new std::function<void(guint32, GVariant*)>(std::move(answered));
    response = g_dbus_connection_signal_subscribe(
        bus, kName, "org.freedesktop.portal.Request", "Response", requestPath(handle).c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          guint32 code = 2;
          GVariant* results = nullptr;
          g_variant_get(parameters, "(u@a{sv})", &code, &results);
          (*static_cast<std::function<void(guint32, GVariant*)>*>(data))(code, results);
          g_variant_unref(results);
        },
        keep,
        [](gpointer data) { delete static_cast<std::function<void(guint32, GVariant*)>*>(data); });
    // The rule for the answer reaches the bus before the request, on the same connection.
    links::call(bus, kName, kPath, kInterface, method, parameters, nullptr, cancel,
                [this](GVariant*, GError* error) {
                  if (error)
                    owner->report_("none", std::string("the portal refused: ") + error->message);
                });
  }

  void bind(const Bindings& bindings) {
    // The old session goes first; with its path cleared, late presses of the old keys are ignored.
    close();
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    bool any = false;
    auto add = [&](const char* id, const char* description, const std::optional<Shortcut>& s) {
      if (!s) return;
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "description", g_variant_new_string(description));
      if (auto trigger = portalTrigger(*s)) {
        g_variant_builder_add(&options, "{sv}", "preferred_trigger",
                              g_variant_new_string(trigger->c_str()));
      }
      g_variant_builder_add(&shortcuts, "(sa{sv})", id, &options);
      any = true;
    };
    add("panel", "Show or hide quelt", bindings.panel);
    add("send-clipboard", "Send the clipboard to your default device", bindings.sendClipboard);
    // Turns the floating variant into a reference of our own, held across the asynchronous steps;
    // the endings below release it.
    GVariant* list = g_variant_ref_sink(g_variant_builder_end(&shortcuts));
    if (!any) {
      g_variant_unref(list);
      owner->report_("portal", "no shortcut to bind");
      return;
    }
    // Whether the portal offers the interface at all.
    links::call(
        bus, kName, kPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"), cancel,
        [this, list](GVariant* reply, GError*) {
          // Any failed read of the version counts as no support; the version itself is not looked
          // at.
          if (!reply) {
            g_variant_unref(list);
            owner->report_("none", "the desktop offers no global shortcuts");
            return;
          }
          const std::string handle = "quelt_" + std::to_string(++token);
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token",
                                g_variant_new_string(handle.c_str()));
          g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                g_variant_new_string(handle.c_str()));
          request("CreateSession", g_variant_new("(a{sv})", &options), handle,
                  [this, list](guint32 code, GVariant* results) {
                    const gchar* made = nullptr;
                    if (code != 0 || !g_variant_lookup(results, "session_handle", "&s", &made)) {
                      g_variant_unref(list);
                      owner->report_("none", "the portal made no shortcut session");
                      return;
                    }
                    session = made;
                    const std::string bindHandle = "quelt_" + std::to_string(++token);
                    GVariantBuilder bindOptions;
                    g_variant_builder_init(&bindOptions, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&bindOptions, "{sv}", "handle_token",
                                          g_variant_new_string(bindHandle.c_str()));
                    // The list is no longer floating, so g_variant_new adds a reference of its
                    // own, and ours can be released right after the request.
                    request("BindShortcuts",
                            g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), list, "",
                                          &bindOptions),
                            bindHandle, [this](guint32 code, GVariant*) {
                              owner->report_(code == 0 ? "portal" : "none",
                                             code == 0 ? "bound" : "the user declined");
                            });
                    g_variant_unref(list);
                  });
        });
  }
};

GlobalShortcuts::GlobalShortcuts(GDBusConnection* bus,
                                 std::function<void(const std::string&)> fired,
                                 std::function<void(const std::string&, const std::string&)> report)
    : fired_(std::move(fired)),
      report_(std::move(report)),
      bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr) {
  if (x11Session()) {
    x11_ = std::make_unique<X11>(this);
    if (!x11_->display) x11_.reset();
  }
  if (!x11_ && bus_) portal_ = std::make_unique<Portal>(this, bus_);
}

GlobalShortcuts::~GlobalShortcuts() {
  // Portal keeps the bus as a bare pointer and sends its Close through it, so it must go before
  // the reference is dropped.
  portal_.reset();
  x11_.reset();
  if (bus_) g_object_unref(bus_);
}

void GlobalShortcuts::set(const Bindings& bindings) {
  if (x11_) {
    // The old keys are let go before both refusal flags are reset, so a refusal of the new ones is
    // reported anew.
    x11_->ungrabAll();
    grabRefused = false;
    x11_->refusalReported = false;
    std::string detail;
    for (const auto& [action, shortcut] :
         {std::pair{"panel", bindings.panel}, {"send-clipboard", bindings.sendClipboard}}) {
      if (!shortcut) continue;
      if (!detail.empty()) detail += ", ";
      // The report can read "panel CTRL+ALT+v, send-clipboard F5 (no such key)"; "?" appears when
      // the key has no keysym name. A key held by another program still looks fine in this line:
      // dispatch() reports its refusal later.
      detail += std::string(action) + " " + (portalTrigger(*shortcut).value_or("?"));
      if (!x11_->grab(*shortcut, action)) detail += " (no such key)";
    }
    XFlush(x11_->display);
    report_("x11", detail.empty() ? "no shortcut to grab" : detail);
    return;
  }
  if (portal_) {
    portal_->bind(bindings);
    return;
  }
  report_("none", "no X11 display and no session bus");
}

}  // namespace quelt::companion
