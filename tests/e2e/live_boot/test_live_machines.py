#!/usr/bin/env python3
"""The default live entry of a stick made by `pelora-bellek prepare` (with its boot check) from
the probe ISO reaches the probe kernel with verdict OK on each disk controller (USB, NVMe, AHCI)
and with 512 MiB and 4 GiB of guest memory; the kernel receives the entry's options."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_stick  # noqa: E402
import skips  # noqa: E402

# (controller, MiB): each controller once, each memory size at least once.
MACHINES = [("usb", 512), ("nvme", 4096), ("ahci", 512)]


class LiveBootMachines(unittest.TestCase):
    def test_default_entry_on_each_controller_and_memory_size(self):
        with tempfile.TemporaryDirectory() as work:
            stick = live_stick.make_stick(work)
            for bus, memory in MACHINES:
                with self.subTest(bus=bus, memory=memory):
                    lines = live_stick.boot_to_verdict(
                        self, [stick], ["ret"], usb=bus == "usb",
                        fixed_bus="nvme" if bus == "usb" else bus, memory=memory)
                    self.assertTrue(lines["arc-names"].startswith("ramdisk(0) \\pelora\\ "),
                                    lines["arc-names"])
                    self.assertEqual(live_stick.words(lines["options"]),
                                     live_stick.words(live_stick.DEFAULT))


if __name__ == "__main__":
    skips.main()
