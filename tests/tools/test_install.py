"""The install step: what lands where, and that the installed tools work from there."""
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("BX_BUILD_DIR", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
STUBS = ["setupstub-full-en", "unzipstub-full-de", "setupstub-jpeg-de", "unzipstub-jpeg-de", "unzipstub-aes-en-ansi"]


@unittest.skipUnless(BUILD, "BX_BUILD_DIR is not set")
class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.prefix = os.path.join(cls.dir, "prefix with space")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True, text=True)
        if r.returncode:
            shutil.rmtree(cls.dir)
            raise AssertionError("cmake --install failed: " + r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_tools_and_stubs_land_in_their_folders(self):
        for tool in ("bxpack", "bxunzip"):
            self.assertTrue(os.access(os.path.join(self.prefix, "bin", tool), os.X_OK), tool)
        stubs = os.path.join(self.prefix, "share", "brevix", "stubs")
        if WIN32:
            # The deliverables only: no test programs beside them.
            self.assertEqual(sorted(os.listdir(stubs)), sorted(s + ".exe" for s in STUBS))

    def test_manuals_docs_and_one_version(self):
        for tool in ("bxpack", "bxunzip"):
            page = os.path.join(self.prefix, "share", "man", "man1", tool + ".1")
            self.assertTrue(os.path.isfile(page), page)
            if not shutil.which("man"):
                continue
            r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80", MAN_KEEP_STDERR="1"))
            self.assertEqual((r.returncode, r.stderr), (0, ""), tool)
            self.assertIn(tool, r.stdout)
        docs = os.path.join(self.prefix, "share", "doc", "brevix")
        for name in ("README.md", "docs/command-line.md", "docs/images/meter.png"):
            self.assertTrue(os.path.isfile(os.path.join(docs, name)), name)
        versions = [subprocess.run([os.path.join(self.prefix, "bin", t), "--version"], capture_output=True,
                                   text=True).stdout.split() for t in ("bxpack", "bxunzip")]
        self.assertEqual([v[0] for v in versions], ["bxpack", "bxunzip"])
        self.assertRegex(versions[0][1], r"^\d+\.\d+\.\d+$")
        self.assertEqual(versions[0][1], versions[1][1])

    def test_installed_bxpack_finds_a_stub_by_name(self):
        bxpack = os.path.join(self.prefix, "bin", "bxpack")
        listed = subprocess.run([bxpack, "--list-stubs"], capture_output=True, text=True)
        if listed.returncode != 0 or not WIN32:
            self.skipTest("this bxpack has no --list-stubs, or no stubs were built")
        for name in STUBS:
            self.assertIn(name, listed.stdout)
        src = os.path.join(self.dir, "app")
        os.makedirs(src, exist_ok=True)
        with open(os.path.join(src, "readme.txt"), "wb") as f:
            f.write(b"installed and packed\r\n" * 100)
        out = os.path.join(self.dir, "app.exe")
        # From another folder, so that nothing but the install layout can lead to the stub.
        r = subprocess.run([bxpack, "--stub", "unzipstub-full-de", "--add", src, "-o", out],
                           capture_output=True, text=True, cwd="/")
        self.assertEqual(r.returncode, 0, r.stderr)
        unzipped = os.path.join(self.dir, "unzipped")
        r = subprocess.run([os.path.join(self.prefix, "bin", "bxunzip"), "-d", unzipped, out],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        extracted = [os.path.join(root, f) for root, _, files in os.walk(unzipped) for f in files]
        self.assertEqual(len(extracted), 1, extracted)
        with open(extracted[0], "rb") as f:
            self.assertEqual(f.read(), b"installed and packed\r\n" * 100)


if __name__ == "__main__":
    unittest.main()
