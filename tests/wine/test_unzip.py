"""Extraction by the real stubs under Wine: the Unzip button, AUTO, the overwrite prompt, abort."""
import os
import subprocess
import unittest
import zipfile

import bxwine
from bxids import IDC_FOLDER
import stubtest
from stubtest import ENV, StubCase, setUpModule, stub  # noqa: F401


class Unzip(StubCase):
    files = dict(StubCase.files, **{"big/random.bin": os.urandom(3 << 20), "big/text.txt": b"line\r\n" * 300000})

    def test_auto_from_the_command_line(self):
        out = os.path.join(self.dir, "auto out")
        path = self.pack("unzipstub-aes-en-ansi")
        self.d.start(path, "-auto", bxwine.wine_path(out))
        # The dialog shows, unzips without a click and closes itself, with no success box.
        dialog = self.d.wait_window(90)
        self.assertFalse(dialog.is_messagebox)
        self.expect_exit(0, timeout=120)
        self.same_tree(out)

    def test_unzip_button_uses_the_folder_field(self):
        out = os.path.join(self.dir, "typed")
        path = self.pack("unzipstub-full-de", "--folder", "C:\\nicht hier")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.assertEqual(w.controls[IDC_FOLDER].text, "C:\\nicht hier")
        self.d.settext(w, IDC_FOLDER, bxwine.wine_path(out))
        self.d.click(w, 1)
        box = self.d.wait_window(120)
        self.assertTrue(box.is_messagebox)
        self.assertIn("4", box.text)
        self.d.click(box, "OK")
        self.d.click(w, 2)
        self.expect_exit(0)
        self.same_tree(out)



class Overwrite(StubCase):
    files = {"readme.txt": b"hello from the archive\r\n"}

    def test_overwrite_prompt_answers(self):
        out = os.path.join(self.dir, "again")
        path = self.pack("unzipstub-jpeg-de", "--folder", bxwine.wine_path(out))
        self.d.start(path, "-auto", bxwine.wine_path(out))
        self.d.wait_window(90)
        self.expect_exit(0, timeout=120)
        readme = os.path.join(out, "readme.txt")
        # Message-box buttons by id (6 Yes, 7 No, 2 Cancel): their labels follow Wine's language.
        for answer, content, aborted in ((6, b"hello from the archive\r\n", False), (7, b"changed", False),
                                         (2, b"changed", True)):
            with self.subTest(answer=answer):
                with open(readme, "wb") as f:
                    f.write(b"changed")
                self.d.start(path)
                w = self.d.wait_window(90)
                self.d.click(w, 1)
                box = self.d.wait_window(60)
                self.assertTrue(box.is_messagebox)
                self.assertIn("readme.txt", box.text)
                self.d.click(box, answer)
                if aborted:
                    self.expect_exit(3, timeout=120)  # "Unzip Aborted" ends the dialog
                else:
                    done = self.d.wait_window(120)
                    self.assertEqual(done.text, "%d Datei(en) erfolgreich entpackt" % (1 if answer == 6 else 0))
                    self.d.click(done, 1)
                    self.d.click(w, 2)
                    self.expect_exit(0)
                with open(readme, "rb") as f:
                    self.assertEqual(f.read(), content)


class Abort(StubCase):
    files = {"huge.bin": os.urandom(1 << 20) * 96}

    def setUp(self):
        super().setUp()
        self.zip = os.path.join(self.dir, "stored.zip")
        subprocess.run(["zip", "-q", "-0", "-r", self.zip, "."], cwd=self.src, check=True)

    def test_key_press_asks_and_yes_aborts(self):
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-aes-en-ansi", "--folder", bxwine.wine_path(out))
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        self.d.key(w, 0x41)  # 'A', while the entry is being written
        box = self.d.wait_window(120)
        self.assertTrue(box.is_messagebox)
        self.assertEqual(box.text, "Abort unzip operation?")
        self.d.click(box, "Yes")
        self.expect_exit(3, timeout=120)
        # The file cut off by the abort does not stay.
        self.assertFalse(os.path.exists(os.path.join(out, "huge.bin")))


class DiskFull(StubCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        super().setUp()
        self.zip = os.path.join(self.dir, "ordered.zip")
        with zipfile.ZipFile(self.zip, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("first.txt", b"fits\r\n")
            z.writestr("big.bin", os.urandom(600 << 10))
            z.writestr("after.txt", b"never reached\r\n")
        self.disk = os.path.join(self.dir, "disk")
        os.makedirs(self.disk)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.disk], capture_output=True,
                           text=True)
        if r.returncode:
            super().tearDown()
            self.skipTest("cannot mount a tmpfs here: " + r.stderr.strip())
        # The link alone: a drive Wine's mount manager knows answers GetDriveTypeW with its
        # type for any path on it, so every missing folder would pass for a drive root.
        stubtest.ENV.map_drive("r", self.disk)

    def tearDown(self):
        stubtest.ENV.unmap_drive("r")
        subprocess.run(["umount", self.disk], check=False)
        super().tearDown()

    def test_full_disk_stops_the_run(self):
        path = self.pack("unzipstub-aes-en-ansi", "--folder", "R:\\out")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        self.expect_box("Error writing to R:\\out\\big.bin.  Possible cause: disk full.", timeout=120)
        self.expect_exit(2, timeout=60)  # "Unzip Aborted" ends the dialog, with no success box
        out = os.path.join(self.disk, "out")
        with open(os.path.join(out, "first.txt"), "rb") as f:
            self.assertEqual(f.read(), b"fits\r\n")
        self.assertFalse(os.path.exists(os.path.join(out, "after.txt")))


if __name__ == "__main__":
    unittest.main()
