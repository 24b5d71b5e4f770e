"""Closing the dialog while it unzips: every way asks "Abort unzip operation?" like Cancel."""
import os
import random
import shutil
import subprocess
import time
import unittest

import bxwine
from stubtest import StubCase, setUpModule, stub  # noqa: F401

ASK = {False: "Entpacken abbrechen?", True: "Abort unzip operation?"}  # de standard, en setup
WM_CLOSE, WM_SYSKEYDOWN, WM_NCLBUTTONDOWN, WM_SYSCOMMAND = 0x10, 0x104, 0xA1, 0x112
VK_F4, HTCLOSE, SC_CLOSE = 0x73, 20, 0xF060
WAYS = {
    "Alt+F4": (WM_SYSKEYDOWN, VK_F4, 0x20000001),  # bit 29: Alt is down
    "WM_CLOSE": (WM_CLOSE, 0, 0),
    "SC_CLOSE": (WM_SYSCOMMAND, SC_CLOSE, 0),
    "X button": (WM_NCLBUTTONDOWN, HTCLOSE, 0),
}
COUNT = 240  # long enough to be closed twice under load, now that the stub is faster


def words_text(rng, size):
    words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    text = " ".join(rng.choice(words) for _ in range(size // 4))
    return text.encode()[:size]


class CloseDuringRun(StubCase):
    # PPMd, which decodes slowest, so that the run is long enough to be interrupted twice.
    files = {"f%03d.txt" % i: words_text(random.Random(i), 64 << 10) for i in range(COUNT)}

    def setUp(self):
        super().setUp()
        os.remove(self.zip)
        subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", "-bd", self.zip, "."], cwd=self.src, check=True,
                       stdout=subprocess.DEVNULL)
        self.temp = os.path.join(self.dir, "temp")
        os.makedirs(self.temp)
        shutil.copy(stub("marker"), os.path.join(self.src, "setup.exe"))
        self.marker = os.path.join(self.dir, "marker.txt")
        self.d.setenv("TMP", bxwine.wine_path(self.temp))
        self.d.setenv("BX_MARKER", bxwine.wine_path(self.marker))

    def tearDown(self):
        for name in ("TMP", "BX_MARKER"):
            self.d.setenv(name)
        super().tearDown()

    def start(self, installation):
        """Starts an automatic run; the dialog, once the first files are written; the target."""
        if self.d.pid and self.d.exitcode(0) is None:
            self.d.kill()  # left by a failed case
        self.installation = installation
        if installation:
            subprocess.run(["zip", "-q", "-0", self.zip, "setup.exe"], cwd=self.src, check=True)
            path = self.pack("setupstub-full-en", "--command", "setup.exe", name="install.exe")
            out = os.path.join(self.temp, "BXSE0.TMP")
            self.d.start(path, "-auto")
        else:
            out = os.path.join(self.dir, "out%d" % len(os.listdir(self.dir)))
            path = self.pack("unzipstub-full-de")
            self.d.start(path, "-auto", bxwine.wine_path(out))
        dialog = self.d.wait_window(90)
        deadline = time.monotonic() + 120
        while not (os.path.isdir(out) and len(os.listdir(out)) >= 2):
            self.assertLess(time.monotonic(), deadline, "the run never started")
            time.sleep(0.1)
        return dialog, out

    def close(self, dialog, way):
        self.d.post(dialog, *WAYS[way])
        ask = self.d.wait_window(60)
        self.assertTrue(ask.is_messagebox, ask)
        self.assertEqual(ask.text, ASK[self.installation])
        return ask

    def test_every_way_of_closing_asks_and_yes_stops_everything(self):
        for installation in (False, True):
            for way in WAYS:
                with self.subTest(installation=installation, way=way):
                    dialog, out = self.start(installation)
                    # No: the run carries on in the visible dialog.
                    self.d.click(self.close(dialog, way), 7)
                    time.sleep(0.5)
                    self.assertTrue(self.d.describe(dialog).visible, "the dialog stays")
                    # Yes: nothing more is written, no command starts.
                    self.d.click(self.close(dialog, way), 6)
                    self.expect_exit(3, timeout=120)
                    if installation:
                        self.assertFalse(os.path.exists(out), "the temporary folder is removed")
                        self.assertFalse(os.path.exists(self.marker), "setup.exe was started")
                    else:
                        self.assertLess(len(os.listdir(out)), COUNT)

    def test_no_lets_the_run_finish(self):
        for installation in (False, True):
            with self.subTest(installation=installation):
                dialog, out = self.start(installation)
                self.d.click(self.close(dialog, "Alt+F4"), 7)
                self.expect_exit(0, timeout=300)
                if installation:
                    self.assertTrue(os.path.exists(self.marker), "setup.exe ran")
                else:
                    self.assertEqual(len(os.listdir(out)), COUNT)


if __name__ == "__main__":
    unittest.main()
