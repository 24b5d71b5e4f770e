"""bxpack --add with every method the stubs decode: forced with --method or chosen per file,
read back by bxunzip and 7-Zip."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
BXPACK = os.path.join(NATIVE, "bxpack")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
FULL = os.path.join(WIN32, "unzipstub-full-de.exe")
JPEG = os.path.join(WIN32, "unzipstub-jpeg-de.exe")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, errors="replace", **kw)


def real_text(n):
    out = b""
    for path in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out += f.read()
        if len(out) >= n:
            break
    return out[:n]


@unittest.skipUnless(WIN32 and os.path.exists(FULL), "Win32 stubs not built")
class Methods(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxpack-methods-")
        cls.src = os.path.join(cls.dir, "src")
        os.makedirs(cls.src)
        with open(BXUNZIP, "rb") as f:
            binary = f.read(400000)
        cls.files = {
            "text.txt": real_text(200000),
            "program.bin": binary,
            "noise.bin": os.urandom(20000),
            "empty": b"",
            "one": b"x",
        }
        for name, data in cls.files.items():
            with open(os.path.join(cls.src, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def pack(self, name, *args, stub=FULL):
        exe = os.path.join(self.dir, name + ".exe")
        r = run(BXPACK, "--stub", stub, "--add", self.src + "/.", "-o", exe, "-q", "-v", *args)
        return exe, r

    def check_extracts(self, exe):
        out = os.path.join(self.dir, "out-" + os.path.basename(exe))
        r = run(BXUNZIP, "-d", out, exe)
        self.assertEqual(r.returncode, 0, r.stderr)
        for name, data in self.files.items():
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        r = run("7z", "t", exe)
        self.assertEqual(r.returncode, 0, r.stdout)
        with zipfile.ZipFile(exe) as z:
            return {i.filename: i.compress_type for i in z.infolist()}

    def test_forced_methods_round_trip(self):
        # Stored is the floor: what a method cannot shrink is stored.
        for method, number in (("lzma", 14), ("ppmd", 98), ("deflate", 8), ("stored", 0)):
            exe, r = self.pack(method, "--method", method)
            self.assertEqual(r.returncode, 0, r.stderr)
            methods = self.check_extracts(exe)
            for name in ("text.txt", "program.bin"):
                self.assertEqual(methods[name], number, (method, name))
            self.assertEqual(methods["noise.bin"], 0, method)
            self.assertEqual(methods["empty"], 0, method)

    def test_auto_takes_the_smallest_and_the_same_bytes_on_any_thread_count(self):
        exe, r = self.pack("auto", "-j", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        methods = self.check_extracts(exe)
        self.assertEqual(methods["text.txt"], 98)
        self.assertEqual(methods["program.bin"], 14)
        self.assertEqual(methods["noise.bin"], 0)
        listing = {ln.split()[3]: ln.split() for ln in r.stdout.splitlines()}
        self.assertEqual(listing["text.txt"][4], "PPMd")
        self.assertEqual(listing["program.bin"][4], "LZMA")
        exe4, r = self.pack("auto4", "-j", "4")
        with open(exe, "rb") as a, open(exe4, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # At -12 every method is tried in full, each at its strongest setting.
        top, r = self.pack("top", "-12")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_extracts(top)
        self.assertLess(os.path.getsize(top), os.path.getsize(exe) * 1.01)

    def test_auto_keeps_to_what_the_stub_decodes(self):
        exe, r = self.pack("jpegstub", stub=JPEG)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.check_extracts(exe)["text.txt"], 8)

    def test_refusals(self):
        exe, r = self.pack("refused", "--method", "lzma", stub=JPEG)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertIn("--method", r.stderr)
        self.assertFalse(os.path.exists(exe))
        exe, r = self.pack("unknown", "--method", "bzip2")
        self.assertEqual(r.returncode, 1)
        self.assertIn("--method", r.stderr)


if __name__ == "__main__":
    unittest.main()
