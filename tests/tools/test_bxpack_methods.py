"""bxpack --add with every method the stubs decode: forced with --method or chosen per file,
read back by bxunzip and 7-Zip."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from samplefiles import real_text, wav, wav_set

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
BXPACK = os.path.join(NATIVE, "bxpack")
BXUNZIP = os.path.join(NATIVE, "bxunzip")
FULL = os.path.join(WIN32, "unzipstub-full-de.exe")
JPEG = os.path.join(WIN32, "unzipstub-jpeg-de.exe")
ANSI = os.path.join(WIN32, "unzipstub-aes-en-ansi.exe")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, errors="replace", **kw)


@unittest.skipUnless(WIN32 and os.path.exists(FULL), "Win32 stubs not built")
class Methods(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxpack-methods-")
        cls.src = os.path.join(cls.dir, "src")
        os.makedirs(cls.src)
        with open(BXUNZIP, "rb") as f:
            binary = f.read(400000)
        cls.files = {
            "text.txt": real_text(200000),
            "program.bin": binary,
            "noise.bin": os.urandom(20000),
            "empty": b"",
            "one": b"x",
        }
        for name, data in cls.files.items():
            with open(os.path.join(cls.src, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def pack(self, name, *args, stub=FULL):
        exe = os.path.join(self.dir, name + ".exe")
        r = run(BXPACK, "--stub", stub, "--add", self.src + "/.", "-o", exe, "-q", "-v", *args)
        return exe, r

    def check_extracts(self, exe):
        out = os.path.join(self.dir, "out-" + os.path.basename(exe))
        r = run(BXUNZIP, "-d", out, exe)
        self.assertEqual(r.returncode, 0, r.stderr)
        for name, data in self.files.items():
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        r = run("7z", "t", exe)
        self.assertEqual(r.returncode, 0, r.stdout)
        with zipfile.ZipFile(exe) as z:
            return {i.filename: i.compress_type for i in z.infolist()}

    def test_forced_methods_round_trip(self):
        # Stored is the floor: what a method cannot shrink is stored.
        for method, number in (("lzma", 14), ("ppmd", 98), ("deflate", 8), ("stored", 0)):
            exe, r = self.pack(method, "--method", method)
            self.assertEqual(r.returncode, 0, r.stderr)
            methods = self.check_extracts(exe)
            for name in ("text.txt", "program.bin"):
                self.assertEqual(methods[name], number, (method, name))
            self.assertEqual(methods["noise.bin"], 0, method)
            self.assertEqual(methods["empty"], 0, method)

    def test_auto_takes_the_smallest_and_the_same_bytes_on_any_thread_count(self):
        exe, r = self.pack("auto", "-j", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        methods = self.check_extracts(exe)
        self.assertEqual(methods["text.txt"], 98)
        self.assertEqual(methods["program.bin"], 14)
        self.assertEqual(methods["noise.bin"], 0)
        listing = {ln.split()[3]: ln.split() for ln in r.stdout.splitlines()}
        self.assertEqual(listing["text.txt"][4], "PPMd")
        self.assertEqual(listing["program.bin"][4], "LZMA")
        exe4, r = self.pack("auto4", "-j", "4")
        with open(exe, "rb") as a, open(exe4, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # At -12 every method is tried in full, each at its strongest setting.
        top, r = self.pack("top", "-12")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_extracts(top)
        self.assertLess(os.path.getsize(top), os.path.getsize(exe) * 1.01)

    def test_auto_keeps_to_what_the_stub_decodes(self):
        exe, r = self.pack("jpegstub", stub=JPEG)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.check_extracts(exe)["text.txt"], 8)

    def test_wav_files_in_wavpack(self):
        src = os.path.join(self.dir, "wav")
        os.makedirs(src)
        files = wav_set()
        for name, (data, _) in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        exe = os.path.join(self.dir, "wav.exe")
        r = run(BXPACK, "--stub", FULL, "--add", src + "/.", "-o", exe, "-q", "-v")
        self.assertEqual(r.returncode, 0, r.stderr)
        listing = {ln.split()[3]: ln.split()[0] for ln in r.stdout.splitlines()}
        out = os.path.join(self.dir, "out-wav")
        self.assertEqual(run(BXUNZIP, "-d", out, exe).returncode, 0)
        for name, (data, wavpack) in files.items():
            self.assertEqual(listing[name] == "97", wavpack, name)
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        # A WAV whose data chunk runs past the file's end is refused, naming the file.
        liar = os.path.join(self.dir, "liar")
        os.makedirs(liar)
        with open(os.path.join(liar, "short.wav"), "wb") as f:
            f.write(wav(16, 1, 500, lie=1000))
        exe = os.path.join(self.dir, "liar.exe")
        r = run(BXPACK, "--stub", FULL, "--add", liar, "-o", exe, "-q")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertIn("short.wav", r.stderr)
        self.assertFalse(os.path.exists(exe))

    def test_refusals(self):
        exe, r = self.pack("refused", "--method", "lzma", stub=JPEG)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertIn("--method", r.stderr)
        self.assertFalse(os.path.exists(exe))
        exe, r = self.pack("unknown", "--method", "bzip2")
        self.assertEqual(r.returncode, 1)
        self.assertIn("--method", r.stderr)


@unittest.skipUnless(WIN32 and os.path.exists(FULL), "Win32 stubs not built")
class Encryption(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxpack-encrypt-")
        cls.src = os.path.join(cls.dir, "src")
        os.makedirs(cls.src)
        text = real_text(60000)
        cls.files = {
            "text.txt": text,
            "short": b"tiny",  # AE-2: no CRC
            "empty": b"",
            # Above the piece size: Deflate in pieces, the traditional check byte from the time.
            "large.txt": (text * 50)[:2500000],
        }
        for name, data in cls.files.items():
            with open(os.path.join(cls.src, name), "wb") as f:
                f.write(data)
        cls.password = os.path.join(cls.dir, "password")
        with open(cls.password, "w") as f:
            f.write("Geheim 42\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def pack(self, name, *args, stub=FULL, env=None):
        exe = os.path.join(self.dir, name + ".exe")
        r = run(BXPACK, "--stub", stub, "--add", self.src + "/.", "-o", exe, "-q", *args, stdin=subprocess.DEVNULL,
                env=env)
        return exe, r

    def extract_both(self, exe, password="Geheim 42"):
        out = os.path.join(self.dir, "out-" + os.path.basename(exe))
        shutil.rmtree(out, ignore_errors=True)
        r = run(BXUNZIP, "-P", password, "-d", out, exe)
        seven = run("7z", "x", "-y", "-p" + password, "-o" + out + "-7z", exe)
        return out, r, seven

    def test_every_method_under_every_cipher(self):
        cases = [("lzma", "aes256"), ("ppmd", "aes192"), ("deflate", "aes128"), ("stored", "aes256"),
                 ("lzma", "zipcrypto"), ("ppmd", "zipcrypto"), ("deflate", "zipcrypto")]
        for method, cipher in cases:
            exe, r = self.pack(method + "-" + cipher, "--method", method, "--encrypt", cipher,
                               "--password-file", self.password)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual("weak" in r.stderr, cipher == "zipcrypto", r.stderr)
            out, r, seven = self.extract_both(exe)
            self.assertEqual(r.returncode, 0, (method, cipher, r.stderr))
            self.assertEqual(seven.returncode, 0, (method, cipher, seven.stdout))
            for name, data in self.files.items():
                for folder in (out, out + "-7z"):
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data, (method, cipher, folder, name))
            with zipfile.ZipFile(exe) as z:
                for info in z.infolist():
                    self.assertTrue(info.flag_bits & 1, info.filename)
                    if cipher != "zipcrypto":
                        self.assertEqual(info.compress_type, 99)
                        self.assertEqual(info.CRC == 0, info.filename in ("short", "empty"), info.filename)
            # A wrong password opens nothing.
            _, r, seven = self.extract_both(exe, "geheim 42")
            self.assertNotEqual(r.returncode, 0)
            self.assertNotEqual(seven.returncode, 0)

    def test_a_flipped_ciphertext_bit_is_refused(self):
        # Stored data: no decoder stands between the flip and the authentication code.
        exe, r = self.pack("flipped", "--method", "stored", "--encrypt", "aes256", "--password-file", self.password)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(exe) as z:
            info = z.getinfo("text.txt")
        with open(exe, "r+b") as f:
            f.seek(info.header_offset + 26)
            skip = int.from_bytes(f.read(2), "little") + int.from_bytes(f.read(2), "little")
            at = info.header_offset + 30 + skip + 18 + 100  # past salt and verifier
            f.seek(at)
            byte = f.read(1)[0]
            f.seek(at)
            f.write(bytes([byte ^ 0x10]))
        _, r, seven = self.extract_both(exe)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("authenticate", r.stderr)
        self.assertNotEqual(seven.returncode, 0)

    def test_the_ansi_stub_takes_aes(self):
        exe, r = self.pack("ansi", "--encrypt", "aes256", "--password-env", "BX_TEST_PASSWORD", stub=ANSI,
                           env=dict(os.environ, BX_TEST_PASSWORD="Geheim 42"))
        self.assertEqual(r.returncode, 0, r.stderr)
        _, r, seven = self.extract_both(exe)
        self.assertEqual((r.returncode, seven.returncode), (0, 0), r.stderr)

    def test_bad_passwords_and_ciphers_are_one_line_and_exit_2(self):
        empty = os.path.join(self.dir, "empty-password")
        open(empty, "w").close()
        env = dict(os.environ)
        env.pop("BX_NO_SUCH_VARIABLE", None)
        cases = [
            (["--encrypt", "aes256", "--password-file", os.path.join(self.dir, "missing")], FULL, "missing"),
            (["--encrypt", "aes256", "--password-file", empty], FULL, "empty-password"),
            (["--encrypt", "aes256", "--password-env", "BX_NO_SUCH_VARIABLE"], FULL, "BX_NO_SUCH_VARIABLE"),
            (["--encrypt", "aes256"], FULL, "--encrypt needs a password"),  # no terminal to ask on
            (["--encrypt", "aes256", "--password", "x" * 100], FULL, "99 bytes"),
            (["--encrypt", "aes256", "--password-file", self.password], JPEG, "AES"),
        ]
        for args, stub, named in cases:
            exe, r = self.pack("bad", *args, stub=stub, env=env)
            self.assertEqual(r.returncode, 2, (args, r.stderr))
            lines = [ln for ln in r.stderr.splitlines() if "warning" not in ln]
            self.assertEqual(len(lines), 1, r.stderr)
            self.assertIn(named, lines[0])
            self.assertFalse(os.path.exists(exe), args)
        exe, r = self.pack("visible", "--encrypt", "aes128", "--password", "Geheim 42")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("other users", r.stderr)


if __name__ == "__main__":
    unittest.main()
