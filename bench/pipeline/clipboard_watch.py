"""Prints a line for every change of the CLIPBOARD owner: the wall-clock time of the change and
the text it then holds, as JSON. Run with the system Python, which has GTK's bindings."""
import json
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def on_owner_change(clipboard, _event):
    changed = time.time()

    def show(_clipboard, text):
        print(json.dumps({"time": changed, "text": text}), flush=True)

    clipboard.request_text(show)


Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).connect("owner-change", on_owner_change)
print(json.dumps({"ready": True}), flush=True)
sys.exit(Gtk.main())
