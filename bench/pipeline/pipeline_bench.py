"""Dictations of the built program, driven from outside as a user would, timed by phase.

    python3 pipeline_bench.py BUILD_DIR RUNS SECONDS...   (inside tests/headless/run.sh)
    python3 pipeline_bench.py --memory BUILD_DIR RUNS     memory only: any build, no backend

Each run starts the program with a fresh data folder (onboarding done, auto-paste off), measures
its PSS idle in the tray, then dictates one recording of each length: the start hotkey, speech
into the fake microphone, the stop hotkey. The phases come from the program's log lines (a
build with DEBUG lines); the end is the moment the clipboard's owner changes to the program with
the text, seen by clipboard_watch.py. Prints one JSON line per dictation and the medians.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time
from contextlib import contextmanager
from datetime import datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from proc_stats import tree_mib  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
RUN = Path(os.environ["HL_RUN"])
HOTKEY = "ctrl+shift+space"
BACKEND_PORT = 8797
LINE = re.compile(r"^(\d{4}-\d\d-\d\dT[\d:.]+)Z +([A-Z]+) (.*)$")
ANSI = re.compile(r"\x1b\[[0-9;]*m")

# Phase ends, as the messages the program logs; each phase starts where the previous one ended.
PHASES = [
    ("hotkey", "stopping recording..."),
    ("capture stop", "capture stopped in "),
    ("resampling and WAV", "resampled "),
    ("energy check", "energy check "),
    ("request", "backend answered in "),
]


def wait_for(test, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        found = test()
        if found:
            return found
        time.sleep(0.01)
    raise TimeoutError(f"timed out waiting for {what}")


class Log:
    """The program's standard output: lines with their wall-clock times."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        out = []
        for raw in self.path.read_text(errors="replace").splitlines():
            match = LINE.match(ANSI.sub("", raw))
            if match:
                stamp = datetime.fromisoformat(match[1] + "+00:00").timestamp()
                out.append((stamp, match[2], match[3]))
        return out

    def first_after(self, since, prefix):
        for stamp, _, message in self.lines():
            if stamp >= since and message.startswith(prefix):
                return stamp, message
        return None


def speech_file(seconds):
    """Speech of exactly `seconds`, a read paragraph repeated."""
    path = RUN / f"speech-{seconds}.wav"
    if not path.exists():
        said = RUN / "said.wav"
        text = ("The quick brown fox jumps over the lazy dog. Please send the report to the "
                "team before the meeting on Friday, and remember to bring the slides.")
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", said, text], check=True)
        subprocess.run(["sox", said, path, "repeat", str(seconds), "trim", "0", str(seconds)],
                       check=True)
    return path


def fresh_data_folder():
    defaults = json.loads((ROOT / "src/app_config/defaults.json").read_text())
    defaults.update(onboarding_completed=True, auto_paste=False, max_recording_duration_secs=120)
    folder = Path(os.environ["XDG_CONFIG_HOME"]) / "app.larkscrib"
    subprocess.run(["rm", "-rf", folder], check=True)
    folder.mkdir(mode=0o700, parents=True)
    settings = folder / "settings.json"
    settings.write_text(json.dumps({"app_settings": defaults}))
    settings.chmod(0o600)


def key(combo):
    subprocess.run(["xdotool", "key", combo], check=True)


class Clipboard:
    """clipboard_watch.py in the background, with what it has seen."""

    def __init__(self):
        self.seen = []
        self.process = subprocess.Popen(["/usr/bin/python3", HERE / "clipboard_watch.py"],
                                         stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: self.seen, 10, "the clipboard watcher")

    def _read(self):
        for line in self.process.stdout:
            self.seen.append(json.loads(line))

    def change_after(self, since):
        for change in self.seen:
            if change.get("time", 0) >= since and change.get("text"):
                return change
        return None


def backend_ms(log_path, count):
    times = re.findall(r"transcribe: .* ms=([\d.]+) ", log_path.read_text())
    return float(times[count - 1]) if len(times) >= count else None


def dictate(program, log, clipboard, seconds, backend_log, answered):
    start_pressed = time.time()
    key(HOTKEY)
    wait_for(lambda: log.first_after(start_pressed, "stream playing"), 30, "the capture")
    memory = {}

    def sample():
        time.sleep(min(20, seconds / 2))
        memory["recording_pss_mib"] = tree_mib(program.pid)
        memory["recording_anon_mib"] = tree_mib(program.pid, "Pss_Anon:")

    sampler = threading.Thread(target=sample)
    sampler.start()
    subprocess.run([os.environ["HL_SPEAK"], "-f", speech_file(seconds)], check=True)
    sampler.join()
    pressed = time.time()
    key(HOTKEY)
    # The program gives up on the backend after 30 s.
    change = wait_for(lambda: clipboard.change_after(pressed), 45, "the text on the clipboard")
    wait_for(lambda: log.first_after(pressed, "delivered in "), 30, "the end of the delivery")
    figures = {"seconds": seconds, "load": os.getloadavg()[0], **memory}
    begin = pressed
    for name, prefix in PHASES:
        stamp, _ = log.first_after(pressed, prefix)
        figures[name] = (stamp - begin) * 1000
        begin = stamp
    figures["delivery"] = (change["time"] - begin) * 1000
    figures["total"] = (change["time"] - pressed) * 1000
    figures["backend"] = wait_for(lambda: backend_ms(backend_log, answered), 10, "the backend log")
    figures["text"] = change["text"]
    time.sleep(1)  # back to Idle
    return figures


