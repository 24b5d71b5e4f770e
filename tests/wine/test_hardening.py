"""Damaged archives end the run with one message under Wine: never a hang."""
import os
import struct
import unittest
import zipfile

import bxwine
from stubtest import StubCase, setUpModule  # noqa: F401


class HugeSkip(StubCase):
    def test_directory_with_a_huge_zip64_size_ends_with_the_damage_message(self):
        # A directory entry whose Zip64 compressed size, read as signed, points backwards.
        with zipfile.ZipFile(self.zip, "w") as z:
            directory = zipfile.ZipInfo("d/", (2020, 1, 1, 0, 0, 0))
            directory.extra = struct.pack("<HHQQ", 1, 16, 0, 0)
            z.writestr(directory, b"")
            z.writestr("after.txt", b"never reached\r\n")
        with open(self.zip, "r+b") as f:
            f.seek(18)
            f.write(struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF))
            f.seek(30 + 2 + 4 + 8)
            f.write(struct.pack("<Q", (1 << 64) - 16))
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-full-de", "--folder", bxwine.wine_path(out))
        self.d.start(path, "-auto", bxwine.wine_path(out))
        box = self.d.wait_window(90)
        while not box.is_messagebox:  # the dialog comes first
            box = self.d.wait_window(90)
        self.assertIn("Die Zip-Datei ist beschädigt", box.text)
        self.d.click(box, "OK")
        got = self.d.wait(60)
        while got is not None and not isinstance(got, bxwine.Exited):
            got = self.d.wait(60)
        self.assertIsInstance(got, bxwine.Exited, "the stub must end")
        self.assertFalse(os.path.exists(os.path.join(out, "after.txt")))


if __name__ == "__main__":
    unittest.main()
