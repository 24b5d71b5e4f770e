"""What the stub says about entries it leaves out, and the times it gives the files it writes."""
import os
import struct
import subprocess
import unittest
import zipfile

import bxwine
from stubtest import StubCase, setUpModule  # noqa: F401

SKIPPED = ("3 Datei(en) wurden nicht entpackt, weil ihre Namen aus dem Zielordner hinausführen oder ein "
           "Laufwerk oder Gerät bezeichnen.  Die erste: ../up.txt")


class SkippedNamesAndTimes(StubCase):
    files = {"ut.txt": b"from Info-ZIP zip\r\n"}

    def setUp(self):
        super().setUp()
        os.utime(os.path.join(self.src, "ut.txt"), (1000000000, 1000000000))
        # Packed in Tokyo: the DOS times are nine hours off what a machine elsewhere reads.
        tokyo = dict(os.environ, TZ="JST-9")
        self.zip = os.path.join(self.dir, "mixed.zip")
        subprocess.run(["zip", "-q", self.zip, "ut.txt"], cwd=self.src, env=tokyo, check=True)
        # The NTFS record by hand: 7-Zip writes it into the central directory alone.
        ntfs = zipfile.ZipInfo("ntfs.txt", (2004, 11, 9, 20, 53, 20))
        ticks = 1100000000_500000000 // 100 + 116444736000000000
        ntfs.extra = struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, ticks, ticks, ticks)
        with zipfile.ZipFile(self.zip, "a") as z:
            z.writestr(ntfs, b"n")
            for name in ("../up.txt", "aux.txt", "ok.txt", "c:/drive.txt"):
                z.writestr(name, b"x")

    def test_one_message_names_the_first_and_the_run_fails(self):
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-jpeg-de")
        self.d.start(path, "-auto", bxwine.wine_path(out))
        self.d.wait_window(90)
        self.expect_box(SKIPPED, timeout=120)
        self.expect_exit(2, timeout=60)
        self.assertEqual(sorted(os.listdir(out)), ["ntfs.txt", "ok.txt", "ut.txt"])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "up.txt")))
        # From the UTC records, whatever the zone of the packing machine and of this one.
        self.assertEqual(os.stat(os.path.join(out, "ut.txt")).st_mtime_ns, 1000000000_000000000)
        self.assertEqual(os.stat(os.path.join(out, "ntfs.txt")).st_mtime_ns, 1100000000_500000000)


if __name__ == "__main__":
    unittest.main()
