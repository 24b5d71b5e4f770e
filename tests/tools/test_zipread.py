"""Plain Zips as other tools write and read them: bxunzip reads them by their central directory,
and bxpack turns them into what the stubs read entry for entry, or refuses them."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

from handzip import Entry, make_zip, streamed_by_pipe

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
BXPACK = os.path.join(NATIVE, "bxpack")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
STUB = os.path.join(WIN32, "unzipstub-full-de.exe")
ANSI_STUB = os.path.join(WIN32, "unzipstub-aes-en-ansi.exe")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120, **kw)


def nested():
    """b.txt's local header stands inside the data of a.txt."""
    inner = Entry(b"b.txt", b"z" * 10)
    outer = Entry(b"a.txt", b"pad" + inner.local_header() + b"pad")
    inner.inside = (outer, 3)
    return [outer, inner]


def tree(root):
    """Every file (with its contents) and folder (with None) under root."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root)] = None
        for f in files:
            with open(os.path.join(folder, f), "rb") as fh:
                found[os.path.relpath(os.path.join(folder, f), root)] = fh.read()
    return found


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zipread-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, data, name="in.zip"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def unzip(self, archive, expect=0):
        out = tempfile.mkdtemp(dir=self.dir)
        r = run(BXUNZIP, "-o", "-d", out, archive)
        self.assertEqual(r.returncode, expect, r.stderr)
        return tree(out)

    def cases(self):
        """(what, archive bytes, the tree it holds), one per way that writers lay out a Zip."""
        a = [Entry(b"one.txt", b"first entry\n" * 50, method=8), Entry(b"two/three.bin", bytes(range(256)) * 9)]
        want = {"one.txt": b"first entry\n" * 50, "two": None, "two/three.bin": bytes(range(256)) * 9}
        program = b"MZ" + os.urandom(3000)
        src = os.path.join(self.dir, "src")
        os.makedirs(src, exist_ok=True)
        for name, data in (("s1.txt", b"streamed text\n" * 300), ("s2.bin", os.urandom(5000)), ("empty", b"")):
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        streamed_want = tree(src)
        return [
            ("a program in front", make_zip(a, prefix=program), want),
            ("a program in front, offsets adjusted", make_zip(a, prefix=program, adjusted=True), want),
            ("junk between entries", make_zip(a, between=b"junk" * 3), want),
            ("streamed by hand", make_zip([Entry(b"s.txt", b"streamed\n" * 99, method=8, streamed=True),
                                           Entry(b"e.txt", b"", streamed=True)]),
             {"s.txt": b"streamed\n" * 99, "e.txt": b""}),
            ("streamed by zip -", streamed_by_pipe("zip -", src, ["s1.txt", "s2.bin", "empty"]), streamed_want),
            ("streamed by Python's zipfile", streamed_by_pipe("python", src, ["s1.txt", "s2.bin", "empty"]),
             streamed_want),
            ("folders by the MS-DOS attribute", make_zip([
                Entry(b"dos", made_by=0, attributes=0x10), Entry(b"dos/in.txt", b"inside"),
                Entry(b"ntfs", made_by=10 << 8, attributes=0x10), Entry(b"ntfs/deeper", made_by=0, attributes=0x10),
                Entry(b"ntfs/deeper/x.txt", b"x")]),
             {"dos": None, "dos/in.txt": b"inside", "ntfs": None, "ntfs/deeper": None, "ntfs/deeper/x.txt": b"x"}),
            ("Zip64 records of only the full fields", make_zip([
                Entry(b"u.txt", b"8 bytes!", zip64=("usize",)),
                Entry(b"c.txt", b"compressed " * 20, method=8, zip64=("csize", "offset")),
                Entry(b"both.txt", b"both", zip64=("usize", "csize"))]),
             {"u.txt": b"8 bytes!", "c.txt": b"compressed " * 20, "both.txt": b"both"}),
            ("a damaged end record beside a sound Zip64 one", make_zip(a, zip64_end=True, damaged_end=True), want),
            ("bytes after the end record", make_zip(a, trailing=b"\0" * 100 + b"appended by a download"), want),
        ]


class Unzip(Base):
    def test_archives_as_other_tools_read_them(self):
        for what, data, want in self.cases():
            with self.subTest(what):
                archive = self.write(data)
                self.assertEqual(self.unzip(archive), want)
                # Python's zipfile reads the same names and contents.
                with zipfile.ZipFile(archive) as z:
                    for info in z.infolist():
                        if want[info.filename] is not None:
                            self.assertEqual(z.read(info), want[info.filename], info.filename)

    def test_local_walk_reads_zip64_records_of_one_field(self):
        # Without an end record the local headers are all there is, as in the stubs.
        entries = [Entry(b"u.txt", b"8 bytes!", zip64=("usize",)), Entry(b"c.txt", b"c" * 99, zip64=("csize",))]
        self.assertEqual(self.unzip(self.write(make_zip(entries)[:-22])), {"u.txt": b"8 bytes!", "c.txt": b"c" * 99})

    def test_entries_shared_or_missing(self):
        entries = [Entry(b"a.txt", b"the one local entry"), Entry(b"b.txt", b"the one local entry")]
        # Two records over one local entry extract twice, as other readers do.
        self.assertEqual(self.unzip(self.write(make_zip(entries, shared=[b"b.txt"]))),
                         {"a.txt": b"the one local entry", "b.txt": b"the one local entry"})
        outer, inner = nested()
        self.assertEqual(self.unzip(self.write(make_zip([outer, inner]))), {"a.txt": outer.data, "b.txt": inner.data})
        # A record pointing where no local header stands is damage, not a quiet skip.
        data = bytearray(make_zip([Entry(b"a.txt", b"x")]))
        data[0:4] = b"PK\x09\x09"
        archive = self.write(bytes(data))
        out = tempfile.mkdtemp(dir=self.dir)
        r = run(BXUNZIP, "-d", out, archive)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Invalid ZIP header", r.stderr)


@unittest.skipUnless(os.path.exists(STUB), "Win32 stubs not built")
class Pack(Base):
    def pack(self, archive, stub=STUB, expect=0):
        out = os.path.join(self.dir, "out.exe")
        if os.path.exists(out):
            os.remove(out)
        r = run(BXPACK, "--stub", stub, "--zip", archive, "-o", out)
        self.assertEqual(r.returncode, expect, r.stderr)
        if expect:
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
            self.assertFalse(os.path.exists(out))
            self.assertFalse(os.path.exists(out + ".part"))
        return out, r.stderr

    def test_rewritten_for_the_stub(self):
        # bxunzip reads a self-extractor by its local headers, as the stub does.
        for what, data, want in self.cases():
            with self.subTest(what):
                sfx, _ = self.pack(self.write(data))
                self.assertEqual(self.unzip(sfx), want)
                r = run("unzip", "-t", sfx)
                self.assertEqual(r.returncode, 0, r.stdout)

    def test_refused(self):
        good = Entry(b"good.txt", b"fine")
        shared = [Entry(b"a.txt", b"x" * 1000), Entry(b"b.txt", b"x" * 1000)]
        cases = [
            ("climbing out", [Entry(b"../../evil.txt", b"e")], "../../evil.txt: a path that climbs out"),
            ("climbing out by backslashes", [Entry(b"a\\..\\..\\evil.txt", b"e")], "climbs out"),
            ("absolute", [Entry(b"/etc/evil.txt", b"e")], "/etc/evil.txt: an absolute path"),
            ("a drive", [Entry(b"C:\\Windows\\evil.dll", b"e")], "C:\\Windows\\evil.dll: a drive"),
            ("a device", [Entry(b"docs/con.txt", b"e")], "docs/con.txt: a device name"),
            ("a device folder", [Entry(b"lpt1/x.txt", b"e")], "a device name"),
            ("a name the stub cannot hold", [Entry(b"n" * 3121, b"e")], "longer than"),
            ("a path longer than Windows takes", [Entry(b"d/" * 130 + b"x.txt", b"e")], "too long"),
            ("local name differs", [Entry(b"readme.txt", b"e", local_name=b"setup.exe")],
             "readme.txt: its local header and the central directory give different names"),
            ("local method differs", [Entry(b"n.txt", b"e" * 50, method=8, local_method=0)], "different methods"),
            ("local flags differ", [Entry(b"f.txt", b"e", flags=0x800, local_flags=0)], "different flags"),
            ("local size differs", [Entry(b"s.txt", b"e", local_usize=7)], "different sizes"),
            ("a shared local entry", shared, "b.txt: its data overlaps that of a.txt"),
        ]
        for what, entries, message in cases:
            with self.subTest(what):
                data = make_zip([good] + entries, shared=[b"b.txt"] if entries is shared else ())
                _, err = self.pack(self.write(data), expect=2)
                self.assertIn(message, err)
        _, err = self.pack(self.write(make_zip(nested())), expect=2)
        self.assertIn("b.txt: its data overlaps that of a.txt", err)
        # The ANSI stub reads names of 260 bytes at most.
        _, err = self.pack(self.write(make_zip([Entry(b"n" * 261, b"e")])), stub=ANSI_STUB, expect=2)
        self.assertIn("longer than", err)


if __name__ == "__main__":
    unittest.main()
