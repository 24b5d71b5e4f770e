"""bxpack as a user runs it, with the real stubs and archives made by other tools."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
BXPACK = os.path.join(NATIVE, "bxpack")
STUBS = ["setupstub-full-en", "unzipstub-full-de", "setupstub-jpeg-de", "unzipstub-jpeg-de", "unzipstub-aes-en-ansi"]
MARKER = b"KRV\x01sfx\x02"
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "shell32.dll", "ole32.dll",
               "advapi32.dll", "msvcrt.dll", "comdlg32.dll", "shlwapi.dll", "bcrypt.dll", "ws2_32.dll", "crypt32.dll"}
FLAG_BITS = {"overwrite": 0x2, "wait-program": 0x4, "has-caption": 0x10, "wait-done": 0x40,
             "password-first": 0x100, "auto": 0x200, "crc-from-sections": 0x800, "spanned": 0x1000,
             "info-button": 0x2000, "spanned-exe": 0x8000, "run-shell": 0x10000, "run-verb": 0x20000,
             "caption-title": 0x40000, "start-ask": 0x80000, "start-okcancel": 0x100000,
             "pass-argv0": 0x200000, "hidden": 0x400000}


def stub(name):
    return os.path.join(WIN32, name + ".exe")


def header(data):
    at = data.index(MARKER)
    f = struct.unpack_from("<8sIIIIII10sHI6sI", data, at)
    keys = ["marker", "crc", "archive_start", "config_offset", "end_record", "total", "flags", "wait",
            "completion", "eight", "zero", "entry"]
    return at, dict(zip(keys, f))


def config_strings(data, h):
    if not h["config_offset"]:
        return None
    raw = zlib.decompress(data[h["config_offset"]:h["archive_start"]], -15)
    return raw.decode("utf-16-le").split("\0")[:8]


@unittest.skipUnless(WIN32 and os.path.exists(stub(STUBS[0])), "Win32 stubs not built")
class Bxpack(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxpack-")
        self.src = os.path.join(self.dir, "src")
        os.makedirs(os.path.join(self.src, "sub"))
        with open(os.path.join(self.src, "readme.txt"), "w") as f:
            f.write("hello\n" * 1000)
        with open(os.path.join(self.src, "sub", "data.bin"), "wb") as f:
            f.write(os.urandom(70000))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def info_zip(self, *options):
        out = os.path.join(self.dir, "in.zip")
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["zip", "-q", "-r", *options, out, "."], cwd=self.src, check=True)
        return out

    def pack(self, stub_name, zip_path, *args, expect=0):
        out = os.path.join(self.dir, "out.exe")
        r = subprocess.run([BXPACK, "--stub", stub(stub_name), "--zip", zip_path, "-o", out, *args],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, expect, r.stderr)
        if expect:
            self.assertFalse(os.path.exists(out), "a failed run left its output behind")
            self.assertFalse(os.path.exists(out + ".part"))
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
            return r.stderr
        return out

    def assert_tools_accept(self, exe):
        r = subprocess.run(["unzip", "-t", exe], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("warning", (r.stdout + r.stderr).lower())
        r = subprocess.run(["7z", "t", exe], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertNotIn("WARNING", r.stdout.upper().replace("WARNINGS: 0", ""))

    def test_stubs_are_small_gui_programs_with_one_marker(self):
        for name in STUBS:
            with open(stub(name), "rb") as f:
                data = f.read()
            self.assertEqual(data.count(MARKER), 1, name)
            dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", stub(name)], capture_output=True,
                                  text=True, check=True).stdout
            self.assertIn("Subsystem\t\t00000002", dump, name)
            dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
            self.assertTrue(dlls <= SYSTEM_DLLS, f"{name} imports {dlls - SYSTEM_DLLS}")
            self.assertTrue(subprocess.run(["i686-w64-mingw32-objdump", "-f", stub(name)], capture_output=True,
                                           text=True).stdout.find("pei-i386") > 0)

    def test_every_stub_packs_into_a_valid_zip(self):
        zip_path = self.info_zip()
        for name in STUBS:
            exe = self.pack(name, zip_path, "--info", "made by a test", "--command", "readme.txt")
            self.assert_tools_accept(exe)
            with open(exe, "rb") as f:
                data = f.read()
            at, h = header(data)
            stub_size = os.path.getsize(stub(name))
            self.assertEqual(h["config_offset"], stub_size)
            self.assertEqual(data[h["archive_start"]:h["archive_start"] + 4], b"PK\x03\x04")
            self.assertEqual(data[h["end_record"]:h["end_record"] + 4], b"PK\x05\x06")
            self.assertEqual(h["total"], 6000 + 70000)
            self.assertNotEqual(h["completion"], 0)
            self.assertEqual(h["eight"], 8)
            pe = struct.unpack_from("<I", data, 60)[0]
            self.assertEqual(h["entry"], struct.unpack_from("<I", data, pe + 40)[0])
            area = bytearray(data[:h["archive_start"]])
            area[at + 8:at + 12] = b"\0\0\0\0"
            self.assertEqual(h["crc"], zlib.crc32(bytes(area[pe + 248:])))

    def test_strings_flags_and_crc_from_sections(self):
        zip_path = self.info_zip()
        exe = self.pack("setupstub-full-en", zip_path, "--about", "About", "--command", "setup.exe",
                        "--params", "/q", "--dialog-text", "Täxt", "--caption", "Cap", "--start-message", "Hi",
                        "--info", "Info", "--flag", "wait-program",
                        "--wait-program", "setup", "--flag", "hidden")
        with open(exe, "rb") as f:
            data = f.read()
        at, h = header(data)
        self.assertEqual(config_strings(data, h), ["About", "setup.exe", "/q", "", "Täxt", "Cap", "Hi", "Info"])
        self.assertEqual(h["flags"], 0x800 | 0x4 | 0x10 | 0x400000)
        self.assertEqual(h["wait"].rstrip(b"\0"), b"setup")
        area = bytearray(data[:h["archive_start"]])
        area[at + 8:at + 12] = b"\0\0\0\0"
        pe = struct.unpack_from("<I", data, 60)[0]
        self.assertEqual(h["crc"], zlib.crc32(bytes(area[pe + 248:])))
        # Signable by default; the whole head when asked.
        exe = self.pack("unzipstub-full-de", zip_path, "--no-crc-from-sections")
        with open(exe, "rb") as f:
            data = f.read()
        at, h = header(data)
        self.assertEqual(h["flags"], 0)
        area = bytearray(data[:h["archive_start"]])
        area[at + 8:at + 12] = b"\0\0\0\0"
        self.assertEqual(h["crc"], zlib.crc32(bytes(area)))

        exe = self.pack("unzipstub-full-de", zip_path, "--folder", ".", "--about", "A", "--no-crc")
        with open(exe, "rb") as f:
            data = f.read()
        _, h = header(data)
        self.assertEqual(h["crc"], 0)
        self.assertEqual(config_strings(data, h), [".", "", "", "", "", "", "A", ""])

    def test_every_flag_name(self):
        zip_path = self.info_zip()
        for name, bit in FLAG_BITS.items():
            exe = self.pack("unzipstub-jpeg-de", zip_path, "--flag", name)
            with open(exe, "rb") as f:
                self.assertEqual(header(f.read())[1]["flags"], bit | 0x800, name)

    def test_streamed_and_zip64_archives(self):
        # Python's zipfile writing to a pipe leaves sizes to data descriptors.
        streamed = os.path.join(self.dir, "streamed.zip")
        with open(streamed, "wb") as raw:
            class Unseekable:
                def __init__(self, f): self.f = f
                def write(self, b): return self.f.write(b)
                def flush(self): self.f.flush()
            with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("a.txt", "streamed " * 500)
                z.writestr("b/c.txt", "more")
        zip64 = self.info_zip("-fz")
        for source in (streamed, zip64):
            exe = self.pack("unzipstub-full-de", source)
            self.assert_tools_accept(exe)
        # The streamed entries now carry their sizes and CRC in the local headers.
        exe = self.pack("unzipstub-full-de", streamed)
        with open(exe, "rb") as f:
            data = f.read()
        _, h = header(data)
        pos = h["archive_start"]
        while data[pos:pos + 4] == b"PK\x03\x04":
            flags, crc, csize, usize, n, m = struct.unpack_from("<H6xIIIHH", data, pos + 6)
            self.assertTrue(csize and crc, "local header without sizes")
            pos += 30 + n + m + csize + (16 if flags & 8 else 0)
        self.assertEqual(data[pos:pos + 4], b"PK\x01\x02")

    def test_bad_input_is_one_line_and_exit_2(self):
        zip_path = self.info_zip()
        junk = os.path.join(self.dir, "junk.bin")
        with open(junk, "wb") as f:
            f.write(b"MZ" + os.urandom(4000))
        cases = [
            ("not a stub", ["--stub", junk]),
            ("not a zip", ["--zip", junk]),
            ("config too large", ["--about", "x" * 5000]),
            ("folder on an installation stub", ["--stub", stub("setupstub-jpeg-de"), "--folder", "x"]),
            ("text outside the ANSI code page", ["--stub", stub("unzipstub-aes-en-ansi"), "--about", "日本語"]),
            ("folder too long for the ANSI stub", ["--stub", stub("unzipstub-aes-en-ansi"), "--folder", "f" * 261]),
            ("wait program too long", ["--wait-program", "averylongname"]),
        ]
        for what, args in cases:
            with self.subTest(what):
                out = os.path.join(self.dir, "bad.exe")
                argv = {"--stub": stub("unzipstub-full-de"), "--zip": zip_path, "-o": out}
                extra = []
                for i in range(0, len(args), 2):
                    if args[i] in argv:
                        argv[args[i]] = args[i + 1]
                    else:
                        extra += args[i:i + 2]
                cmd = [BXPACK] + [x for kv in argv.items() for x in kv] + extra
                r = subprocess.run(cmd, capture_output=True, text=True)
                self.assertEqual(r.returncode, 2, what + ": " + r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
