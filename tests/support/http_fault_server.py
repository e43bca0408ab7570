#!/usr/bin/env python3
"""A small HTTP/1.1 server for tests: serves the files of one folder on 127.0.0.1 and injects
the faults a download can meet. Standard library only.

usage: http_fault_server.py --root DIR [--port N] [--host H] [--watch-stdin] [--quiet]

Once listening it prints one line "PORT <n>" on stdout (port 0, the default, picks a free one).
It stops on SIGTERM or SIGINT, and with --watch-stdin also when its standard input reaches end
of file, so a test that dies never leaves it behind. A Python test may start it through the
class Started of this file.

Routes
  GET /<path>          the file ROOT/<path>: status 200, Content-Length, the bytes (sendfile).
                       A missing file (or a path leaving ROOT, or a folder) gives 404.
  GET /__count         text: how many requests for other routes were served so far.
  GET /__reset         sets that count to 0.
  GET /__last          JSON: {"path": ..., "headers": {name: value, ...}} of the last request
                       for another route (header names in lower case).

Faults, as query parameters of any file route (they combine):
  status=N       answer status N with a short HTML body instead of the file.
  redirect=URL   answer 302 with "Location: URL" (and a short body).
  cut=N          announce the file's full length but close the connection after N bytes.
  nolength=1     no Content-Length: the body ends when the connection closes.
  chunked=1      chunked transfer encoding.
  endless=1      an endless body of repeating bytes, no length (the path is not needed).
  delay=S        wait S seconds (a float) before the status line.
  slow=B         send the body in pieces of B bytes, with pace=MS milliseconds (default 10)
                 between them.
  hold=1         send the headers, then nothing, and keep the connection open until the
                 client goes away.
  type=MIME      the Content-Type (default application/octet-stream).
"""
import argparse
import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

STATE = {"count": 0, "last": None}
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PeloraTest/1.0"
    sys_version = ""

    def log_message(self, fmt, *args):
        if not self.server.quiet:
            sys.stderr.write("http_fault_server: " + (fmt % args) + "\n")

    def _simple(self, status, body, ctype="text/plain; charset=utf-8", extra=None):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        path = urllib.parse.unquote(url.path)

        if path == "/__count":
            with LOCK:
                n = STATE["count"]
            return self._simple(200, str(n))
        if path == "/__reset":
            with LOCK:
                STATE["count"] = 0
            return self._simple(200, "0")
        if path == "/__last":
            with LOCK:
                last = STATE["last"]
            return self._simple(200, json.dumps(last), "application/json")

        with LOCK:
            STATE["count"] += 1
            STATE["last"] = {"path": self.path,
                             "headers": {k.lower(): v for k, v in self.headers.items()}}

        if "delay" in q:
            time.sleep(float(q["delay"]))
        if "status" in q:
            status = int(q["status"])
            return self._simple(status, f"<html><body><h1>{status}</h1></body></html>",
                                "text/html; charset=utf-8")
        if "redirect" in q:
            return self._simple(302, "moved", extra={"Location": q["redirect"]})

        ctype = q.get("type", "application/octet-stream")
        if q.get("endless") == "1":
            return self._endless(ctype)

        full = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        if not (full == self.server.root or full.startswith(self.server.root + os.sep)) \
                or not os.path.isfile(full):
            return self._simple(404, "<html><body><h1>404</h1></body></html>",
                                "text/html; charset=utf-8")
        size = os.path.getsize(full)
        chunked = q.get("chunked") == "1"
        nolength = q.get("nolength") == "1"
        cut = int(q["cut"]) if "cut" in q else None

        self.send_response(200)
        self.send_header("Content-Type", ctype)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif nolength:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        if q.get("hold") == "1":
            return self._hold()

        limit = size if cut is None else min(cut, size)
        slow = int(q["slow"]) if "slow" in q else 0
        pace = float(q.get("pace", "10")) / 1000.0
        with open(full, "rb") as f:
            if chunked:
                self._send_chunked(f, limit, cut is None, slow, pace)
            elif slow:
                sent = 0
                while sent < limit:
                    piece = f.read(min(slow, limit - sent))
                    if not piece:
                        break
                    self.wfile.write(piece)
                    self.wfile.flush()
                    sent += len(piece)
                    time.sleep(pace)
            elif limit:
                self.connection.sendfile(f, 0, limit)
        if cut is not None or nolength:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _send_chunked(self, f, limit, finish, slow, pace):
        sent = 0
        step = slow or 65536
        while sent < limit:
            piece = f.read(min(step, limit - sent))
            if not piece:
                break
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
            sent += len(piece)
            if slow:
                time.sleep(pace)
        if finish:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    def _endless(self, ctype):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Connection", "close")
        self.end_headers()
        block = b'{"surum":"' + b"x" * 65536
        self.close_connection = True
        try:
            while True:
                self.wfile.write(block)
        except OSError:
            pass

    def _hold(self):
        self.close_connection = True
        try:
            while self.connection.recv(1):
                pass
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that goes away mid-body (a cancel, a test that stops reading) is normal.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


class Started:
    """This server as a child process of a Python test, serving one folder on a free port. It
    stops with stop(), at the end of a with block, and by itself if the test dies (it watches
    its standard input)."""

    def __init__(self, root):
        self.p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--root", root,
                                   "--watch-stdin", "--quiet"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, start_new_session=True)
        line = self.p.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "PORT":
            self.stop()
            raise RuntimeError("test server did not start")
        self.port = int(line[1])
        self.base = f"http://127.0.0.1:{self.port}"

    def stop(self):
        if self.p.poll() is None:
            self.p.stdin.close()
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--watch-stdin", action="store_true")
    ap.add_argument("--quiet", action="store_true")
    a = ap.parse_args()

    server = Server((a.host, a.port), Handler)
    server.root = os.path.realpath(a.root)
    server.quiet = a.quiet

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    if a.watch_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()

    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
