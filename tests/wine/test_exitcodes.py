"""What a script sees: the stubs' exit codes (0 done, 1 internal error, 2 failed, 3 cancelled,
or the setup program's own code when an installation stub waited for it). The internal error
is in test_dialog, a damaged file in test_startup, the overwrite Cancel in test_unzip, the
abort question in test_close, a failed installation run in test_install."""
import os
import shutil
import subprocess
import time
import unittest
import zipfile

import bxwine
from stubtest import StubCase, setUpModule, stub  # noqa: F401

CRC_ERROR = "ZIP damaged: file %s: Bad CRC.  Possible cause: file transfer error."


class ExitCodes(StubCase):
    files = {"readme.txt": b"installed file\r\n"}

    def setUp(self):
        super().setUp()
        self.temp = os.path.join(self.dir, "temp")
        os.makedirs(self.temp)
        self.d.setenv("TMP", bxwine.wine_path(self.temp))
        self.d.setenv("BX_MARKER", bxwine.wine_path(os.path.join(self.dir, "marker.txt")))
        self.d.setenv("BX_MARKER_EXIT", "7")

    def tearDown(self):
        for name in ("TMP", "BX_MARKER", "BX_MARKER_EXIT"):
            self.d.setenv(name)
        super().tearDown()

    def damaged_zip(self):
        """A stored entry with one data byte changed (bad CRC)."""
        path = os.path.join(self.dir, "damaged.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("broken.txt", b"x" * 100)
        with open(path, "r+b") as f:
            data = f.read()
            f.seek(data.index(b"x" * 100))
            f.write(b"y")
        return path

    def test_standard(self):
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-aes-en-ansi", name="good.exe")
        self.d.start(path, "-auto", bxwine.wine_path(out))
        self.d.wait_window(90)
        self.expect_exit(0, timeout=120)
        bad = self.pack("unzipstub-aes-en-ansi", zip_path=self.damaged_zip(), name="bad.exe")
        self.d.start(bad, "-auto", bxwine.wine_path(out))
        self.d.wait_window(90)
        self.expect_box(CRC_ERROR % bxwine.wine_path(os.path.join(out, "broken.txt")))
        self.expect_exit(2)

    def test_installation_ends_with_the_setup_programs_code(self):
        shutil.copy(stub("marker"), os.path.join(self.src, "setup.exe"))
        subprocess.run(["zip", "-q", self.zip, "setup.exe"], cwd=self.src, check=True)
        for how, flags, args in (("process", [], "-auto"),
                                 ("Done", [], "-auto /wait"),
                                 ("program", ["--flag", "wait-program", "--wait-program", "setup"], "-auto")):
            with self.subTest(how=how):
                path = self.pack("setupstub-full-en", "--command", "setup.exe", *flags, name=how + ".exe")
                self.d.start(path, cmdline='"%s" %s' % (bxwine.wine_path(path), args))
                w = self.d.wait_window(90)
                if how == "Done":
                    for _ in range(100):
                        if self.d.describe(w).controls[1].text == "&Done":
                            break
                        time.sleep(0.3)
                    self.d.click(w, 1)
                    self.d.click(self.d.wait_window(30), 6)
                self.expect_exit(7, timeout=120)


if __name__ == "__main__":
    unittest.main()
