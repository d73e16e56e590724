#!/usr/bin/python3
# A stand-in for the desktop portal's GlobalShortcuts interface on the session bus, for the
# companion's tests: it answers CreateSession and BindShortcuts through Request objects as
# the portal does, writes each binding (the session and its shortcuts, as JSON) to the file
# named by its first argument, and emits Activated for a shortcut when asked through
# org.quelt.Test.Press. It writes "ready" to standard output once it owns the name.
import json
import os
import sys

from gi.repository import Gio, GLib

XML = """<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <property name="version" type="u" access="read"/>
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
  </interface>
  <interface name="org.quelt.Test">
    <method name="Press"><arg type="s" name="id" direction="in"/></method>
  </interface>
</node>"""
SESSION_XML = """<node><interface name="org.freedesktop.portal.Session">
  <method name="Close"/></interface></node>"""

PATH = "/org/freedesktop/portal/desktop"
out = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(XML)
session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
sessions = {}  # path -> the sender that made it
bindings = []


def respond(path, results):
    def emit():
        bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (0, results)))
        return False
    GLib.idle_add(emit)


def sender_part(sender):
    return sender[1:].replace(".", "_")


def on_close(conn, sender, path, interface, method, params, invocation):
    conn.unregister_object(sessions.pop(path))
    bindings.append({"closed": path})
    write()
    invocation.return_value(None)


def on_call(conn, sender, path, interface, method, params, invocation):
    if method == "CreateSession":
        options = params.unpack()[0]
        request = f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}"
        session = f"{PATH}/session/{sender_part(sender)}/{options['session_handle_token']}"
        sessions[session] = conn.register_object(session, session_info.interfaces[0], on_close,
                                                 None, None)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(request, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, _, options = params.unpack()
        request = f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}"
        bindings.append({"session": session,
                         "shortcuts": {sid: opts for sid, opts in shortcuts}})
        write()
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(request, {"shortcuts": params.get_child_value(1)})
    elif method == "Press":
        session = next(b["session"] for b in reversed(bindings) if "session" in b)
        bus.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                        GLib.Variant("(osta{sv})", (session, params.unpack()[0], 0, {})))
        invocation.return_value(None)


def write():
    with open(out + ".part", "w") as f:
        json.dump(bindings, f)
    os.replace(out + ".part", out)


def get_property(conn, sender, path, interface, name):
    return GLib.Variant("u", 1)


for iface in info.interfaces:
    bus.register_object(PATH, iface, on_call, get_property, None)


def acquired(conn, name):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                               Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.MainLoop().run()
