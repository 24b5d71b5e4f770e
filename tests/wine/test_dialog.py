"""The standard dialog under Wine: About, Help, password prompt, run after unzipping,
the archive manager, hidden mode and the fatal report."""
import os
import shutil
import struct
import subprocess
import time
import unittest

import bxwine
from bxids import IDC_ABOUT, IDC_FOLDER, IDC_HELP, IDC_PASSWORD, IDC_RUN_AFTER, IDC_RUN_MANAGER
from stubtest import ENV, StubCase, reg, setUpModule, stub  # noqa: F401
import stubtest
from tradcipher import passes_check_byte

HKCR_KEY = r"HKEY_CLASSES_ROOT\brevix\shell\open\command"


def read_marker(folder, timeout=30):
    """The started program runs on after the stub has ended: wait for what it writes."""
    path = os.path.join(folder, "marker.txt")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            time.sleep(0.5)
            with open(path, encoding="utf-8-sig") as f:
                return f.read().splitlines()
        time.sleep(0.3)
    raise AssertionError("the started program left no marker in %s" % folder)


class Buttons(StubCase):
    def test_about_and_help(self):
        path = self.pack("unzipstub-aes-en-ansi", "--about", "Made for the tests.", name="tools.exe")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, IDC_ABOUT)
        about = self.d.wait_window(30)
        self.assertTrue(about.text.startswith("Made for the tests.\n\nBrevix Self-Extractor"), about.text)
        self.d.click(about, 1)
        self.d.click(w, IDC_HELP)
        help_box = self.d.wait_window(30)
        self.assertTrue(help_box.text.startswith("To unzip all files in tools.exe press the \"Unzip\" button."))
        self.d.click(help_box, 1)
        self.d.click(w, 2)
        self.expect_exit(0)

    def test_empty_folder_field(self):
        path = self.pack("unzipstub-aes-en-ansi")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.settext(w, IDC_FOLDER, "")
        self.d.click(w, 1)
        self.expect_box("No folder specified.")
        self.assertTrue(self.d.describe(w).controls[1].enabled)
        self.d.click(w, 2)
        self.expect_exit(0)  # nothing was tried


