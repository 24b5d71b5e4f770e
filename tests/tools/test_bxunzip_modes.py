"""bxunzip as a build pipeline uses it: listing, testing, quiet runs and entries chosen by name."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
BXPACK = os.path.join(NATIVE, "bxpack")
STUB = os.path.join(os.environ.get("BX_WIN32_BIN", ""), "unzipstub-full-de.exe")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120, **kw)


class Modes(unittest.TestCase):
    files = {"readme.txt": b"read me\n" * 40, "docs/guide.txt": b"guide\n" * 300, "docs/notes.md": b"# notes\n",
             "bin/tool.exe": os.urandom(5000), "gr\u00fc\u00dfe.txt": b"umlauts"}

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxunzip-modes-")
        src = os.path.join(cls.dir, "src")
        for name, data in cls.files.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        cls.zip = os.path.join(cls.dir, "a.zip")
        subprocess.run(["zip", "-q", "-r", cls.zip, "."], cwd=src, check=True)
        cls.aes = os.path.join(cls.dir, "aes.zip")
        subprocess.run(["7z", "a", "-tzip", "-mem=AES256", "-psecret", cls.aes, "."], cwd=src, check=True,
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.out = tempfile.mkdtemp(dir=self.dir)

    def unzip(self, *args, expect=0):
        r = run(BXUNZIP, "-d", self.out, *args)
        self.assertEqual(r.returncode, expect, r.stdout + r.stderr)
        return r

    def extracted(self):
        found = []
        for folder, _, names in os.walk(self.out):
            found += [os.path.relpath(os.path.join(folder, n), self.out) for n in names]
        return sorted(found)

    def test_listing_as_unzip_lists(self):
        r = self.unzip("-l", self.zip)
        peer = run("unzip", "-l", self.zip).stdout.splitlines()
        # unzip -l: length, date, time, name; ours has the method after the length.
        want = sorted((line.split()[0], line.split()[1], line.split()[2], line.split(None, 3)[3])
                      for line in peer[3:-2])
        got = sorted((line.split()[0], line.split()[2], line.split()[3], line.split(None, 4)[4])
                     for line in r.stdout.splitlines()[2:-2])
        self.assertEqual(got, want)
        self.assertIn("Deflate", r.stdout)
        self.assertEqual(self.extracted(), [])
        quiet = self.unzip("-l", "-q", self.zip, "docs/*").stdout.splitlines()
        self.assertEqual(sorted(line.split()[-1] for line in quiet), ["docs/", "docs/guide.txt", "docs/notes.md"])

    def test_entries_chosen_by_name_and_pattern(self):
        cases = [
            (["readme.txt"], ["readme.txt"]),
            (["docs/*"], ["docs/guide.txt", "docs/notes.md"]),
            (["*.txt", "-x", "docs/*", "gr*"], ["readme.txt"]),
            (["-x", "*.exe", "*.md"], ["docs/guide.txt", "gr\u00fc\u00dfe.txt", "readme.txt"]),
            (["docs/guide.txt", "-d", self.out], ["docs/guide.txt"]),
        ]
        for args, want in cases:
            with self.subTest(args):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.unzip(self.zip, *args)
                self.assertEqual(self.extracted(), want)
        r = self.unzip("-q", self.zip, "readme.txt", "missing.txt", expect=1)
        self.assertEqual(r.stderr, "no entry matches missing.txt\n")
        self.assertIn("readme.txt", self.extracted())

    def test_testing_writes_nothing(self):
        with open(os.path.join(self.out, "readme.txt"), "wb") as f:
            f.write(b"the user's own file")
        r = self.unzip("-t", self.zip)
        self.assertIn("5 file(s) tested", r.stderr)
        self.unzip("-t", "-P", "secret", self.aes)
        r = self.unzip("-t", "-P", "wrong", self.aes, expect=1)
        self.assertIn("Incorrect password", r.stderr)
        with open(self.zip, "rb") as f:
            data = bytearray(f.read())
        # The random file is stored as it is: one bit of it changed.
        data[data.index(self.files["bin/tool.exe"][1000:1016])] ^= 1
        bad = os.path.join(self.dir, "bad.zip")
        with open(bad, "wb") as f:
            f.write(data)
        r = self.unzip("-t", bad, expect=1)
        self.assertIn("Bad CRC", r.stderr)
        # Data that fails authentication: the file of that name is not the entry's, and stays.
        with zipfile.ZipFile(self.aes) as z:
            info = z.getinfo("readme.txt")
        with open(self.aes, "rb") as f:
            data = bytearray(f.read())
        n, e = struct.unpack_from("<HH", data, info.header_offset + 26)
        data[info.header_offset + 30 + n + e + info.compress_size - 1] ^= 1  # in the authentication code
        forged = os.path.join(self.dir, "forged.zip")
        with open(forged, "wb") as f:
            f.write(data)
        r = self.unzip("-t", "-P", "secret", forged, expect=1)
        self.assertIn("Unable to authenticate", r.stderr)
        self.assertEqual(self.extracted(), ["readme.txt"])
        with open(os.path.join(self.out, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"the user's own file")

    @unittest.skipUnless(os.path.exists(STUB) and shutil.which("osslsigncode"), "stubs or osslsigncode missing")
    def test_testing_a_signed_self_extractor(self):
        key, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=T",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        for flags, expect in ((["--no-crc-from-sections"], 1), ([], 0)):
            with self.subTest(flags):
                sfx, signed = os.path.join(self.dir, "a.exe"), os.path.join(self.dir, "signed.exe")
                for path in (sfx, signed):
                    if os.path.exists(path):
                        os.remove(path)
                subprocess.run([BXPACK, "--stub", STUB, "--zip", self.zip, "-o", sfx, *flags], check=True)
                self.unzip("-t", sfx)
                subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", sfx, "-out", signed],
                               check=True, capture_output=True)
                # As the stub fails on it, so does the test of it.
                self.unzip("-t", signed, expect=expect)
                self.unzip("-t", signed, "docs/*", expect=expect)
        self.assertEqual(self.extracted(), [])


if __name__ == "__main__":
    unittest.main()
