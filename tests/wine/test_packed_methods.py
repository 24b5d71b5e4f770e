"""Self-extractors that bxpack --add packed with LZMA, PPMd and WavPack: the stub gives every
file back, asking for the password first where the files are encrypted."""
import os
import subprocess
import sys
import unittest

import bxwine
from stubtest import NATIVE, StubCase, setUpModule, stub  # noqa: F401
from bxids import IDC_PASSWORD

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from samplefiles import real_text, wav_set  # noqa: E402


def program_bytes(n):
    with open(os.path.join(NATIVE, "bxunzip"), "rb") as f:
        return f.read(n)


class PackedMethods(StubCase):
    files = {"text.txt": real_text(150000), "bin/program": program_bytes(300000), "tiny": b"x"}

    def test_auto_methods_under_aes_ask_and_extract(self):
        out = os.path.join(self.dir, "out")
        exe = os.path.join(self.dir, "packed.exe")
        r = subprocess.run([os.path.join(NATIVE, "bxpack"), "--stub", stub("unzipstub-full-de"), "--add",
                            self.src + "/.", "-o", exe, "-q", "-v", "--encrypt", "aes256", "--password-env",
                            "BX_TEST_PASSWORD", "--folder", bxwine.wine_path(out)],
                           capture_output=True, text=True, env=dict(os.environ, BX_TEST_PASSWORD="Kennwort 7"))
        self.assertEqual(r.returncode, 0, r.stderr)
        methods = {ln.split()[3]: ln.split()[0] for ln in r.stdout.splitlines()}
        self.assertEqual((methods["text.txt"], methods["bin/program"]), ("98", "14"))
        self.d.start(exe)
        dialog = self.d.wait_window(90)
        self.d.click(dialog, 1)
        prompt = self.d.wait_window(30)  # password-first: asked before the first entry
        self.d.settext(prompt, IDC_PASSWORD, "Kennwort 7")
        self.d.click(prompt, 1)
        done = self.d.wait_window(120)
        self.assertEqual(done.text, "3 Datei(en) erfolgreich entpackt")
        self.d.click(done, 1)
        self.d.click(dialog, 2)
        self.expect_exit(0)
        self.same_tree(out)



class PackedWav(StubCase):
    files = {name: data for name, (data, _) in wav_set().items()}

    def test_wavpack_entries_come_back_byte_for_byte(self):
        out = os.path.join(self.dir, "out")
        exe = os.path.join(self.dir, "wav.exe")
        r = subprocess.run([os.path.join(NATIVE, "bxpack"), "--stub", stub("unzipstub-full-de"), "--add",
                            self.src + "/.", "-o", exe, "-q", "-v", "--folder", bxwine.wine_path(out)],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sum(ln.split()[0] == "97" for ln in r.stdout.splitlines()), 4, r.stdout)
        self.d.start(exe)
        dialog = self.d.wait_window(90)
        self.d.click(dialog, 1)
        done = self.d.wait_window(120)
        self.assertEqual(done.text, "5 Datei(en) erfolgreich entpackt")
        self.d.click(done, 1)
        self.d.click(dialog, 2)
        self.expect_exit(0)
        self.same_tree(out)


if __name__ == "__main__":
    unittest.main()
