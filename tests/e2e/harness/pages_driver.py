"""Reads and works the program's pages from outside, through the accessibility bus.

WebKitGTK exposes each page's accessible tree under the window's frame; a `Page` finds its
controls by role and name afresh on every call, since a redraw of the page replaces its nodes.
Actions are the controls' own accessible actions (a click for buttons, check boxes and
switches); `click` moves the X pointer over a node and clicks there, for what has no action.
Needs a `Desktop(accessibility=True)` of larkscrib_e2e.
"""

import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from larkscrib_e2e import (  # noqa: E402
    HANG_GUARD, CaseFailure, Pages, check, eventually, run, toplevels, viewable)

# Window titles, as the back end sets them.
SETTINGS = "LarkScrib Settings"
HISTORY = "LarkScrib History"
UPDATE = "LarkScrib Update"
ONBOARDING = "Welcome to LarkScrib"


def text_of(node):
    try:
        return Pages.text_of(node)
    except GLib.Error:
        return ""


def has_state(node, state):
    return node.get_state_set().contains(state)


class Page:
    """The page of the program's window titled `title`."""

    def __init__(self, desktop, title):
        self._pages = desktop.pages
        self.title = title

    def window(self):
        try:
            return self._pages.window(self.title)
        except GLib.Error:
            return None

    def nodes(self):
        window = self.window()
        return list(Pages.walk(window)) if window else []

    def find(self, predicate):
        for node in self.nodes():
            try:
                if predicate(node):
                    return node
            except GLib.Error:
                continue
        return None

    def wait(self, predicate, what, timeout=HANG_GUARD):
        try:
            return eventually(lambda: self.find(predicate), timeout,
                              what=f"{what} in {self.title!r}")
        except CaseFailure as failure:
            raise CaseFailure(f"{failure}; the page shows {self.texts()}") from None

    def wait_text(self, text, timeout=HANG_GUARD):
        """The first node whose text contains `text`, once there is one."""
        return self.wait(lambda n: text in text_of(n), repr(text), timeout)

    def wait_no_text(self, text, timeout=HANG_GUARD):
        eventually(lambda: not self.find(lambda n: text in text_of(n)), timeout,
                   what=f"{text!r} gone from {self.title!r}")

    def texts(self):
        return [t for t in (text_of(n) for n in self.nodes()) if t]

    def control(self, role, name, timeout=HANG_GUARD):
        """The first control of this role (Atspi's name: "push button", "check box",
        "toggle button", "entry", "combo box", "slider") whose name is `name`."""
        return self.wait(lambda n: n.get_role_name() == role and n.get_name() == name,
                         f"{role} {name!r}", timeout)

    def controls(self, role, name):
        """Every control of this role and name; nodes that a redraw took meanwhile are left
        out."""
        def matches(node):
            try:
                return node.get_role_name() == role and node.get_name() == name
            except GLib.Error:
                return False

        return [n for n in self.nodes() if matches(n)]

    def _read(self, role, name, read, timeout=HANG_GUARD):
        """`read(control)` of the present control: one that a redraw replaced between finding
        and reading it is found again."""
        def attempt():
            try:
                return (read(self.control(role, name, timeout)),)
            except GLib.Error:
                return None

        return eventually(attempt, timeout, what=f"{role} {name!r} in {self.title!r}")[0]

    def press(self, role, name, timeout=HANG_GUARD):
        """Performs the control's first action once; a control that a redraw replaced before
        the action is found again."""
        actions = self._read(role, name, lambda n: (n, Atspi.Action.get_n_actions(n)), timeout)
        check(actions[1] > 0, f"{role} {name!r} has no action")
        Atspi.Action.do_action(actions[0], 0)

    def checked(self, role, name):
        return self._read(role, name, lambda n: has_state(n, Atspi.StateType.CHECKED))

    def selected_option(self):
        """The name of the selected item of the page's first drop-down list."""
        def attempt():
            option = self.wait(lambda n: n.get_role_name() == "menu item" and
                               has_state(n, Atspi.StateType.SELECTED), "a selected option")
            try:
                return option.get_name()
            except GLib.Error:
                return None

        return eventually(attempt, what="the selected option's name")

    def value(self, role, name):
        return self._read(role, name, Atspi.Value.get_current_value)

    def open(self):
        return self.window() is not None

    def visible_on_screen(self):
        """Whether an X window with this title is mapped."""
        return any(title == self.title and viewable(window_id)
                   for window_id, title, *_ in toplevels())


def act(node):
    """Performs the node's first accessible action (a click for buttons and check boxes)."""
    check(Atspi.Action.get_n_actions(node) > 0, f"{node.get_role_name()} has no action")
    Atspi.Action.do_action(node, 0)


def click(node):
    """Clicks the middle of the node with the X pointer."""
    box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    check(box.width > 0 and box.height > 0, "the node has no place on the screen")
    run("xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
        str(box.y + box.height // 2), "click", "1")


def open_from_tray(desktop, item, title, timeout=HANG_GUARD):
    """Picks `item` in the tray menu and returns the page of the window that it opens."""
    eventually(lambda: _try_click(desktop.tray, item), what=f"the tray item {item!r}")
    page = Page(desktop, title)
    eventually(page.window, timeout, what=f"the window {title!r}")
    return page


def open_update_window(desktop, timeout=HANG_GUARD):
    """Opens the update window from the tray: "Check for Updates", or, once a check has found
    the update, the "Update to v0.3.0" item in its place. The start-up's own check runs on its
    timer, whenever a loaded machine gets there, so either may be in the menu."""
    eventually(lambda: _try_click_any(desktop.tray, ("Check for Updates", "Update to v0.3.0")),
               what="an update item in the tray menu")
    page = Page(desktop, UPDATE)
    eventually(page.window, timeout, what="the update window")
    return page


def _try_click(tray, item):
    # Just after start-up the item may be registered before its menu is on the bus.
    try:
        tray.click(item)
        return True
    except GLib.Error:
        return False


def _try_click_any(tray, items):
    try:
        labels = [label for _, label, _ in tray.items()]
        for item in items:
            if item in labels:
                tray.click(item)
                return True
    except GLib.Error:
        pass
    return False


def stored_settings(desktop):
    """The settings the program stored in "settings.json", or None before it wrote any."""
    store = desktop.program.data / "settings.json"
    if not store.exists():
        return None
    try:
        return json.loads(store.read_text())["app_settings"]
    except (ValueError, KeyError):
        return None  # read while being replaced
