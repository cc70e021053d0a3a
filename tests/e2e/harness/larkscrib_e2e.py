"""Drives the built program from outside, as a user would, inside the headless desktop.

Run the cases inside tests/headless/run.sh. Each case module calls `main()` at its end; every
`case_*` function gets a fresh `Desktop` (the program's fresh home, the stand-in backend behind a
recording front, the tray over D-Bus, keys through the X server, speech into the fake microphone).

Every case runs in a network namespace of its own (private_network.sh): the program's backend
address is fixed at build time (127.0.0.1:8787), and a private loopback lets the case own that
port, stop the backend or hold its answers, without meeting another run on the same machine. A
case fails at once where the machine grants no such namespace. X, D-Bus and PulseAudio are
reached through socket files of the desktop's.

Waits are for events (log lines, tray states, notifications, files, pictures); their limit,
HANG_GUARD, only ends a case that hangs.

Environment (set by the ctest registration):
  LARKSCRIB_PROGRAM   the built program
  LARKSCRIB_BACKEND   the built stand-in backend
  LARKSCRIB_ARTEFACTS folder for screenshots and the logs of failed cases
"""

import array
import contextlib
import email.parser
import email.policy
import http.client
import io
import itertools
import http.server
import json
import math
import os
import re
import select
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import wave
from datetime import datetime
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, Gio, GLib  # noqa: E402

BACKEND_PORT = 8787
# How long a wait goes on before the case fails: far beyond what any step takes on a loaded
# machine under the sanitizers, so that it only ever ends a hang.
HANG_GUARD = 120.0
# The same for a D-Bus call: the program answers from its main loop, which a web view's start
# holds for seconds on a loaded machine.
CALL_GUARD_MS = int(HANG_GUARD * 1000)
MAIN_HOTKEY = "ctrl+shift+space"
PTT_HOTKEY = "ctrl+alt+p"
CANCEL_KEY = "Escape"

# Status lines of the tray menu, by state.
READY = "Ready"
RECORDING = "\U0001F534 Recording..."
TRANSCRIBING = "\u23F3 Transcribing..."
ERROR = "\u26A0\uFE0F Error"


class CaseFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


# The case's longest wait so far (seconds, what), printed after it: how far the guard is.
_longest_wait = [0.0, ""]


def eventually(condition, timeout=HANG_GUARD, interval=0.05, what="condition"):
    """Polls until `condition()` gives a true value and returns it; fails after `timeout`."""
    start = time.monotonic()
    while True:
        value = condition()
        waited = time.monotonic() - start
        if value:
            if waited > _longest_wait[0]:
                _longest_wait[:] = [waited, what]
            return value
        if waited > timeout:
            raise CaseFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def run(*argv, check_status=True, **kwargs):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=HANG_GUARD, **kwargs)
    if check_status and done.returncode != 0:
        raise CaseFailure(f"{' '.join(argv)} failed: {done.stderr.strip()}")
    return done.stdout


def _ensure_private_network():
    """Re-runs this script in a network namespace of its own; where the machine grants none,
    private_network.sh says why and the case fails."""
    if os.environ.get("LARKSCRIB_PRIVATE_NETWORK") == "1":
        return
    script = Path(__file__).resolve().parent / "private_network.sh"
    os.execv("/bin/bash", ["bash", str(script), sys.executable, *sys.argv])


def _require_env(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"{name} is not set: run the case through ctest inside tests/headless/run.sh")
    return value


# --- Backend -------------------------------------------------------------------------------


