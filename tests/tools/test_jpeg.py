"""Method 96 (recompressed JPEG): JPEGs made by cjpeg, recompressed by our encoder
(bxjpeg96, which checks each result by decoding it), stored in Zips and extracted by
bxunzip through the engine; damaged streams end with the right message, never a crash."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
BXJPEG96 = os.path.join(NATIVE, "bxjpeg96")

INVALID = "Invalid compressed data to expand (JPEG uncompress) the file"
UNKNOWN = "Data header not recognized to expand (JPEG uncompress) the file"


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, **kw)


def zip_method96(path, name, stream, original):
    """A one-entry Zip whose entry is the method-96 stream (no tool here writes method 96)."""
    crc = zlib.crc32(original) & 0xFFFFFFFF
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 96, 0, 0x5A21, crc, len(stream), len(original), len(n), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 96, 0, 0x5A21, crc, len(stream),
                          len(original), len(n), 0, 0, 0, 0, 0, 0)
    body = local + n + stream
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(n), len(body), 0)
    with open(path, "wb") as f:
        f.write(body + central + n + end)


def oversized_picture(jpeg, width=65535, height=65535):
    """A method-96 stream whose stored header declares a picture far larger than the JPEG it
    claims to rebuild, with a few bytes of scan data."""
    head = bytearray(jpeg[:jpeg.index(b"\xff\xda") + 10])
    sof = head.index(b"\xff\xc0")
    struct.pack_into(">HH", head, sof + 5, height, width)
    return bytes([4, 0, 1, 0]) + struct.pack("<HH", len(head), 0) + bytes(head) + b"\x55" * 16


class Jpeg96(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxjpeg-")
        cls.images = {}
        for name, size, extra in [("photo", "320x240", []), ("tiny", "1x1", []), ("odd", "37x19", []),
                                  ("wide", "1100x24", [])]:
            path = os.path.join(cls.dir, name + ".ppm")
            subprocess.run(["convert", "-seed", "7", "-size", size, "plasma:fractal", *extra, path], check=True)
            cls.images[name] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def cjpeg(self, image, *opts):
        r = run("cjpeg", *opts, self.images[image])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def encode(self, jpeg, band_exp=0):
        src = os.path.join(self.dir, "in.jpg")
        dst = os.path.join(self.dir, "out.b96")
        with open(src, "wb") as f:
            f.write(jpeg)
        r = run(BXJPEG96, "enc", src, dst, str(band_exp))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(dst, "rb") as f:
            return f.read()

    def extract(self, stream, original, expect_ok=True):
        work = tempfile.mkdtemp(dir=self.dir)
        archive = os.path.join(work, "a.zip")
        out = os.path.join(work, "out")
        os.makedirs(out)
        zip_method96(archive, "picture.jpg", stream, original)
        r = run(BXUNZIP, "-d", out, archive, timeout=120)
        text = (r.stdout + r.stderr).decode(errors="replace")
        self.assertNotIn("AddressSanitizer", text)
        self.assertNotIn("runtime error", text)
        if expect_ok:
            self.assertEqual(r.returncode, 0, text)
            with open(os.path.join(out, "picture.jpg"), "rb") as f:
                self.assertEqual(f.read(), original)
        else:
            self.assertNotEqual(r.returncode, 0, text)
            self.assertLess(r.returncode, 128, text)
        return text

    def test_round_trips(self):
        cases = [
            ("photo", ["-quality", "10"], 0), ("photo", ["-quality", "75"], 4), ("photo", ["-quality", "100"], 1),
            ("photo", ["-sample", "2x2"], 26), ("photo", ["-sample", "2x1"], 3), ("photo", ["-sample", "1x1"], 0),
            ("photo", ["-sample", "1x2", "-quality", "95"], 2), ("photo", ["-grayscale"], 0),
            ("photo", ["-restart", "1"], 1), ("photo", ["-restart", "3B", "-sample", "2x2"], 27),
            ("photo", ["-optimize"], 0), ("photo", ["-sample", "4x1", "-restart", "2"], 5),
            ("tiny", [], 0), ("tiny", ["-grayscale"], 31), ("odd", ["-sample", "2x2", "-restart", "1"], 26),
            ("odd", ["-quality", "100", "-sample", "1x1"], 25), ("wide", [], 1),
        ]
        for image, opts, band in cases:
            with self.subTest(image=image, opts=opts, band=band):
                jpeg = self.cjpeg(image, *opts)
                stream = self.encode(jpeg, band)
                self.assertEqual(stream[3], band)
                self.extract(stream, jpeg)

    def test_scans_of_one_component_and_12_bit_tables(self):
        # Several non-interleaved scans (each with its own header block), 16-bit quantisation entries.
        scans = os.path.join(self.dir, "scans.txt")
        with open(scans, "w") as f:
            f.write("0;\n1;\n2;\n")
        jpeg = self.cjpeg("photo", "-sample", "2x2", "-scans", scans, "-quality", "3", "-baseline")
        self.extract(self.encode(jpeg, 1), jpeg)
        jpeg16 = self.cjpeg("odd", "-quality", "1", "-sample", "2x1")
        self.extract(self.encode(jpeg16), jpeg16)

    def test_trailing_bytes_and_markers_between_segments(self):
        jpeg = self.cjpeg("photo", "-sample", "2x2")
        # A comment with stuffed pairs and fill bytes before the next marker, and data after EOI.
        com = b"\xff\xfe\x00\x08ab\xff\x00cd"
        tweaked = jpeg[:2] + com + b"\xff\xff" + jpeg[2:] + b"trailing bytes\x00\xff"
        self.extract(self.encode(tweaked), tweaked)

    def test_progressive_and_arithmetic_files_are_refused(self):
        for opts in (["-progressive"], ["-arithmetic"]):
            jpeg = self.cjpeg("photo", *opts)
            src = os.path.join(self.dir, "in.jpg")
            with open(src, "wb") as f:
                f.write(jpeg)
            r = run(BXJPEG96, "enc", src, os.path.join(self.dir, "x.b96"))
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"not a sequential Huffman JPEG", r.stderr)
            # Stored by hand as one verbatim block, the decoder copies up to the SOF and fails.
            stream = bytes([4, 0, 1, 0]) + struct.pack("<II", 0xFFFFFFFF, len(jpeg)) + struct.pack("<I", 0) + jpeg
            self.assertIn(INVALID, self.extract(stream, jpeg, expect_ok=False))

    def test_damaged_streams(self):
        jpeg = self.cjpeg("photo", "-sample", "2x2", "-restart", "2")
        good = self.encode(jpeg, 1)
        bad_header = [bytes([5]) + good[1:], good[:2] + bytes([2]) + good[3:],
                      good[:4] + struct.pack("<HHII", 0xFFFF, 0xFFFF, 16777217, 0)]
        for stream in bad_header:
            self.assertIn(UNKNOWN, self.extract(stream, jpeg, expect_ok=False))
        # Any value of byte 1 and the top bits of byte 3.
        self.extract(good[:1] + b"\x9c" + good[2:3] + bytes([good[3] | 0xE0]) + good[4:], jpeg)
        # Cut anywhere: inside the stream header, a block header, a block, a coded segment.
        for cut in (2, 5, 9, 200, len(good) // 2, len(good) - 3):
            with self.subTest(cut=cut):
                self.assertIn(INVALID, self.extract(good[:cut], jpeg, expect_ok=False))
        # Flipped bytes in the coded data decode to something; the CRC check catches it.
        for at in range(len(good) // 3, len(good) - 40, len(good) // 7):
            with self.subTest(flip=at):
                damaged = bytearray(good)
                damaged[at] ^= 0x5A
                self.extract(bytes(damaged), jpeg, expect_ok=False)

    def test_picture_that_cannot_fit_its_entry(self):
        # Every block costs at least two bits of JPEG: refused before any band buffer is asked for.
        jpeg = self.cjpeg("tiny", "-grayscale")
        stream = oversized_picture(jpeg)
        self.assertLess(len(stream), 600)
        self.assertIn(INVALID, self.extract(stream, jpeg, expect_ok=False))

    def test_lzma_header_block_with_end_marker(self):
        # A block packed by another LZMA encoder (xz's raw LZMA1 writes an end marker).
        jpeg = self.cjpeg("photo", "-grayscale")
        head = jpeg[:jpeg.index(b"\xff\xda") + 10]
        import lzma
        packed = lzma.compress(head, format=lzma.FORMAT_RAW, filters=[
            {"id": lzma.FILTER_LZMA1, "dict_size": 4096, "lc": 3, "lp": 0, "pb": 2}])
        good = self.encode(jpeg, 0)
        u, c = struct.unpack("<HH", good[4:8])
        self.assertEqual(u, len(head))
        rest = good[8 + (c or u):]
        stream = good[:4] + struct.pack("<HH", len(head), len(packed)) + packed + rest
        self.extract(stream, jpeg)
        broken = good[:4] + struct.pack("<HH", len(head), len(packed)) + b"\xff" * len(packed) + rest
        self.assertIn(INVALID, self.extract(broken, jpeg, expect_ok=False))


if __name__ == "__main__":
    unittest.main()
