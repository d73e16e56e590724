# Loads the Files app's "Send with quelt" extension outside the Files app (a stand-in for
# its Nautilus module; GLib and GObject are the real ones), offers it the files named on
# the command line as the Files app does, by their file:// URIs, and activates its item.
#   python3 nautilus-send.py EXTENSION QUELT_SHARE FILE...   (files as bytes)
# QUELT_SHARE replaces the installed command. Prints "no item" when the menu has none.
import importlib.util
import os
import sys
import types

import gi
from gi.repository import Gio, GObject

real_require = gi.require_version
gi.require_version = lambda name, version: None if name == "Nautilus" else real_require(name, version)


class MenuProvider:
    pass


class MenuItem:
    def __init__(self, **properties):
        self.properties = properties
        self.handlers = []

    def connect(self, signal, handler):
        self.handlers.append((signal, handler))

    def activate(self):
        for signal, handler in self.handlers:
            if signal == "activate":
                handler(self)


nautilus = types.ModuleType("gi.repository.Nautilus")
nautilus.MenuProvider = MenuProvider
nautilus.MenuItem = MenuItem
sys.modules["gi.repository.Nautilus"] = nautilus
gi.repository.Nautilus = nautilus


class FileInfo:
    """What the extension asks of a selected file, answered from its GFile."""

    def __init__(self, path):
        self.file = Gio.File.new_for_path(path)

    def get_uri(self):
        return self.file.get_uri()

    def is_directory(self):
        return self.file.query_file_type(Gio.FileQueryInfoFlags.NONE, None) == Gio.FileType.DIRECTORY


spec = importlib.util.spec_from_file_location("quelt_share_extension", sys.argv[1])
extension = importlib.util.module_from_spec(spec)
spec.loader.exec_module(extension)
extension.QUELT_SHARE = os.fsencode(sys.argv[2])

provider = extension.SendWithQuelt()
items = provider.get_file_items([FileInfo(os.fsencode(arg)) for arg in sys.argv[3:]])
if not items:
    print("no item")
    sys.exit(0)
assert len(items) == 1 and items[0].properties["label"] == "Send with quelt"
items[0].activate()
