#!/usr/bin/env python3
"""Start-up time and idle memory of the built program, under the headless desktop.

Start-up: from spawning the program to its event loop answering a message on the
single-instance socket (the loop runs the handler before the answer goes back). No window
exists. Memory: PSS of the program and any child process, 2 s after the loop is running.
Prints one JSON line per run.
"""
import json, os, socket, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from proc_stats import tree_mib  # noqa: E402

program = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "larkscrib.sock")


def loop_answers():
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(path)
            s.sendall(b'{"args":[],"cwd":""}\n')
            return s.recv(16).startswith(b"ok")
    except OSError:
        return False


for _ in range(runs):
    start = time.monotonic()
    child = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not loop_answers():
        time.sleep(0.001)
    ready_ms = (time.monotonic() - start) * 1000
    time.sleep(2)
    pss = tree_mib(child.pid)
    child.terminate()
    child.wait()
    print(json.dumps({"loop_running_ms": round(ready_ms, 1), "pss_mib": round(pss, 1)}))