def _before_others():
    """In a child before it runs: a higher processor priority where the user may set one."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)
    except PermissionError:
        pass


class Backend:
    """The stand-in backend on a free port behind a front on 127.0.0.1:8787 that forwards every
    request and records it. With `hold`, the front holds the answers of transcriptions until the
    case calls `answer()`, so that what the program shows meanwhile can be seen from outside."""

    def __init__(self, folder, hold=False, keep_uploads=None, args=()):
        self.keep_uploads = keep_uploads
        self.requests = []  # (method, path, body length)
        self._posted = []  # (content type, body) of every POST
        self._answers = threading.Event()
        if not hold:
            self._answers.set()
        self._lock = threading.Lock()
        self._log_path = folder / "backend.log"
        self._log = open(self._log_path, "w")
        # It stands for a server with processors of its own: on a loaded machine its recognition
        # would otherwise outlast the program's 30 s limit on a request.
        self._process = subprocess.Popen(
            [_require_env("LARKSCRIB_BACKEND"), "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=self._log, text=True, preexec_fn=_before_others)
        line = self._process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)", line)
        if not match:
            self._process.kill()
            raise CaseFailure(f"the stand-in backend did not start: {line!r}")
        self._port = int(match.group(1))
        self._front = self._make_front()
        threading.Thread(target=self._front.serve_forever, daemon=True).start()

    def _make_front(self):
        backend = self

        class Forward(http.server.BaseHTTPRequestHandler):
            def _forward(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with backend._lock:
                    backend.requests.append((self.command, self.path, len(body)))
                    if self.command == "POST":
                        backend._posted.append((self.headers.get("Content-Type", ""), body))
                    if backend.keep_uploads and self.command == "POST":
                        name = f"upload-{len(backend.requests)}.multipart"
                        (backend.keep_uploads / name).write_bytes(body)
                if self.path.startswith("/api/v1/asr/"):
                    # A case that fails before it answers still lets the program go on.
                    backend._answers.wait(HANG_GUARD)
                upstream = http.client.HTTPConnection("127.0.0.1", backend._port,
                                                      timeout=HANG_GUARD)
                headers = {k: v for k, v in self.headers.items() if k.lower() != "connection"}
                upstream.request(self.command, self.path, body=body, headers=headers)
                answer = upstream.getresponse()
                data = answer.read()
                self.send_response(answer.status)
                for key, value in answer.getheaders():
                    if key.lower() not in ("connection", "transfer-encoding", "content-length"):
                        self.send_header(key, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                try:
                    self.end_headers()
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the program gave up on the request; the case sees its error
                upstream.close()

            do_GET = do_POST = _forward

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        return Server(("127.0.0.1", BACKEND_PORT), Forward)

    def answer(self):
        """Lets the held transcriptions, and every later one, be answered."""
        self._answers.set()

    def uploads(self):
        """Every POST request so far (the update checks are GET requests)."""
        with self._lock:
            return [r for r in self.requests if r[0] == "POST"]

    def uploaded_audio(self):
        """The audio file of the one upload so far."""
        with self._lock:
            check(len(self._posted) == 1, f"{len(self._posted)} uploads")
            kind, body = self._posted[0]
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            f"Content-Type: {kind}\r\n\r\n".encode() + body)
        files = [part.get_content() for part in message.iter_parts() if part.get_filename()]
        check(len(files) == 1, f"the upload holds {len(files)} files")
        return files[0]

    def transcriptions(self):
        """The texts the backend recognised, from its log."""
        return re.findall(r'^transcribe: .* text="(.*)"$', self._log_path.read_text(), re.M)

    def stop(self):
        self._answers.set()
        if self._front:
            self._front.shutdown()
            self._front.server_close()
            self._front = None
        if self._process.poll() is None:
            self._process.terminate()
            self._process.wait(HANG_GUARD)
        self._log.close()


# --- Tray ----------------------------------------------------------------------------------


class Tray:
    """The program's StatusNotifierItem and its dbusmenu, read and clicked over D-Bus."""

    def __init__(self, bus, pid):
        self._bus = bus
        self.name = f"org.kde.StatusNotifierItem-{pid}-1"
        self._menu_path = None
        self._seen = []
        self._watching = False
        self._watcher = None

    def registered(self):
        reply = self._bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", GLib.Variant("(s)", (self.name,)), None, 0, CALL_GUARD_MS, None)
        return reply.unpack()[0]

    def menu_path(self):
        if not self._menu_path:
            reply = self._bus.call_sync(
                self.name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None, 0,
                CALL_GUARD_MS, None)
            self._menu_path = reply.unpack()[0]
        return self._menu_path

    def items(self):
        """The menu's items as (id, label, enabled), in order; separators have no label."""
        reply = self._bus.call_sync(
            self.name, self.menu_path(), "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), None, 0, CALL_GUARD_MS, None)
        _, (_, _, children) = reply.unpack()
        return [(cid, props.get("label"), props.get("enabled", True))
                for cid, props, _ in children]

    def status(self):
        return self.items()[0][1]

    def click(self, label):
        ids = [cid for cid, text, _ in self.items() if text == label]
        check(ids, f"the tray menu has no item {label!r}: {self.items()}")
        self._bus.call_sync(
            self.name, self.menu_path(), "com.canonical.dbusmenu", "Event",
            GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)),
            None, 0, CALL_GUARD_MS, None)

    def start_watching(self):
        """Records every status line the menu shows from now on (consecutive repeats once). A
        state is recorded for certain only when the case holds it until `wait_seen` returns."""
        self._seen = [self.status()]  # the present one, before the case goes on
        self._watching = True

        def watch():
            while self._watching:
                self._note_status()
                time.sleep(0.02)

        self._watcher = threading.Thread(target=watch, daemon=True)
        self._watcher.start()

    def _note_status(self):
        try:
            status = self.status()
        except GLib.Error:
            return
        if status and (not self._seen or self._seen[-1] != status):
            self._seen.append(status)

    def stop_watching(self):
        """The status lines seen since `start_watching`, the present one last."""
        self._watching = False
        if self._watcher:
            self._watcher.join(5)
        self._note_status()
        return list(self._seen)

    def seen(self):
        return list(self._seen)

    def watching(self):
        return self._watching

    def wait_seen(self, status):
        """Waits until the watcher has recorded `status` as the menu's present one."""
        try:
            eventually(lambda: self._seen and self._seen[-1] == status,
                       what=f"the tray watcher seeing {status!r}")
        except CaseFailure as failure:
            raise CaseFailure(f"{failure}; it saw {self._seen}") from None


