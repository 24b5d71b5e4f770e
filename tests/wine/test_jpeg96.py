"""A recompressed-JPEG (method 96) archive extracted by the German JPEG-only stub under Wine."""
import os
import subprocess
import sys
import unittest

import bxwine
from stubtest import NATIVE, StubCase, setUpModule  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from test_jpeg import oversized_picture, zip_method96  # noqa: E402  (the one writer of method-96 Zips)


class Jpeg96(StubCase):
    def test_german_jpeg_stub_rebuilds_the_file(self):
        image = os.path.join(self.dir, "bild.ppm")
        subprocess.run(["convert", "-seed", "3", "-size", "640x480", "plasma:fractal", image], check=True)
        jpeg = subprocess.run(["cjpeg", "-quality", "85", image], check=True, capture_output=True).stdout
        src, stream = os.path.join(self.dir, "bild.jpg"), os.path.join(self.dir, "bild.b96")
        with open(src, "wb") as f:
            f.write(jpeg)
        subprocess.run([os.path.join(NATIVE, "bxjpeg96"), "enc", src, stream], check=True)
        with open(stream, "rb") as f:
            packed = f.read()
        archive = os.path.join(self.dir, "bild.zip")
        zip_method96(archive, "bild.jpg", packed, jpeg)
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-jpeg-de", zip_path=archive, name="fotos.exe")
        self.d.start(path, "-auto", bxwine.wine_path(out))
        self.d.wait_window(90)
        self.expect_exit(0, timeout=120)
        with open(os.path.join(out, "bild.jpg"), "rb") as f:
            self.assertEqual(f.read(), jpeg)

    def test_picture_that_cannot_fit_its_entry_is_invalid_data(self):
        # The same message as bxunzip's, not an out-of-memory one.
        image = os.path.join(self.dir, "klein.ppm")
        subprocess.run(["convert", "-size", "8x8", "xc:gray", image], check=True)
        jpeg = subprocess.run(["cjpeg", "-grayscale", image], check=True, capture_output=True).stdout
        archive = os.path.join(self.dir, "riesig.zip")
        zip_method96(archive, "riesig.jpg", oversized_picture(jpeg), jpeg)
        out = os.path.join(self.dir, "out")
        self.d.start(self.pack("unzipstub-jpeg-de", zip_path=archive), "-auto", bxwine.wine_path(out))
        self.d.wait_window(90)
        self.expect_box("Fehler: Ung\u00fcltige komprimierte Daten beim Versuch, die Datei zu expandieren "
                        "(JPEG-Dekomprimierung)\n", timeout=120)
        self.expect_exit(2)


if __name__ == "__main__":
    unittest.main()
