"""The installation stubs' command under Wine: which program starts, with what arguments.

Every run has a program of the command's name planted beside the self-extractor and in a
folder on PATH: a copy of the marker program, whose marker names the file that ran.
"""
import os
import shutil
import subprocess
import time

import bxwine
from stubtest import StubCase, setUpModule, stub  # noqa: F401

BATCH = b"@echo off\r\necho %*> \"%BX_MARKER%.bat\"\r\n"


class Command(StubCase):
    files = {"readme.txt": b"installed file\r\n", "setup.bat": BATCH}

    def setUp(self):
        super().setUp()
        shutil.copy(stub("marker"), os.path.join(self.src, "setup.exe"))
        os.remove(self.zip)
        subprocess.run(["zip", "-q", "-r", self.zip, "."], cwd=self.src, check=True)
        self.temp = os.path.join(self.dir, "temp")
        self.planted = os.path.join(self.dir, "onpath")
        os.makedirs(self.temp)
        os.makedirs(self.planted)
        self.marker = os.path.join(self.dir, "marker.txt")
        self.d.setenv("TMP", bxwine.wine_path(self.temp))
        self.d.setenv("BX_MARKER", bxwine.wine_path(self.marker))
        self.d.setenv("PATH", "%s;C:\\windows\\system32;C:\\windows" % bxwine.wine_path(self.planted))

    def tearDown(self):
        for name in ("TMP", "BX_MARKER"):
            self.d.setenv(name)
        self.d.setenv("PATH", "C:\\windows\\system32;C:\\windows")
        super().tearDown()

    def plant(self, name):
        for folder in (self.dir, self.planted):
            shutil.copy(stub("marker"), os.path.join(folder, name))

    def run_stub(self, command, *pack_args, name="install.exe", code=0, box=None):
        for leftover in (self.marker, self.marker + ".args", self.marker + ".bat"):
            if os.path.exists(leftover):
                os.remove(leftover)
        path = self.pack("setupstub-full-en", "--command", command, *pack_args, name=name)
        self.d.start(path, cmdline='"%s" -auto' % bxwine.wine_path(path))
        self.d.wait_window(90)
        if box:
            self.expect_box(box)
        self.expect_exit(code, timeout=120)
        return path

    def read(self, suffix="", timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.marker + suffix) and os.path.getsize(self.marker + suffix):
                time.sleep(0.3)
                with open(self.marker + suffix, encoding="utf-8-sig", errors="replace") as f:
                    return f.read().splitlines()
            time.sleep(0.2)
        self.fail("no %s written" % (self.marker + suffix))

    def test_forms_of_the_command(self):
        self.plant("setup.exe")
        self.plant("cmd.exe")
        elsewhere = os.path.join(self.dir, "tools", "tool.exe")
        os.makedirs(os.path.dirname(elsewhere))
        shutil.copy(stub("marker"), elsewhere)
        out = os.path.join(self.dir, "cmd-out.txt")
        # command, --params, the program that must run (None: the system's cmd), its arguments
        cases = [("setup.exe /embedded", "/quiet", "setup.exe", ["/embedded", "/quiet"]),
                 ('"setup.exe" /embedded', "", "setup.exe", ["/embedded"]),
                 ("setup", "", "setup.exe", []),
                 ('"%s" -x' % bxwine.wine_path(elsewhere), "/y", bxwine.wine_path(elsewhere), ["-x", "/y"]),
                 ("cmd.exe", '/c echo ran> "%s"' % bxwine.wine_path(out), None, None)]
        for command, params, program, args in cases:
            with self.subTest(command=command):
                self.run_stub(command, "--params", params)
                if program is None:
                    self.assertTrue(os.path.exists(out), "the system's cmd did not run")
                    self.assertFalse(os.path.exists(self.marker), "a planted cmd.exe ran")
                else:
                    ran = self.read()[2]
                    if program == "setup.exe":
                        self.assertRegex(ran.upper(), r"\\BXSE0\.TMP\\SETUP\.EXE$")
                    else:
                        self.assertEqual(ran.lower(), program.lower())
                    self.assertEqual(self.read(".args"), args)
                self.assertEqual(os.listdir(self.temp), [])

    def test_a_missing_program_is_named_and_the_folder_removed(self):
        self.plant("instal.exe")
        self.run_stub("instal.exe /q", code=2, box="The program instal.exe was not found.")
        self.assertEqual(os.listdir(self.temp), [])
        self.assertFalse(os.path.exists(self.marker), "a planted instal.exe ran")

    def test_the_self_extractors_path_arrives_as_one_argument(self):
        self.plant("evil.exe")
        name = "App Setup&evil -s.exe"
        path = self.run_stub("setup.exe", "--flag", "pass-argv0", name=name)
        self.assertEqual(self.read(".args"), ["-argv0", bxwine.wine_path(path)])
        # Through cmd: the & stays inside the quotes and starts nothing.
        path = self.run_stub("setup.bat", "--flag", "pass-argv0", name=name)
        self.assertEqual(self.read(".bat"), ['-argv0 "%s"' % bxwine.wine_path(path)])
        self.assertFalse(os.path.exists(self.marker), "evil.exe ran")

    def test_a_path_cmd_would_change_is_refused_for_a_batch_file(self):
        name = "App%OS%.exe"
        path = os.path.join(self.dir, name)
        self.run_stub("setup.bat", "--flag", "pass-argv0", name=name, code=2,
                      box="The batch file cannot be started safely with %s: cmd would change its %% or ! "
                          "characters." % bxwine.wine_path(path))
        self.assertFalse(os.path.exists(self.marker + ".bat"))


if __name__ == "__main__":
    import unittest
    unittest.main()
