"""Whether a client of the X server holds a grab of a key on the root window: key_grab.py KEYSYM.

Prints "taken" when the server refuses this client the same grab (BadAccess), "free" when it
grants it (and releases it at once). A program hears a key that it does not grab only as the
focused window, so a grab that is free means the key does not reach it as a shortcut. In a
process of its own: Xlib's error handler is global to the process that sets it.
"""

import ctypes
import sys

BAD_ACCESS = 10
GRAB_MODE_ASYNC = 1


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))


def xlib():
    """Xlib with the signatures of the calls that grab keys (the error handler as a pointer)."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                           ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XSetErrorHandler.restype = ctypes.c_void_p
    x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def main():
    x = xlib()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the X display")
    refused = []

    def on_error(_display, event):
        refused.append(event.contents.error_code)
        return 0

    handler = ERROR_HANDLER(on_error)
    x.XSetErrorHandler(ctypes.cast(handler, ctypes.c_void_p))
    keycode = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
    if keycode == 0:
        sys.exit(f"no key {sys.argv[1]!r} on this keyboard")
    root = x.XDefaultRootWindow(display)
    x.XGrabKey(display, keycode, 0, root, 0, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
    x.XSync(display, 0)
    if not refused:
        x.XUngrabKey(display, keycode, 0, root)
        x.XSync(display, 0)
    x.XCloseDisplay(display)
    if refused and refused != [BAD_ACCESS]:
        sys.exit(f"unexpected X errors: {refused}")
    print("taken" if refused else "free")


if __name__ == "__main__":
    main()
