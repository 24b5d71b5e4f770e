"""PPMd (method 98) archives written by 7-Zip, extracted by bxunzip."""
import os
import random
import resource
import shutil
import struct
import subprocess
import tempfile
import unittest

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
HAVE_7Z = shutil.which("7z") is not None


def sample(n, seed):
    """Words, numbers and stretches of noise: enough variety to fill a small model."""
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"etaoinshrdlucmfwyp\xc3\xa9") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
    out = bytearray()
    while len(out) < n:
        if rnd.random() < 0.01:
            out += rnd.randbytes(rnd.randint(100, 3000))
        else:
            out += rnd.choice(words) + (b"\n" if rnd.random() < 0.1 else b" ")
    return bytes(out[:n])


def parameter_word(archive):
    """The first method-98 entry's parameter word."""
    with open(archive, "rb") as f:
        data = f.read()
    at = 0
    while data[at:at + 4] == b"PK\x03\x04":
        method, = struct.unpack("<H", data[at + 8:at + 10])
        size, = struct.unpack("<I", data[at + 18:at + 22])
        n, e = struct.unpack("<HH", data[at + 26:at + 30])
        if method == 98 and size >= 2:
            return struct.unpack("<H", data[at + 30 + n + e:at + 32 + n + e])[0]
        at += 30 + n + e + size
    raise AssertionError("no PPMd entry")


@unittest.skipUnless(HAVE_7Z, "7z not installed")
class SevenZipPpmd(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxppmd-")
        self.src = os.path.join(self.dir, "src")
        os.makedirs(self.src)
        self.files = {
            "mixed.bin": sample(2600000, 1),
            "small.txt": sample(5000, 2),
            "empty.txt": b"",
            "exact.bin": sample(1048576, 3),
        }
        for name, data in self.files.items():
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def make(self, *options):
        archive = os.path.join(self.dir, "a.zip")
        if os.path.exists(archive):
            os.remove(archive)
        r = subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", *options, archive, "."], cwd=self.src, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return archive

    def unzip(self, archive, expect=0, **kw):
        out = os.path.join(self.dir, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        r = subprocess.run([BXUNZIP, "-o", "-d", out, archive], capture_output=True, text=True, **kw)
        self.assertEqual(r.returncode, expect, r.stderr)
        return out, r

    def test_orders_memory_sizes_and_restoration_methods(self):
        # 7-Zip writes restart below level 9 and cut-off at level 9; 1 MiB models
        # run out of memory on the 2.6 MB file, larger ones on none.
        cases = [
            ("-mo=2", "-mmem=1m"), ("-mo=4", "-mmem=2m"), ("-mo=6", "-mmem=1m"), ("-mo=8", "-mmem=16m"),
            ("-mo=16", "-mmem=1m"), ("-mx=9", "-mo=3", "-mmem=1m"), ("-mx=9", "-mo=10", "-mmem=1m"),
            ("-mx=9", "-mo=16", "-mmem=2m"), ("-mx=9", "-mo=12", "-mmem=64m"),
        ]
        for options in cases:
            with self.subTest(options=options):
                archive = self.make(*options)
                word = parameter_word(archive)
                self.assertEqual(word >> 12, 1 if "-mx=9" in options else 0)
                out, _ = self.unzip(archive)
                for name, data in self.files.items():
                    with open(os.path.join(out, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)

    def patched(self, offset_in_data, new_bytes):
        """The small file alone, its compressed data changed at the given offset."""
        archive = os.path.join(self.dir, "one.zip")
        subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", archive, "small.txt"], cwd=self.src, capture_output=True, check=True)
        data = bytearray(open(archive, "rb").read())
        n, e = struct.unpack("<HH", data[26:30])
        at = 30 + n + e + offset_in_data
        data[at:at + len(new_bytes)] = new_bytes
        open(archive, "wb").write(data)
        return archive

    def test_bad_parameter_words(self):
        for word, code in ((0x0000, 50), (0x3005, 50), (0xF0F5, 50)):
            with self.subTest(word=hex(word)):
                _, r = self.unzip(self.patched(0, struct.pack("<H", word)), expect=1)
                self.assertIn("PPMd compression decode error %d detected" % code, r.stdout + r.stderr)

    def test_model_memory_refused(self):
        # 256 MiB where the process may have less: code 4, not the out-of-memory exit.
        archive = self.patched(0, struct.pack("<H", 0x0FF5))
        env = dict(os.environ, ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=128")
        asan = b"__asan_init" in open(BXUNZIP, "rb").read()

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (160 << 20, 160 << 20))

        _, r = self.unzip(archive, expect=1, env=env, preexec_fn=None if asan else limit)
        self.assertIn("PPMd compression decode error 4 detected", r.stdout + r.stderr)

    def test_recorded_size_too_small(self):
        archive = self.patched(0, b"")
        data = bytearray(open(archive, "rb").read())
        data[22:26] = struct.pack("<I", 4000)  # local header's uncompressed size
        struct.pack_into("<I", data, data.index(b"PK\x01\x02") + 24, 4000)  # and the central record's
        open(archive, "wb").write(data)
        out, r = self.unzip(archive, expect=1)
        self.assertIn("(4001)", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
