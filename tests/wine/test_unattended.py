"""Runs nobody watches: -silent shows no window and asks nothing, and a self-extractor made
automatic or hidden ends with its exit code where a message would end the run. "No window" is
what the driver sees: the program ends before any window of it becomes visible."""
import os
import shutil
import subprocess
import unittest
import zipfile

import bxwine
from stubtest import StubCase, setUpModule, stub  # noqa: F401

CRC_DE = "Zip-Datei beschädigt"


class Unattended(StubCase):
    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.dir, "run.log")
        self.temp = os.path.join(self.dir, "temp")
        os.makedirs(self.temp)
        self.d.setenv("TMP", bxwine.wine_path(self.temp))

    def tearDown(self):
        self.d.setenv("TMP")
        self.d.setenv("BX_MARKER")
        self.d.setenv("BX_MARKER_EXIT")
        super().tearDown()

    def run_silently(self, path, *args, code=0, timeout=120):
        """Runs path with args and -log; the exit code is checked; the log's lines."""
        if os.path.exists(self.log):
            os.remove(self.log)
        self.d.start(path, *args, "-log=" + bxwine.wine_path(self.log))
        self.expect_exit(code, timeout=timeout)
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def damaged_zip(self):
        path = os.path.join(self.dir, "damaged.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("ok.txt", b"fine")
            z.writestr("broken.txt", b"x" * 100)
        with open(path, "r+b") as f:
            data = f.read()
            f.seek(data.index(b"x" * 100))
            f.write(b"y")
        return path

    def test_standard_stub(self):
        out = os.path.join(self.dir, "out")
        # A start message that asks and a default folder elsewhere: -silent answers Yes and takes its own.
        path = self.pack("unzipstub-full-de", "--start-message", "Weiter?", "--flag", "start-ask",
                         "--folder", "C:\\elsewhere")
        target = bxwine.wine_path(out)
        self.assertEqual(self.run_silently(path, "-silent", target), ["2 Datei(en) erfolgreich entpackt"])
        self.same_tree(out)
        readme = os.path.join(out, "readme.txt")
        rows = (("-keep", b"old"), ("", self.files["readme.txt"]))
        for option, content in rows:
            with self.subTest(option=option or "overwrite"):
                with open(readme, "wb") as f:
                    f.write(b"old")
                # Options around the folder, in either order, with /silent as the switch.
                self.run_silently(path, *([option] if option else []), "/SILENT", target)
                with open(readme, "rb") as f:
                    self.assertEqual(f.read(), content)
        with self.subTest("damaged"):
            bad = self.pack("unzipstub-full-de", zip_path=self.damaged_zip(), name="bad.exe")
            lines = self.run_silently(bad, "-silent", bxwine.wine_path(os.path.join(self.dir, "bad")), code=2)
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith(CRC_DE), lines)
            self.assertEqual(os.listdir(os.path.join(self.dir, "bad")), ["ok.txt"])
        with self.subTest("malformed -password"):
            self.d.start(path, cmdline='"%s" -silent %s -password="unclosed' % (bxwine.wine_path(path), target))
            self.expect_exit(2)

    def test_passwords(self):
        encrypted = os.path.join(self.dir, "enc.zip")
        subprocess.run(["zip", "-q", "-P", "s3cret", "-r", encrypted, "."], cwd=self.src, check=True)
        path = self.pack("unzipstub-aes-en-ansi", zip_path=encrypted)
        for n, (args, code, log) in enumerate((([], 2, ["No password specified"]),
                                               (["-password=wrong7"], 2, ["Incorrect password specified"]),
                                               (["-password=s3cret"], 0, ["2 file(s) unzipped successfully"]))):
            with self.subTest(args=args):
                out = os.path.join(self.dir, "out%d" % n)
                self.assertEqual(self.run_silently(path, "-silent", bxwine.wine_path(out), *args, code=code), log)
                if code == 0:
                    self.same_tree(out)

    def test_installation_stub(self):
        shutil.copy(stub("marker"), os.path.join(self.src, "setup.exe"))
        subprocess.run(["zip", "-q", self.zip, "setup.exe"], cwd=self.src, check=True)
        self.d.setenv("BX_MARKER", bxwine.wine_path(os.path.join(self.dir, "marker.txt")))
        self.d.setenv("BX_MARKER_EXIT", "7")
        path = self.pack("setupstub-full-en", "--command", "setup.exe", "--start-message", "Go on?", "--flag",
                         "start-ask", "--flag", "wait-done")
        # The setup program's code; no Done button waits; the temporary folder goes.
        self.assertEqual(self.run_silently(path, "-silent", code=7), [])
        self.assertTrue(os.path.exists(os.path.join(self.dir, "marker.txt")))
        self.assertEqual(os.listdir(self.temp), [])
        # Every temporary folder name taken: the message ends the run with 2, in a silent run
        # and in one the header makes automatic.
        for n in range(100):
            os.makedirs(os.path.join(self.temp, "BXSE%d.TMP" % n))
        auto = self.pack("setupstub-full-en", "--command", "setup.exe", "--flag", "auto", name="auto.exe")
        lines = self.run_silently(path, "-silent", code=2)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("Unable to create a temporary folder"), lines)
        # Automatic by the header: its dialog shows, then the program ends without a box.
        self.d.start(auto)
        self.d.wait_window(90)
        got = self.d.wait(120)
        self.assertIsInstance(got, bxwine.Exited, got)
        self.assertEqual(got.code, 2)

    def test_automatic_from_the_header_ends_without_a_box(self):
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-full-de", "--flag", "auto", "--folder", bxwine.wine_path(out),
                         zip_path=self.damaged_zip())
        self.d.start(path)
        self.d.wait_window(90)  # the dialog itself shows
        got = self.d.wait(120)
        self.assertIsInstance(got, bxwine.Exited, got)
        self.assertEqual(got.code, 2)
        self.assertEqual(os.listdir(out), ["ok.txt"])


if __name__ == "__main__":
    unittest.main()
