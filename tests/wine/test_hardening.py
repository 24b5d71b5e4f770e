"""Damaged archives end the run with one message under Wine: never a hang."""
import os
import struct
import subprocess
import unittest
import zipfile

import bxwine
import stubtest
from stubtest import StubCase, setUpModule  # noqa: F401


class Case(StubCase):
    def expect_end(self):
        """The stub ends, whatever it shows on the way; the exit code is not at issue here."""
        got = self.d.wait(60)
        while got is not None and not isinstance(got, bxwine.Exited):
            got = self.d.wait(60)
        self.assertIsInstance(got, bxwine.Exited, "the stub must end")


class HugeSkip(Case):
    def test_directory_with_a_huge_zip64_size_ends_with_the_damage_message(self):
        # A directory entry whose Zip64 compressed size, read as signed, leads back to its signature.
        with zipfile.ZipFile(self.zip, "w") as z:
            directory = zipfile.ZipInfo("d/", (2020, 1, 1, 0, 0, 0))
            directory.extra = struct.pack("<HHQQ", 1, 16, 0, 0)
            z.writestr(directory, b"")
            z.writestr("after.txt", b"never reached\r\n")
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-full-de", "--folder", bxwine.wine_path(out))
        # bxpack refuses such an entry: the damage is done to the self-extractor it wrote.
        with open(path, "r+b") as f:
            start = stubtest.header_fields(f.read())[1][2]
            f.seek(start + 18)
            f.write(struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF))
            f.seek(start + 30 + 2 + 4 + 8)
            f.write(struct.pack("<Q", (1 << 64) - (30 + 2 + 20)))
        self.d.start(path, "-auto", bxwine.wine_path(out))
        box = self.first_box()
        self.assertIn("Die Zip-Datei ist beschädigt", box.text)
        self.d.click(box, "OK")
        self.expect_end()
        self.assertFalse(os.path.exists(os.path.join(out, "after.txt")))


class FailedEntry(Case):
    def test_a_bad_entry_leaves_the_existing_file_and_nothing_beside_it(self):
        with zipfile.ZipFile(self.zip, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("readme.txt", b"the archive's text\r\n" * 500)
        with open(self.zip, "r+b") as f:
            # A CRC the data does not have, in the local header and the central record alike.
            for at in (14, f.read().index(b"PK\x01\x02") + 16):
                f.seek(at)
                f.write(b"\x01\x02\x03\x04")
        out = os.path.join(self.dir, "out")
        os.makedirs(out)
        with open(os.path.join(out, "readme.txt"), "wb") as f:
            f.write(b"PRECIOUS")
        path = self.pack("unzipstub-full-de", "--folder", bxwine.wine_path(out), "--flag", "overwrite")
        self.d.start(path, "-auto", bxwine.wine_path(out))
        box = self.first_box()
        self.assertIn("readme.txt", box.text)
        self.d.click(box, "OK")
        self.expect_end()
        self.assertEqual(os.listdir(out), ["readme.txt"])
        with open(os.path.join(out, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"PRECIOUS")


    def test_a_good_entry_takes_the_place_and_the_attributes_of_the_existing_file(self):
        out = os.path.join(self.dir, "out")
        os.makedirs(out)
        readme = os.path.join(out, "readme.txt")
        with open(readme, "wb") as f:
            f.write(b"old")
        subprocess.run(["wine", "cmd", "/c", "attrib", "+h", bxwine.wine_path(readme)], env=stubtest.ENV.env, check=True,
                       capture_output=True, timeout=120)
        path = self.pack("unzipstub-full-de", "--folder", bxwine.wine_path(out), "--flag", "overwrite")
        self.d.start(path, "-auto", bxwine.wine_path(out))
        self.expect_end()
        with open(readme, "rb") as f:
            self.assertEqual(f.read(), self.files["readme.txt"])
        shown = subprocess.run(["wine", "cmd", "/c", "attrib", bxwine.wine_path(readme)], env=stubtest.ENV.env,
                               capture_output=True, text=True, timeout=120).stdout
        self.assertIn("H", shown.split("Z:")[0], shown)
        self.assertEqual(sorted(os.listdir(out)), ["readme.txt", "sub"])


class LinksInTheTarget(Case):
    def test_links_left_in_the_target_are_never_written_through(self):
        # Wine shows the drive's Unix links to the stub as what they lead to, and hides one
        # that leads nowhere: the stub's exclusive create still refuses to write through it.
        with zipfile.ZipFile(self.zip, "w") as z:
            for name in ("readme.txt", "sub/data.bin"):
                z.writestr(name, self.files[name])
        out = os.path.join(self.dir, "out")
        outside = os.path.join(self.dir, "outside")
        os.makedirs(out)
        os.makedirs(outside)
        readme = os.path.join(out, "readme.txt")
        kept = os.path.join(outside, "kept.txt")
        path = self.pack("unzipstub-full-de", "--folder", bxwine.wine_path(out), "--flag", "overwrite")
        os.symlink(os.path.join(outside, "made.txt"), readme)
        self.d.start(path, "-auto", bxwine.wine_path(out))
        box = self.first_box()
        self.assertIn("Z:" + readme.replace("/", "\\"), box.text)
        self.d.click(box, "OK")
        self.expect_end()
        self.assertEqual(os.listdir(outside), [])

        # A link to a file is replaced itself; a folder link out of the target ends the run.
        os.unlink(readme)
        with open(kept, "wb") as f:
            f.write(b"KEPT")
        os.symlink(kept, readme)
        os.symlink(outside, os.path.join(out, "sub"))
        self.d.start(path, "-auto", bxwine.wine_path(out))
        box = self.first_box()
        self.assertIn("\\out\\sub", box.text)
        self.d.click(box, "OK")
        self.expect_end()
        self.assertEqual(os.listdir(outside), ["kept.txt"])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"KEPT")
        self.assertFalse(os.path.islink(readme))
        with open(readme, "rb") as f:
            self.assertEqual(f.read(), self.files["readme.txt"])

if __name__ == "__main__":
    unittest.main()
