"""bxpack --add: the Zip built by bxpack itself, JPEGs recompressed where that pays, read
back by bxunzip, Info-ZIP, 7-Zip and Python's zipfile."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
BXPACK = os.path.join(NATIVE, "bxpack")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
STUB = os.path.join(WIN32, "unzipstub-jpeg-de.exe")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, errors="replace", **kw)


@unittest.skipUnless(WIN32 and os.path.exists(STUB), "Win32 stubs not built")
class AddFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxpack-add-")
        cls.src = os.path.join(cls.dir, "pics")
        os.makedirs(os.path.join(cls.src, "jpeg", "more"))
        os.makedirs(os.path.join(cls.src, "empty"))
        image = os.path.join(cls.dir, "plasma.ppm")
        subprocess.run(["convert", "-seed", "5", "-size", "400x300", "plasma:fractal", image], check=True)
        gray = os.path.join(cls.dir, "gray.pgm")
        subprocess.run(["convert", "-size", "97x61", "gradient:white-black", gray], check=True)

        def cjpeg(src, *opts):
            return subprocess.run(["cjpeg", *opts, src], capture_output=True, check=True).stdout

        # name -> (data, method bxpack must choose)
        cls.files = {
            "readme.txt": (b"A line of text for Deflate.\n" * 800, 8),
            "noise.bin": (os.urandom(5000), 0),
            "jpeg/q75.jpg": (cjpeg(image, "-quality", "75"), 96),
            "jpeg/q95-444.jpg": (cjpeg(image, "-quality", "95", "-sample", "1x1"), 96),
            "jpeg/more/restart.jpg": (cjpeg(image, "-restart", "3"), 96),
            "jpeg/more/gray.jpg": (cjpeg(image, "-grayscale"), 96),
            # Round-trips, but Deflate packs this small one tighter.
            "jpeg/more/gradient.jpg": (cjpeg(gray, "-grayscale"), 8),
            # Progressive scans are beyond method 96: Deflate takes it.
            "jpeg/progressive.jpg": (cjpeg(image, "-progressive"), 8),
            "jpeg/Grüße.txt": (b"umlaut name", 0),
            "empty.txt": (b"", 0),
        }
        stamp = 1700000001  # odd: a DOS time alone would lose the second
        for name, (data, _) in cls.files.items():
            path = os.path.join(cls.src, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (stamp, stamp))
            stamp += 86400 * 40 + 3

        cls.exe = os.path.join(cls.dir, "pics.exe")
        r = run(BXPACK, "--stub", STUB, "--add", cls.src, "-o", cls.exe, "-v")
        assert r.returncode == 0, r.stderr
        cls.listing = r.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_bxunzip_gives_back_every_file_and_time(self):
        out = os.path.join(self.dir, "out")
        r = run(BXUNZIP, "-d", out, self.exe)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for name, (data, _) in self.files.items():
            path = os.path.join(out, "pics", name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, name)
            # The UTC time record keeps the odd second that the DOS time drops.
            self.assertEqual(os.path.getmtime(path), os.path.getmtime(os.path.join(self.src, name)), name)
        self.assertTrue(os.path.isdir(os.path.join(out, "pics", "empty")))

    def test_methods_names_and_headers(self):
        with zipfile.ZipFile(self.exe) as z:
            infos = {i.filename: i for i in z.infolist()}
        self.assertEqual(set(infos), {"pics/" + n for n in self.files} |
                         {"pics/", "pics/empty/", "pics/jpeg/", "pics/jpeg/more/"})
        for name, (data, method) in self.files.items():
            info = infos["pics/" + name]
            with self.subTest(name):
                self.assertEqual(info.compress_type, method)
                self.assertEqual(info.CRC, zlib.crc32(data))
                self.assertEqual(info.file_size, len(data))
                self.assertEqual(bool(info.flag_bits & 0x800), not name.isascii())
                self.assertEqual(info.extract_version, {0: 10, 8: 20, 96: 63}[method])
                if method == 96:
                    self.assertLess(info.compress_size, len(data) * 0.9)
        self.assertTrue(infos["pics/empty/"].is_dir())
        # Sizes and CRC stand in the local headers; no data descriptors.
        with open(self.exe, "rb") as f:
            data = f.read()
        for info in infos.values():
            at = info.header_offset
            sig, flags, crc, csize, usize = struct.unpack_from("<I2xH6xIII", data, at)
            self.assertEqual((sig, flags & 8, crc, csize, usize),
                             (0x04034B50, 0, info.CRC, info.compress_size, info.file_size), info.filename)

    def test_other_tools_read_the_archive(self):
        r = run("unzip", "-l", self.exe)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("pics/jpeg/more/restart.jpg", r.stdout)
        self.assertIn("pics/jpeg/Grüße.txt", r.stdout)
        # 7-Zip names every entry's method; it lists method 96 but cannot test it.
        r = run("7z", "l", "-slt", self.exe)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        methods = dict(zip(re.findall(r"^Path = (.*)$", r.stdout, re.M)[1:],
                           re.findall(r"^Method = (.*)$", r.stdout, re.M)))
        for name, (_, method) in self.files.items():
            self.assertEqual(methods["pics/" + name], {0: "Store", 8: "Deflate", 96: "Jpeg"}[method], name)

    def test_verbose_listing(self):
        lines = {ln.split()[3]: ln.split() for ln in self.listing.splitlines()}
        self.assertEqual(lines["pics/jpeg/q75.jpg"][:2], ["96", str(len(self.files["jpeg/q75.jpg"][0]))])
        self.assertEqual(lines["pics/jpeg/progressive.jpg"][0], "8")

    def test_bad_input_is_one_line_and_exit_2(self):
        big = os.path.join(self.dir, "big.bin")
        with open(big, "wb") as f:
            f.truncate(2 << 30)  # sparse
        twin = os.path.join(self.dir, "twin")
        os.makedirs(twin, exist_ok=True)
        with open(os.path.join(twin, "readme.txt"), "w") as f:
            f.write("another")
        out = os.path.join(self.dir, "bad.exe")
        for what, paths in [("missing", [os.path.join(self.dir, "nothing")]), ("2 GiB", [big]),
                            ("same name twice", [os.path.join(self.src, "readme.txt"),
                                                 os.path.join(twin, "readme.txt")])]:
            with self.subTest(what):
                r = run(BXPACK, "--stub", STUB, "--add", *paths, "-o", out)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertFalse(os.path.exists(out))
        os.remove(big)
        r = run(BXPACK, "--stub", STUB, "--add", self.src, "--zip", self.exe, "-o", out)
        self.assertEqual(r.returncode, 1)


if __name__ == "__main__":
    unittest.main()
