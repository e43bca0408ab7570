#!/usr/bin/env python3
"""pelora-bellek prepare as a person at a terminal meets it: the erase question, and Ctrl-C
(SIGINT) in each phase of the job. Before the stick is formatted a refusal or a Ctrl-C leaves
it byte for byte as it was and exits 2; once it is being written Ctrl-C only draws the warning
and the job runs to its end."""
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_prepare_boot import SOURCE, find_cli  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from http_fault_server import Started  # noqa: E402

MIB = 1 << 20
STICK = 2100000000  # the smallest stick the formatter takes
WRITING = "Razada şu an yazılıyor. Bitmesini bekleyin."
CANCELLED = "Vazgeçildi."
DONE_LIMIT = 300  # seconds: every run here ends far sooner


def stick_state(path):
    """The data extents of a sparse file and their digests: equal exactly when no byte changed."""
    state = []
    with open(path, "rb") as f:
        fd = f.fileno()
        end = os.fstat(fd).st_size
        pos = 0
        while pos < end:
            try:
                data = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(fd, data, os.SEEK_HOLE)
            f.seek(data)
            state.append((data, hashlib.sha256(f.read(hole - data)).hexdigest()))
            pos = hole
    return state, end


def formatted(path):
    with open(path, "rb") as f:
        f.seek(MIB + 82)
        return f.read(8) == b"FAT32   "


class Run:
    """One prepare run with its output read line by line as it comes; `interrupt_at` sends
    SIGINT when a line starting with that text appears."""

    def __init__(self, argv, env, stdin_text=None, interrupt_at=None):
        self.lines = []
        self.interrupted = False
        self.p = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, bufsize=1)
        if stdin_text is not None:
            self.p.stdin.write(stdin_text)
        self.p.stdin.close()
        timer = threading.Timer(DONE_LIMIT, self.p.kill)
        timer.start()
        try:
            for line in self.p.stdout:
                self.lines.append(line.rstrip("\n"))
                if interrupt_at and not self.interrupted and line.startswith(interrupt_at):
                    self.p.send_signal(signal.SIGINT)
                    self.interrupted = True
            self.code = self.p.wait()
        finally:
            timer.cancel()

    @property
    def text(self):
        return "\n".join(self.lines)


class PrepareCli(unittest.TestCase):
    def setUp(self):
        self.cli = find_cli()
        if not self.cli:
            self.skipTest("pelora-bellek not built")
        self.dir = tempfile.TemporaryDirectory(prefix="pb_prepare_cli_")
        self.work = self.dir.name
        self.env = dict(os.environ, TMPDIR=self.work, LC_ALL="C.UTF-8")
        self.stick = os.path.join(self.work, "stick.img")
        with open(self.stick, "wb") as f:
            f.truncate(STICK)
            # Old content, so that "untouched" means more than "still empty".
            f.seek(0)
            f.write(os.urandom(4096))
            f.seek(STICK // 2)
            f.write(os.urandom(4096))
        self.before = stick_state(self.stick)

    def tearDown(self):
        self.dir.cleanup()

    def image(self, size, name="pelora.iso"):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            for _ in range(size // MIB):
                f.write(os.urandom(MIB))
        return path

    def prepare(self, *extra, **kw):
        # The images are random bytes, which the boot check would refuse before the question.
        return Run([self.cli, "prepare", self.stick, "--no-check"] + list(extra), self.env, **kw)

    def test_refused_question_leaves_the_stick_untouched(self):
        iso = self.image(4 * MIB)
        for answer in ("h\n", "\n", ""):  # no, the default, and end of input
            r = self.prepare("--iso", iso, stdin_text=answer)
            self.assertEqual(r.code, 2, r.text)
            self.assertIn("belleğindeki her şey silinecek.", r.text)
            self.assertIn("Devam edilsin mi? [e/H]", r.text)
            self.assertIn(CANCELLED, r.text)
            self.assertEqual(stick_state(self.stick), self.before, repr(answer))

    def test_accepted_question_prepares_the_stick(self):
        iso = self.image(4 * MIB)
        r = self.prepare("--iso", iso, stdin_text="e\n")
        self.assertEqual(r.code, 0, r.text)
        self.assertTrue(formatted(self.stick))

    def test_interrupt_while_downloading_cancels_before_the_stick_is_touched(self):
        served = os.path.join(self.work, "site")
        os.mkdir(served)
        iso = self.image(8 * MIB, os.path.join("site", "pelora.iso"))
        with open(iso, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        # Served slowly (64 KiB every 50 ms, about 6 s in all), so the Ctrl-C lands mid-way.
        document = {"surum": "9.9", "iso": {"adres": "pelora.iso?slow=65536&pace=50",
                                            "boyut": 8 * MIB, "sha256": digest}}
        with open(os.path.join(served, "surum.json"), "w") as f:
            json.dump(document, f)
        with Started(served) as server:
            r = self.prepare("--surum", server.base + "/surum.json", "--yes",
                             interrupt_at="[indirme]")
        self.assertTrue(r.interrupted, r.text)
        self.assertEqual(r.code, 2, r.text)
        self.assertEqual(r.lines[-1], CANCELLED, r.text)
        self.assertNotIn(WRITING, r.text)
        self.assertEqual(stick_state(self.stick), self.before)
        # The partial download stays under its temporary name for the next attempt to replace;
        # nothing carries the final name.
        folder = os.path.join(self.work, "Pelora")
        self.assertEqual(sorted(n for n in os.listdir(folder) if not n.endswith(".log")),
                         ["pelora.iso.indiriliyor"])

    def test_interrupt_while_hashing_the_local_image_cancels(self):
        # A sparse image hashes at memory speed; 3 GiB less a byte is still seconds of work.
        # The stick must hold it, as that is checked before the hashing starts.
        iso = os.path.join(self.work, "big.iso")
        with open(iso, "wb") as f:
            f.truncate((3 << 30) - 1)
        with open(self.stick, "r+b") as f:
            f.truncate(8 << 30)
        self.before = stick_state(self.stick)
        r = self.prepare("--iso", iso, "--yes", interrupt_at="[hazırlık]")
        self.assertTrue(r.interrupted, r.text)
        self.assertEqual(r.code, 2, r.text)
        self.assertEqual(r.lines[-1], CANCELLED, r.text)
        self.assertEqual(stick_state(self.stick), self.before)

    def test_interrupt_while_writing_warns_and_finishes(self):
        iso = self.image(512 * MIB)  # a second or more of writing and reading back
        r = self.prepare("--iso", iso, "--yes", interrupt_at="[yazma]")
        self.assertTrue(r.interrupted, r.text)
        self.assertEqual(r.code, 0, r.text)
        self.assertIn(WRITING, r.lines, r.text)
        self.assertNotIn(CANCELLED, r.text)
        self.assertTrue(formatted(self.stick))


if __name__ == "__main__":
    unittest.main()
