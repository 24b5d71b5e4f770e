"""Damaged and hostile archives through bxunzip: every run ends, with one clear message, and a
failed entry neither destroys what was there nor leaves forged or oversized data behind."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave
import zipfile
import zlib

from test_crypt import ZipWriter
from test_spanned import BXPACK, STUB, hand_made_set

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
DAMAGED = "Zip file is damaged, truncated"
SIZE_MISMATCH = "does not match the uncompressed size"
STREAMED = "recorded only after its data"


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60, **kw)


def local_entry(name, data, method=0, flags=0, extra=b"", crc=None, csize=None, usize=None, body=None):
    if body is None:
        body = data if method == 0 else zlib.compress(data, 9)[2:-4]
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, flags, method, 0x6000, 0x5021,
                         zlib.crc32(data) if crc is None else crc, len(body) if csize is None else csize,
                         len(data) if usize is None else usize, len(name), len(extra))
    return header + name + extra + body


def zip64_entry(name, compressed_size=None):
    """An entry whose compressed size sits in its Zip64 record; by default one that, read as
    signed, leads back to the entry's own signature."""
    if compressed_size is None:
        compressed_size = (1 << 64) - (30 + len(name) + 20)
    extra = struct.pack("<HHQQ", 1, 16, 0, compressed_size)
    return local_entry(name, b"", extra=extra, csize=0xFFFFFFFF, usize=0xFFFFFFFF)


def archive_of(*entries):
    return b"".join(entries) + struct.pack("<I", 0x02014B50) + b"\0" * 42


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxharden-")
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, data, name="hand.zip"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def unzip(self, archive, *args, expect=0):
        r = run(BXUNZIP, "-d", self.out, *args, archive)
        self.assertEqual(r.returncode, expect, r.stderr)
        return r

    def put(self, name, data, mode=None):
        path = os.path.join(self.out, name)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def content(self, name):
        with open(os.path.join(self.out, name), "rb") as f:
            return f.read()


class Skips(Base):
    def test_skips_that_would_leave_the_archive_end_the_run(self):
        cases = [
            ("directory", zip64_entry(b"d/"), []),
            ("directory past the end", zip64_entry(b"d/", 1 << 40), []),
            ("name climbing out", zip64_entry(b"../out.bin"), []),
            ("declined overwrite", local_entry(b"f.txt", b"new", csize=0x7FFFFF00), []),
            ("data descriptor past the end", local_entry(b"x/", b"", flags=8), ["-o"]),
        ]
        for what, entry, args in cases:
            with self.subTest(what):
                self.put("f.txt", b"old")
                tail = b"" if what.startswith("data descriptor") else local_entry(b"after.txt", b"after")
                archive = self.write(entry + tail + (struct.pack("<I", 0x02014B50) if tail else b""))
                r = self.unzip(archive, *args, expect=1)
                self.assertIn(DAMAGED, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "after.txt")))
                self.assertEqual(self.content("f.txt"), b"old")


class FailedEntries(Base):
    def test_a_failed_entry_leaves_the_existing_file_intact(self):
        text = b"the new text " * 2000
        deflated = zlib.compress(text, 9)[2:-4]
        cases = [
            ("bad crc", local_entry(b"keep.txt", text, crc=1)),
            ("damaged deflate", local_entry(b"keep.txt", text, method=8, body=deflated[:50] + b"\xff" * 40 +
                                            deflated[90:])),
            ("too much output", local_entry(b"keep.txt", text, method=8, usize=1000)),
            ("too little output", local_entry(b"keep.txt", text, usize=len(text) + 1)),
        ]
        for what, entry in cases:
            with self.subTest(what):
                self.put("keep.txt", b"PRECIOUS\n", mode=0o640)
                self.unzip(self.write(archive_of(entry)), "-o", expect=1)
                self.assertEqual(self.content("keep.txt"), b"PRECIOUS\n")
                self.assertEqual(os.stat(os.path.join(self.out, "keep.txt")).st_mode & 0o777, 0o640)
                self.assertEqual(sorted(os.listdir(self.out)), ["keep.txt"], "nothing may be left beside it")

    def test_a_replaced_file_keeps_its_permissions(self):
        self.put("run.sh", b"old\n", mode=0o751)
        self.unzip(self.write(archive_of(local_entry(b"run.sh", b"new\n"))), "-o")
        self.assertEqual(self.content("run.sh"), b"new\n")
        self.assertEqual(os.stat(os.path.join(self.out, "run.sh")).st_mode & 0o777, 0o751)
        self.assertEqual(os.listdir(self.out), ["run.sh"])

    def test_data_that_fails_authentication_is_removed(self):
        src = os.path.join(self.dir, "src")
        os.makedirs(src)
        with open(os.path.join(src, "pay.txt"), "wb") as f:
            f.write(b"pay 100 EUR to account 12345\n")
        archive = os.path.join(self.dir, "aes.zip")
        r = run("7z", "a", "-tzip", "-mx=0", "-mem=AES256", "-psecret", archive, "pay.txt", cwd=src)
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        name_len, extra_len = struct.unpack_from("<HH", data, 26)
        data[30 + name_len + extra_len + 16 + 2 + 4] ^= 0x08  # one bit of the ciphertext: "1" -> "9"
        tampered = self.write(bytes(data), "tampered.zip")
        for existing in (None, b"PRECIOUS\n"):
            with self.subTest(existing=existing):
                if existing:
                    self.put("pay.txt", existing)
                r = self.unzip(tampered, "-o", "-P", "secret", expect=1)
                self.assertIn("Unable to authenticate", r.stderr)
                if existing:
                    self.assertEqual(self.content("pay.txt"), existing)
                else:
                    self.assertEqual(os.listdir(self.out), [])

    def test_output_stops_at_the_recorded_size(self):
        zeros = bytes(24 << 20)
        wav_path = os.path.join(self.dir, "silence.wav")
        w = wave.open(wav_path, "wb")
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(bytes(24 << 20))
        w.close()
        r = run("wavpack", "-q", "-y", wav_path, "-o", wav_path + ".wv")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(wav_path + ".wv", "rb") as f:
            wavpack = f.read()
        with open(wav_path, "rb") as f:
            wav = f.read()
        src = os.path.join(self.dir, "zeros.bin")
        with open(src, "wb") as f:
            f.write(zeros)
        d64 = os.path.join(self.dir, "d64.zip")
        r = run("7z", "a", "-tzip", "-mm=Deflate64", d64, src)
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(d64, "rb") as f:
            deflate64 = f.read()
        deflate64 = bytearray(deflate64)
        struct.pack_into("<I", deflate64, 22, 100_000)
        cases = [
            ("deflate", archive_of(local_entry(b"zeros.bin", zeros, method=8, usize=100_000)), "zeros.bin"),
            ("deflate64", bytes(deflate64), "zeros.bin"),
            ("wavpack", archive_of(local_entry(b"a.wav", wav, method=97, body=wavpack, usize=100_000)), "a.wav"),
        ]
        for what, archive, name in cases:
            with self.subTest(what):
                r = self.unzip(self.write(archive), "-o", expect=1)
                self.assertIn(SIZE_MISMATCH, r.stderr)
                # Stopped at the size, and what was written does not stay as the entry.
                self.assertFalse(os.path.exists(os.path.join(self.out, name)))

    def test_the_archive_itself_is_never_written(self):
        archive = self.put("self.zip", archive_of(local_entry(b"self.zip", b"an entry named like its archive")))
        with open(archive, "rb") as f:
            before = f.read()
        link = os.path.join(self.dir, "other name.zip")
        os.link(archive, link)
        for path in (archive, link):
            with self.subTest(path=path):
                r = self.unzip(path, "-o", expect=1)
                self.assertIn("Can't create output file", r.stderr)
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(), before)


