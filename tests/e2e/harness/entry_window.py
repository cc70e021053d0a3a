"""A window with one text entry, for paste checks: entry_window.py TITLE OUTPUT.

Writes the entry's text to OUTPUT (replaced whole) every time it changes, and prints "focused"
once the entry holds the keyboard focus. Ends on SIGTERM.
"""

import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    title, output = sys.argv[1], sys.argv[2]
    window = Gtk.Window(title=title)
    window.set_default_size(400, 60)
    entry = Gtk.Entry()
    window.add(entry)

    def changed(widget):
        with open(output + ".part", "w") as out:
            out.write(widget.get_text())
        # The rename makes the file appear whole to a reader.
        os.replace(output + ".part", output)

    def focused(widget, _event):
        print("focused", flush=True)
        return False

    entry.connect("changed", changed)
    entry.connect("focus-in-event", focused)
    window.connect("destroy", Gtk.main_quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    window.show_all()
    window.present()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