@contextmanager
def started_program(build):
    """The program on a fresh data folder, its log, and 5 s for the tray, the hotkeys and the
    start-up work to settle; it is stopped on every way out."""
    fresh_data_folder()
    out = RUN / f"program-{time.time_ns()}.log"
    with open(out, "w") as sink:
        program = subprocess.Popen([build / "larkscrib"], stdout=sink, stderr=subprocess.STDOUT)
    try:
        time.sleep(5)
        yield program, Log(out)
    finally:
        program.terminate()
        program.wait(30)


def idle_memory(program):
    return {"idle_pss_mib": tree_mib(program.pid), "idle_anon_mib": tree_mib(program.pid, "Pss_Anon:")}


def memory_run(build):
    """PSS idle in the tray, then 3 s into a recording with the indicator shown; the recording
    is cancelled, so neither a backend nor a build with DEBUG lines is needed."""
    with started_program(build) as (program, log):
        figures = idle_memory(program)
        pressed = time.time()
        key(HOTKEY)
        wait_for(lambda: log.first_after(pressed, "stream playing"), 30, "the capture")
        time.sleep(3)
        figures.update(recording_pss_mib=tree_mib(program.pid),
                       recording_anon_mib=tree_mib(program.pid, "Pss_Anon:"),
                       load=os.getloadavg()[0])
        key("Escape")
        print(json.dumps(figures), flush=True)
        return figures


def one_run(build, lengths, backend_log, answered):
    with started_program(build) as (program, log):
        idle = idle_memory(program)
        clipboard = Clipboard()
        results = []
        for seconds in lengths:
            answered += 1
            figures = dictate(program, log, clipboard, seconds, backend_log, answered)
            results.append({**idle, **figures})
            print(json.dumps(results[-1]), flush=True)
        clipboard.process.terminate()
        return results, answered


def median_table(results, lengths):
    keys = [name for name, _ in PHASES] + ["delivery", "total", "backend"]
    print("\nmedians (ms) of", len(results) // len(lengths), "runs")
    print("| phase | " + " | ".join(f"{s} s" for s in lengths) + " |")
    for key_name in keys:
        cells = [statistics.median(r[key_name] for r in results if r["seconds"] == s) for s in lengths]
        print(f"| {key_name} | " + " | ".join(f"{c:.1f}" for c in cells) + " |")
    cells = [statistics.median(r["total"] - r["backend"] for r in results if r["seconds"] == s)
             for s in lengths]
    print("| total minus backend | " + " | ".join(f"{c:.1f}" for c in cells) + " |")
    show_memory(results)


def show_memory(results):
    for key_name in ["idle_pss_mib", "idle_anon_mib", "recording_pss_mib", "recording_anon_mib"]:
        values = [r[key_name] for r in results]
        runs = ", ".join(f"{v:.1f}" for v in values)
        print(f"{key_name}: median {statistics.median(values):.1f} MiB (runs {runs})")
    loads = [r["load"] for r in results]
    print(f"load average: median {statistics.median(loads):.1f} "
          f"(from {min(loads):.1f} to {max(loads):.1f})")


def main():
    if sys.argv[1] == "--memory":
        show_memory([memory_run(Path(sys.argv[2])) for _ in range(int(sys.argv[3]))])
        return
    build, runs, lengths = Path(sys.argv[1]), int(sys.argv[2]), [int(s) for s in sys.argv[3:]]
    backend_log = RUN / "backend.log"
    if os.environ.get("BACKEND") == "quick":
        command = [sys.executable, HERE / "quick_backend.py", str(BACKEND_PORT)]
    else:
        command = [build / "backend/larkscrib-backend", "--port", str(BACKEND_PORT)]
    with open(backend_log, "w") as sink:
        backend = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=sink, text=True)
    try:
        backend.stdout.readline()  # "listening on ..."
        results, answered = [], 0
        for _ in range(runs):
            done, answered = one_run(build, lengths, backend_log, answered)
            results += done
        median_table(results, lengths)
    finally:
        backend.terminate()
        backend.wait(30)


main()
