"""bxunzip against archives made at test time by tools nobody here wrote."""
import os
import pty
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib

from tradcipher import passes_check_byte

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
BXPACK = os.path.join(NATIVE, "bxpack")
STUB = os.path.join(os.environ.get("BX_WIN32_BIN", ""), "unzipstub-full-de.exe")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def run_on_terminal(args, replies=(), timeout=60):
    """Runs args with a terminal for stdin, stdout and stderr; sends each reply once its prompt
    has appeared. Returns the exit code and everything the terminal showed."""
    master, slave = pty.openpty()
    p = subprocess.Popen(list(args), stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    shown, pending, seen = b"", list(replies), 0
    try:
        while select.select([master], [], [], timeout)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program has ended and closed the terminal
                break
            if not chunk:
                break
            shown += chunk
            if pending and pending[0][0] in shown[seen:]:
                seen = len(shown)
                os.write(master, pending.pop(0)[1])
    finally:
        os.close(master)
    return p.wait(timeout), shown.decode("utf-8", "replace")


def dos_time(t):
    """The DOS timestamp a Zip tool stores for a local time t (two-second steps)."""
    lt = time.localtime(t)
    return time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec - lt.tm_sec % 2, 0, 0, -1))


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxunzip-")
        self.src = os.path.join(self.dir, "src")
        self.out = os.path.join(self.dir, "out")
        os.makedirs(os.path.join(self.src, "deep", "er"))
        os.makedirs(self.out)
        rnd = os.urandom(300000)
        files = {
            "empty.txt": b"",
            "text.txt": b"The quick brown fox\n" * 5000,
            "random.bin": rnd,
            "deep/er/mixed.bin": (rnd[:50000] + b"abc" * 40000) * 3,
            "exact.bin": bytes(range(256)) * 112,  # 28,672 bytes: one flush, nothing left over
        }
        stamp = 1700000000
        for name, data in files.items():
            path = os.path.join(self.src, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (stamp, stamp))
            stamp += 86400 * 3 + 7
        self.files = files

    def tearDown(self):
        shutil.rmtree(self.dir)

    def unzip(self, archive, *args, expect=0, **kw):
        r = run(BXUNZIP, "-d", self.out, *args, archive, **kw)
        self.assertEqual(r.returncode, expect, r.stderr)
        return r

    def assert_same_tree(self, check_times=True):
        for name, data in self.files.items():
            path = os.path.join(self.out, name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, name)
            if check_times:
                want = dos_time(os.path.getmtime(os.path.join(self.src, name)))
                self.assertAlmostEqual(os.path.getmtime(path), want, delta=2, msg=name)


