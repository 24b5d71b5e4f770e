"""Spanned sets: bxpack turns a split archive into disk folders, bxunzip reads them through the engine."""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from test_crypt import zip_crypto

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
BXPACK = os.path.join(NATIVE, "bxpack")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
STUB = os.path.join(WIN32, "unzipstub-full-de.exe")
MARKER = b"KRV\x01sfx\x02"


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def dos_time(t):
    lt = time.localtime(t)
    return time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec - lt.tm_sec % 2, 0, 0, -1))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def header(data):
    at = data.index(MARKER)
    crc, start, config, end, total, flags = struct.unpack_from("<IIIIII", data, at + 8)
    return {"crc": crc, "archive_start": start, "config_offset": config, "end_record": end, "total": total,
            "flags": flags}


def hand_made_set(entries, cuts, password=None):
    """Stored entries with data descriptors, cut at the given offsets into a consistent split set;
    with a password, traditionally encrypted."""
    body = b"PK\x07\x08"
    locals_ = []
    flags = 9 if password else 8
    for name, data in entries:
        crc, size = zlib.crc32(data), len(data)
        if password:  # with a descriptor the check byte is the time's high byte
            data = zip_crypto(password, os.urandom(11) + b"\x60" + data)
        locals_.append((len(body), name, len(data), size, crc))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0x6000, 0x5021, crc, len(data), size,
                            len(name), 0) + name + data
        body += struct.pack("<IIII", 0x08074B50, crc, len(data), size)

    def where(offset):
        disk = sum(1 for c in cuts if c <= offset)
        return disk, offset - ([0] + cuts)[disk]

    cd = b""
    for offset, name, stored, size, crc in locals_:
        disk, rel = where(offset)
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 0, 0x6000, 0x5021, crc, stored, size,
                          len(name), 0, 0, disk, 0, 0, rel) + name
    cd_disk, cd_rel = where(len(body))
    full = body + cd + struct.pack("<IHHHHIIH", 0x06054B50, len(cuts), cd_disk, len(entries), len(entries), len(cd),
                                   cd_rel, 0)
    bounds = [0] + cuts + [len(full)]
    return [full[a:b] for a, b in zip(bounds, bounds[1:])], [o for o, *_ in locals_]