# --- Notifications -------------------------------------------------------------------------


def notifications_since(offset):
    """(summary, body) of every Notify call logged after `offset` bytes of the notify log."""
    with open(_require_env("HL_NOTIFY_LOG"), "rb") as log:
        log.seek(offset)
        text = log.read().decode("utf-8", "replace")
    found = []
    for block in text.split("method call")[1:]:
        if "member=Notify" not in block:
            continue
        strings = re.findall(r'^\s*string "(.*)"$', block, re.M)
        if len(strings) >= 4:
            # app_name, icon, summary, body, then actions and hint keys
            found.append((strings[2], strings[3]))
    return found


def notify_log_size():
    return os.path.getsize(_require_env("HL_NOTIFY_LOG"))


# --- Screen --------------------------------------------------------------------------------


class Screen:
    """Screenshots of the X screen and the program's toplevel windows."""

    def __init__(self, folder):
        self.folder = folder
        self._numbers = {}
        if not Gdk.init_check([])[0]:
            raise CaseFailure("cannot open the X display")

    def shot(self, name):
        """Saves the whole screen as NAME.png in the artefacts folder; returns the pixbuf."""
        root = Gdk.get_default_root_window()
        pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        # Polling for a look shoots one name many times: the last shot stands.
        if name not in self._numbers:
            self._numbers[name] = len(self._numbers) + 1
        path = self.folder / f"{self._numbers[name]:02d}-{name}.png"
        pixbuf.savev(str(path), "png", [], [])
        return pixbuf

    def still_shot(self, name):
        """Shoots NAME until two shots in a row are the same: what moved has come to rest."""
        previous = []

        def still():
            pixels = self.shot(name).get_pixels()
            same = previous and previous[-1] == pixels
            previous[:] = [pixels]
            return same

        eventually(still, what=f"a still picture for {name}")


