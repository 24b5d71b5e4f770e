"""LZMA (method 14) and WavPack (method 97) entries made by real tools, extracted by bxunzip."""
import lzma
import math
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave
import zlib

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")

INVALID = "Invalid compressed data"
NOT_ENOUGH_MEMORY = "not enough memory"
HEADER_NOT_RECOGNIZED = "Data header not recognized"
SIZE_MISMATCH = "does not match the uncompressed size"


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def local_entry(name, data, method, body, flags=0, usize=None):
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, 0x6000, 0x5021, zlib.crc32(data),
                         len(body), len(data) if usize is None else usize, len(name), 0)
    return header + name + body


def archive_of(*entries):
    return b"".join(entries) + struct.pack("<I", 0x02014B50) + b"\0" * 42


def lzma_props(lc=3, lp=0, pb=2, dict_size=1 << 20):
    return bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dict_size)


def lzma_raw(data, lc=3, lp=0, pb=2, dict_size=1 << 20):
    """A raw LZMA1 stream from liblzma, which always closes it with the end marker."""
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size, "preset": 6}])


def lzma_body(data, version=b"\x10\x02", props_size=5, **kw):
    return version + struct.pack("<H", props_size) + lzma_props(**kw) + lzma_raw(data, **kw)


def sample_text(n):
    rnd = random.Random(n)
    words = [bytes(rnd.choice(b"abcdefghij") for _ in range(rnd.randint(2, 9))) for _ in range(300)]
    return b" ".join(rnd.choice(words) for _ in range(n // 5))[:n]


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxlzwv-")
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, data, name="hand.zip"):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def unzip(self, archive, expect=0):
        r = run(BXUNZIP, "-o", "-d", self.out, archive)
        self.assertEqual(r.returncode, expect, r.stderr)
        return r

    def extracted(self, name):
        with open(os.path.join(self.out, name), "rb") as f:
            return f.read()


class Lzma(Base):
    def test_7zip_with_end_markers(self):
        src = os.path.join(self.dir, "src")
        os.makedirs(os.path.join(src, "sub"))
        files = {"text.txt": sample_text(2_500_000), "random.bin": os.urandom(200_000),
                 "sub/small.txt": b"x", "sub/empty.txt": b""}
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        for options in (["-mx=1"], ["-mx=9"]):
            with self.subTest(options=options):
                archive = self.path("7z.zip")
                r = run("7z", "a", "-tzip", "-mm=LZMA", *options, archive, ".", cwd=src)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.unzip(archive)
                for name, data in files.items():
                    self.assertEqual(self.extracted(name), data, name)
                os.remove(archive)

    def test_known_sizes_and_framing_variants(self):
        text = sample_text(700_000)
        cases = [
            ("plain", text, {}),
            ("odd version bytes", text, {"version": b"\xff\x00"}),
            ("lc lp pb", text, {"lc": 0, "lp": 2, "pb": 0}),
            ("small dictionary", text, {"dict_size": 4096}),
            ("dictionary larger than the file", b"tiny", {"dict_size": 1 << 26}),
            ("one byte", b"z", {}),
        ]
        for label, data, kw in cases:
            with self.subTest(label):
                self.unzip(self.write(archive_of(local_entry(b"f.bin", data, 14, lzma_body(data, **kw)))))
                self.assertEqual(self.extracted("f.bin"), data)

    def test_zero_size_entry_without_marker_flag_has_no_output(self):
        body = b"\x10\x02\x05\x00" + lzma_props()
        self.unzip(self.write(archive_of(local_entry(b"zero", b"", 14, body), local_entry(b"next", b"ok", 0, b"ok"))))
        self.assertEqual(self.extracted("zero"), b"")
        self.assertEqual(self.extracted("next"), b"ok")

    def test_end_marker_flag_with_a_wrong_recorded_size(self):
        data = sample_text(300_000)
        for recorded in (1000, len(data) + 1000):
            with self.subTest(recorded=recorded):
                entry = local_entry(b"f.bin", data, 14, lzma_body(data), flags=2, usize=recorded)
                r = self.unzip(self.write(archive_of(entry)), expect=1)
                self.assertIn(SIZE_MISMATCH, r.stderr)
                out = os.path.join(self.out, "f.bin")
                if os.path.exists(out):  # never runs far past what the header promised
                    self.assertLessEqual(os.path.getsize(out), max(recorded + 1, len(data)))

    def test_damaged_entries(self):
        data = sample_text(200_000)
        good = lzma_body(data)
        cases = [
            ("properties size 4", good[:2] + b"\x04\x00" + good[4:], HEADER_NOT_RECOGNIZED),
            ("properties size 6", good[:2] + b"\x06\x00" + good[4:], HEADER_NOT_RECOGNIZED),
            ("short framing", good[:3], INVALID),
            ("short properties", good[:7], INVALID),
            ("properties byte out of range", good[:4] + b"\xe1" + good[5:], INVALID),
            ("lc + lp above 4", good[:4] + lzma_props(lc=4, lp=1)[:1] + good[5:], INVALID),
            ("stream cut short", good[:len(good) // 2], INVALID),
            ("garbage stream", good[:9] + bytes(random.Random(1).randrange(256) for _ in range(5000)), INVALID),
        ]
        for label, body, message in cases:
            for flags in (0, 2):
                with self.subTest(label, flags=flags):
                    r = self.unzip(self.write(archive_of(local_entry(b"f.bin", data, 14, body, flags=flags))), expect=1)
                    self.assertIn(message, r.stderr)

    def test_dictionary_beyond_a_32_bit_process(self):
        # The dictionary is sized to the output, so it takes a large recorded size to need it all.
        body = b"\x10\x02\x05\x00" + lzma_props(dict_size=0xFFFFFFFF) + lzma_raw(b"abc")
        r = self.unzip(self.write(archive_of(local_entry(b"f.bin", b"abc", 14, body, usize=0x70000000))), expect=1)
        self.assertIn(NOT_ENOUGH_MEMORY, r.stderr)


def write_wav(path, channels, width, frames, rate=44100, float_format=False, trailer=b""):
    if float_format:
        # wave writes PCM headers only: a WAVE_FORMAT_IEEE_FLOAT file by hand.
        samples = b"".join(struct.pack("<f", math.sin(i * 0.01 * (c + 1)) * 0.8)
                           for i in range(frames) for c in range(channels))
        fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
        body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
    else:
        w = wave.open(path, "wb")
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        rnd = random.Random(frames)
        top = 1 << (8 * width - 1)
        out = bytearray()
        for i in range(frames):
            for c in range(channels):
                v = int(math.sin(i * 0.002 * (c + 1)) * (top - 1) * 0.7) + rnd.randint(-top // 64, top // 64)
                v = max(-top, min(top - 1, v))
                out += (v + 128).to_bytes(1, "little") if width == 1 else v.to_bytes(width, "little", signed=True)
        w.writeframes(bytes(out))
        w.close()
        with open(path, "rb") as f:
            body = f.read()[8:]
    body += trailer
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def riff_chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


class WavPack(Base):
    def wavpack_entry(self, wav_path, *options):
        wv = self.path("a.wv")
        r = run("wavpack", "-q", "-y", *options, wav_path, "-o", wv)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(wav_path, "rb") as f:
            wav = f.read()
        with open(wv, "rb") as f:
            body = f.read()
        return wav, local_entry(b"a.wav", wav, 97, body)

    def test_wav_files_come_back_byte_for_byte(self):
        trailer = riff_chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 6) + b"bxtst\0") + riff_chunk(b"junk", b"abc")
        cases = [
            ("8-bit mono", dict(channels=1, width=1, frames=150_000), []),
            ("16-bit stereo with trailing chunks", dict(channels=2, width=2, frames=300_000, trailer=trailer), []),
            ("16-bit stereo lossless hybrid", dict(channels=2, width=2, frames=20_000), ["-hh"]),
            ("24-bit stereo", dict(channels=2, width=3, frames=100_000), []),
            ("32-bit float", dict(channels=2, width=4, frames=100_000, float_format=True), []),
            ("six channels", dict(channels=6, width=2, frames=60_000), []),
        ]
        for label, kw, options in cases:
            with self.subTest(label):
                wav_path = self.path("in.wav")
                write_wav(wav_path, **kw)
                wav, entry = self.wavpack_entry(wav_path, *options)
                self.unzip(self.write(archive_of(entry)))
                self.assertEqual(self.extracted("a.wav"), wav)

    def test_8_bit_silence_is_0x80(self):
        wav_path = self.path("in.wav")
        w = wave.open(wav_path, "wb")
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(8000)
        w.writeframes(b"\x80" * 5000)
        w.close()
        wav, entry = self.wavpack_entry(wav_path)
        self.unzip(self.write(archive_of(entry)))
        self.assertEqual(self.extracted("a.wav"), wav)
        self.assertEqual(wav[-5000:], b"\x80" * 5000)

    def test_data_that_is_no_wavpack_stream(self):
        # The CLI always stores a header (-r makes one up); a stream without one is made
        # through libwavpack's encoder in the unit tests.
        wav_path = self.path("in.wav")
        write_wav(wav_path, channels=2, width=2, frames=50_000)
        with open(wav_path, "rb") as f:
            wav = f.read()
        r = self.unzip(self.write(archive_of(local_entry(b"a.wav", wav, 97, wav))), expect=1)
        self.assertIn(INVALID, r.stderr)

    def test_truncated_stream_fails_the_size_check(self):
        wav_path = self.path("in.wav")
        write_wav(wav_path, channels=2, width=2, frames=200_000)
        wav, entry = self.wavpack_entry(wav_path)
        cut = entry[:len(entry) - 40_000]
        header = bytearray(cut[:30])
        struct.pack_into("<I", header, 18, len(cut) - 30 - len(b"a.wav"))
        r = self.unzip(self.write(archive_of(bytes(header) + cut[30:])), expect=1)
        self.assertTrue(SIZE_MISMATCH in r.stderr or "Bad CRC" in r.stderr, r.stderr)


if __name__ == "__main__":
    unittest.main()