class ForeignArchives(Base):
    def test_info_zip_variants(self):
        for options in ([], ["-0"], ["-9"], ["-fz"]):
            with self.subTest(options=options):
                archive = os.path.join(self.dir, "a.zip")
                run("zip", "-q", "-r", *options, archive, ".", cwd=self.src)
                self.unzip(archive, "-o")
                self.assert_same_tree()
                os.remove(archive)

    def test_info_zip_streamed_with_data_descriptors(self):
        archive = os.path.join(self.dir, "s.zip")
        names = sorted(self.files)
        # zip writing to a pipe cannot seek back: sizes go into data descriptors
        p = subprocess.run(["zip", "-q", "-", *names], cwd=self.src, stdout=subprocess.PIPE)
        self.assertEqual(p.returncode, 0)
        with open(archive, "wb") as out:
            out.write(p.stdout)
        # Streamed local headers carry no sizes: the stubs read local headers only.
        r = self.unzip(archive, expect=1)
        self.assertIn("recorded only after its data", r.stderr)

    def test_7zip_deflate64_and_utf8_names(self):
        archive = os.path.join(self.dir, "d64.zip")
        r = run("7z", "a", "-tzip", "-mm=Deflate64", archive, ".", cwd=self.src)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.unzip(archive)
        self.assert_same_tree()

    def test_7zip_utf8_names(self):
        # Names without the flag come from Python's zipfile (CP437) below; this 7-Zip always
        # flags non-ASCII names as UTF-8.
        name = "gr\u00fc\u00dfe.txt"
        with open(os.path.join(self.src, name), "wb") as f:
            f.write(b"umlauts")
        for options in (["-mcu=on"],):
            with self.subTest(options=options):
                archive = os.path.join(self.dir, "names.zip")
                r = run("7z", "a", "-tzip", *options, archive, name, cwd=self.src)
                self.assertEqual(r.returncode, 0, r.stdout)
                with zipfile.ZipFile(archive) as z:
                    utf8 = bool(z.infolist()[0].flag_bits & 0x800)
                self.assertTrue(utf8)
                self.unzip(archive, "-o")
                with open(os.path.join(self.out, name), "rb") as f:
                    self.assertEqual(f.read(), b"umlauts")
                os.remove(archive)

    def test_python_zipfile_zip64_and_cp437_names(self):
        archive = os.path.join(self.dir, "py.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name in self.files:
                z.write(os.path.join(self.src, name), name, zipfile.ZIP_DEFLATED)
            info = zipfile.ZipInfo("forced64.txt", (2020, 5, 6, 7, 8, 10))
            with z.open(info, "w", force_zip64=True) as f:
                f.write(b"zip64 sized\n" * 100)
            # A name that Python stores as CP437 without the UTF-8 flag.
            z.writestr(zipfile.ZipInfo("caf\u00e9.txt", (2021, 1, 2, 3, 4, 6)), b"cp437")
        self.unzip(archive)
        self.assert_same_tree()
        with open(os.path.join(self.out, "forced64.txt"), "rb") as f:
            self.assertEqual(f.read(), b"zip64 sized\n" * 100)
        self.assertTrue(os.path.exists(os.path.join(self.out, "caf\u00e9.txt")))

    def test_bsdtar(self):
        archive = os.path.join(self.dir, "bsd.zip")
        r = run("bsdtar", "--format", "zip", "-cf", archive, ".", cwd=self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run(BXUNZIP, "-d", self.out, archive)
        if r.returncode == 0:
            self.assert_same_tree()
        else:  # bsdtar streams its sizes into data descriptors
            self.assertIn("recorded only after its data", r.stderr)

    @unittest.skipUnless(shutil.which("bsdtar"), "bsdtar not installed")
    def test_bsdtar_stored_with_the_crc_only_in_the_descriptor(self):
        archive = os.path.join(self.dir, "bsd0.zip")
        # An empty file would be written with sizes 0 as well, like a streamed one.
        names = sorted(name for name, data in self.files.items() if data)
        r = run("bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", archive, *names, cwd=self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(archive, "rb") as f:
            flags, crc, size = struct.unpack("<6xH6xII", f.read(22))
        self.assertEqual((flags & 8, crc), (8, 0), "the local header no longer leaves the CRC to the descriptor")
        self.assertNotEqual(size, 0)
        self.unzip(archive)
        for name in names:
            with open(os.path.join(self.out, name), "rb") as f:
                self.assertEqual(f.read(), self.files[name], name)


def local_entry(name, data, method=0, flags=0, extra=b"", crc=None, csize=None, usize=None, raw=None):
    body = raw if raw is not None else (data if method == 0 else zlib.compress(data, 9)[2:-4])
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0x6000, 0x5021,
                         zlib.crc32(data) if crc is None else crc,
                         len(body) if csize is None else csize, len(data) if usize is None else usize,
                         len(name), len(extra))
    return header + name + extra + body


def unicode_path(name, for_raw):
    data = b"\x01" + struct.pack("<I", zlib.crc32(for_raw)) + name.encode()
    return struct.pack("<HH", 0x7075, len(data)) + data


def archive_of(*entries):
    return b"".join(entries) + struct.pack("<I", 0x02014B50) + b"\0" * 42


class HandMade(Base):
    """Archives written byte by byte for the cases no tool makes on purpose."""

    def write(self, data):
        path = os.path.join(self.dir, "hand.zip")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_names_that_climb_out_are_skipped(self):
        for evil in (b"../evil.txt", b"a/../../evil.txt", b"..\\..\\evil.txt", b"x/./../../evil.txt"):
            with self.subTest(evil):
                archive = self.write(archive_of(local_entry(evil, b"bad"), local_entry(b"good.txt", b"ok")))
                self.unzip(archive, "-o")
                self.assertTrue(os.path.exists(os.path.join(self.out, "good.txt")))
                for root, _, names in os.walk(self.dir):
                    self.assertNotIn("evil.txt", names, root)
        archive = self.write(archive_of(local_entry(b"a/../inside.txt", b"fine")))
        self.unzip(archive, "-o")
        self.assertTrue(os.path.exists(os.path.join(self.out, "inside.txt")))

    def test_reserved_names_are_skipped_silently(self):
        archive = self.write(archive_of(local_entry(b"nul.txt", b"x"), local_entry(b"com1", b"x"),
                                        local_entry(b"ok.txt", b"y")))
        r = self.unzip(archive)
        self.assertEqual(sorted(os.listdir(self.out)), ["ok.txt"])

    def test_failures_and_their_messages(self):
        big = (1 << 31)
        cases = [
            ("unsupported method", local_entry(b"m.bin", b"abc", method=12, raw=b"abc"), "Unsupported compression method"),
            ("bad crc", local_entry(b"c.bin", b"abc", crc=1), "Bad CRC"),
            ("size mismatch", local_entry(b"s.bin", b"abc", usize=4), "does not match the uncompressed size (4)"),
            ("encrypted, no password", local_entry(b"e.bin", b"abc", flags=1), "No password specified"),
            ("too large", local_entry(b"t.bin", b"abc", usize=big), "larger than"),
            ("name too long", local_entry(b"n" * 3121, b"abc"), "filenames longer"),
            ("Unicode path too long", local_entry(b"u.txt", b"abc", extra=unicode_path("u" * 3121, b"u.txt")),
             "filenames longer"),
            ("truncated data", local_entry(b"t.bin", b"abc" * 100)[:-10], "Error reading"),
            ("streamed, no sizes", local_entry(b"d.bin", b"abc", flags=8, csize=0, usize=0, crc=0),
             "recorded only after its data"),
        ]
        for what, entry, message in cases:
            with self.subTest(what):
                target = os.path.join(self.out, what.replace(" ", "_"))
                os.makedirs(target)
                archive = self.write(archive_of(entry) if what != "truncated data" else entry)
                r = run(BXUNZIP, "-d", target, archive)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                # Refused before or failed after its first byte: no file passes for the entry.
                self.assertEqual(os.listdir(target), [], "a failed entry must leave no file")

    def test_full_disk_leaves_no_cut_off_file(self):
        # A file size limit fails writes as a full disk does: a new file that does not fit goes,
        # an existing one it was to replace stays.
        def small_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200000, resource.RLIM_INFINITY))
        with open(os.path.join(self.out, "random.bin"), "wb") as f:
            f.write(b"old")
        for n, names in enumerate((["text.txt", "deep/er/mixed.bin", "empty.txt"], ["random.bin"])):
            archive = os.path.join(self.dir, "in%d.zip" % n)
            subprocess.run(["zip", "-q", archive, *names], cwd=self.src, check=True)
            r = run(BXUNZIP, "-o", "-d", self.out, archive, preexec_fn=small_disk)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn("Possible cause: disk full.", r.stderr)
        left = sorted(os.path.relpath(os.path.join(folder, name), self.out)
                      for folder, _, names in os.walk(self.out) for name in names)
        self.assertEqual(left, ["random.bin", "text.txt"])
        for name, data in (("random.bin", b"old"), ("text.txt", self.files["text.txt"])):
            with open(os.path.join(self.out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_paths_that_cannot_be_made(self):
        archive = self.write(archive_of(local_entry(b"x" * 250 + b".txt", b"abc")))
        r = run(BXUNZIP, "-d", self.out, archive)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Can't create output file", r.stderr)
        with open(os.path.join(self.out, "blocker"), "wb") as f:
            f.write(b"a file where a folder must go")
        archive = self.write(archive_of(local_entry(b"blocker/inside.txt", b"abc")))
        r = run(BXUNZIP, "-d", self.out, archive)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Could not create", r.stderr)

    def test_folders_in_any_order(self):
        # Folders met again, left and come back to, prefixes of each other and names that
        # differ only in case (two folders here) all end up made.
        names = [b"ab/x.txt", b"a/y.txt", b"a/b/c/z.txt", b"a/b/w.txt", b"a/q.txt", b"ab/cd/v.txt",
                 b"Dir/one.txt", b"dir/two.txt", b"e/", b"e/f/g.txt", b"top.txt"]
        self.unzip(self.write(archive_of(*(local_entry(n, b"" if n.endswith(b"/") else n) for n in names))), "-o")
        for n in names:
            path = os.path.join(self.out, n.decode())
            if n.endswith(b"/"):
                self.assertTrue(os.path.isdir(path), n)
            else:
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), n)
        # A file where a known folder's child folder must go still stops the run.
        archive = self.write(archive_of(local_entry(b"k/file", b"x"), local_entry(b"k/file/in.txt", b"y")))
        r = run(BXUNZIP, "-o", "-d", self.out, archive)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Could not create", r.stderr)

    def test_refusal_leaves_an_existing_file_alone(self):
        with open(os.path.join(self.out, "keep.bin"), "wb") as f:
            f.write(b"precious")
        archive = self.write(archive_of(local_entry(b"keep.bin", b"abc", method=12, raw=b"abc")))
        self.unzip(archive, "-o", expect=1)
        with open(os.path.join(self.out, "keep.bin"), "rb") as f:
            self.assertEqual(f.read(), b"precious")

    def test_overwrite_answers(self):
        archive = self.write(archive_of(local_entry(b"f.txt", b"new")))
        path = os.path.join(self.out, "f.txt")
        for args, content in ((["-n"], b"old"), ([], b"old"), (["-o"], b"new")):
            with open(path, "wb") as f:
                f.write(b"old")
            self.unzip(archive, *args)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content, args)

    def test_invalid_date_keeps_the_file_time(self):
        entry = bytearray(local_entry(b"feb30.txt", b"x"))
        struct.pack_into("<HH", entry, 10, 0x6000, (40 << 9) | (2 << 5) | 30)  # 30 February 2020
        before = time.time()
        self.unzip(self.write(archive_of(bytes(entry))))
        self.assertGreaterEqual(os.path.getmtime(os.path.join(self.out, "feb30.txt")), before - 5)

    def test_empty_archive_is_an_invalid_header(self):
        archive = self.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0))
        r = self.unzip(archive, expect=1)
        self.assertIn("Invalid ZIP header", r.stderr)

    def test_unicode_path_record(self):
        archive = self.write(archive_of(
            local_entry(b"raw1.txt", b"1", extra=unicode_path("uni\u00e7ode.txt", b"raw1.txt")),
            local_entry(b"raw2.txt", b"2", extra=unicode_path("ignored.txt", b"other")),
            # An OEM name (\x81 is \u00fc in code page 437): the CRC is over the bytes as stored.
            local_entry(b"\x81ber.txt", b"3", extra=unicode_path("\u00fcber-\u00e7.txt", b"\x81ber.txt"))))
        self.unzip(archive)
        self.assertEqual(sorted(os.listdir(self.out)), ["raw2.txt", "uni\u00e7ode.txt", "\u00fcber-\u00e7.txt"])



