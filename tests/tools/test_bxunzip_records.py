"""What bxunzip keeps of each entry's records (times, names in a named code page) and what it
says about entries it cannot decode, on archives from Info-ZIP zip, 7-Zip and Python."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")

# Two zones far apart; the POSIX forms need no time-zone files.
ZONES = ("UTC0", "JST-9")


def ntfs_record(mtime_ns):
    """The NTFS extra record (tag 1) with the three times of a file; 7-Zip puts it in the central
    directory only, which the stubs never read, so it is written here into both headers."""
    ticks = mtime_ns // 100 + 116444736000000000
    return struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, ticks, ticks, ticks)


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


class Records(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxrecords-")
        self.src = os.path.join(self.dir, "src")
        os.makedirs(self.src)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def source(self, name, data, mtime_ns):
        path = os.path.join(self.src, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, ns=(mtime_ns, mtime_ns))

    def unzip(self, archive, *args, zone="UTC0", expect=0):
        out = os.path.join(self.dir, "out-" + zone)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        r = run(BXUNZIP, "-o", "-d", out, *args, archive, env=dict(os.environ, TZ=zone))
        self.assertEqual(r.returncode, expect, r.stderr)
        return out, r

    def mtimes(self, archive, names):
        """Each zone's modification times of the named files, in nanoseconds."""
        got = {}
        for zone in ZONES:
            out, _ = self.unzip(archive, zone=zone)
            got[zone] = [os.stat(os.path.join(out, n)).st_mtime_ns for n in names]
        return got

    def test_utc_times_survive_the_zones(self):
        # Info-ZIP zip writes the extended timestamp on Unix. Both archives are made in Tokyo,
        # whose DOS times are nine hours off UTC.
        self.source("ut.txt", b"u", 1000000000_000000000)
        tokyo = dict(os.environ, TZ="JST-9")
        info_zip, ntfs = os.path.join(self.dir, "ut.zip"), os.path.join(self.dir, "ntfs.zip")
        self.assertEqual(run("zip", "-q", info_zip, "ut.txt", cwd=self.src, env=tokyo).returncode, 0)
        entry = zipfile.ZipInfo("ntfs.txt", (2004, 11, 9, 20, 53, 20))  # 1,100,000,000 s in Tokyo
        entry.extra = ntfs_record(1100000000_123456700)
        with zipfile.ZipFile(ntfs, "w") as z:
            z.writestr(entry, b"n")
        for archive, name, want in ((info_zip, "ut.txt", 1000000000_000000000),
                                    (ntfs, "ntfs.txt", 1100000000_123456700)):
            with self.subTest(name):
                self.assertEqual(self.mtimes(archive, [name]), {zone: [want] for zone in ZONES})

    def test_dos_time_alone_is_local_time(self):
        # Python's zipfile writes no time record: the same DOS time gives a different instant
        # in each zone, as with every unzip.
        archive = os.path.join(self.dir, "dos.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr(zipfile.ZipInfo("dos.txt", (2020, 1, 1, 12, 0, 0)), b"d")
        got = self.mtimes(archive, ["dos.txt"])
        self.assertEqual(got["UTC0"], [1577880000_000000000])
        self.assertEqual(got["JST-9"], [1577880000_000000000 - 9 * 3600 * 10**9])

    def test_code_page_named_for_names_without_the_utf8_flag(self):
        name = "\u65e5\u672c\u8a9e.txt"
        sjis = name.encode("cp932")
        archive = os.path.join(self.dir, "sjis.zip")
        placeholder = b"x" * len(sjis)
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr(placeholder.decode(), b"j")
        with open(archive, "rb") as f:
            data = f.read()
        self.assertEqual(data.count(placeholder), 2)
        with open(archive, "wb") as f:
            f.write(data.replace(placeholder, sjis))
        for args in (["-O", "932"], ["-O", "cp932"], ["-I", "SHIFT_JIS"]):
            with self.subTest(args):
                out, _ = self.unzip(archive, *args)
                self.assertEqual(os.listdir(out), [name])
        # Without it, the stubs' rules read the bytes as code page 437 or 1252.
        out, _ = self.unzip(archive)
        self.assertNotEqual(os.listdir(out), [name])
        r = run(BXUNZIP, "-O", "nonsense", "-d", self.dir, archive)
        self.assertEqual(r.returncode, 2)
        self.assertIn("unknown code page nonsense", r.stderr)

    def test_strong_encryption_is_not_blamed_on_the_password(self):
        self.source("secret.txt", b"s" * 100, 1000000000_000000000)
        archive = os.path.join(self.dir, "strong.zip")
        self.assertEqual(run("zip", "-q", "-P", "right", archive, "secret.txt", cwd=self.src).returncode, 0)
        # Bit 6 in the local and the central header, as a strong-encryption writer sets it.
        with open(archive, "r+b") as f:
            data = bytearray(f.read())
            for signature, at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
                where = data.index(signature) + at
                struct.pack_into("<H", data, where, struct.unpack_from("<H", data, where)[0] | 0x40)
            f.seek(0)
            f.write(data)
        _, r = self.unzip(archive, "-P", "right", expect=1)
        self.assertIn("secret.txt: it is encrypted with a method that this self-extractor cannot decode", r.stderr)
        self.assertNotIn("password", r.stderr)


if __name__ == "__main__":
    unittest.main()
