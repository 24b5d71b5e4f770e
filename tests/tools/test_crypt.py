"""Encrypted entries through bxunzip: archives from zip and 7z, and AES entries of our
own writer (the `cryptography` module as the reference cipher)."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from tradcipher import zip_crypto

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")

try:
    from cryptography.hazmat.primitives import hashes, hmac
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
except ImportError:  # pragma: no cover
    Cipher = None

WRONG = "Incorrect password specified"
MISSING = "No password specified"
UNAUTHENTIC = "Unable to authenticate file."
BAD_CRC = "Bad CRC"


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def local_headers(path):
    """(flags, method, time, crc, comp size, name, extra) of every local header."""
    data = open(path, "rb").read()
    out, at = [], 0
    while data[at:at + 4] == b"PK\x03\x04":
        _, _, flags, method, time, _, crc, csize, _, nlen, elen = struct.unpack("<IHHHHHIIIHH", data[at:at + 30])
        name = data[at + 30:at + 30 + nlen]
        extra = data[at + 30 + nlen:at + 30 + nlen + elen]
        out.append((flags, method, time, crc, csize, name, extra))
        at += 30 + nlen + elen + csize + (16 if flags & 8 else 0)
    return out


def aes_entry_data(password, strength, body, salt=None):
    """salt, verifier, counter-mode ciphertext (little-endian counter from 1), 10-byte HMAC."""
    key_len = 8 + 8 * strength
    salt = salt or os.urandom(4 + 4 * strength)
    derived = PBKDF2HMAC(hashes.SHA1(), 2 * key_len + 2, salt, 1000).derive(password)
    enc = Cipher(algorithms.AES(derived[:key_len]), modes.ECB()).encryptor()
    stream = b"".join(enc.update((i + 1).to_bytes(16, "little")) for i in range((len(body) + 15) // 16))
    cipher = bytes(a ^ b for a, b in zip(body, stream))
    mac = hmac.HMAC(derived[key_len:2 * key_len], hashes.SHA1())
    mac.update(cipher)
    return salt + derived[-2:] + cipher + mac.finalize()[:10]


class ZipWriter:
    """Just enough of a Zip writer for entries no other tool writes."""

    def __init__(self):
        self.local = b""
        self.central = b""
        self.count = 0

    def add(self, name, stored, method, crc, usize, flags=0, extra=b"", time=0x6000):
        name = name.encode()
        head = struct.pack("<HHHHHIIIHH", 20, flags, method, time, 0x5021, crc, len(stored), usize, len(name), len(extra))
        self.central += struct.pack("<IH", 0x02014B50, 20) + head + struct.pack("<HHHII", 0, 0, 0, 0, len(self.local))
        self.central += name + extra
        self.local += struct.pack("<I", 0x04034B50) + head + name + extra + stored
        self.count += 1

    def add_aes(self, name, data, password, strength=3, vendor_version=1, deflate=True, crc=None, damage=None):
        body = zlib.compress(data, 9)[2:-4] if deflate else data
        stored = bytearray(aes_entry_data(password, strength, body))
        if damage is not None:
            stored[damage] ^= 0x55
        extra = struct.pack("<HHH2sBH", 0x9901, 7, vendor_version, b"AE", strength, 8 if deflate else 0)
        crc = zlib.crc32(data) if crc is None else crc
        self.add(name, bytes(stored), 99, crc, len(data), flags=1, extra=extra)

    def add_traditional(self, name, data, password):
        crc = zlib.crc32(data)
        header = bytearray(os.urandom(11)) + bytes([crc >> 24])
        self.add(name, zip_crypto(password, bytes(header) + data), 0, crc, len(data), flags=1)

    def save(self, path):
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, self.count, self.count, len(self.central),
                          len(self.local), 0)
        with open(path, "wb") as f:
            f.write(self.local + self.central + end)


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxcrypt-")
        self.src = os.path.join(self.dir, "src")
        self.out = os.path.join(self.dir, "out")
        os.makedirs(os.path.join(self.src, "sub"))
        rnd = os.urandom(100000)
        self.files = {
            "empty.txt": b"",
            "tiny.txt": b"x",
            "text.txt": b"Encrypted, compressed and read back\n" * 3000,
            "sub/random.bin": rnd,
            "sub/mixed.bin": rnd[:40000] + b"0123456789" * 9000,
        }
        for name, data in self.files.items():
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def unzip(self, archive, *args, expect=0):
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        r = run(BXUNZIP, "-d", self.out, "-o", *args, archive)
        self.assertEqual(r.returncode, expect, r.stderr)
        return r

    def assert_fails(self, archive, message, *args):
        r = self.unzip(archive, *args, expect=1)
        self.assertIn(message, r.stderr)

    def assert_same(self, files=None):
        for name, data in (files or self.files).items():
            with open(os.path.join(self.out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def tool_archive(self, *command):
        archive = os.path.join(self.dir, "t.zip")
        if os.path.exists(archive):
            os.remove(archive)
        r = run(*command, archive, *sorted(self.files), cwd=self.src)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return archive


class Traditional(Base):
    def test_info_zip(self):
        for level in ("-0", "-9"):
            with self.subTest(level=level):
                archive = self.tool_archive("zip", "-q", level, "-P", "s3cret")
                headers = local_headers(archive)
                # Info-ZIP sets bit 3 and checks against the time, not the CRC it also stores.
                self.assertTrue(all(h[0] & 9 == 9 for h in headers))
                self.assertTrue(any(h[2] >> 8 != h[3] >> 24 for h in headers if h[4] > 12))
                self.unzip(archive, "-P", "s3cret")
                self.assert_same()
                self.assert_fails(archive, WRONG, "-P", "S3cret")
                self.assert_fails(archive, MISSING)

    def test_info_zip_streamed_to_a_pipe(self):
        p = subprocess.Popen(["zip", "-q", "-P", "s3cret", "-", *sorted(self.files)], cwd=self.src,
                             stdout=subprocess.PIPE)
        archive = os.path.join(self.dir, "s.zip")
        with open(archive, "wb") as f:
            f.write(p.stdout.read())
        self.assertEqual(p.wait(), 0)
        # Sizes only in the central directory, the check byte from the time: read by the directory.
        self.unzip(archive, "-P", "s3cret")
        self.assert_same()
        self.assert_fails(archive, WRONG, "-P", "wrong")

    def test_7zip_zipcrypto(self):
        for method in ("Deflate", "Deflate64", "Copy"):
            with self.subTest(method=method):
                archive = self.tool_archive("7z", "a", "-tzip", "-mem=ZipCrypto", "-mm=" + method, "-ps3cret")
                self.assertTrue(all(h[0] & 9 == 1 for h in local_headers(archive)))
                self.unzip(archive, "-P", "s3cret")
                self.assert_same()
                self.assert_fails(archive, WRONG, "-P", "wrong")

    def test_bytes_an_entry_leaves_unread_never_reach_the_next(self):
        data = b"compressed text " * 300
        # The Deflate stream ends before the recorded size: the rest is read ahead with it.
        body = zlib.compress(data, 9)[2:-4] + b"unread bytes after the stream"
        for kind in ("stored", "encrypted"):
            with self.subTest(kind):
                w = ZipWriter()
                w.add("a.txt", body, 8, zlib.crc32(data), len(data))
                if kind == "stored":
                    w.add("b.txt", b"next entry", 0, zlib.crc32(b"next entry"), 10)
                else:
                    w.add_traditional("b.txt", b"next entry", b"pw")
                archive = os.path.join(self.dir, kind + ".zip")
                w.save(archive)
                self.unzip(archive, "-P", "pw")
                self.assert_same({"a.txt": data, "b.txt": b"next entry"})


class Aes(Base):
    def test_7zip_aes(self):
        for method in ("Deflate", "Deflate64"):
            for strength in ("AES128", "AES192", "AES256"):
                with self.subTest(method=method, strength=strength):
                    # 7z wants the method before the cipher
                    archive = self.tool_archive("7z", "a", "-tzip", "-mm=" + method, "-mem=" + strength,
                                                "-ppass w0rd!")
                    self.assertTrue(all(h[1] == 99 for h in local_headers(archive)))
                    self.unzip(archive, "-P", "pass w0rd!")
                    self.assert_same()
                    self.assert_fails(archive, WRONG, "-P", "pass word")
                    self.assert_fails(archive, MISSING)


@unittest.skipIf(Cipher is None, "needs the cryptography module")
class OwnAesEntries(Base):
    def archive(self, writer):
        path = os.path.join(self.dir, "own.zip")
        writer.save(path)
        return path

    def test_ae1_ae2_and_other_entries_in_one_archive(self):
        files = {"a.txt": b"first " * 5000, "b.bin": os.urandom(70000), "c.txt": b"", "d.txt": b"plain",
                 "e.bin": os.urandom(3000), "f.txt": b"after AES"}
        w = ZipWriter()
        w.add_aes("a.txt", files["a.txt"], b"pw", strength=1)
        w.add_aes("b.bin", files["b.bin"], b"pw", strength=2, vendor_version=2, deflate=False, crc=0)
        w.add_aes("c.txt", files["c.txt"], b"pw", strength=3, deflate=False)  # nothing but the header and code
        w.add("d.txt", files["d.txt"], 0, zlib.crc32(files["d.txt"]), 5)
        w.add_traditional("e.bin", files["e.bin"], b"pw")
        w.add_aes("f.txt", files["f.txt"], b"pw", strength=3)
        self.unzip(self.archive(w), "-P", "pw")
        self.assert_same(files)

    def test_failures(self):
        data = b"some text to protect\n" * 500
        cases = [
            ("damaged code", dict(damage=-3), UNAUTHENTIC),
            # stored, so that the size check before it passes
            ("damaged data", dict(damage=200, deflate=False), UNAUTHENTIC),
            ("AE-1, bad CRC", dict(crc=0x12345678), BAD_CRC),
        ]
        for label, options, message in cases:
            with self.subTest(label):
                w = ZipWriter()
                w.add_aes("x.txt", data, b"pw", **options)
                self.assert_fails(self.archive(w), message, "-P", "pw")
        # AE-2 has no CRC to check.
        w = ZipWriter()
        w.add_aes("x.txt", data, b"pw", vendor_version=2, crc=0x12345678)
        self.unzip(self.archive(w), "-P", "pw")
        self.assert_same({"x.txt": data})
        # ... but the entry after it has.
        w.add("y.txt", b"plain", 0, zlib.crc32(b"plain") ^ 1, 5)
        self.assert_fails(self.archive(w), BAD_CRC, "-P", "pw")

    def test_entry_too_short_for_its_header(self):
        for strength in (1, 3):
            with self.subTest(strength=strength):
                w = ZipWriter()
                extra = struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", strength, 0)
                w.add("short.bin", os.urandom(4 + 4 * strength + 11), 99, 0, 0, flags=1, extra=extra)
                self.assert_fails(self.archive(w), UNAUTHENTIC, "-P", "pw")

    def test_bx_entry_is_refused_unread(self):
        # Whatever its first 12 bytes: there is no decryptor for this kind.
        stored = zip_crypto(b"pw", bytes(11) + bytes([0])) + b"rest"
        w = ZipWriter()
        extra = struct.pack("<HHH2sHHHH", 0x9901, 12, 1, b"BX", 256, 0, 0, 0)
        w.add("bx.bin", stored, 99, 0, 4, flags=1, extra=extra)
        archive = self.archive(w)
        self.assert_fails(archive, WRONG, "-P", "pw")
        self.assert_fails(archive, MISSING)


class NonAsciiPasswords(Base):
    """Zip tools on Linux store a password's UTF-8 bytes, those on Windows its ANSI bytes."""

    def test_utf8_bytes_are_tried_after_the_ansi_bytes(self):
        password = "Gr\u00f6\u00dfe"
        archives = {"zip -P": self.tool_archive("zip", "-q", "-P", password)}
        if Cipher is not None:  # 7-Zip refuses non-ASCII passwords for Zip archives
            for what, encoding in (("AES-256, UTF-8", "utf-8"), ("AES-256, Windows-1252", "cp1252")):
                w = ZipWriter()
                for name, data in self.files.items():
                    w.add_aes(name, data, password.encode(encoding))
                archives[what] = os.path.join(self.dir, encoding + ".zip")
                w.save(archives[what])
        for what, archive in archives.items():
            with self.subTest(what):
                self.unzip(archive, "-P", password)
                self.assert_same()
                self.assert_fails(archive, WRONG, "-P", "Gr\u00f6sse")


if __name__ == "__main__":
    unittest.main()
