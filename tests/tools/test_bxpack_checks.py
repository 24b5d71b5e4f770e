"""bxpack refuses or adapts to what the chosen stub cannot do, before writing anything."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
BXPACK = os.path.join(NATIVE, "bxpack")
MARKER = b"KRV\x01sfx\x02"


def stub(name):
    return os.path.join(WIN32, name + ".exe")


def run(*args, env=None):
    # A walk that loops on a link cycle ends here instead of hanging the suite.
    return subprocess.run([BXPACK, *args], capture_output=True, text=True, env=env, timeout=300)


def header_field(data, offset):
    return struct.unpack_from("<I", data, data.index(MARKER) + offset)[0]


def header_flags(path):
    with open(path, "rb") as f:
        return header_field(f.read(), 28)


def local_methods(path):
    """Entry name -> method, from the local headers the stub reads."""
    with open(path, "rb") as f:
        data = f.read()
    out, pos = {}, header_field(data, 12)
    while data[pos:pos + 4] == b"PK\x03\x04":
        method, csize, n, m = struct.unpack_from("<H8xI4xHH", data, pos + 8)
        out[data[pos + 30:pos + 30 + n].decode()] = method
        pos += 30 + n + m + csize
    return out


def with_method(zip_path, method):
    """The same Zip with every entry's method number changed in both headers."""
    with open(zip_path, "rb") as f:
        data = bytearray(f.read())
    for sig, at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
        pos = data.find(sig)
        while pos >= 0:
            struct.pack_into("<H", data, pos + at, method)
            pos = data.find(sig, pos + 4)
    out = zip_path[:-4] + "-%d.zip" % method
    with open(out, "wb") as f:
        f.write(data)
    return out


def zip64_huge_size(path):
    """One entry whose central Zip64 field claims 2^64 - 16 compressed bytes."""
    name, data = b"a.txt", b"abc"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, 0, 3, 3, len(name), 0) + name + data
    extra = struct.pack("<HHQQ", 1, 16, 3, (1 << 64) - 16)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                          len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)
    return path


