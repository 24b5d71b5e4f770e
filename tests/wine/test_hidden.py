"""Hidden mode: nobody can answer an invisible dialog, so every run that stops early ends the program."""
import os
import unittest

import bxwine
from stubtest import StubCase, setUpModule  # noqa: F401
import stubtest


class HiddenModeEnds(StubCase):
    def test_after_a_cancelled_password_prompt(self):
        out = os.path.join(self.dir, "out")
        path = self.pack("unzipstub-full-de", "--flag", "hidden", "--flag", "password-first",
                         "--folder", bxwine.wine_path(out))
        self.d.start(path)
        prompt = self.d.wait_window(90)
        self.assertEqual(prompt.title, "Brevix Self-Extractor - Kennwort")
        self.d.click(prompt, 2)
        self.expect_exit(3)  # cancelled
        self.assertFalse(os.path.exists(out))

    def test_without_a_folder(self):
        # No configured folder, no TMP or TEMP, and a file where the Windows folder's TEMP
        # would be: the dialog is left without a folder. (The last test of this class: the
        # driver keeps the variables removed.)
        temp = os.path.join(stubtest.ENV.prefix, "drive_c", "windows", "temp")
        os.rename(temp, temp + ".kept")
        try:
            open(temp, "w").close()
            path = self.pack("unzipstub-aes-en-ansi", "--flag", "hidden")
            self.d.setenv("TMP")
            self.d.setenv("TEMP")
            self.d.start(path)
            # The message ends the run: nobody is there to read it, so it shows no box.
            self.expect_exit(2)
        finally:
            os.remove(temp)
            os.rename(temp + ".kept", temp)


if __name__ == "__main__":
    unittest.main()
