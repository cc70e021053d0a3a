"""Failures that the program must not report as success, provoked from outside the built
program: a shortcut that another X client holds first, the microphone's source unloaded in the
middle of a recording, and a shortcut field capturing a combination that the program holds.
"""

import ctypes
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "harness"))

from larkscrib_e2e import (  # noqa: E402
    MAIN_HOTKEY, READY, RECORDING, TRANSCRIBING, Desktop, check, clipboard, default_settings,
    eventually, main, press, run, speak, words)
from key_grab import xlib  # noqa: E402
from pages_driver import SETTINGS, click, open_from_tray, stored_settings  # noqa: E402

PHRASE = "good morning everyone"
ERROR_TITLE = "LarkScrib \u2014 Error"
OCCUPIED = "Shortcut is occupied by system or another app. Choose another one."


class KeyGrab:
    """Another X client that grabs a key combination for the whole desktop, as a program that
    took the shortcut first does: every CapsLock and NumLock variant of it, until released."""

    ShiftMask, LockMask, ControlMask, Mod1Mask, Mod2Mask = 1, 2, 4, 8, 16
    _ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self, keysym_name, modifiers):
        x11 = xlib()
        self._x11 = x11
        self._display = x11.XOpenDisplay(None)
        check(self._display, "the key grabber cannot open the display")
        self._root = x11.XDefaultRootWindow(self._display)
        self._keycode = x11.XKeysymToKeycode(self._display,
                                             x11.XStringToKeysym(keysym_name.encode()))
        check(self._keycode, f"no key {keysym_name}")
        self._masks = [modifiers | locks for locks in
                       (0, self.LockMask, self.Mod2Mask, self.LockMask | self.Mod2Mask)]
        self._refused = False
        self._handler = self._ERROR_HANDLER(self._on_error)  # kept alive with the grab

    def _on_error(self, display, error):
        self._refused = True
        return 0

    def grab(self):
        """Grabs every variant; False (and nothing held) when another client holds it."""
        previous = self._x11.XSetErrorHandler(ctypes.cast(self._handler, ctypes.c_void_p))
        self._refused = False
        for mask in self._masks:
            self._x11.XGrabKey(self._display, self._keycode, mask, self._root, 0, 1, 1)
        self._x11.XSync(self._display, 0)
        if self._refused:
            self.release()
        self._x11.XSetErrorHandler(previous)
        return not self._refused

    def release(self):
        for mask in self._masks:
            self._x11.XUngrabKey(self._display, self._keycode, mask, self._root)
        self._x11.XSync(self._display, 0)

    def free(self):
        """Whether no other client holds the combination now: grabbed and let go at once."""
        if not self.grab():
            return False
        self.release()
        return True

    def close(self):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None


def case_shortcut_taken():
    grab = KeyGrab("space", KeyGrab.ControlMask | KeyGrab.ShiftMask)
    check(grab.grab(), "Ctrl+Shift+Space is taken before the program starts")
    try:
        with Desktop("shortcut_taken", accessibility=True) as desktop:
            cause = ("Failed to register shortcut: Ctrl+Shift+Space is already taken by another "
                     "application")
            desktop.log.wait(r"Failed to register global hotkey 'Ctrl\+Shift\+Space'")
            told = eventually(lambda: [n for n in desktop.notifications() if n[0] == ERROR_TITLE],
                              what="the error notification")
            check(len(told) == 1 and told[0][1].startswith(cause), f"notified: {told}")

            page = open_from_tray(desktop, "Settings", SETTINGS)
            page.wait_text(OCCUPIED)
            page.wait_text(cause)
            desktop.screen.shot("settings-shortcut-taken")
            # Only the main shortcut is out of order: push-to-talk registered.
            check(desktop.log.count(r"Failed to register PTT hotkey") == 0, "push-to-talk failed")
            check(len([n for n in desktop.notifications() if n[0] == ERROR_TITLE]) == 1,
                  f"told more than once: {desktop.notifications()}")
    finally:
        grab.close()


def default_source():
    return run("pactl", "get-default-source").strip()


