#!/usr/bin/env python3
"""Peak resident memory of the stand-in backend under oversized request heads.

    python3 bench/backend/abuse_probe.py build/backend/larkscrib-backend [HEADERS] [CLIENTS]

For each kind of head (many 8 kB headers, one endless header, one endless request line) it
sends CLIENTS requests at once of up to HEADERS pieces of 8,000 bytes, then prints the backend's
VmHWM before and after and whether it still answers another client."""

import socket
import subprocess
import sys
import threading

PIECE = 8000
HEADS = {
    "headers of 8 kB": (b"GET /api/v1/update/check?current_version=1.0.0 HTTP/1.1\r\nHost: x\r\n",
                        b"X-Filler: " + b"a" * PIECE + b"\r\n"),
    "one endless header": (b"GET /api/v1/update/check HTTP/1.1\r\nX-Filler: ", b"a" * PIECE),
    "one endless request line": (b"GET /api/v1/update/check?current_version=1", b"1" * PIECE),
}


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def send_head(port, start, piece, count, outcome):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(20)
        try:
            s.sendall(start)
            for _ in range(count):
                s.sendall(piece)
            s.sendall(b"\r\n\r\n")
            outcome.append("read whole")
        except OSError:
            outcome.append("refused")
        try:
            outcome.append(s.recv(12).decode(errors="replace"))
        except OSError as error:
            outcome.append(str(error))


def main():
    exe = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    clients = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    backend = subprocess.Popen([exe, "--port", "0"], stdout=subprocess.PIPE)
    port = int(backend.stdout.readline().decode().rsplit(":", 1)[1])
    try:
        print(f"baseline VmHWM {peak_kb(backend.pid) / 1024:.1f} MiB")
        for name, (start, piece) in HEADS.items():
            outcomes = [[] for _ in range(clients)]
            threads = [threading.Thread(target=send_head, args=(port, start, piece, count, o))
                       for o in outcomes]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            print(f"{clients} x {count} x {name}: VmHWM {peak_kb(backend.pid) / 1024:.1f} MiB, "
                  f"{sorted(set(' '.join(o) for o in outcomes))}")
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"GET /api/v1/update/check?current_version=1.0.0 HTTP/1.1\r\n"
                      b"Host: x\r\nConnection: close\r\n\r\n")
            print("another client:", s.recv(12).decode(errors="replace"))
    finally:
        backend.terminate()
        backend.wait()


if __name__ == "__main__":
    main()
