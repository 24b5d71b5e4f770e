"""A spanned set run from drive A: under Wine, the disks swapped as the stub asks for them."""
import os
import shutil
import subprocess
import unittest

import bxwine
from stubtest import NATIVE, StubCase, setUpModule, stub  # noqa: F401
import stubtest

RETRY = 4  # IDRETRY: message-box labels follow Wine's language, ids do not


class Spanned(StubCase):
    files = {"a.bin": os.urandom(150000), "text.txt": b"a line of text\r\n" * 20000,
             "sub/b.bin": os.urandom(70000)}

    def make_set(self, *flags):
        split = os.path.join(self.dir, "split.zip")
        if not os.path.exists(split):
            subprocess.run(["zip", "-q", "-r", "-s", "64k", "-n", ".bin", split, "."], cwd=self.src, check=True)
        folder = os.path.join(self.dir, "set")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        args = [a for f in ("spanned",) + flags for a in ("--flag", f)]
        subprocess.run([os.path.join(NATIVE, "bxpack"), "--stub", stub("unzipstub-aes-en-ansi"), "--zip", split,
                        "-o", os.path.join(folder, "SETUP.EXE"), *args], check=True)
        disks = sorted(os.listdir(folder), key=lambda d: int(d[4:]))
        return [os.path.join(folder, d) for d in disks]

    def tearDown(self):
        stubtest.ENV.unmap_drive("a", driver=self.d)
        super().tearDown()

    def run_set(self, disks, out):
        stubtest.ENV.map_drive("a", disks[0], "PKBACK# 001", driver=self.d)
        self.d.start("A:\\SETUP.EXE", "-auto", bxwine.wine_path(out))
        dialog = self.d.wait_window(90)
        self.assertFalse(dialog.is_messagebox, dialog)
        for n, disk in enumerate(disks[1:], 2):
            box = self.d.wait_window(90)
            self.assertEqual(box.text, "Please insert disk %d in drive A:\\." % n)
            if n == 3:
                # A disk without its label first: the stub asks again, and Retry reads the fixed label.
                stubtest.ENV.map_drive("a", disk, None, driver=self.d)
                self.d.click(box, "OK")
                box = self.d.wait_window(90)
                self.assertEqual(box.text, "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
                                           "Insert disk number 3.")
                stubtest.ENV.map_drive("a", disk, "PKBACK# 003", driver=self.d)
                self.d.click(box, RETRY)
            else:
                stubtest.ENV.map_drive("a", disk, "PKBACK# %03d" % n, driver=self.d)
                self.d.click(box, "OK")
        self.expect_exit(0, timeout=120)
        self.same_tree(out)

    def test_zip_volumes(self):
        disks = self.make_set()
        self.assertGreaterEqual(len(disks), 4)
        self.run_set(disks, os.path.join(self.dir, "out zip"))

    def test_exe_volumes(self):
        disks = self.make_set("spanned-exe")
        self.run_set(disks, os.path.join(self.dir, "out exe"))


if __name__ == "__main__":
    unittest.main()