def case_microphone_lost():
    # A source of the case's own, fed by the desktop's fake microphone, is the default while the
    # recording starts; the shared fake_mic stays for the other cases.
    before = default_source()
    module = run("pactl", "load-module", "module-remap-source", "master=fake_mic",
                 "source_name=e2e_lost_mic",
                 "source_properties=device.description=LostMic").strip()
    try:
        run("pactl", "set-default-source", "e2e_lost_mic")
        with Desktop("microphone_lost") as desktop:
            desktop.tray.start_watching()
            press(MAIN_HOTKEY)
            desktop.wait_recording()
            speak(PHRASE)
            run("pactl", "unload-module", module)
            module = None
            # Nobody stops the recording: the loss does, and what was said is delivered.
            desktop.wait_status(READY, 60)
            # The watcher's first look may come after the press.
            seen = desktop.tray.stop_watching()
            if seen[:1] == [READY]:
                seen = seen[1:]
            check(seen == [RECORDING, TRANSCRIBING, READY], f"tray went {seen}")
            desktop.log.wait(r"Audio stream error: ")
            heard = desktop.backend.transcriptions()
            check(len(heard) == 1 and "morning" in words(heard[0]), f"the backend heard {heard}")
            check(clipboard() == heard[0], f"clipboard holds {clipboard()!r}")
            lost = eventually(lambda: [n for n in desktop.notifications() if n[0] == ERROR_TITLE],
                              what="the error notification")
            check(len(lost) == 1 and lost[0][1].startswith("Microphone lost: "), f"told: {lost}")
            check(not desktop.program.recording_file.exists(), "the recording file outlived it")
    finally:
        if module:
            run("pactl", "unload-module", module, check_status=False)
        run("pactl", "set-default-source", before)


def capture(page, field, main_shortcut):
    """Clicks the shortcut field and waits until its capture has begun, which the program's
    main shortcut, released by the suspension, shows from outside."""
    click(page.control("push button", field))
    eventually(main_shortcut.free, what="the main shortcut released by the capture")


def case_capture_own_shortcut():
    # The push-to-talk field captures the main shortcut, which the program holds: the key reaches
    # the page, and the clash shows under the field.
    main_shortcut = KeyGrab("space", KeyGrab.ControlMask | KeyGrab.ShiftMask)
    try:
        with Desktop("capture_own_shortcut", default_settings(), accessibility=True) as desktop:
            page = open_from_tray(desktop, "Settings", SETTINGS)
            check(not main_shortcut.free(), "the program does not hold its main shortcut")
            capture(page, "Push-to-Talk", main_shortcut)
            press(MAIN_HOTKEY)
            page.wait_text("same as recording hotkey")
            desktop.screen.shot("ptt-same-as-main")
            check(desktop.tray.status() == READY, f"the press recorded: {desktop.tray.status()}")
            check(desktop.log.count(r"toggle_recording: current state") == 0, "the hotkey acted")
            check((stored_settings(desktop) or {}).get("ptt_hotkey") == "Ctrl+Alt+P",
                  "the clash was stored")

            # The capture has ended: the program's shortcuts are its own again.
            eventually(lambda: not main_shortcut.free(), what="the main shortcut taken back")
            press(MAIN_HOTKEY)
            desktop.wait_recording()
            press("Escape")
            desktop.wait_status(READY)
    finally:
        main_shortcut.close()


def case_capture_through_a_grab():
    # Another program's shortcut pressed during a capture takes the keyboard while it is down:
    # the field keeps capturing, and the next combination is the one it reports.
    other = KeyGrab("g", KeyGrab.ControlMask | KeyGrab.Mod1Mask)
    check(other.grab(), "Ctrl+Alt+G is taken before the case")
    main_shortcut = KeyGrab("space", KeyGrab.ControlMask | KeyGrab.ShiftMask)
    try:
        with Desktop("capture_through_a_grab", default_settings(), accessibility=True) as desktop:
            page = open_from_tray(desktop, "Settings", SETTINGS)
            capture(page, "Push-to-Talk", main_shortcut)
            # Past the field's grace time, after which a real loss of the focus ends a capture.
            time.sleep(0.6)
            press("ctrl+alt+g")
            press("ctrl+alt+j")
            eventually(lambda: (stored_settings(desktop) or {}).get("ptt_hotkey") == "Ctrl+Alt+J",
                       what=f"Ctrl+Alt+J stored (stored: {stored_settings(desktop)})")
            eventually(lambda: not main_shortcut.free(), what="the main shortcut taken back")
    finally:
        main_shortcut.close()
        other.close()


if __name__ == "__main__":
    main()