def toplevels():
    """The toplevel X windows: (id, name or None, width, height, x, y)."""
    out = run("xwininfo", "-root", "-children")
    windows = []
    for line in out.splitlines():
        match = re.match(r'\s+(0x[0-9a-f]+) (\(has no name\)|"(.*)"): \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if match:
            name = None if match.group(2) == "(has no name)" else match.group(3)
            windows.append((match.group(1), name, int(match.group(4)), int(match.group(5)),
                            int(match.group(6)), int(match.group(7))))
    return windows


def viewable(window_id):
    return "IsViewable" in run("xwininfo", "-id", window_id, check_status=False)


def window_pid(window_id):
    match = re.search(r"= (\d+)", run("xprop", "-id", window_id, "_NET_WM_PID", check_status=False))
    return int(match.group(1)) if match else None


def pill_stats(pixbuf, x, y):
    """region_stats of the indicator window at (x, y)."""
    return region_stats(pixbuf, x, y, 200, 38)


def region_stats(pixbuf, x, y, width, height):
    """Of a region: its brightest value, how many rows hold a lit pixel (all channels above
    150), and the span in columns from the first lit column to the last."""
    channels = pixbuf.get_n_channels()
    stride = pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    brightest = 0
    rows, cols = set(), set()
    for row in range(max(0, y), min(pixbuf.get_height(), y + height)):
        base = row * stride
        for col in range(max(0, x), min(pixbuf.get_width(), x + width)):
            offset = base + col * channels
            value = min(data[offset], data[offset + 1], data[offset + 2])
            brightest = max(brightest, value)
            if value > 150:
                rows.add(row)
                cols.add(col)
    span = max(cols) - min(cols) + 1 if cols else 0
    return {"brightest": brightest, "lit_rows": len(rows), "lit_span": span}


# --- Pages through the accessibility bus ----------------------------------------------------


def _atspi():
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi


class Pages:
    """The program's windows and their pages as the accessibility bus shows them (the program
    must run with `accessibility=True`). Nodes are Atspi.Accessible objects."""

    def __init__(self, pid):
        self.Atspi = _atspi()
        self._pid = pid

    def application(self):
        desktop = self.Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            try:
                if app and app.get_process_id() == self._pid:
                    return app
            except GLib.Error:
                continue
        return None

    def window(self, title):
        """The program's top-level window with this title, or None."""
        app = self.application()
        for index in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(index)
            if window and window.get_name() == title:
                return window
        return None

    @staticmethod
    def walk(node, depth=0, limit=60):
        """Every node under `node`, depth first."""
        if node is None or depth > limit:
            return
        yield node
        try:
            count = node.get_child_count()
        except GLib.Error:
            return
        for index in range(count):
            try:
                child = node.get_child_at_index(index)
            except GLib.Error:
                continue
            yield from Pages.walk(child, depth + 1, limit)

    @staticmethod
    def text_of(node):
        """The node's name, or its text when it has the text interface."""
        name = node.get_name() or ""
        text = node.get_text_iface() if hasattr(node, "get_text_iface") else None
        if text is not None:
            try:
                content = text.get_text(0, text.get_character_count())
                if content:
                    return content
            except GLib.Error:
                pass
        return name

    def texts(self, root):
        return [t for t in (self.text_of(n) for n in self.walk(root)) if t]

    def find(self, root, predicate):
        return next((n for n in self.walk(root) if predicate(n)), None)

    def find_text(self, root, text):
        """The first node whose name or text contains `text`."""
        return self.find(root, lambda n: text in self.text_of(n))

    def find_role(self, root, role_name, name=None):
        """The first node of this role (as Atspi names it: "push button", "entry") and name."""
        return self.find(root, lambda n: n.get_role_name() == role_name and
                         (name is None or n.get_name() == name))

    def activate(self, node):
        """Performs the node's first action (a click for buttons and links)."""
        action = node.get_action_iface()
        check(action is not None and action.get_n_actions() > 0, "the node has no action")
        action.do_action(0)


# --- Keys, speech, clipboard ---------------------------------------------------------------


def press(keys):
    run("xdotool", "key", keys)


def hold(keys):
    run("xdotool", "keydown", keys)


def release(keys):
    run("xdotool", "keyup", keys)


def key_taken(keysym):
    """Whether a client of the X server grabs the key (without modifiers): key_grab.py."""
    script = Path(__file__).resolve().parent / "key_grab.py"
    return run(sys.executable, str(script), keysym).strip() == "taken"


_speech_folder = []


def speech(text):
    """The espeak-ng speech of `text` as a WAV file, made once per run of the script."""
    if not _speech_folder:
        _speech_folder.append(Path(tempfile.mkdtemp(prefix="e2e-speech-",
                                                    dir=_require_env("HL_RUN"))))
    path = _speech_folder[0] / (re.sub(r"[^a-z]+", "-", text.lower()).strip("-") + ".wav")
    if not path.exists():
        run("espeak-ng", "-v", "en-us", "-s", "150", "-w", str(path), text)
    return path


def speak(text):
    """Plays espeak-ng speech of `text` into the fake microphone; returns once it was heard."""
    play(speech(text))


class _Magnitudes:
    """A 16-bit mono WAV file's magnitudes, for the mean magnitude of any stretch of it."""

    def __init__(self, wav):
        with wave.open(io.BytesIO(wav) if isinstance(wav, bytes) else str(wav)) as audio:
            check(audio.getnchannels() == 1 and audio.getsampwidth() == 2,
                  "not 16-bit mono audio")
            self.rate = audio.getframerate()
            samples = array.array("h", audio.readframes(audio.getnframes()))
        self.seconds = len(samples) / self.rate
        self._sums = list(itertools.accumulate(map(abs, samples), initial=0))

    def loudness(self, start, frames, step=0.01):
        """The mean magnitude of each of `frames` stretches of `step` seconds from `start`."""
        at = [round((start + k * step) * self.rate) for k in range(frames + 1)]
        return [(self._sums[b] - self._sums[a]) / max(b - a, 1) for a, b in zip(at, at[1:])]


def _correlation(a, b):
    mean_a, mean_b = sum(a) / len(a), sum(b) / len(b)
    spread_a = math.sqrt(sum((x - mean_a) ** 2 for x in a))
    spread_b = math.sqrt(sum((y - mean_b) ** 2 for y in b))
    if not spread_a or not spread_b:
        return 0.0
    return sum((x - mean_a) * (y - mean_b) for x, y in zip(a, b)) / (spread_a * spread_b)


def holds_speech(recording, text):
    """How closely the best stretch of `recording` (WAV bytes) follows the loudness of the speech
    of `text`, 10 ms at a time, from -1 to 1: above 0.9 only when the recording holds the whole
    speech, its start and end included. What a recogniser makes of the speech varies with the
    silence around it; the audio does not."""
    spoken = _Magnitudes(speech(text))
    levels = spoken.loudness(0, int(spoken.seconds * 100))
    loud = [k for k, level in enumerate(levels) if level > 0.05 * max(levels)]
    levels = levels[loud[0]:loud[-1] + 1]
    heard = _Magnitudes(recording)
    last = heard.seconds - len(levels) / 100

    def match(start):
        return _correlation(heard.loudness(start, len(levels)), levels)

    # To the nearest 10 ms, then to the nearest 0.5 ms around it.
    starts = [k / 100 for k in range(int(last * 100) + 1)]
    if not starts:
        return 0.0
    rough = max(starts, key=match)
    near = [rough + k / 2000 for k in range(-20, 21) if 0 <= rough + k / 2000 <= last]
    return max(map(match, near))


@contextlib.contextmanager
def microphone_off():
    """Suspends the fake microphone: a recording meanwhile hears nothing at all."""
    run("pactl", "suspend-source", "fake_mic", "1")
    try:
        yield
    finally:
        run("pactl", "suspend-source", "fake_mic", "0")


def play(path):
    """Plays an audio file into the fake microphone; returns once it was heard."""
    run(_require_env("HL_SPEAK"), "-f", str(path))


def silence(folder, seconds):
    """A file of `seconds` of silence, to be played."""
    path = folder / f"silence-{seconds}s.wav"
    run("sox", "-n", "-r", "48000", "-c", "1", "-b", "16", str(path), "trim", "0", str(seconds))
    return path


def speak_in_background(text):
    thread = threading.Thread(target=speak, args=(text,), daemon=True)
    thread.start()
    return thread


def clipboard():
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                          timeout=HANG_GUARD)
    return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None


