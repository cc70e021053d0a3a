"""A backend that answers at once, for recordings the stand-in backend cannot recognise within
the program's 30 s request timeout on a loaded machine. It reads the whole upload, checks that
it holds a WAV file, answers a fixed text and logs its own time as the stand-in backend does.

    python3 quick_backend.py PORT     (prints "listening" when ready; log on standard error)
"""
import http.server
import json
import sys
import time

TEXT = "the quick brown fox jumps over the lazy dog"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        start = time.monotonic()
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        ok = self.path == "/api/v1/asr/transcribe" and b"RIFF" in body and b"WAVE" in body
        answer = json.dumps({"text": TEXT} if ok else {"error": "no WAV file"}).encode()
        took = (time.monotonic() - start) * 1000
        print(f"transcribe: bytes={len(body)} ms={took:.1f} text=\"{TEXT}\"", file=sys.stderr,
              flush=True)
        self.send_response(200 if ok else 400)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print("listening", flush=True)
server.serve_forever()
