"""Self-extractors signed with Authenticode after packing, and with the shipper's icon and version."""
import os
import re
import subprocess
import unittest

import bxwine
from stubtest import NATIVE, StubCase, setUpModule  # noqa: F401

CORRUPT = "Brevix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
VERSION = {"FileDescription": "Sample Setup", "ProductName": "Sample", "CompanyName": "Grüße & Co",
           "FileVersion": "2.5.0.7", "ProductVersion": "2.5", "LegalCopyright": "(c) 2026 Sample"}


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, errors="replace", **kw)


class Signed(StubCase):
    def setUp(self):
        super().setUp()
        self.key, self.cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        r = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Throwaway Signer",
                "-keyout", self.key, "-out", self.cert)
        self.assertEqual(r.returncode, 0, r.stderr)

    def sign(self, path):
        signed = path[:-4] + "-signed.exe"
        r = run("osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-n", "Sample", "-in", path,
                "-out", signed)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return signed

    def extracts(self, path):
        out = os.path.join(self.dir, "out-" + os.path.basename(path))
        self.d.start(path, "-auto", bxwine.wine_path(out))
        self.assertFalse(self.d.wait_window(90).is_messagebox)
        self.expect_exit(0, timeout=120)
        self.same_tree(out)

    def test_signed_as_packed_by_default_still_extracts(self):
        signed = self.sign(self.pack("unzipstub-aes-en-ansi"))
        r = run("osslsigncode", "verify", "-CAfile", self.cert, signed)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run("unzip", "-t", signed)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The signature follows the end record: 7-Zip names it and tests every entry.
        r = run("7z", "t", "-tzip", signed)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("Everything is Ok", r.stdout)
        self.assertNotIn("ERROR", r.stdout)
        self.assertEqual(r.stdout.count("WARNINGS:"), r.stdout.count("There are data after the end of archive"))
        self.extracts(signed)

    def test_every_stub_takes_a_signature(self):
        for name in ("unzipstub-full-de", "unzipstub-jpeg-de", "setupstub-full-en", "setupstub-jpeg-de"):
            with self.subTest(name):
                signed = self.sign(self.pack(name, "--info", "Signed " + name, name=name + ".exe"))
                # -info answers only once the stub has checked itself.
                self.d.start(signed, "-info")
                self.expect_box("Signed " + name)
                self.expect_exit(0)

    def test_signed_without_it_reports_a_damaged_header(self):
        signed = self.sign(self.pack("unzipstub-aes-en-ansi", "--no-crc-from-sections"))
        self.d.start(signed)
        self.expect_box(CORRUPT)
        self.expect_exit(2)

    def test_icon_and_version_of_the_shipper(self):
        icon = os.path.join(self.dir, "app.ico")
        pngs = []
        for size, colour in ((32, "red"), (16, "blue")):
            pngs.append(os.path.join(self.dir, "%d.png" % size))
            run("convert", "-size", "%dx%d" % (size, size), "xc:" + colour, pngs[-1], check=True)
        run("icotool", "-c", "-o", icon, *pngs, check=True)
        path = self.pack("unzipstub-full-de", "--icon", icon, "--version-info",
                         *("%s=%s" % kv for kv in VERSION.items()))
        # Explorer's view of it: the icon group 1 and the version strings.
        back = os.path.join(self.dir, "back.ico")
        with open(back, "wb") as f:
            subprocess.run(["wrestool", "-x", "--type=14", "--name=1", path], stdout=f, check=True)
        for i in (1, 2):
            self.assertEqual(run("icotool", "-x", "-o", "-", "-i", str(i), back).stdout,
                             run("icotool", "-x", "-o", "-", "-i", str(i), icon).stdout)
        raw = subprocess.run(["wrestool", "-x", "--raw", "--type=16", path], capture_output=True, check=True).stdout
        text = raw.decode("utf-16-le", errors="replace")
        for key, value in VERSION.items():
            self.assertRegex(text, re.escape(key) + "\0+" + re.escape(value) + "\0")
        dump = run("i686-w64-mingw32-objdump", "-p", path).stdout
        self.assertIn("Subsystem\t\t00000002", dump)
        self.extracts(path)


if __name__ == "__main__":
    unittest.main()
