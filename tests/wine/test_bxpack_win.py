"""bxpack.exe, the packer for those who ship from Windows, run under Wine: the self-extractors it
makes unzip byte for byte, it writes what the native bxpack writes, and fails as that one does."""
import os
import re
import subprocess
import unittest

import bxwine
import stubtest
from stubtest import StubCase, setUpModule  # noqa: F401



def bxpack_exe():
    return stubtest.ENV.bin("bxpack.exe")


class BxpackWin(StubCase):
    # A subfolder, a non-ASCII folder and file name, an empty file and folder, and a file big
    # enough to be compressed in pieces on several threads.
    files = {"app/readme.txt": b"hello from the archive\r\n" * 50,
             "app/sub/data.bin": bytes(range(256)) * 40,
             "app/Gr\u00fc\u00dfe/\u00e9t\u00e9 \u65e5\u672c.txt": "\u00e4\u00f6\u00fc\n".encode() * 100,
             "app/empty.txt": b"",
             "app/big/random.bin": os.urandom(3 << 20) + b"text " * 200000}

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.src, "app", "nothing"))
        os.remove(self.zip)
        subprocess.run(["zip", "-q", "-r", self.zip, "."], cwd=self.src, check=True)
        # Modes as a Windows file system reports them, so that both packers see the same files.
        for folder, dirs, names in os.walk(self.src):
            os.chmod(folder, 0o755)
            for n in names:
                os.chmod(os.path.join(folder, n), 0o644)

    def run_exe(self, *args):
        r = stubtest.ENV.run(bxpack_exe(), *args, cwd=self.dir, timeout=600)
        return r.returncode, r.stdout.decode("utf-8").replace("\r\n", "\n"), r.stderr.decode("utf-8").replace("\r\n", "\n")

    def run_native(self, *args):
        r = subprocess.run([os.path.join(stubtest.NATIVE, "bxpack"), *args], cwd=self.dir, capture_output=True,
                           timeout=600)
        return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")

    def extract(self, exe, folder):
        out = os.path.join(self.dir, folder)
        self.d.start(exe, "-auto", bxwine.wine_path(out))
        self.d.wait_window(90)
        self.expect_exit(0, timeout=300)
        return out

    def assert_tree(self, root, files, folders):
        got_files, got_folders = {}, set()
        for folder, dirs, names in os.walk(root):
            rel = os.path.relpath(folder, root)
            if rel != "." and not dirs and not names:
                got_folders.add(rel.replace(os.sep, "/"))
            for n in names:
                with open(os.path.join(folder, n), "rb") as f:
                    got_files[os.path.relpath(os.path.join(folder, n), root).replace(os.sep, "/")] = f.read()
        self.assertEqual(sorted(got_files), sorted(files))
        for name, data in files.items():
            self.assertEqual(got_files[name], data, name)
        self.assertEqual(got_folders, set(folders))

    def test_is_a_console_program_that_imports_only_system_dlls(self):
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", bxpack_exe()], capture_output=True, text=True,
                              check=True).stdout
        self.assertIn("Subsystem\t\t00000003", dump)
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertEqual(dlls, {"kernel32.dll", "msvcrt.dll"}, "the others are loaded at first use")

    def test_packs_a_folder_that_unzips_byte_for_byte(self):
        # The stub by name: the one beside bxpack.exe. Windows paths, with backslashes.
        src = bxwine.wine_path(os.path.join(self.src, "app"))
        code, out, err = self.run_exe("--stub", "unzipstub-full-de", "--add", src, "-o", "app.exe", "-j", "3")
        self.assertEqual((code, err), (0, ""))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "app.exe.part")))
        got = self.extract(os.path.join(self.dir, "app.exe"), "out")
        self.assert_tree(got, self.files, {"app/nothing"})
        # The same archive as the native packer's, whatever the number of threads.
        code, out, err = self.run_native("--stub", stubtest.stub("unzipstub-full-de"), "--add", "src/app", "-o",
                                         "native.exe")
        self.assertEqual((code, err), (0, ""))
        with open(os.path.join(self.dir, "app.exe"), "rb") as a, open(os.path.join(self.dir, "native.exe"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "bxpack.exe and bxpack wrote different self-extractors")

    def test_packs_a_zip_made_by_info_zip(self):
        code, out, err = self.run_exe("--stub", bxwine.wine_path(stubtest.stub("unzipstub-jpeg-de")),
                                      "--zip", "in.zip", "-o", "zip.exe", "--about", "\u00c4pfel 1.0")
        self.assertEqual((code, err), (0, ""))
        got = self.extract(os.path.join(self.dir, "zip.exe"), "unzipped")
        self.assert_tree(got, self.files, {"app/nothing"})
        code, out, err = self.run_native("--stub", stubtest.stub("unzipstub-jpeg-de"), "--zip", "in.zip", "-o",
                                         "native.exe", "--about", "\u00c4pfel 1.0")
        with open(os.path.join(self.dir, "zip.exe"), "rb") as a, open(os.path.join(self.dir, "native.exe"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "bxpack.exe and bxpack wrote different self-extractors")

    def test_errors_and_exit_codes_match_the_native_packer(self):
        with open(os.path.join(self.dir, "not.zip"), "wb") as f:
            f.write(b"PK\3\4 but nothing more than this")
        cases = [
            (),
            ("--stub", "unzipstub-full-de", "--add", "src"),
            ("--stub", "unzipstub-full-de", "--add", "src", "-o", "x.exe", "-j", "0"),
            ("--stub", "no-such-stub", "--add", "src", "-o", "x.exe"),
            ("--stub", "setupstub-full-en", "--add", "src", "-o", "x.exe"),
            ("--stub", "unzipstub-full-de", "--zip", "not.zip", "-o", "x.exe"),
            ("--stub", "unzipstub-full-de", "--zip", "missing.zip", "-o", "x.exe"),
            ("--stub", "unzipstub-full-de", "--add", "src/missing", "-o", "x.exe"),
            ("--stub", "unzipstub-aes-en-ansi", "--add", "src", "-o", "x.exe", "--about", "\u65e5\u672c"),
        ]
        for args in cases:
            with self.subTest(args=args):
                code, out, err = self.run_exe(*args)
                self.assertIn(code, (1, 2))
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertEqual((code, err), self.run_native(*args)[::2])
                self.assertFalse(os.path.exists(os.path.join(self.dir, "x.exe")))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "x.exe.part")))

    def test_lists_the_stubs_beside_it(self):
        code, out, err = self.run_exe("--list-stubs")
        self.assertEqual(code, 0, err)
        names = [line.split()[0] for line in out.splitlines() if line and not line.startswith(" ")]
        for name in ("setupstub-full-en", "unzipstub-full-de", "setupstub-jpeg-de", "unzipstub-jpeg-de",
                     "unzipstub-aes-en-ansi"):
            self.assertIn(name, names)
        self.assertNotIn("bxpack", names)


if __name__ == "__main__":
    unittest.main()