@unittest.skipUnless(WIN32 and os.path.exists(stub("unzipstub-jpeg-de")), "Win32 stubs not built")
class Checks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxpack-checks-")
        cls.src = os.path.join(cls.dir, "src")
        os.makedirs(cls.src)
        with open(os.path.join(cls.src, "readme.txt"), "w") as f:
            f.write("a line of text\n" * 400)
        image = os.path.join(cls.dir, "plasma.ppm")
        subprocess.run(["convert", "-seed", "5", "-size", "320x240", "plasma:fractal", image], check=True)
        cls.jpeg = subprocess.run(["cjpeg", "-quality", "75", image], capture_output=True, check=True).stdout
        with open(os.path.join(cls.src, "photo.jpg"), "wb") as f:
            f.write(cls.jpeg)
        cls.zip = cls.make_zip("plain.zip")
        cls.zipcrypto = cls.make_zip("zipcrypto.zip", "-P", "secret")
        cls.aes = os.path.join(cls.dir, "aes.zip")
        subprocess.run(["7z", "a", "-tzip", "-mem=AES256", "-psecret", cls.aes, "."], cwd=cls.src, check=True,
                       capture_output=True)
        cls.lzma = os.path.join(cls.dir, "lzma.zip")
        subprocess.run(["7z", "a", "-tzip", "-m0=lzma", cls.lzma, "readme.txt"], cwd=cls.src, check=True,
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def make_zip(cls, name, *options):
        out = os.path.join(cls.dir, name)
        subprocess.run(["zip", "-q", "-r", *options, out, "."], cwd=cls.src, check=True)
        return out

    def out(self):
        path = os.path.join(self.dir, "out.exe")
        if os.path.exists(path):
            os.remove(path)
        return path

    def test_refusals_are_one_line_exit_2_and_no_output(self):
        jpeg_zip = with_method(self.zip, 96)
        cases = [
            ("method 96 into the AES stub", "unzipstub-aes-en-ansi", jpeg_zip, [],
             ": JPEG (method 96) is not decoded by the stub unzipstub-aes-en-ansi"),
            ("AES into a JPEG stub", "unzipstub-jpeg-de", self.aes, [], "AES encryption is not decoded"),
            ("LZMA into a JPEG stub", "unzipstub-jpeg-de", self.lzma, [], "LZMA (method 14) is not decoded"),
            ("PPMd into the AES stub", "unzipstub-aes-en-ansi", with_method(self.zip, 98), [], "PPMd (method 98)"),
            ("installation stub without a command", "setupstub-jpeg-de", self.zip, [], "needs --command"),
            ("wait program on a standard stub", "unzipstub-full-de", self.zip, ["--wait-program", "setup"],
             "--wait-program is for installation stubs"),
            ("dialog text beyond five lines", "setupstub-full-en", self.zip,
             ["--command", "readme.txt", "--dialog-text", "\n".join(["line"] * 6)], "needs 6 lines"),
            ("dialog text wrapped beyond five lines", "setupstub-full-en", self.zip,
             ["--command", "readme.txt", "--dialog-text", "word " * 60], "--dialog-text needs"),
            ("not an icon", "unzipstub-full-de", self.zip, ["--icon", os.path.join(self.src, "readme.txt")],
             "is not an icon file"),
            ("unknown version key", "unzipstub-full-de", self.zip, ["--version-info", "Colour=red"],
             "--version-info knows no Colour"),
            ("Zip64 size near 2^64", "unzipstub-full-de", zip64_huge_size(os.path.join(self.dir, "huge.zip")), [],
             "entry data runs past the end of the archive"),
        ]
        for what, stub_name, zip_path, extra, message in cases:
            with self.subTest(what):
                out = self.out()
                r = run("--stub", stub(stub_name), "--zip", zip_path, "-o", out, *extra)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_what_the_stubs_take(self):
        # Five short lines fit the installation dialog; the full stub takes every method and both ciphers.
        cases = [("setupstub-full-en", self.zip, ["--command", "readme.txt", "--dialog-text", "\n".join(["ab"] * 5)]),
                 ("unzipstub-full-de", with_method(self.zip, 96), []),
                 ("unzipstub-full-de", self.aes, []),
                 ("unzipstub-aes-en-ansi", self.aes, []),
                 ("unzipstub-jpeg-de", self.zipcrypto, [])]
        for stub_name, zip_path, extra in cases:
            with self.subTest(stub=stub_name, zip=os.path.basename(zip_path)):
                r = run("--stub", stub(stub_name), "--zip", zip_path, "-o", self.out(), *extra)
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_encrypted_entries_ask_for_the_password_first(self):
        for zip_path, flag in ((self.zip, 0), (self.zipcrypto, 0x100), (self.aes, 0x100)):
            out = self.out()
            self.assertEqual(run("--stub", stub("unzipstub-full-de"), "--zip", zip_path, "-o", out).returncode, 0)
            self.assertEqual(header_flags(out) & 0x100, flag, zip_path)

    def test_command_warnings(self):
        # Where the stub would not find the program: neither in the archive, nor absolute, nor
        # in the Windows folders (never PATH); and pass-argv0 with a batch file.
        missing, batch = "nor a program in the Windows folders", "pass-argv0 with a batch file"
        cases = [("setup.exe", [], missing), ("readme.txt", [], None), ("msiexec /i app.msi", [], None),
                 ('"C:\\Program Files\\app\\run.exe" -x', [], None), (".\\readme.txt", [], None),
                 ('"readme.txt" /x', [], None), ("cmd.exe /c readme.txt", [], None), ("start setup", [], missing),
                 ("..\\readme.txt", [], missing), ("%SystemRoot%\\notepad.exe", [], missing),
                 ("WindowsPowerShell\\v1.0\\powershell.exe -File x.ps1", [], None),
                 ("readme.txt", ["--flag", "pass-argv0"], None),
                 ("C:\\Setup.CMD", ["--flag", "pass-argv0"], batch)]
        for command, extra, warning in cases:
            with self.subTest(command=command, extra=extra):
                r = run("--stub", stub("setupstub-full-en"), "--zip", self.zip, "-o", self.out(), "--command", command,
                        *extra)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr.count("warning"), 1 if warning else 0, r.stderr)
                if warning:
                    self.assertIn(warning, r.stderr)

    def test_add_chooses_methods_the_stub_decodes(self):
        cases = [("unzipstub-jpeg-de", [], 96), ("unzipstub-aes-en-ansi", [], 8),
                 ("unzipstub-jpeg-de", ["--jpeg-deflate"], 8)]
        for stub_name, extra, method in cases:
            with self.subTest(stub=stub_name, options=extra):
                out = self.out()
                r = run("--stub", stub(stub_name), "--add", self.src, "-o", out, *extra)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(local_methods(out)["src/photo.jpg"], method)
                self.assertEqual(local_methods(out)["src/readme.txt"], 8)

    def test_usage_errors_name_what_is_missing(self):
        cases = [([], "--stub is missing"), (["--stub", "x", "-o", "o.exe"], "--zip or --add is missing"),
                 (["--stub", "x", "--zip", "z"], "-o is missing"),
                 (["--stub", "x", "--zip", "z", "--add", "a", "-o", "o"], "cannot be used together"),
                 (["--stub"], "--stub needs a value"), (["--frobnicate"], "unknown option --frobnicate"),
                 (["--flag", "nope"], "unknown flag nope")]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(message, r.stderr)

    def test_help_describes_every_flag_and_signing(self):
        text = run("--help").stdout
        for flag in ["overwrite", "wait-program", "has-caption", "wait-done", "password-first", "auto",
                     "crc-from-sections", "spanned", "info-button", "spanned-exe", "run-shell", "run-verb",
                     "caption-title", "start-ask", "start-okcancel", "pass-argv0", "hidden"]:
            self.assertRegex(text, r"\n     %s +\S" % flag)
        self.assertIn("Authenticode", text)

    def test_small_jpeg_header_blocks_are_compressed(self):
        # Header blocks below 4 KiB were stored raw: liblzma's encoder refuses their dictionary.
        path = os.path.join(self.dir, "photo.jpg")
        with open(path, "wb") as f:
            f.write(self.jpeg)
        packed, back = path + ".96", path + ".back"
        bxjpeg96 = os.path.join(NATIVE, "bxjpeg96")
        subprocess.run([bxjpeg96, "enc", path, packed], check=True, capture_output=True)
        with open(packed, "rb") as f:
            u, c = struct.unpack_from("<HH", f.read(), 4)
        self.assertLess(u, 3584)
        self.assertTrue(0 < c < u, (u, c))
        subprocess.run([bxjpeg96, "dec", packed, back], check=True, capture_output=True)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), self.jpeg)


