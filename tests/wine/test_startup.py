"""Start-up of the real stubs under Wine: self checks, start message, command line, dialog."""
import os
import shutil
import struct
import unittest

import bxwine
from bxids import IDC_INTRO
from stubtest import CAPTION, ENV, StubCase, header_fields, restamp_crc, setUpModule, stub  # noqa: F401
import stubtest

DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
CORRUPT = "Brevix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"


class Checks(StubCase):
    def test_unpacked_stub(self):
        path = os.path.join(self.dir, "unpacked.exe")
        shutil.copy(stub("setupstub-full-en"), path)
        self.d.start(path)
        self.expect_box(DAMAGED)
        self.expect_exit(2)

    def test_changed_byte_shows_one_message_and_no_dialog(self):
        path = self.pack("unzipstub-aes-en-ansi")
        with open(path, "r+b") as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 0x20]))
        self.d.start(path)
        self.expect_box(CORRUPT)
        self.expect_exit(2)

    def test_cut_after_configuration(self):
        path = self.pack("setupstub-full-en", "--about", "x")
        with open(path, "rb") as f:
            data = f.read()
        _, fields = header_fields(data)
        with open(path, "wb") as f:
            f.write(data[:fields[2]])  # archive start: the end of the configuration
        self.d.start(path)
        self.expect_box(DAMAGED)
        self.expect_exit(2)

    def test_incomplete_header(self):
        path = self.pack("setupstub-full-en")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        at, _ = header_fields(data)
        struct.pack_into("<H", data, at + 42, 0)
        with open(path, "wb") as f:
            f.write(restamp_crc(data))
        self.d.start(path)
        self.expect_box("This is an incomplete self-extractor;\nplease re-create the file and try again.")
        self.expect_exit(2)


class StartMessage(StubCase):
    def test_button_variants(self):
        cases = [
            ([], "OK", None, True),
            (["--flag", "start-ask"], "Yes", "No", False),
            (["--flag", "start-ask", "--flag", "start-okcancel"], "OK", "Cancel", False),
        ]
        for flags, accept, decline, only_ok in cases:
            for press in filter(None, (accept, decline)):
                with self.subTest(flags=flags, press=press):
                    path = self.pack("unzipstub-full-de", "--start-message", "Bereit?", "--caption", "Titel", *flags)
                    self.d.start(path)
                    w = self.d.wait_window(90)
                    self.assertEqual((w.title, w.text), ("Titel", "Bereit?"))
                    expected = {accept} if only_ok else {accept, decline}
                    self.assertEqual(set(w.buttons), expected)
                    self.d.click(w, press)
                    if press == decline:
                        self.expect_exit(0)
                    else:
                        dialog = self.d.wait_window(60)
                        self.assertFalse(dialog.is_messagebox)
                        self.d.click(dialog, 2)
                        self.expect_exit(0)

    def test_hidden_mode_shows_no_start_message(self):
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-full-de", "--start-message", "Hallo", "--flag", "hidden",
                         "--folder", bxwine.wine_path(out))
        self.d.start(path)
        self.expect_exit(0, timeout=90)
        self.same_tree(out)


class CommandLine(StubCase):
    def test_info(self):
        path = self.pack("setupstub-jpeg-de", "--info", "Erstellt mit bxpack")
        self.d.start(path, "-INFO")
        self.expect_box("Erstellt mit bxpack")
        self.expect_exit(0)

    def test_malformed_args(self):
        path = self.pack("setupstub-full-en")
        self.d.start(path, cmdline='"%s" -args=abc /auto' % bxwine.wine_path(path))
        self.expect_box("Invalid command line parameter (-args=abc /auto).")
        self.expect_exit(2)


class Dialog(StubCase):
    def test_title_and_german_texts(self):
        path = self.pack("unzipstub-full-de", name="Beispiel.exe")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.assertEqual(w.title, "Brevix Self-Extractor - Beispiel.exe")
        self.assertEqual(w.controls[1].text, "&Entpacken")
        self.assertIn("Beispiel.exe", w.controls[IDC_INTRO].text)
        self.d.click(w, 2)
        self.expect_exit(0)

        german = self.pack("unzipstub-jpeg-de", name="kaputt.exe")
        with open(german, "r+b") as f:
            f.seek(os.path.getsize(german) - 22)
            f.write(b"XXXX")  # the end record
        self.d.start(german)
        self.expect_box("Die Zip-Datei ist beschädigt, unvollständig oder wurde nach ihrer Erstellung verändert.   "
                        "Wenn Sie die Datei heruntergeladen haben, laden Sie sie bitte erneut herunter.")
        self.expect_exit(2)

    def test_installation_dialog(self):
        path = self.pack("setupstub-full-en", "--dialog-text", "Installs the sample.", name="setup-sample.exe")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.assertEqual(w.title, "Brevix Self-Extractor - setup-sample.exe")
        self.assertEqual(w.controls[IDC_INTRO].text, "Installs the sample.")
        self.assertEqual(w.controls[1].text, "&Setup")
        self.d.click(w, 2)
        self.expect_exit(0)


if __name__ == "__main__":
    unittest.main()
