#!/usr/bin/python3
"""Drives the panel through the accessibility bus, as assistive technology would.

  panel-atspi.py APP COMMAND [ARG...]

APP is the accessible application's name (the program's name). Commands:
  wait NAME [SECONDS]      waits until an object named NAME (exactly) shows
  wait-part TEXT [SECONDS] waits until an object whose name holds TEXT shows
  gone NAME [SECONDS]      waits until no showing object is named NAME
  press NAME               does the first action of the showing button named NAME
  names                    prints every showing object's role and name, one per line
Exit status 0 on success; 1 with the reason on standard error otherwise.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(name, deadline):
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name:
                return app
        time.sleep(0.1)
    return None


def showing(node, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.get_state_set()
        if depth > 1 and not states.contains(Atspi.StateType.VISIBLE):
            return
        yield node
        for i in range(node.get_child_count()):
            yield from showing(node.get_child_at_index(i), depth + 1)
    except gi.repository.GLib.Error:
        return


def find(app, test):
    for node in showing(app):
        try:
            if test(node):
                return node
        except gi.repository.GLib.Error:
            continue
    return None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    name, command, args = argv[1], argv[2], argv[3:]
    seconds = float(args[1]) if len(args) > 1 else 10.0
    deadline = time.monotonic() + seconds
    app = application(name, deadline)
    if app is None:
        print(f"no accessible application {name!r}", file=sys.stderr)
        return 1
    if command == "names":
        for node in showing(app):
            print(f"{node.get_role_name()}\t{node.get_name()}")
        return 0
    if command == "press":
        button = find(app, lambda n: n.get_name() == args[0]
                      and n.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON))
        if button is None:
            print(f"no button {args[0]!r}", file=sys.stderr)
            return 1
        button.get_action_iface().do_action(0)
        return 0
    tests = {
        "wait": lambda n: n.get_name() == args[0],
        "wait-part": lambda n: args[0] in (n.get_name() or ""),
    }
    if command in tests:
        while time.monotonic() < deadline:
            if find(app, tests[command]) is not None:
                return 0
            time.sleep(0.1)
        print(f"nothing named {args[0]!r} showed within {seconds} s", file=sys.stderr)
        return 1
    if command == "gone":
        while time.monotonic() < deadline:
            if find(app, lambda n: n.get_name() == args[0]) is None:
                return 0
            time.sleep(0.1)
        print(f"{args[0]!r} still shows after {seconds} s", file=sys.stderr)
        return 1
    print(f"unknown command {command!r}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