class AsACommand(Base):
    def test_files_that_cannot_be_read(self):
        for path, reason in ((os.path.join(self.dir, "missing.zip"), "No such file or directory"),
                             (self.src, "Is a directory"),
                             (os.path.join(self.src, "text.txt", "x.zip"), "Not a directory")):
            with self.subTest(reason):
                r = self.unzip(path, expect=1)
                self.assertEqual(r.stderr, "cannot open %s: %s\n" % (path, reason))

    def test_help(self):
        short, long_ = run(BXUNZIP, "-h"), run(BXUNZIP, "--help")
        self.assertEqual((long_.returncode, long_.stdout), (0, short.stdout))
        self.assertTrue(short.stdout.startswith("usage: bxunzip"))

    def test_password_asked_on_a_terminal_without_echo(self):
        password = "Gr\u00f6\u00dfe"  # Info-ZIP stores its UTF-8 bytes
        archive = os.path.join(self.dir, "enc.zip")
        # The first try is the password in the ANSI code page; one archive in 256 would let it
        # through to a CRC error.
        while True:
            run("zip", "-q", "-P", password, archive, "text.txt", cwd=self.src)
            if not passes_check_byte(archive, password.encode("cp1252")):
                break
            os.remove(archive)
        code, shown = run_on_terminal([BXUNZIP, "-d", self.out, archive],
                                      [(b"password: ", password.encode() + b"\n")])
        self.assertEqual(code, 0, shown)
        self.assertIn("[%s] text.txt password: " % archive, shown)
        self.assertNotIn(password, shown)
        with open(os.path.join(self.out, "text.txt"), "rb") as f:
            self.assertEqual(f.read(), self.files["text.txt"])
        # Without a terminal nobody is asked.
        os.remove(os.path.join(self.out, "text.txt"))
        r = self.unzip(archive, expect=1)
        self.assertIn("No password specified", r.stderr)

    def test_existing_files_kept_with_one_line(self):
        archive = os.path.join(self.dir, "a.zip")
        run("zip", "-q", "-r", archive, ".", cwd=self.src)

        def mine():
            shutil.rmtree(self.out)
            for name in ("text.txt", "empty.txt", "deep/er/mixed.bin"):
                os.makedirs(os.path.dirname(os.path.join(self.out, name)), exist_ok=True)
                with open(os.path.join(self.out, name), "wb") as f:
                    f.write(b"mine")
        for args, summary in ((["-n"], "3 existing file(s) kept\n"),
                              ([], "3 existing file(s) kept (-o overwrites them)\n")):
            with self.subTest(args):
                mine()
                r = self.unzip(archive, *args, stdin=subprocess.DEVNULL)
                self.assertEqual(r.stderr, summary + "2 file(s) unzipped\n")
                with open(os.path.join(self.out, "text.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"mine")
        # On a terminal the question is still asked, file by file.
        mine()
        code, shown = run_on_terminal([BXUNZIP, "-d", self.out, archive],
                                      [(b"[c]ancel? ", b"y\n"), (b"[c]ancel? ", b"n\n"), (b"[c]ancel? ", b"n\n")])
        self.assertEqual(code, 0, shown)
        self.assertEqual(shown.count("already exists"), 3, shown)
        self.assertIn("\n3 file(s) unzipped", shown)


@unittest.skipUnless(os.path.exists(STUB), "Win32 stubs not built")
class SelfExtractorInsideAZip(Base):
    def test_stored_self_extractor_is_plain_data(self):
        inner = os.path.join(self.dir, "inner.zip")
        run("zip", "-q", "-r", inner, ".", cwd=self.src)
        exe = os.path.join(self.dir, "app.exe")
        r = run(BXPACK, "--stub", STUB, "--zip", inner, "-o", exe)
        self.assertEqual(r.returncode, 0, r.stderr)
        outer = os.path.join(self.dir, "outer.zip")
        run("zip", "-q", "-0", "-j", outer, exe, os.path.join(self.src, "text.txt"))
        with open(outer, "rb") as f:
            self.assertLess(f.read().index(b"KRV\x01sfx\x02"), 1 << 20)
        self.unzip(outer)
        for name, source in (("app.exe", exe), ("text.txt", os.path.join(self.src, "text.txt"))):
            with open(os.path.join(self.out, name), "rb") as a, open(source, "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        # The self-extractor itself is still read as one.
        shutil.rmtree(self.out)
        self.unzip(exe)
        self.assert_same_tree()


if __name__ == "__main__":
    unittest.main()