class Password(StubCase):
    def test_prompt_ok_empty_stays_and_cancel_reenables(self):
        path = self.pack("unzipstub-aes-en-ansi", "--flag", "password-first")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        prompt = self.d.wait_window(30)
        self.assertEqual(prompt.title, "Brevix Self-Extractor - Password")
        self.d.click(prompt, 1)  # empty field: stays
        self.assertIsNone(self.d.wait(3))
        self.d.click(prompt, 2)
        self.assertIsNone(self.d.wait(3))
        self.assertTrue(self.d.describe(w).controls[1].enabled)
        self.d.click(w, 2)
        self.expect_exit(3)  # the run was cancelled at the prompt

    def unzip_with_password(self, archive, password, stub_name="unzipstub-aes-en-ansi"):
        out = os.path.join(self.dir, "out-%s-%s" % (os.path.basename(archive), password))
        path = self.pack(stub_name, "--flag", "password-first", "--folder", bxwine.wine_path(out), zip_path=archive)
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        prompt = self.d.wait_window(30)
        self.d.settext(prompt, IDC_PASSWORD, password)
        self.d.click(prompt, 1)
        return out, self.d.wait_window(120), w

    def test_right_and_wrong_passwords(self):
        made_by_zip = os.path.join(self.dir, "zip-p.zip")
        subprocess.run(["zip", "-q", "-P", "s3cret", "-r", made_by_zip, "."], cwd=self.src, check=True)
        made_by_7z = os.path.join(self.dir, "7z-zipcrypto.zip")
        subprocess.run(["7z", "a", "-tzip", "-mem=ZipCrypto", "-ps3cret", made_by_7z, "."], cwd=self.src,
                       check=True, stdout=subprocess.DEVNULL)
        for archive in (made_by_zip, made_by_7z):
            with self.subTest(os.path.basename(archive)):
                out, done, dialog = self.unzip_with_password(archive, "s3cret")
                self.assertEqual(done.text, "2 file(s) unzipped successfully")
                self.d.click(done, 1)
                self.d.click(dialog, 2)
                self.expect_exit(0)
                self.same_tree(out)
        # The cipher's check byte lets one wrong password in 256 through to a CRC error: take one it stops.
        wrong_password = next(p for p in ("wrong%d" % i for i in range(1000)) if not passes_check_byte(made_by_zip, p.encode()))
        out, wrong, dialog = self.unzip_with_password(made_by_zip, wrong_password)
        self.assertEqual(wrong.text, "Incorrect password specified")
        self.d.click(wrong, 1)
        # The prompt comes again, and the right password goes on with the same run.
        prompt = self.d.wait_window(30)
        self.d.settext(prompt, IDC_PASSWORD, "s3cret")
        self.d.click(prompt, 1)
        self.expect_box("2 file(s) unzipped successfully")
        self.d.click(dialog, 2)
        self.expect_exit(0)
        self.same_tree(out)

    def test_encrypted_entry_without_the_flag_gives_1005(self):
        encrypted = os.path.join(self.dir, "enc.zip")
        subprocess.run(["zip", "-q", "-P", "secret", "-r", encrypted, "."], cwd=self.src, check=True)
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-aes-en-ansi", "--folder", bxwine.wine_path(out), zip_path=encrypted)
        # bxpack sets password-first for encrypted entries; another packer might not.
        with open(path, "rb") as f:
            data = bytearray(f.read())
        at, fields = stubtest.header_fields(data)
        struct.pack_into("<I", data, at + 28, fields[6] & ~0x100)
        with open(path, "wb") as f:
            f.write(stubtest.restamp_crc(data))
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        self.expect_box("No password specified")
        self.expect_exit(2)  # "Unzip Aborted" ends the dialog


class RunAfter(StubCase):
    files = dict(StubCase.files)

    def setUp(self):
        super().setUp()
        shutil.copy(stub("marker"), os.path.join(self.src, "marker.exe"))
        with open(os.path.join(self.src, "notes.bxtest"), "w") as f:
            f.write("a document\n")
        os.remove(self.zip)
        subprocess.run(["zip", "-q", "-r", self.zip, "."], cwd=self.src, check=True)

    def run_after(self, command, *args):
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-jpeg-de", "--folder", bxwine.wine_path(out), "--command", command,
                         "--params", "--from-test", *args)
        self.d.start(path, cmdline='"%s" -args="Extra"' % bxwine.wine_path(path))
        w = self.d.wait_window(90)
        self.assertEqual(w.controls[IDC_RUN_AFTER].check, 1)
        self.d.click(w, 1)
        done = self.d.wait_window(120)
        self.assertIn("erfolgreich", done.text)
        self.d.click(done, 1)
        self.expect_exit(0, timeout=60)
        return out

    def test_runs_the_program_in_the_target_folder(self):
        out = self.run_after("marker.exe")
        line, folder = read_marker(out)[:2]
        self.assertIn("--from-test Extra", line)  # -args as typed
        self.assertEqual(folder.rstrip("\\").lower(), bxwine.wine_path(out).lower())

    def test_opens_a_document_through_its_association(self):
        reg("add", r"HKEY_CLASSES_ROOT\.bxtest", "/ve", "/d", "bxtestfile", "/f")
        reg("add", r"HKEY_CLASSES_ROOT\bxtestfile\shell\open\command", "/ve", "/d",
            '"%s" "%%1"' % bxwine.wine_path(stub("marker")), "/f")
        try:
            out = self.run_after("notes.bxtest")
            self.assertIn("notes.bxtest", read_marker(out)[0])
        finally:
            reg("delete", r"HKEY_CLASSES_ROOT\.bxtest", "/f")
            reg("delete", r"HKEY_CLASSES_ROOT\bxtestfile", "/f")


