"""Shared pieces of the tests that run the stubs under Wine."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import bxwine

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
MARKER = b"KRV\x01sfx\x02"
CAPTION = "Brevix Self-Extractor"

ENV = None


def setUpModule():
    global ENV
    ENV = bxwine.shared()


def stub(name):
    return ENV.bin(name + ".exe")


def reg(*args):
    """`wine reg` in the test prefix; failures (a key already gone) are ignored."""
    subprocess.run(["wine", "reg", *args], env=ENV.env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def make_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def header_fields(data):
    at = data.index(MARKER)
    return at, struct.unpack_from("<8sIIIIII10sHI6sI", data, at)


def restamp_crc(data):
    """Recomputes the stub CRC of a self-extractor after a change (the packer's rule)."""
    data = bytearray(data)
    at, f = header_fields(data)
    start = struct.unpack_from("<I", data, 60)[0] + 248 if f[6] & 0x800 else 0
    data[at + 8:at + 12] = b"\0\0\0\0"
    struct.pack_into("<I", data, at + 8, zlib.crc32(bytes(data[start:f[2]])))
    return bytes(data)


class StubCase(unittest.TestCase):
    """A temporary folder with a sample tree, its Zip, and a driver per test class."""

    files = {"readme.txt": b"hello from the archive\r\n", "sub/data.bin": bytes(range(256)) * 40}

    @classmethod
    def setUpClass(cls):
        cls.d = ENV.driver()

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxwine-")
        self.src = os.path.join(self.dir, "src")
        make_tree(self.src, self.files)
        self.zip = os.path.join(self.dir, "in.zip")
        subprocess.run(["zip", "-q", "-r", self.zip, "."], cwd=self.src, check=True)

    def tearDown(self):
        try:
            if self.d.exitcode(0) is None:
                self.d.kill()
        except bxwine.WineError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def pack(self, stub_name, *args, name="test.exe", zip_path=None):
        out = os.path.join(self.dir, name)
        if stub_name.startswith("setupstub") and "--command" not in args:
            # bxpack wants a command for installation stubs; the stub's own handling of none is tested here.
            args += ("--command", "")
        subprocess.run([os.path.join(NATIVE, "bxpack"), "--stub", stub(stub_name), "--zip", zip_path or self.zip,
                        "-o", out, *args], check=True)
        return out

    def first_box(self, timeout=90):
        """The first message box, after whatever windows come before it (the dialog, in
        either order when both appear at once)."""
        box = self.d.wait_window(timeout)
        while not box.is_messagebox:
            box = self.d.wait_window(timeout)
        return box

    def expect_box(self, text, press="OK", title=CAPTION, timeout=90):
        w = self.d.wait_window(timeout)
        self.assertTrue(w.is_messagebox, w)
        self.assertEqual(w.title, title)
        self.assertEqual(w.text, text)
        self.d.click(w, press)
        return w

    def expect_exit(self, code=0, timeout=60):
        got = self.d.wait(timeout)
        self.assertIsInstance(got, bxwine.Exited, "expected the program to end, got %r" % (got,))
        self.assertEqual(got.code, code)

    def same_tree(self, folder):
        for name, data in self.files.items():
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