def set_clipboard(text):
    """Puts `text` on the clipboard; returns the xclip process that serves it (in the
    foreground, so that it can be ended) until another owner takes the clipboard."""
    server = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    server.stdin.write(text.encode())
    server.stdin.close()
    eventually(lambda: clipboard() == text, what="the clipboard set")
    return server


class EntryWindow:
    """A GTK window of its own process with one focused text entry (entry_window.py)."""

    def __init__(self, folder, title="LarkScrib e2e entry"):
        self._output = folder / "entry.txt"
        script = Path(__file__).resolve().parent / "entry_window.py"
        self._process = subprocess.Popen([sys.executable, str(script), title, str(self._output)],
                                         stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self._process.stdout], [], [], HANG_GUARD)
        line = self._process.stdout.readline() if ready else ""
        if line.strip() != "focused":
            self.close()
            raise CaseFailure(f"the entry window did not take the focus: {line!r}")

    def text(self):
        return self._output.read_text() if self._output.exists() else ""

    def close(self):
        self._process.terminate()
        self._process.wait(HANG_GUARD)


def words(text):
    return re.findall(r"[a-z']+", text.lower())


# --- The program ---------------------------------------------------------------------------


class Program:
    """One run of the built program with a fresh home: every XDG folder its own."""

    def __init__(self, folder, settings, accessibility=False, files=None):
        self.folder = folder
        self.home = folder / "home"
        self.config = folder / "config"
        self.state = folder / "state"
        self.runtime = folder / "runtime"
        for path in (self.home, self.config, self.state, self.runtime, folder / "data",
                     folder / "cache"):
            path.mkdir(mode=0o700, parents=True)
        self.data = self.config / "app.larkscrib"
        if settings is not None:
            self.data.mkdir(mode=0o700)
            store = self.data / "settings.json"
            store.write_text(json.dumps({"app_settings": settings}))
            store.chmod(0o600)
        # Files of the data folder as they lie before the start, damaged ones too (name: bytes).
        for name, content in (files or {}).items():
            self.data.mkdir(mode=0o700, exist_ok=True)
            (self.data / name).write_bytes(content)
            (self.data / name).chmod(0o600)
        env = dict(os.environ)
        outer_runtime = env.get("XDG_RUNTIME_DIR", "")
        env.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.config),
                   XDG_STATE_HOME=str(self.state), XDG_DATA_HOME=str(folder / "data"),
                   XDG_CACHE_HOME=str(folder / "cache"), XDG_RUNTIME_DIR=str(self.runtime),
                   PULSE_SERVER=f"unix:{outer_runtime}/pulse/native")
        if accessibility:
            env.pop("NO_AT_BRIDGE", None)
            env.pop("GTK_A11Y", None)
        self._output = open(folder / "output.log", "w")
        self.process = subprocess.Popen([_require_env("LARKSCRIB_PROGRAM")], env=env,
                                        stdout=self._output, stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    @property
    def recording_file(self):
        return self.runtime / "larkscrib-recording.wav"

    @property
    def history_db(self):
        return self.data / "history.db"

    def log(self):
        text = ""
        logs = self.state / "LarkScrib" / "logs"
        if logs.is_dir():
            for path in sorted(logs.iterdir()):
                text += path.read_text(errors="replace")
        return text

    def output(self):
        return (self.folder / "output.log").read_text(errors="replace")

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(HANG_GUARD)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(HANG_GUARD)
        self._output.close()


class LogCursor:
    """Waits for lines in the program's log, each search starting after the previous match."""

    def __init__(self, program):
        self._program = program
        self._offset = 0

    def skip_to_end(self):
        self._offset = len(self._program.log())

    def wait(self, pattern, timeout=HANG_GUARD):
        regex = re.compile(pattern)

        def found():
            if not self._program.running():
                raise CaseFailure(f"the program ended while waiting for {pattern!r}")
            match = regex.search(self._program.log(), self._offset)
            return match

        match = eventually(found, timeout, what=f"log line {pattern!r}")
        self._offset = match.end()
        return match

    def count(self, pattern):
        return len(re.findall(pattern, self._program.log()))

    def wait_anywhere(self, pattern):
        """Waits for `pattern` anywhere in the log, before the cursor or after it; leaves the
        cursor where it is."""
        regex = re.compile(pattern)
        return eventually(lambda: regex.search(self._program.log()), what=f"log line {pattern!r}")


def logged_at(match):
    """The time (UTC) of the log line that holds `match`, by the program's own clock."""
    text = match.string
    line = text[text.rfind("\n", 0, match.start()) + 1:]
    return datetime.strptime(line.split(" ", 1)[0], "%Y-%m-%dT%H:%M:%S.%fZ")


def default_settings(**overrides):
    settings = {
        "hotkey": "Ctrl+Shift+Space",
        "ptt_hotkey": "Ctrl+Alt+P",
        "cancel_hotkey": "Escape",
        "recording_mode": "toggle",
        "auto_paste": False,
        "history_enabled": False,
        "show_recording_overlay": True,
        "completion_notification": True,
        "onboarding_completed": True,
    }
    settings.update(overrides)
    return settings


class UpdateFeed:
    """The stand-in backend over https on the updater's address (127.0.0.1:8788), trusted
    through the build's development authority, serving the releases folder."""

    def __init__(self, releases):
        keys = Path(os.environ["LARKSCRIB_UPDATE_KEYS"])
        self._log = open(releases / "update-feed.log", "w")
        self._process = subprocess.Popen(
            [os.environ["LARKSCRIB_BACKEND"], "--port", "8788", "--releases", str(releases),
             "--cert", str(keys / "server.pem"), "--key", str(keys / "server.key")],
            stdout=subprocess.PIPE, stderr=self._log, text=True)
        line = self._process.stdout.readline()
        if "listening" not in line:
            self.stop()
            raise CaseFailure(f"the update feed did not start: {line!r}")

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
            self._process.wait(HANG_GUARD)
        self._log.close()


class Desktop:
    """What one case works with: the program, its backend, its tray and the screen."""

    def __init__(self, name, settings=None, hold_answers=False, accessibility=False,
                 with_backend=True, backend_args=(), first_run=False, files=None):
        self.name = name
        # Filled in a folder of this run's own and put in place at the end: another desktop may
        # run the same case from the same build at the same time.
        root = Path(_require_env("LARKSCRIB_ARTEFACTS"))
        root.mkdir(parents=True, exist_ok=True)
        self.artefacts = Path(tempfile.mkdtemp(prefix=f".{name}-", dir=root))
        self._artefacts_home = root / name
        self.folder = Path(tempfile.mkdtemp(prefix=f"e2e-{name}-", dir=_require_env("HL_RUN")))
        self.backend = None
        self.program = None
        self._screen = None
        self._accessibility = accessibility
        self._helpers = []
        try:
            if with_backend:
                self.backend = Backend(self.folder, hold_answers, self.artefacts, backend_args)
            self.notify_offset = notify_log_size()
            self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            if first_run:  # no settings file at all
                settings = None
            elif settings is None:
                settings = default_settings()
            self.program = Program(self.folder, settings, accessibility, files)
            self.tray = Tray(self.bus, self.program.pid)
            self.log = LogCursor(self.program)
            eventually(lambda: self.tray.registered() or not self.program.running(),
                       what="the tray item")
            check(self.program.running(), "the program ended at start-up")
        except BaseException:
            self.close(failed=True)
            raise

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        self.close(failed=kind is not None)
        return False

    @property
    def pages(self):
        check(self._accessibility, "pages need Desktop(accessibility=True)")
        return Pages(self.program.pid)

    @property
    def screen(self):
        if self._screen is None:
            self._screen = Screen(self.artefacts)
        return self._screen

    def set_clipboard(self, text):
        self._helpers.append(set_clipboard(text))

    def notifications(self):
        return notifications_since(self.notify_offset)

    def wait_status(self, status, timeout=HANG_GUARD):
        eventually(lambda: self.tray.status() == status, timeout, what=f"tray status {status!r}")

    def wait_recording(self):
        """Waits until a recording hears the microphone: the tray shows it (to the tray watcher
        too, when it watches), and the capture has opened its stream."""
        self.wait_status(RECORDING)
        if self.tray.watching():
            self.tray.wait_seen(RECORDING)
        self.log.wait(r"stream playing")

    def answer_transcription(self):
        """With the backend holding its answers: waits until the upload is held and the tray
        watcher has seen Transcribing, then lets the backend answer."""
        eventually(self.backend.uploads, what="the upload")
        self.tray.wait_seen(TRANSCRIBING)
        self.backend.answer()

    def capturing(self):
        """Whether the program has a recording stream open on the sound server."""
        streams = run("pactl", "list", "source-outputs")
        return f'application.process.id = "{self.program.pid}"' in streams

    def indicator(self):
        """The program's indicator window (id, x, y) once it exists, else None."""
        for window_id, name, width, height, x, y in toplevels():
            if (width, height) == (200, 38) and not name and \
                    window_pid(window_id) == self.program.pid:
                return window_id, x, y
        return None

    def close(self, failed):
        if self.program:
            self.program.stop()
        for helper in self._helpers:
            if helper.poll() is None:
                helper.terminate()
                helper.wait(HANG_GUARD)
        if self.backend:
            self.backend.stop()
        for source in (self.folder / "output.log", self.folder / "backend.log"):
            if source.exists():
                shutil.copy(source, self.artefacts / source.name)
        if self.program:
            (self.artefacts / "program.log").write_text(self.program.log())
        if not failed:
            shutil.rmtree(self.folder, ignore_errors=True)
        print(f"artefacts: {_put_in_place(self.artefacts, self._artefacts_home)}", flush=True)


def _put_in_place(folder, home):
    """Moves `folder` to `home`, replacing what an earlier run left there. Where another run put
    its own there meanwhile, `folder` stays where it is. Returns where it ended up."""
    shutil.rmtree(home, ignore_errors=True)
    try:
        os.rename(folder, home)
        return home
    except OSError:
        return folder


def dictate(desktop, text, start=lambda: press(MAIN_HOTKEY), stop=lambda: press(MAIN_HOTKEY)):
    """One toggle dictation of `text`; returns once the program is back to Ready."""
    start()
    desktop.wait_recording()
    speak(text)
    stop()
    desktop.wait_status(READY)


def main(cases=None):
    """Runs every `case_*` function of the calling module (or those named on the command line),
    each with a fresh desktop, in a private network; exits non-zero when one fails."""
    _ensure_private_network()
    module = sys.modules["__main__"]
    chosen = sys.argv[1:] or [n for n in dir(module) if n.startswith("case_")]
    failures = 0
    for name in chosen:
        print(f"== {name}", flush=True)
        _longest_wait[:] = [0.0, ""]
        try:
            getattr(module, name)()
            print(f"ok {name}", flush=True)
        except Exception:  # a case's failure is reported and the next case still runs
            failures += 1
            traceback.print_exc()
            print(f"FAILED {name}", flush=True)
        print(f"longest wait: {_longest_wait[0]:.1f} s for {_longest_wait[1]}", flush=True)
    for folder in _speech_folder:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if failures else 0)
