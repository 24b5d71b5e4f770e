"""Non-ASCII passwords typed into the prompt: Zip tools on Linux store their UTF-8 bytes,
those on Windows their ANSI bytes; both must open."""
import os
import subprocess
import unittest

import bxwine
from stubtest import StubCase, setUpModule  # noqa: F401

PASSWORD = "Gr\u00f6\u00dfe"
DONE = {"unzipstub-full-de": "2 Datei(en) erfolgreich entpackt", "unzipstub-aes-en-ansi": "2 file(s) unzipped successfully"}
WRONG = {"unzipstub-full-de": "Falsches Kennwort angegeben", "unzipstub-aes-en-ansi": "Incorrect password specified"}


class NonAscii(StubCase):
    def archive(self, encoding):
        path = os.path.join(self.dir, encoding + ".zip")
        subprocess.run([b"zip", b"-q", b"-P", PASSWORD.encode(encoding), b"-r", path.encode(), b"."], cwd=self.src,
                       check=True)
        return path

    def run_stub(self, stub_name, archive, password):
        out = os.path.join(self.dir, "out-%s-%s-%s" % (stub_name, os.path.basename(archive), password))
        path = self.pack(stub_name, "--flag", "password-first", "--folder", bxwine.wine_path(out), zip_path=archive)
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        prompt = self.d.wait_window(30)
        self.d.settext(prompt, 402, password)
        self.d.click(prompt, 1)
        box = self.d.wait_window(120)
        text = box.text
        self.d.click(box, 1)
        if text in DONE.values():
            self.d.click(w, 2)
        self.expect_exit(0)  # after an error "Unzip Aborted" ends the dialog
        return out, text

    def test_utf8_and_ansi_bytes_both_open(self):
        archives = {encoding: self.archive(encoding) for encoding in ("utf-8", "cp1252")}
        for stub_name in ("unzipstub-full-de", "unzipstub-aes-en-ansi"):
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