@unittest.skipUnless(WIN32 and os.path.exists(stub("unzipstub-jpeg-de")), "Win32 stubs not built")
class AddWalk(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxpack-walk-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def names(self, exe):
        with zipfile.ZipFile(exe) as z:
            return sorted(z.namelist())

    def test_links_are_followed_dangling_ones_skipped_cycles_cut(self):
        top = os.path.join(self.dir, "top")
        os.makedirs(os.path.join(top, "real"))
        with open(os.path.join(top, "real", "f.txt"), "w") as f:
            f.write("x")
        os.symlink("real", os.path.join(top, "folder-link"))
        os.symlink("real/f.txt", os.path.join(top, "file-link"))
        os.symlink("nowhere", os.path.join(top, "dangling"))
        os.symlink("..", os.path.join(top, "real", "up"))
        out = os.path.join(self.dir, "out.exe")
        r = run("--stub", stub("unzipstub-jpeg-de"), "--add", top, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.names(out), ["top/", "top/file-link", "top/folder-link/", "top/folder-link/f.txt",
                                           "top/real/", "top/real/f.txt"])
        self.assertEqual(len(r.stderr.splitlines()), 3, r.stderr)  # the dangling link and two ways back up
        self.assertIn("dangling", r.stderr)

    def test_add_dot_twice_leaves_out_its_own_output(self):
        with open(os.path.join(self.dir, "a.txt"), "w") as f:
            f.write("a")
        for _ in range(2):
            r = subprocess.run([BXPACK, "--stub", stub("unzipstub-jpeg-de"), "--add", ".", "-o", "app.exe"],
                               cwd=self.dir, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.names(os.path.join(self.dir, "app.exe")), ["a.txt"])

    def test_stubs_by_name_from_the_installed_folder_and_the_environment(self):
        prefix = os.path.join(self.dir, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "share", "brevix", "stubs"))
        shutil.copy(BXPACK, os.path.join(prefix, "bin"))
        shutil.copy(stub("unzipstub-jpeg-de"), os.path.join(prefix, "share", "brevix", "stubs"))
        other = os.path.join(self.dir, "other")
        os.makedirs(other)
        shutil.copy(stub("setupstub-full-en"), other)
        zip_path = os.path.join(self.dir, "in.zip")
        with zipfile.ZipFile(zip_path, "w") as z:
            z.writestr("a.txt", "a")
        installed = os.path.join(prefix, "bin", "bxpack")
        env = dict(os.environ, BX_STUB_DIR=other)
        for name in ("unzipstub-jpeg-de", "setupstub-full-en.exe"):
            r = subprocess.run([installed, "--stub", name, "--zip", zip_path, "-o", os.path.join(self.dir, "o.exe"),
                                "--command", "a.txt"], capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([installed, "--stub", "unzipstub-full-de", "--zip", zip_path, "-o", "o.exe"],
                           capture_output=True, text=True, env=env)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no stub unzipstub-full-de", r.stderr)
        listing = subprocess.run([installed, "--list-stubs"], capture_output=True, text=True, env=env).stdout
        lines = [line.split() for line in listing.splitlines() if not line.startswith(" ")]
        self.assertEqual(lines, [["unzipstub-jpeg-de", "standard", "de", "unicode", "stored,Deflate,Deflate64,JPEG,zip-crypto"],
                                 ["setupstub-full-en", "installation", "en", "unicode",
                                  "stored,Deflate,Deflate64,LZMA,JPEG,WavPack,PPMd,zip-crypto,AES"]])


if __name__ == "__main__":
    unittest.main()
