"""bxpack --add in pieces and on several threads: large files split into pieces that make one
Deflate stream, levels, the same archive whatever the number of threads, and the progress line."""
import os
import pty
import random
import shutil
import subprocess
import tempfile
import unittest
import zipfile

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
BXPACK = os.path.join(NATIVE, "bxpack")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
STUB = os.path.join(WIN32, "unzipstub-jpeg-de.exe")
MiB = 1 << 20


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, errors="replace", **kw)


def text(n, seed):
    rnd = random.Random(seed)
    words = [("%x" % rnd.getrandbits(20)).encode() for _ in range(3000)]
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rnd.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:n])


@unittest.skipUnless(WIN32 and os.path.exists(STUB), "Win32 stubs not built")
class Stream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxpack-stream-")
        cls.src = os.path.join(cls.dir, "app")
        os.makedirs(os.path.join(cls.src, "lib"))
        rnd = random.Random(7)
        # Read in 2 MiB pieces: text, then noise that Deflate cannot shrink (stored blocks inside
        # the stream), then text again, ending inside a piece.
        cls.files = {
            "big.dat": text(2 * MiB, 1) + rnd.randbytes(2 * MiB) + text(MiB + 12345, 2),
            "text.dat": text(4 * MiB + 1, 3),
            "lib/noise.bin": rnd.randbytes(300000),
        }
        for i in range(40):
            cls.files["lib/small%02d.txt" % i] = text(1000 + 997 * i, 10 + i)
        for name, data in cls.files.items():
            with open(os.path.join(cls.src, name), "wb") as f:
                f.write(data)
        cls.packed = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def pack(self, *opts):
        if opts not in self.packed:
            exe = os.path.join(self.dir, "app%d.exe" % len(self.packed))
            r = run(BXPACK, "--stub", STUB, "--add", self.src, "-o", exe, *opts)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.packed[opts] = exe
        return self.packed[opts]

    def check_contents(self, exe):
        with zipfile.ZipFile(exe) as z:
            self.assertIsNone(z.testzip())
            for name, data in self.files.items():
                self.assertEqual(z.read("app/" + name), data, name)
        r = run("unzip", "-tq", exe)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_pieces_make_one_stream_every_reader_takes(self):
        exe = self.pack()
        self.check_contents(exe)
        with zipfile.ZipFile(exe) as z:
            info = z.getinfo("app/text.dat")
            self.assertEqual(info.compress_type, 8)
            self.assertLess(info.compress_size, info.file_size * 0.7)
            self.assertEqual(z.getinfo("app/lib/noise.bin").compress_type, 0)
        # The stub's own decoder.
        out = os.path.join(self.dir, "out")
        r = run(BXUNZIP, "-o", "-d", out, exe)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for name in ("big.dat", "text.dat"):
            with open(os.path.join(out, "app", name), "rb") as f:
                self.assertEqual(f.read(), self.files[name], name)
        r = run("7z", "t", exe)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_same_archive_whatever_the_threads(self):
        with open(self.pack("-j", "1"), "rb") as f:
            one = f.read()
        for jobs in ("3", "16"):
            with open(self.pack("-j", jobs), "rb") as f:
                self.assertTrue(f.read() == one, "-j " + jobs)

    def test_levels(self):
        sizes = {}
        for level in ("-0", "-1", "-6", "-12"):
            with self.subTest(level):
                exe = self.pack(level)
                self.check_contents(exe)
                sizes[level] = os.path.getsize(exe)
                if level == "-0":
                    with zipfile.ZipFile(exe) as z:
                        self.assertEqual({i.compress_type for i in z.infolist()}, {0})
        self.assertEqual(sizes["-6"], os.path.getsize(self.pack()))
        self.assertLess(sizes["-12"], sizes["-6"])
        self.assertLess(sizes["-6"], sizes["-1"])
        self.assertLess(sizes["-1"], sizes["-0"])

    def test_progress_only_on_a_terminal(self):
        def on_terminal(*opts):
            master, slave = pty.openpty()
            p = subprocess.Popen([BXPACK, "--stub", STUB, "--add", self.src, "-o", os.path.join(self.dir, "t.exe"),
                                  *opts], stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the other side closed
                    break
                if not chunk:
                    break
                seen += chunk
            os.close(master)
            self.assertEqual(p.wait(), 0, seen)
            return seen.decode()

        seen = on_terminal()
        total = len(self.files) + 2
        self.assertRegex(seen, r"\r0/%d files, 0\.0/\d+\.\d MB" % total)
        # The line is cleared at the end.
        self.assertTrue(seen.endswith("\r\033[K"), repr(seen[-40:]))
        self.assertEqual(on_terminal("-q"), "")

    def test_bad_options_are_usage_errors(self):
        out = os.path.join(self.dir, "bad.exe")
        for opts in (["-13"], ["-j", "0"], ["-j", "x"], ["--jobs"]):
            with self.subTest(opts):
                r = run(BXPACK, "--stub", STUB, "--add", self.src, "-o", out, *opts)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
