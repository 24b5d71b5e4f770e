"""One archive per decoder through the full German stub under Wine, made by 7-Zip (or by
hand around the wavpack CLI's output, which no Zip tool here writes)."""
import os
import struct
import subprocess
import sys
import unittest

import bxwine
from bxids import IDC_FOLDER, IDC_PASSWORD
from stubtest import StubCase, setUpModule  # noqa: F401
import stubtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from test_lzma_wavpack import local_entry, riff_chunk, write_wav  # noqa: E402


def zip_of(*entries):
    """Local entries from local_entry() with the central directory bxpack needs."""
    body, central = b"", b""
    for e in entries:
        f = struct.unpack_from("<IHHHHHIIIHH", e)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, f[1], f[1], *f[2:11], 0, 0, 0, 0, len(body))
        central += e[30:30 + f[9]]
        body += e
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                                        len(central), len(body), 0)


class Decoders(StubCase):
    files = {"text.txt": b"The stub decodes this line again and again.\r\n" * 20000,
             "bin/data.bin": bytes(range(256)) * 300}

    def test_7zip_methods(self):
        cases = [
            ("PPMd", ["-mm=PPMd"]),
            ("LZMA", ["-mm=LZMA"]),
            ("AES-256 over Deflate", ["-mm=Deflate", "-mem=AES256", "-ppass w0rd"]),
        ]
        for what, options in cases:
            with self.subTest(what):
                archive = os.path.join(self.dir, what.split()[0] + ".zip")
                subprocess.run(["7z", "a", "-tzip", *options, archive, "."], cwd=self.src, check=True,
                               stdout=subprocess.DEVNULL)
                out = os.path.join(self.dir, "out-" + what.split()[0])
                flags = ["--flag", "password-first"] if "AES" in what else []
                path = self.pack("unzipstub-full-de", *flags, zip_path=archive, name=what.split()[0] + ".exe")
                self.d.start(path)
                w = self.d.wait_window(90)
                self.d.settext(w, IDC_FOLDER, bxwine.wine_path(out))
                self.d.click(w, 1)
                if "AES" in what:
                    prompt = self.d.wait_window(30)
                    self.d.settext(prompt, IDC_PASSWORD, "pass w0rd")
                    self.d.click(prompt, 1)
                done = self.d.wait_window(120)
                self.assertEqual(done.text, "2 Datei(en) erfolgreich entpackt")
                self.d.click(done, 1)
                self.d.click(w, 2)
                self.expect_exit(0)
                self.same_tree(out)

    def test_wavpack_entry(self):
        wav_path, wv_path = os.path.join(self.dir, "in.wav"), os.path.join(self.dir, "in.wv")
        write_wav(wav_path, channels=2, width=2, frames=300_000, trailer=riff_chunk(b"junk", b"abc"))
        subprocess.run(["wavpack", "-q", "-y", wav_path, "-o", wv_path], check=True)
        with open(wav_path, "rb") as f:
            wav = f.read()
        with open(wv_path, "rb") as f:
            archive = os.path.join(self.dir, "wv.zip")
            with open(archive, "wb") as z:
                z.write(zip_of(local_entry(b"musik/klang.wav", wav, 97, f.read())))
        out = os.path.join(self.dir, "out")
        self.d.start(self.pack("unzipstub-full-de", zip_path=archive, name="wv.exe"))
        w = self.d.wait_window(90)
        self.d.settext(w, IDC_FOLDER, bxwine.wine_path(out))
        self.d.click(w, 1)
        done = self.d.wait_window(120)
        self.assertEqual(done.text, "1 Datei(en) erfolgreich entpackt")
        self.d.click(done, 1)
        self.d.click(w, 2)
        self.expect_exit(0)
        with open(os.path.join(out, "musik", "klang.wav"), "rb") as f:
            self.assertEqual(f.read(), wav)

    def test_jpeg_only_stub_refuses_other_methods(self):
        # bxpack refuses such an archive; another packer might not. The entries are stored
        # and marked LZMA afterwards, in the local headers the stub reads.
        archive = os.path.join(self.dir, "stored.zip")
        subprocess.run(["zip", "-q", "-0", "-r", archive, "."], cwd=self.src, check=True)
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-jpeg-de", "--folder", bxwine.wine_path(out), zip_path=archive)
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            _, fields = stubtest.header_fields(data)
            pos = fields[2]
            while data[pos:pos + 4] == b"PK\x03\x04":
                struct.pack_into("<H", data, pos + 8, 14)
                csize, n, m = struct.unpack_from("<I4xHH", data, pos + 18)
                pos += 30 + n + m + csize
            f.seek(0)
            f.write(data)
        self.d.start(path, "-auto", bxwine.wine_path(out))
        box = self.first_box()
        self.assertNotIn("erfolgreich", box.text)
        self.d.click(box, 1)
        self.expect_exit(2)
        self.assertFalse(os.path.exists(os.path.join(out, "text.txt")))


if __name__ == "__main__":
    unittest.main()