@unittest.skipUnless(WIN32 and os.path.exists(STUB), "Win32 stubs not built")
class Spanned(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="spanned-")
        self.src = os.path.join(self.dir, "src")
        self.out = os.path.join(self.dir, "out")
        os.makedirs(os.path.join(self.src, "sub"))
        os.makedirs(self.out)
        rnd = os.urandom(150000)
        self.files = {
            "empty.txt": b"",
            "a.bin": rnd,  # stored by zip -n .bin: its data runs over three disks
            "text.txt": "".join("line %d of the text\n" % i for i in range(20000)).encode(),
            "sub/b.bin": rnd[:90000],
            "sub/mixed.dat": (rnd[:40000] + b"xyz" * 30000) * 2,
        }
        stamp = 1700000000
        for name, data in self.files.items():
            path = os.path.join(self.src, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (stamp, stamp))
            stamp += 86400 * 5 + 11

    def tearDown(self):
        shutil.rmtree(self.dir)

    def split_zip(self, *options):
        path = os.path.join(self.dir, "split.zip")
        r = run("zip", "-q", "-r", "-s", "64k", *options, path, ".", cwd=self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        return path

    def pack(self, zip_path, *flags, expect=0, name="SET"):
        out = os.path.join(self.dir, name, "SETUP.EXE")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        args = [a for f in flags for a in ("--flag", f)]
        r = run(BXPACK, "--stub", STUB, "--zip", zip_path, "-o", out, "--flag", "spanned", *args)
        self.assertEqual(r.returncode, expect, r.stderr)
        return os.path.dirname(out) if expect == 0 else r.stderr

    def unzip(self, disk1, *args, expect=0):
        r = run(BXUNZIP, "-d", self.out, *args, os.path.join(disk1, "SETUP.EXE"), stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, expect, r.stderr)
        return r

    def assert_same_tree(self, skip=()):
        for name, data in self.files.items():
            if name in skip:
                continue
            path = os.path.join(self.out, name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, name)
            want = dos_time(os.path.getmtime(os.path.join(self.src, name)))
            self.assertAlmostEqual(os.path.getmtime(path), want, delta=2, msg=name)

    def test_info_zip_sets_in_both_layouts(self):
        for options in (["-n", ".bin"], ["-0"]):
            zip_path = self.split_zip(*options)
            for layout in ([], ["spanned-exe"]):
                with self.subTest(options=options, layout=layout):
                    folder = self.pack(zip_path, *layout)
                    disks = sorted(os.listdir(folder))
                    self.assertGreaterEqual(len(disks), 3)
                    self.unzip(os.path.join(folder, "disk1"))
                    self.assert_same_tree()
                    shutil.rmtree(folder)
                    shutil.rmtree(self.out)
                    os.makedirs(self.out)
            for part in os.listdir(self.dir):
                if part.startswith("split."):
                    os.remove(os.path.join(self.dir, part))

    def test_volumes_labels_and_header(self):
        zip_path = self.split_zip("-n", ".bin")
        stem = zip_path[:-4]
        parts = sorted(p for p in os.listdir(self.dir) if p.startswith("split.z") and p != "split.zip")
        parts = [read(os.path.join(self.dir, p)) for p in parts] + [read(zip_path)]
        self.assertTrue(os.path.exists(stem + ".z03"))
        for layout in ([], ["spanned-exe"]):
            with self.subTest(layout=layout):
                folder = self.pack(zip_path, *layout)
                exe = bool(layout)
                for n, part in enumerate(parts, 1):
                    disk = os.path.join(folder, "disk%d" % n)
                    with open(os.path.join(disk, ".windows-label")) as f:
                        self.assertEqual(f.read().strip(), "PKBACK# %03d" % n)
                    names = sorted(os.listdir(disk))
                    if n == 1 and not exe:
                        self.assertEqual(names, [".windows-label", "SETUP.EXE", "SETUP.ZIP"])
                    else:
                        self.assertEqual(names, [".windows-label", "SETUP.EXE" if exe else "SETUP.ZIP"])
                    volume = read(os.path.join(disk, names[-1]))
                    if n == 1:
                        head = read(os.path.join(disk, "SETUP.EXE"))
                        h = header(head)
                        self.assertEqual(h["end_record"], 0)
                        self.assertEqual(h["flags"], 0x1000 | 0x800 | (0x8000 if exe else 0))
                        self.assertEqual(h["total"], sum(len(d) for d in self.files.values()))
                        self.assertEqual(h["config_offset"], 0)
                        self.assertEqual(h["archive_start"], os.path.getsize(STUB))
                        self.assertEqual(len(head), h["archive_start"] + (len(part) if exe else 0))
                        volume = volume[h["archive_start"]:] if exe else volume
                    self.assertEqual(volume, part, "disk %d" % n)
                shutil.rmtree(folder)

    def test_entry_skipped_across_disks(self):
        folder = self.pack(self.split_zip("-n", ".bin"))
        with open(os.path.join(self.out, "a.bin"), "wb") as f:
            f.write(b"keep")
        self.unzip(os.path.join(folder, "disk1"), "-n")
        with open(os.path.join(self.out, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assert_same_tree(skip={"a.bin"})

    def test_disks_given_on_the_command_line(self):
        folder = self.pack(self.split_zip("-n", ".bin"), "spanned-exe")
        elsewhere = []
        for n, disk in enumerate(sorted(os.listdir(folder), key=lambda d: int(d[4:])), 1):
            target = os.path.join(self.dir, "shelf%d" % (7 - n), "d")
            os.makedirs(os.path.dirname(target))
            shutil.move(os.path.join(folder, disk), target)
            elsewhere.append(target)
        args = [a for d in elsewhere for a in ("-v", d)]
        self.unzip(elsewhere[0], *args)
        self.assert_same_tree()

    def test_missing_or_unlabelled_disk_stops_the_run(self):
        zip_path = self.split_zip("-n", ".bin")
        # Without a terminal the insert prompt answers Cancel and the label prompt Abort.
        cases = [("disk 2 missing", "disk2", None, "Please insert disk 2 in drive A:\\."),
                 ("disk 1 unlabelled", "disk1", "BACKUP 001", "incorrect label.\nInsert disk number 1."),
                 ("disk 1 without separator", "disk1", "PKBACK#001", "incorrect label.\nInsert disk number 1.")]
        for what, disk, label, message in cases:
            with self.subTest(what):
                folder = self.pack(zip_path)
                if label is None:
                    shutil.rmtree(os.path.join(folder, disk))
                else:
                    with open(os.path.join(folder, disk, ".windows-label"), "w") as f:
                        f.write(label + "\n")
                r = self.unzip(os.path.join(folder, "disk1"), expect=1)
                self.assertIn(message, r.stderr)
                self.assertNotIn("unzipped", r.stderr)
                shutil.rmtree(folder)
                shutil.rmtree(self.out)
                os.makedirs(self.out)

    def test_data_descriptor_and_directory_split_between_disks(self):
        entries = [(b"one.bin", os.urandom(5000)), (b"two.txt", b"two " * 3000), (b"three.bin", os.urandom(700))]
        probe, offsets = hand_made_set(entries, [])
        descriptor_of_one = offsets[1] - 16
        directory = len(probe[0]) - 22 - 150
        cuts = [descriptor_of_one + 6, offsets[1] + 30 + 7 + 5000, directory]
        parts, _ = hand_made_set(entries, cuts)
        base = os.path.join(self.dir, "hand")
        for n, part in enumerate(parts, 1):
            with open(base + (".zip" if n == len(parts) else ".z%02d" % n), "wb") as f:
                f.write(part)
        folder = self.pack(base + ".zip")
        self.assertEqual(len(os.listdir(folder)), 4)
        self.unzip(os.path.join(folder, "disk1"))
        for name, data in entries:
            with open(os.path.join(self.out, name.decode()), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_encryption_header_split_between_disks(self):
        name, data = b"secret.txt", b"sealed " * 500
        parts, _ = hand_made_set([(name, data)], [4 + 30 + len(name) + 5], password=b"pw")
        base = os.path.join(self.dir, "sealed")
        for suffix, part in zip((".z01", ".zip"), parts):
            with open(base + suffix, "wb") as f:
                f.write(part)
        self.unzip(os.path.join(self.pack(base + ".zip"), "disk1"), "-P", "pw")
        with open(os.path.join(self.out, "secret.txt"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_sets_bxpack_refuses(self):
        zip_path = self.split_zip("-n", ".bin")
        os.rename(zip_path[:-4] + ".z02", zip_path[:-4] + ".x02")
        self.assertIn("part(s)", self.pack(zip_path, expect=2))
        # Sizes left to data descriptors cannot be read by a reader of local headers.
        parts, offsets = hand_made_set([(b"s.txt", b"streamed" * 2000)], [100])
        first = bytearray(parts[0])
        struct.pack_into("<II", first, offsets[0] + 18, 0, 0)
        base = os.path.join(self.dir, "streamed")
        for suffix, data in ((".z01", first), (".zip", parts[1])):
            with open(base + suffix, "wb") as f:
                f.write(data)
        self.assertIn("data descriptor", self.pack(base + ".zip", expect=2, name="S"))


if __name__ == "__main__":
    unittest.main()
