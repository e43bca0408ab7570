#!/usr/bin/env python3
"""F8 on the boot menu of a prepared stick: the advanced options list, then safe mode.

pelora-bellek prepare writes the stick (with a small ISO made here); OVMF boots it from USB and
the key enrollment offer of the fresh variable store is declined.  On the minimal menu of the
default sarnvel.ini, F8 on the highlighted default entry opens the advanced options list: its
heading, its items in order with the two separators, no "Last Known Good" item (the file names
no recovery entry), the "Start normally" item highlighted and no note under it yet.  Up walks to
"Safe Mode" over both separators; Enter returns to the main menu with the default entry still
highlighted, no countdown, and "Guvenli kip / Safe Mode" in light blue on the second-to-last
row (the footer four rows from the bottom shows that the decoded rows are the loader's whole
screen)."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
for sub in ("", "prepare_boot", "loader_menu_boot"):
    sys.path.insert(0, os.path.join(HERE, "..", sub))
from qemu_boot import Boot  # noqa: E402
from test_loader_menu_boot import (FONT, HEADING, SELECTED, TITLES,  # noqa: E402
                                   decline_offer, highlighted)
from test_prepare_boot import find_cli  # noqa: E402

ADVANCED_HEADING = "Bir secenek secin / Select an option:"
SAFE_MODE = "Guvenli kip / Safe Mode"
SEPARATOR = None
# The items as the list shows them for an entry whose configuration has no recovery entry.
ADVANCED_ITEMS = [
    SAFE_MODE,
    "Ag destekli guvenli kip / Safe Mode with Networking",
    "Komut istemli guvenli kip / Safe Mode with Command Prompt",
    SEPARATOR,
    "Hata ayiklama kipi / Debugging Mode",
    SEPARATOR,
    "Komut satirini duzenle / Edit boot command line (F10)",
    "Pelora'i normal baslat / Start Pelora normally",
    "Yeniden baslat / Reboot",
    "Isletim sistemi secimine don / Back to OS choices",
]
FIRST_ROW = 5
NORMAL = ADVANCED_ITEMS.index("Pelora'i normal baslat / Start Pelora normally")
# Up from "Start normally" to "Safe Mode": the separators are stepped over.
UP_PATH = [6, 4, 2, 1, 0]
FOOTER = "F8: gelismis secenekler / advanced options   F2: ayarlar / setup"
LIGHT_BLUE = 9


def make_stick(work):
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "pelora"))
    with open(os.path.join(tree, "pelora", "ntoskrnl.exe"), "wb") as f:
        f.write(os.urandom(64 * 1024))
    iso = os.path.join(work, "some.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "PELORA", "-o", iso, tree],
                   check=True, capture_output=True)
    stick = os.path.join(work, "stick.img")
    # The image holds no system the loader could boot: the menu is what this test is about.
    run = subprocess.run([find_cli(), "prepare", stick, "--size", "8000000000", "--iso", iso,
                          "--yes", "--no-check"], env=dict(os.environ, TMPDIR=work), capture_output=True,
                         text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError("prepare failed:\n" + run.stdout + run.stderr)
    return stick


def wait_cells(vm, done, timeout):
    """Poll screendumps until done(cells) holds; returns the last cells."""
    end = time.monotonic() + timeout
    while True:
        cells = vm.screen_cells()
        if done(cells) or not vm.alive or time.monotonic() >= end:
            return cells
        vm.sleep(0.3)


def row_text(cells, row):
    return "".join(c.char for c in cells[row]).rstrip()


def selected_rows(cells, first, count):
    return [i for i in range(count)
            if (cells[first + i][4].fg, cells[first + i][4].bg) == SELECTED]


class AdvancedOptions(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(find_cli(), "pelora-bellek not built")
        self.assertTrue(os.path.exists(FONT), FONT)

    def test_f8_safe_mode_sets_the_note_under_the_menu(self):
        with tempfile.TemporaryDirectory() as work, \
                Boot([make_stick(work)], timeout=240, usb=True, font=FONT) as vm:
            decline_offer(vm)
            rows = vm.wait_screen(HEADING, 90)
            self.assertIsNotNone(rows, vm.serial_tail())
            self.assertEqual(highlighted(vm.screen_cells()), [0])

            vm.send_key("f8")
            rows = vm.wait_screen(ADVANCED_HEADING, 30)
            self.assertIsNotNone(rows, "\n".join(vm.screen_text()))
            screen_dump = "\n".join(rows)
            self.assertEqual(rows[2].rstrip(), ADVANCED_HEADING, screen_dump)
            width = max(len(t) for t in ADVANCED_ITEMS if t) + 8
            for i, item in enumerate(ADVANCED_ITEMS):
                want = "\u2500" * width if item is SEPARATOR else "    " + item
                self.assertEqual(rows[FIRST_ROW + i].rstrip(), want, screen_dump)
            self.assertFalse(rows[FIRST_ROW + len(ADVANCED_ITEMS)].strip(), screen_dump)
            self.assertNotIn("Son bilinen iyi", screen_dump)
            self.assertFalse(rows[-2].strip(), "no note before a choice:\n" + screen_dump)
            cells = vm.screen_cells()
            self.assertEqual(selected_rows(cells, FIRST_ROW, len(ADVANCED_ITEMS)), [NORMAL])

            for index in UP_PATH:
                vm.send_key("up")
                cells = wait_cells(vm, lambda c, i=index: selected_rows(
                    c, FIRST_ROW, len(ADVANCED_ITEMS)) == [i], 20)
                self.assertEqual(selected_rows(cells, FIRST_ROW, len(ADVANCED_ITEMS)), [index],
                                 "Up should reach " + str(ADVANCED_ITEMS[index]))

            vm.send_key("ret")
            rows = vm.wait_screen(HEADING, 30)
            self.assertIsNotNone(rows, "\n".join(vm.screen_text()))
            cells = vm.screen_cells()
            rows = [row_text(cells, r) for r in range(len(cells))]
            screen_dump = "\n".join(rows)
            self.assertEqual(rows[2], HEADING, screen_dump)
            for i, title in enumerate(TITLES):
                self.assertEqual(rows[FIRST_ROW + i], "    " + title, screen_dump)
            self.assertEqual(highlighted(cells), [0], screen_dump)
            self.assertNotIn("Auto start", screen_dump)
            self.assertNotIn(ADVANCED_HEADING, screen_dump)
            self.assertEqual(rows[-4], FOOTER, screen_dump)
            self.assertEqual(rows[-2], SAFE_MODE, screen_dump)
            note = cells[-2][:len(SAFE_MODE)]
            self.assertEqual({c.fg for c in note if c.char != " "}, {LIGHT_BLUE})
            vm.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
