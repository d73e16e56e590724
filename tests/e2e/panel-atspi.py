#!/usr/bin/python3
"""Drives the panel through the accessibility bus, as assistive technology would.

  panel-atspi.py APP COMMAND [ARG...]

APP is the accessible application's name (the program's name). Commands:
  wait NAME [SECONDS]      waits until an object named NAME (exactly) shows
  wait-part TEXT [SECONDS] waits until an object whose name holds TEXT shows
  gone NAME [SECONDS]      waits until no showing object is named NAME
  press NAME [INDEX]       does the first action of the showing button (or check box)
                           named NAME, the INDEX-th of them from the top (from 0; the
                           first by default);
                           one that offers no action (a check box) is clicked with the
                           pointer at its middle (xdotool, on its frame's window)
  count NAME               prints how many showing objects are named NAME
  pick-row TEXT            checks the check box of the list row that shows TEXT
  selected NAME [SECONDS]  waits until the tab named NAME is the selected one
  names                    prints every showing object's role, name and interfaces
Exit status 0 on success; 1 with the reason on standard error otherwise.
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(name, deadline):
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        # The newest running one: a program that ended may still be listed a moment.
        for i in reversed(range(desktop.get_child_count())):
            try:
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_name() == name and app.get_child_count() > 0:
                    app.get_child_at_index(0).get_role()
                    return app
            except gi.repository.GLib.Error:
                continue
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


def click(node):
    """Clicks the middle of `node` with the pointer, on the X window of its frame."""
    box = node.get_extents(Atspi.CoordType.WINDOW)
    frame = node
    while frame is not None and frame.get_role() != Atspi.Role.FRAME:
        frame = frame.get_parent()
    title = frame.get_name() if frame is not None else ""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    windows = found.stdout.split()
    if not windows:
        return False
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", windows[0]],
                              capture_output=True, text=True).stdout
    place = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    x = int(place["X"]) + box.x + box.width // 2
    y = int(place["Y"]) + box.y + box.height // 2
    return subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y),
                           "click", "1"]).returncode == 0


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    name, command, args = argv[1], argv[2], argv[3:]
    seconds = float(args[1]) if len(args) > 1 and command != "press" else 10.0
    deadline = time.monotonic() + seconds
    app = application(name, deadline)
    if app is None:
        print(f"no accessible application {name!r}", file=sys.stderr)
        return 1
    if command == "names":
        for node in showing(app):
            print(f"{node.get_role_name()}\t{node.get_name()}\t{','.join(node.get_interfaces())}")
        return 0
    if command == "count":
        print(sum(1 for n in showing(app) if n.get_name() == args[0]))
        return 0
    if command == "pick-row":
        while time.monotonic() < deadline:
            try:
                label = find(app, lambda n: n.get_name() == args[0]
                             and n.get_role() == Atspi.Role.LABEL)
                row = label
                while row is not None and row.get_role() != Atspi.Role.LIST_ITEM:
                    row = row.get_parent()
                box = find(row, lambda n: n.get_role() == Atspi.Role.CHECK_BOX) if row else None
                if box is not None:
                    checked = Atspi.StateType.CHECKED
                    if not box.get_state_set().contains(checked):
                        click(box)
                        time.sleep(0.3)
                    if box.get_state_set().contains(checked):
                        return 0
            except gi.repository.GLib.Error:
                pass
            time.sleep(0.1)
        print(f"no row showing {args[0]!r} could be picked", file=sys.stderr)
        return 1
    if command == "press":
        index = int(args[1]) if len(args) > 1 else 0
        roles = (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX,
                 Atspi.Role.PAGE_TAB)
        while time.monotonic() < deadline:
            try:
                buttons = [n for n in showing(app)
                           if n.get_name() == args[0] and n.get_role() in roles]
                # What has no action is clicked where it is seen: those in the order a
                # reader sees them on screen, top to bottom, leaving out what has no size.
                if buttons and all(Atspi.Action.get_n_actions(n) == 0 for n in buttons):
                    boxes = {id(n): n.get_extents(Atspi.CoordType.WINDOW) for n in buttons}
                    buttons = sorted((n for n in buttons if boxes[id(n)].height > 0),
                                     key=lambda n: (boxes[id(n)].y, boxes[id(n)].x))
            except gi.repository.GLib.Error:
                buttons = []
            if len(buttons) > index:
                # A row's widgets are made again as the list changes: an object that
                # went meanwhile is looked for again.
                try:
                    node = buttons[index]
                    if node.get_role() == Atspi.Role.CHECK_BOX:
                        # A check box ends checked: clicked when it is not, and only
                        # done once it says so.
                        checked = Atspi.StateType.CHECKED
                        if not node.get_state_set().contains(checked):
                            if Atspi.Action.get_n_actions(node) > 0:
                                Atspi.Action.do_action(node, 0)
                            else:
                                click(node)
                            time.sleep(0.3)
                        if node.get_state_set().contains(checked):
                            return 0
                    elif Atspi.Action.get_n_actions(node) == 0:
                        if click(node):
                            return 0
                    elif Atspi.Action.do_action(node, 0):
                        return 0
                except (gi.repository.GLib.Error, TypeError):
                    pass
            time.sleep(0.1)
        print(f"no button {args[0]!r} number {index}", file=sys.stderr)
        return 1
    tests = {
        "selected": lambda n: n.get_name() == args[0]
        and n.get_role() == Atspi.Role.PAGE_TAB
        and n.get_state_set().contains(Atspi.StateType.SELECTED),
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
