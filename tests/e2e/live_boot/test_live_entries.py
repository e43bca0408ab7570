#!/usr/bin/env python3
"""Every live entry of the default sarnvel.ini, started from the menu of a stick made by
`pelora-bellek prepare` from the probe ISO, reaches the probe kernel with verdict OK, and the
options line the kernel prints is the entry's (DEBUG and SOS come with the diagnostic entry);
an F8 safe-mode choice and an F10 edit of the options show in it too."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_stick  # noqa: E402
import skips  # noqa: E402
from live_stick import DEFAULT, DIAGNOSTIC, NO_NETWORK, SAFE, words  # noqa: E402

ADVANCED_HEADING = "Bir secenek secin / Select an option:"
OPTIONS_PROMPT = "Enter the load options you want passed to the kernel."
PATH_PROMPT = "Enter the path to your Pelora system directory."


def safe_mode(vm):
    """F8 on the default entry, up from "Start normally" to "Safe Mode", Enter (the safe mode
    also turns the boot log on)."""
    vm.send_key("f8")
    if not vm.wait_screen(ADVANCED_HEADING, 30):
        raise AssertionError("\n".join(vm.screen_text()))
    vm.send_keys(["up"] * 5 + ["ret"], 0.5)
    if not vm.wait_screen(live_stick.HEADING, 30):
        raise AssertionError("\n".join(vm.screen_text()))


def edit_options(vm):
    """F10 on the default entry: the path kept, " /PROBEEDIT" typed at the end of the options."""
    vm.send_key("f10")
    if not vm.wait_screen(PATH_PROMPT, 30):
        raise AssertionError("\n".join(vm.screen_text()))
    vm.send_key("ret")
    if not vm.wait_screen(OPTIONS_PROMPT, 30):
        raise AssertionError("\n".join(vm.screen_text()))
    vm.type_text(" /PROBEEDIT", 0.2)
    vm.send_key("ret")
    if not vm.wait_screen(live_stick.HEADING, 30):
        raise AssertionError("\n".join(vm.screen_text()))


# (name, keys that pick and start the entry, action on the menu before them, options expected)
CASES = [
    ("LiveImg_USB_Tek", ["down", "ret"], None, SAFE),
    ("LiveImg_USB_AgSiz", ["down", "down", "ret"], None, NO_NETWORK),
    ("LiveImg_USB_Ekran (DEBUG, SOS)", ["down", "down", "down", "ret"], None, DIAGNOSTIC),
    ("F8 safe mode", ["ret"], safe_mode, DEFAULT + " SAFEBOOT:MINIMAL SOS NOGUIBOOT BOOTLOG"),
    ("F10 edit", ["ret"], edit_options, DEFAULT + " PROBEEDIT"),
]


class LiveBootEntries(unittest.TestCase):
    def test_each_entry_and_choice_reaches_the_probe_kernel(self):
        # The default entry itself runs in the machines test (on USB with 512 MiB).
        with tempfile.TemporaryDirectory() as work:
            stick = live_stick.make_stick(work)
            for name, keys, action, expected in CASES:
                with self.subTest(name):
                    options = live_stick.boot_to_verdict(self, [stick], keys,
                                                          after_menu=action)["options"]
                    self.assertEqual(words(options), words(expected))


if __name__ == "__main__":
    skips.main()