class ArchiveManager(StubCase):
    def test_not_installed(self):
        reg("delete", r"HKEY_CLASSES_ROOT\brevix", "/f")
        path = self.pack("unzipstub-full-de")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, IDC_RUN_MANAGER)
        box = self.d.wait_window(30)
        self.assertTrue(box.text.startswith("Brevix wurde auf Ihrem System nicht gefunden") or "Brevix" in box.text)
        self.d.click(box, 1)
        self.d.click(w, 2)
        self.expect_exit(0)

    def install_manager(self):
        """Registers a copy of the marker program as the archive manager; its folder."""
        manager = os.path.join(self.dir, "manager")
        os.makedirs(manager)
        shutil.copy(stub("marker"), os.path.join(manager, "brevix.exe"))
        reg("add", HKCR_KEY, "/ve", "/d", '"%s" "%%1"' % bxwine.wine_path(os.path.join(manager, "brevix.exe")), "/f")
        self.addCleanup(reg, "delete", r"HKEY_CLASSES_ROOT\brevix", "/f")
        return manager

    def test_installed_starts_with_the_stub_as_document(self):
        manager = self.install_manager()
        path = self.pack("unzipstub-full-de", name="archiv.exe")
        self.d.cd(bxwine.wine_path(manager))
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, IDC_RUN_MANAGER)
        self.expect_exit(0, timeout=60)  # started: the dialog ends

    def test_shift_held_acts_as_not_installed(self):
        self.install_manager()
        path = self.pack("unzipstub-full-de", name="archiv.exe")
        self.d.setenv("BX_MARKER", bxwine.wine_path(os.path.join(self.dir, "marker.txt")))
        self.addCleanup(self.d.setenv, "BX_MARKER")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.keystate(w, 0x10, True)  # VK_SHIFT
        try:
            self.d.click(w, IDC_RUN_MANAGER)
            box = self.d.wait_window(30)
        finally:
            self.d.keystate(w, 0x10, False)
        self.assertTrue(box.text.startswith("Brevix wurde auf Ihrem System nicht gefunden"), box.text)
        self.d.click(box, 1)
        self.assertTrue(self.d.describe(w).visible, "the dialog stays")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "marker.txt")), "the manager was not started")
        self.d.click(w, IDC_RUN_MANAGER)  # Shift released: the registered manager starts
        self.expect_exit(0, timeout=60)
        self.assertIn("archiv.exe", read_marker(self.dir)[0])


class Hidden(StubCase):
    def test_no_window_ever_becomes_visible(self):
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-full-de", "--flag", "hidden", "--folder", bxwine.wine_path(out))
        self.d.start(path)
        self.expect_exit(0, timeout=120)  # `wait` reports visible windows only
        self.same_tree(out)


class FatalReport(StubCase):
    def test_report_file_and_exit_code(self):
        desktop = os.path.realpath(os.path.join(stubtest.ENV.prefix, "drive_c", "users", os.environ.get("USER", "root"), "Desktop"))
        report = os.path.join(desktop, "REDOZ32.ARI")
        if os.path.exists(report):
            os.remove(report)
        self.d.start(stub("teststub-hooks-en"), "-bx-fatal")
        self.expect_box("Brevix internal error in file sfxheadw line 9999")
        w = self.d.wait_window(30)
        self.assertIn("REDOZ32.ARI", w.text)
        self.d.click(w, 1)
        self.expect_exit(1)
        with open(report, "rb") as f:
            lines = f.read().decode("cp1252").split("\r\n")
        self.assertEqual(lines[0], "Brevix internal error in file sfxheadw line 9999")
        self.assertTrue(lines[1].startswith("\nCurrent date/time: "))
        self.assertTrue(lines[2].startswith("Module name = "))
        self.assertIn("Virtual memory available = ", lines[-2])
        self.assertEqual(len([l for l in lines if l]), 11)
        os.remove(report)


if __name__ == "__main__":
    unittest.main()