class Refusals(Base):
    def test_streamed_entries_say_why_they_cannot_be_read(self):
        py64 = os.path.join(self.dir, "py64.zip")

        class Pipe:
            def __init__(self, f):
                self.f = f

            def write(self, data):
                return self.f.write(data)

            def flush(self):
                pass

        with open(py64, "wb") as raw, zipfile.ZipFile(Pipe(raw), "w") as z:
            with z.open("a.txt", "w", force_zip64=True) as f:
                f.write(b"nineteen bytes long")
        cases = [
            ("zero local sizes", self.write(archive_of(local_entry(b"a.txt", b"abc", flags=8, csize=0, usize=0,
                                                                   crc=0)))),
            ("zip64 sizes in the descriptor", py64),
        ]
        for what, archive in cases:
            with self.subTest(what):
                r = self.unzip(archive, expect=1)
                self.assertIn(STREAMED, r.stderr)
                self.assertEqual(os.listdir(self.out), [])

    def test_refusals_come_before_the_overwrite_question(self):
        # Without a terminal bxunzip answers No: a question asked first would skip the entry quietly.
        good = ZipWriter()
        good.add_traditional("old.txt", b"new text", b"right")
        good.add_aes("aes.txt", b"new aes text", b"right")
        good.add_traditional("last.txt", b"after the skipped ones", b"right")
        archive = os.path.join(self.dir, "enc.zip")
        good.save(archive)
        for password, message in ((None, "No password specified"), ("wrong", "Incorrect password specified")):
            with self.subTest(password=password):
                self.put("old.txt", b"old")
                args = ["-P", password] if password else []
                r = self.unzip(archive, *args, expect=1)
                self.assertIn(message, r.stderr)
                self.assertEqual(self.content("old.txt"), b"old")
        # The right password, and No to both questions: the next entry is still found.
        self.put("aes.txt", b"old aes")
        self.unzip(archive, "-P", "right")
        self.assertEqual((self.content("old.txt"), self.content("aes.txt")), (b"old", b"old aes"))
        self.assertEqual(self.content("last.txt"), b"after the skipped ones")


@unittest.skipUnless(os.path.exists(STUB), "Win32 stubs not built")
class SpannedCount(Base):
    def test_entries_lost_with_an_empty_first_volume_are_damage(self):
        entries = [(b"one.bin", os.urandom(5000)), (b"two.txt", b"two " * 3000), (b"three.txt", b"three")]
        probe, offsets = hand_made_set(entries, [])
        parts, _ = hand_made_set(entries, [offsets[2] - 8])
        base = os.path.join(self.dir, "set")
        for n, part in enumerate(parts, 1):
            with open(base + (".zip" if n == len(parts) else ".z%02d" % n), "wb") as f:
                f.write(part)
        folder = os.path.join(self.dir, "SET")
        os.makedirs(folder)
        r = run(BXPACK, "--stub", STUB, "--zip", base + ".zip", "-o", os.path.join(folder, "SETUP.EXE"),
                "--flag", "spanned")
        self.assertEqual(r.returncode, 0, r.stderr)
        disk1 = os.path.join(folder, "disk1")
        open(os.path.join(disk1, "SETUP.ZIP"), "wb").close()
        r = self.unzip(os.path.join(disk1, "SETUP.EXE"), expect=1)
        self.assertIn(DAMAGED, r.stderr)
        self.assertNotIn("unzipped", r.stderr)


if __name__ == "__main__":
    unittest.main()
