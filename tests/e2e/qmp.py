"""A small QMP client and the key names it sends, for the QEMU harness.

Usage:
    qmp = Qmp("/tmp/x/qmp.sock", deadline=time.monotonic() + 10, alive=lambda: True)
    qmp.command("send-key", keys=key_chord("ctrl-alt-delete"))
    qmp.command("screendump", filename="/tmp/x/shot.ppm")
    qmp.event_names()        # e.g. ['RESET', 'SHUTDOWN']
    text_keys("dir\\n")     # ['d', 'i', 'r', 'ret']

Commands are synchronous (one at a time); events are collected by a reader
thread as they arrive.  Key names are QEMU qcodes; a chord joins them with
'-' (no qcode contains one; the minus key is 'minus').
"""

import json
import socket
import threading
import time
from queue import Empty, Queue
from typing import List


class QmpError(RuntimeError):
    """QMP connection failed, closed, or a command was refused."""


class Qmp:
    """A QMP connection: commands are synchronous, events are collected by
    a reader thread."""

    def __init__(self, path: str, deadline: float, alive):
        self.events: List[dict] = []
        self._responses: Queue = Queue()
        self._lock = threading.Lock()
        self._command_lock = threading.Lock()
        self._next_id = 0
        self.closed = False
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if not alive() or time.monotonic() > deadline:
                    self.sock.close()
                    raise QmpError("QMP socket never came up")
                time.sleep(0.05)
        self._file = self.sock.makefile("rb")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        try:
            greeting = self._responses.get(timeout=max(1.0, deadline - time.monotonic()))
        except Empty:
            greeting = None
        try:
            if not greeting or "QMP" not in greeting:
                raise QmpError(f"no QMP greeting (got {greeting})")
            self.command("qmp_capabilities")
        except QmpError:
            self.close()
            raise

    def _read(self) -> None:
        try:
            for line in self._file:
                try:
                    message = json.loads(line)
                except ValueError:
                    continue
                if "event" in message:
                    with self._lock:
                        self.events.append(message)
                else:
                    self._responses.put(message)
        except (OSError, ValueError):
            pass
        self.closed = True
        self._responses.put(None)

    def command(self, name: str, timeout: float = 10.0, **arguments):
        with self._command_lock:
            self._next_id += 1
            request = {"execute": name, "id": self._next_id}
            if arguments:
                request["arguments"] = arguments
            if self.closed:
                raise QmpError(f"QMP {name}: connection closed")
            try:
                self.sock.sendall(json.dumps(request).encode() + b"\n")
            except OSError as e:
                raise QmpError(f"QMP {name}: {e}") from None
            end = time.monotonic() + timeout
            while True:
                try:
                    reply = self._responses.get(timeout=max(0.0, end - time.monotonic()))
                except Empty:
                    raise QmpError(f"QMP {name}: no answer in {timeout} s") from None
                # Skip a late answer to an earlier command that timed out.
                if reply is None or reply.get("id") == self._next_id:
                    break
        if reply is None:
            raise QmpError(f"QMP {name}: connection closed")
        if "error" in reply:
            raise QmpError(f"QMP {name}: {reply['error'].get('desc', reply['error'])}")
        return reply.get("return")

    def event_names(self) -> List[str]:
        with self._lock:
            return [e["event"] for e in self.events]

    def close(self) -> None:
        for handle in (getattr(self, "_file", None), self.sock):
            try:
                if handle:
                    handle.close()
            except OSError:
                pass


def key_chord(key: str) -> List[dict]:
    """send-key's key list for 'ret', 'f8', 'shift-a', 'ctrl-alt-delete'."""
    return [{"type": "qcode", "data": k} for k in key.split("-")]


_SHIFTED = {"!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8",
            "(": "9", ")": "0", "_": "minus", "+": "equal", ":": "semicolon",
            '"': "apostrophe", "<": "comma", ">": "dot", "?": "slash", "{": "bracket_left",
            "}": "bracket_right", "|": "backslash", "~": "grave_accent"}
_PLAIN = {" ": "spc", "\n": "ret", "\t": "tab", "-": "minus", "=": "equal", ".": "dot",
          ",": "comma", "/": "slash", "\\": "backslash", ";": "semicolon", "'": "apostrophe",
          "[": "bracket_left", "]": "bracket_right", "`": "grave_accent"}


def text_keys(text: str) -> List[str]:
    """Key chords that type `text` on a US keyboard."""
    keys = []
    for ch in text:
        if ch.isascii() and (ch.islower() or ch.isdigit()):
            keys.append(ch)
        elif ch.isascii() and ch.isupper():
            keys.append("shift-" + ch.lower())
        elif ch in _PLAIN:
            keys.append(_PLAIN[ch])
        elif ch in _SHIFTED:
            keys.append("shift-" + _SHIFTED[ch])
        else:
            raise ValueError(f"cannot type {ch!r}")
    return keys
