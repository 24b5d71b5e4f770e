"""Non-ASCII passwords typed into the prompt: Zip tools on Linux store their UTF-8 bytes,
those on Windows their ANSI bytes; both must open."""
import os
import subprocess
import unittest

import test_dialog  # the module, not its classes: their tests run there
from stubtest import StubCase, setUpModule  # noqa: F401

PASSWORD = "Gr\u00f6\u00dfe"
DONE = {"unzipstub-full-de": "2 Datei(en) erfolgreich entpackt", "unzipstub-aes-en-ansi": "2 file(s) unzipped successfully"}
WRONG = {"unzipstub-full-de": "Falsches Kennwort angegeben", "unzipstub-aes-en-ansi": "Incorrect password specified"}


class NonAscii(StubCase):
    def archive(self, encoding, stub_name):
        path = os.path.join(self.dir, "%s-%s.zip" % (stub_name, encoding))
        subprocess.run([b"zip", b"-q", b"-P", PASSWORD.encode(encoding), b"-r", path.encode(), b"."], cwd=self.src,
                       check=True)
        return path

    def run_stub(self, stub_name, archive, password):
        out, box, dialog = test_dialog.Password.unzip_with_password(self, archive, password, stub_name)
        text = box.text
        self.d.click(box, 1)
        if text in DONE.values():
            self.d.click(dialog, 2)
        elif text in WRONG.values():
            # The prompt comes again; Cancel there ends the run as cancelled.
            prompt = self.d.wait_window(30)
            self.assertIn(prompt.title.split(" - ")[-1], ("Kennwort", "Password"))
            self.d.click(prompt, 2)
            self.expect_exit(3)
            return out, text
        # After an error "Unzip Aborted" ends the dialog.
        self.expect_exit(0 if text in DONE.values() else 2)
        return out, text

    def test_utf8_and_ansi_bytes_both_open(self):
        for stub_name in ("unzipstub-full-de", "unzipstub-aes-en-ansi"):
            archives = {encoding: self.archive(encoding, stub_name) for encoding in ("utf-8", "cp1252")}
            for encoding, archive in archives.items():
                with self.subTest(stub=stub_name, stored=encoding):
                    out, text = self.run_stub(stub_name, archive, PASSWORD)
                    self.assertEqual(text, DONE[stub_name])
                    self.same_tree(out)
            with self.subTest(stub=stub_name, stored="wrong"):
                _, text = self.run_stub(stub_name, archives["utf-8"], "Gr\u00f6sse")
                self.assertEqual(text, WRONG[stub_name])

if __name__ == "__main__":
    unittest.main()
