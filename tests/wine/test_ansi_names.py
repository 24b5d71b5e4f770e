"""The ANSI stub: Unicode names from other archivers, and the archive-manager registration."""
import os
import shutil
import struct
import subprocess
import time
import unittest
import zipfile
import zlib

import bxwine
from bxids import IDC_RUN_MANAGER
from stubtest import StubCase, reg, setUpModule, stub  # noqa: F401

FITS = ["Übersicht.txt", "€uro/Größe.txt"]  # all in Windows-1252
FOREIGN = "日本語.txt"


PLACEHOLDER = "x" * (len(FOREIGN.encode()) - 4) + ".txt"  # as long as FOREIGN in UTF-8


def unicode_path_zip(path, names):
    """ASCII stored names with a Unicode-path record (0x7075) giving the real ones."""
    with zipfile.ZipFile(path, "w") as z:
        for n, name in enumerate(names):
            raw = "name%d.txt" % n
            utf8 = name.encode()
            info = zipfile.ZipInfo(raw)
            info.extra = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(raw.encode())) + utf8
            z.writestr(info, name.encode())
    return path


class AnsiNames(StubCase):
    files = {name: name.encode() for name in FITS + [FOREIGN]}

    def test_bxpack_refuses_names_outside_the_code_page(self):
        """Each archiver's way of giving a Unicode name, and bxpack's own --add."""
        zips = {"zip": os.path.join(self.dir, "infozip.zip"), "7z": os.path.join(self.dir, "7z.zip")}
        subprocess.run(["zip", "-q", "-r", zips["zip"], "."], cwd=self.src, check=True)
        subprocess.run(["7z", "a", "-tzip", zips["7z"], "."], cwd=self.src, check=True, stdout=subprocess.DEVNULL)
        zips["0x7075"] = unicode_path_zip(os.path.join(self.dir, "up.zip"), FITS + [FOREIGN])
        runs = {k: ["--zip", v] for k, v in zips.items()}
        runs["--add"] = ["--add", "."]
        for maker, source in runs.items():
            with self.subTest(maker=maker):
                out = os.path.join(self.dir, "refused.exe")
                r = subprocess.run([os.path.join(os.environ.get("BX_NATIVE_BIN", ""), "bxpack"), "--stub",
                                    stub("unzipstub-aes-en-ansi"), *source, "-o", out],
                                   cwd=self.src, capture_output=True, text=True)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(FOREIGN, r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_the_stub_refuses_what_another_packer_let_through(self):
        # Packed with a placeholder that bxpack accepts, then given the foreign name.
        archive = unicode_path_zip(os.path.join(self.dir, "up.zip"), FITS + [PLACEHOLDER])
        path = self.pack("unzipstub-aes-en-ansi", zip_path=archive, name="up.exe")
        with open(path, "rb") as f:
            data = f.read()
        self.assertIn(PLACEHOLDER.encode(), data)
        with open(path, "wb") as f:
            f.write(data.replace(PLACEHOLDER.encode(), FOREIGN.encode()))
        out = os.path.join(self.dir, "out")
        self.d.start(path, "-auto", bxwine.wine_path(out))
        box = self.first_box()
        self.assertTrue(box.text.startswith("Unable to extract "), box.text)
        self.assertIn("its name cannot be written in this system's character set", box.text)
        self.d.click(box, "OK")
        self.expect_exit(2, timeout=120)  # a file is missing
        found = sorted(os.path.relpath(os.path.join(root, f), out) for root, _, names in os.walk(out) for f in names)
        self.assertEqual(found, sorted(FITS))
        for name in FITS:
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), name.encode())


class AnsiManager(StubCase):
    def test_placeholder_rule_is_the_same_as_in_the_unicode_builds(self):
        manager = os.path.join(self.dir, "manager")
        os.makedirs(manager)
        shutil.copy(stub("marker"), os.path.join(manager, "brevix.exe"))
        reg("add", r"HKEY_CLASSES_ROOT\brevix\shell\open\command", "/ve", "/d",
            "%s %%1" % bxwine.wine_path(os.path.join(manager, "brevix.exe")), "/f")
        self.addCleanup(reg, "delete", r"HKEY_CLASSES_ROOT\brevix", "/f")
        marker = os.path.join(self.dir, "marker.txt")
        self.d.setenv("BX_MARKER", bxwine.wine_path(marker))
        self.addCleanup(self.d.setenv, "BX_MARKER")
        path = self.pack("unzipstub-aes-en-ansi", name="archiv.exe")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, IDC_RUN_MANAGER)
        self.expect_exit(0, timeout=60)  # started: the dialog ends
        for _ in range(150):  # the manager runs on after the stub has ended
            if os.path.exists(marker) and os.path.getsize(marker):
                break
            time.sleep(0.2)
        time.sleep(0.3)
        with open(marker, encoding="utf-8-sig") as f:
            self.assertIn("archiv.exe", f.readline())


if __name__ == "__main__":
    unittest.main()
