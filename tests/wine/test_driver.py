"""The Wine harness and bxdriver, tried on demo_target.exe."""

import os
import sys
import tempfile
import time
import unittest

import bxwine

ENV = None
TIMES = {}

# Bits of demo_target's exit code.
YES, OK, NAME_TYPED, BOX_CHECKED = 1, 2, 4, 8
NAME = "Gr\u00fc\u00dfe aus Wine"


def setUpModule():
    global ENV
    t0 = time.monotonic()
    ENV = bxwine.shared()
    TIMES["environment"] = time.monotonic() - t0
    if ENV.created_prefix:
        TIMES["prefix creation"] = ENV.prefix_seconds


def tearDownModule():
    if TIMES:
        print("\nwine timings: " + ", ".join("%s %.1fs" % kv for kv in TIMES.items()), file=sys.stderr)


def shot(name):
    """Screenshots for a person to look at, when BX_WINE_SHOTS names a folder."""
    folder = os.environ.get("BX_WINE_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        ENV.screenshot(os.path.join(folder, name + ".png"))


class DriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = ENV.bin("demo_target.exe")
        cls.d = ENV.driver()
        TIMES.setdefault("driver start", cls.d.start_seconds)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def tearDown(self):
        # A failed test must not leave its target waiting for a click.
        try:
            if self.d.exitcode(0) is None:
                self.d.kill()
        except bxwine.WineError:
            pass

    def question(self, children=False):
        t0 = time.monotonic()
        w = self.d.wait_window(60, children)
        TIMES.setdefault("start to first window", time.monotonic() - t0)
        self.assertTrue(w.is_messagebox)
        self.assertEqual(w.title, "Demo target")
        self.assertEqual(w.text, "Continue with the demo?\nThe next step shows a dialog.")
        self.assertEqual(w.buttons, {"Yes": 6, "No": 7})
        return w

    def test_message_box_then_dialog(self):
        self.d.start(self.demo)
        self.d.click(self.question(), "No")

        dlg = self.d.wait_window(60)
        self.assertFalse(dlg.is_messagebox)
        self.assertEqual((dlg.cls, dlg.title, dlg.text), ("#32770", "Demo dialog", ""))
        self.assertEqual(dlg.controls[100].cls, "Edit")
        self.assertEqual(dlg.controls[100].text, "type here")
        self.assertEqual(dlg.controls[101].text, "Your name:")
        self.assertEqual(dlg.controls[102].check, 0)
        self.assertEqual(dlg.buttons, {"Remember me": 102, "OK": 1, "Cancel": 2})

        self.d.settext(dlg, 100, NAME)
        self.d.check(dlg, 102)
        again = self.d.describe(dlg)
        self.assertEqual(again.controls[100].text, NAME)
        self.assertEqual(again.controls[102].check, 1)
        shot("demo-dialog")

        self.d.click(dlg, "OK")
        self.assertEqual(self.d.exitcode(), OK | NAME_TYPED | BOX_CHECKED)

    def test_key_press_reaches_the_dialog(self):
        self.d.start(self.demo)
        self.d.click(self.question(), 6)
        dlg = self.d.wait_window(60)
        self.d.key(dlg, 0x1B)  # Escape cancels a dialog
        got = self.d.wait(60)
        self.assertIsInstance(got, bxwine.Exited)
        self.assertEqual(got.code, YES)

    def test_hidden_window_is_listed_but_never_reported(self):
        self.d.start(self.demo, "hidden")
        hidden = []
        deadline = time.monotonic() + 60
        while not hidden and time.monotonic() < deadline:
            hidden = [w for w in self.d.windows() if w.title == "Hidden demo window"]
        self.assertEqual(len(hidden), 1, "the window was never seen")
        self.assertFalse(hidden[0].visible)
        self.assertEqual(hidden[0].cls, "DemoHidden")
        got = self.d.wait(60)
        self.assertIsInstance(got, bxwine.Exited, "wait reported %r" % got)
        self.assertEqual(got.code, 5)

    def test_windows_of_child_processes_only_when_asked(self):
        self.d.start(self.demo, "child")
        self.assertIsNone(self.d.wait(5))
        w = self.question(children=True)
        self.assertNotEqual(w.pid, self.d.pid)
        self.d.click(w, "Yes")
        dlg = self.d.wait_window(60, children=True)
        self.d.click(dlg, "Cancel")
        self.assertEqual(self.d.exitcode(60), 100 + YES)

    def test_swapping_the_disk_under_a_running_program(self):
        with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
            try:
                ENV.map_drive("a", one, "DISK1", driver=self.d)
                self.d.start(self.demo, "volume", "A:\\")
                w = self.d.wait_window(60)
                self.assertEqual(w.text, "label=DISK1 type=2 ok=1")  # 2: removable
                ENV.map_drive("a", two, "DISK2", driver=self.d)
                self.d.click(w, "OK")
                w = self.d.wait_window(60)
                self.assertEqual(w.text, "label=DISK2 type=2 ok=1")
                self.d.click(w, "Cancel")
                self.assertEqual(self.d.exitcode(), 0)
            finally:
                ENV.unmap_drive("a", driver=self.d)

    def test_errors_are_reported_not_hung(self):
        for line in ("click 0x7 1", "frobnicate", "settext 0x7 100 x", "wait soon"):
            with self.subTest(line=line), self.assertRaises(bxwine.WineError):
                self.d.command(line)


if __name__ == "__main__":
    unittest.main()
