"""The installation stubs under Wine: Setup, the temporary folder, the command, the waits, clean-up."""
import os
import shutil
import time
import unittest

import subprocess

import bxwine
from bxids import IDC_INTRO, IDC_STATUS
import stubtest
from stubtest import StubCase, reg, setUpModule, stub  # noqa: F401


class Install(StubCase):
    files = {"readme.txt": b"installed file\r\n", "data/part.bin": bytes(range(256)) * 10}

    def setUp(self):
        super().setUp()
        shutil.copy(stub("marker"), os.path.join(self.src, "setup.exe"))
        os.remove(self.zip)
        subprocess.run(["zip", "-q", "-r", self.zip, "."], cwd=self.src, check=True)
        self.temp = os.path.join(self.dir, "temp")
        os.makedirs(self.temp)
        self.marker = os.path.join(self.dir, "marker.txt")
        self.d.setenv("TMP", bxwine.wine_path(self.temp))
        self.d.setenv("BX_MARKER", bxwine.wine_path(self.marker))
        self.d.setenv("BX_MARKER_WAIT")

    def tearDown(self):
        for name in ("TMP", "BX_MARKER", "BX_MARKER_WAIT", "BX_MARKER_HOLD"):
            self.d.setenv(name)
        super().tearDown()

    def read_marker(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.marker) and os.path.getsize(self.marker):
                time.sleep(0.3)
                with open(self.marker, encoding="utf-8-sig") as f:
                    return f.read().splitlines()
            time.sleep(0.2)
        self.fail("the setup program left no marker")

    def wait_for_done(self, w):
        """Setup turns into Done once the command has ended."""
        for _ in range(50):
            if self.d.describe(w).controls[1].text == "&Done":
                return
            time.sleep(0.2)
        self.fail("the Setup button never read &Done")

    def run_auto(self, *pack_args, args="-auto"):
        path = self.pack("setupstub-full-en", "--command", "setup.exe", "--params", "/quiet", *pack_args,
                         name="install.exe")
        self.d.start(path, cmdline='"%s" %s' % (bxwine.wine_path(path), args))
        return path

    def test_auto_runs_the_command_in_a_fresh_folder_and_removes_it(self):
        os.makedirs(os.path.join(self.temp, "BXSE0.TMP"))  # taken: the next number is used
        self.run_auto()
        self.d.wait_window(90)
        self.expect_exit(0, timeout=120)
        line, folder, program, *seen = self.read_marker()
        self.assertEqual(folder.lower(), bxwine.wine_path(os.path.join(self.temp, "BXSE1.TMP")).lower())
        self.assertTrue(program.lower().endswith("bxse1.tmp\\setup.exe"), program)
        self.assertIn("/quiet", line)
        self.assertEqual(sorted(seen), ["data", "readme.txt", "setup.exe"])
        self.assertEqual(os.listdir(self.temp), ["BXSE0.TMP"])

    def test_argv0_and_args_reach_the_command(self):
        path = self.run_auto("--flag", "pass-argv0", args='-auto -args="One Two"')
        self.d.wait_window(90)
        self.expect_exit(0, timeout=120)
        line = self.read_marker()[0]
        self.assertIn('/quiet -argv0 "%s" One Two' % bxwine.wine_path(path), line)

    def test_a_program_beside_the_self_extractor_is_not_started(self):
        planted = os.path.join(self.dir, "setup.exe")
        shutil.copy(stub("marker"), planted)
        self.run_auto()
        self.d.wait_window(90)
        self.expect_exit(0, timeout=120)
        program = self.read_marker()[2]
        self.assertIn("BXSE0.TMP", program.upper())

    def test_wait_turns_setup_into_done(self):
        path = self.pack("setupstub-full-en", "--command", "setup.exe", name="install.exe")
        self.d.start(path, "/wait")
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        self.read_marker()
        self.wait_for_done(w)
        self.d.click(w, 1)
        ask = self.d.wait_window(30)
        self.assertTrue(ask.text.startswith("Are you sure that the SETUP program has completed?"))
        self.d.click(ask, 7)  # No: keep waiting
        self.assertTrue(os.path.isdir(os.path.join(self.temp, "BXSE0.TMP")))
        self.d.click(w, 1)
        ask = self.d.wait_window(30)
        self.d.click(ask, 6)
        self.expect_exit(0, timeout=60)
        self.assertEqual(os.listdir(self.temp), [])

    def test_cancel_while_waiting_for_done_leaves_the_folder(self):
        path = self.pack("setupstub-full-en", "--command", "setup.exe", "--flag", "wait-done", name="install.exe")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        self.read_marker()
        self.wait_for_done(w)
        self.d.click(w, 2)
        ask = self.d.wait_window(30)
        self.assertTrue(ask.text.startswith("If you Cancel now, temporary files will not be deleted."))
        self.d.click(ask, 6)
        self.expect_exit(0, timeout=60)
        self.assertTrue(os.path.exists(os.path.join(self.temp, "BXSE0.TMP", "readme.txt")))

    def test_cancel_while_the_command_runs_leaves_the_folder(self):
        w, folder, gate = self.start_and_hold("--command", "setup.exe")
        self.d.click(w, 2)
        ask = self.d.wait_window(30)
        self.assertTrue(ask.text.startswith("setup.exe is still running"), ask.text)
        self.d.click(ask, 6)
        self.expect_exit(3, timeout=60)
        self.assertTrue(os.path.isdir(folder))
        open(gate, "w").close()
        self.read_marker()

    def test_all_hundred_names_taken(self):
        for n in range(100):
            os.makedirs(os.path.join(self.temp, "BXSE%d.TMP" % n))
        path = self.pack("setupstub-full-en", "--command", "setup.exe", name="install.exe")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        box = self.d.wait_window(30)
        self.assertTrue(box.text.startswith("Unable to create a temporary folder to extract to."))
        self.d.click(box, 1)
        self.assertFalse(self.d.describe(w).controls[1].enabled)
        self.d.click(w, 2)
        self.expect_exit(2)

    def test_empty_command_keeps_the_files(self):
        path = self.pack("setupstub-full-en", name="install.exe")
        self.d.start(path, "-auto")
        self.d.wait_window(90)
        self.expect_box("Error, no command has been defined.")
        self.expect_exit(2, timeout=60)
        self.assertTrue(os.path.exists(os.path.join(self.temp, "BXSE0.TMP", "readme.txt")))

    def test_hidden_mode_runs_and_cleans_up(self):
        self.run_auto("--flag", "hidden", args="")
        self.expect_exit(0, timeout=120)
        self.read_marker()
        self.assertEqual(os.listdir(self.temp), [])

    def test_failing_extraction_removes_what_it_extracted(self):
        import zipfile
        archive = os.path.join(self.dir, "bad.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("good.txt", b"fine")
            z.writestr("bad.txt", b"oops")
        with open(archive, "r+b") as f:
            data = f.read()
            # The second entry's CRC, in its local header and its central record alike.
            second_central = data.index(b"PK\x01\x02", data.index(b"PK\x01\x02") + 4)
            for at in (data.index(b"PK\x03\x04", 4) + 14, second_central + 16):
                f.seek(at)
                f.write(b"\x01\x02\x03\x04")
        path = self.pack("setupstub-full-en", "--command", "setup.exe", name="install.exe", zip_path=archive)
        self.d.start(path, "-auto")
        self.d.wait_window(90)
        box = self.d.wait_window(60)
        self.assertIn("Bad CRC", box.text)
        self.d.click(box, 1)
        self.expect_exit(2, timeout=60)
        self.assertEqual(os.listdir(self.temp), [])

    def test_wait_program_pause_then_clean_up(self):
        self.run_auto("--flag", "wait-program", "--wait-program", "setup")
        self.d.wait_window(90)
        self.read_marker()
        start = time.monotonic()
        self.expect_exit(0, timeout=120)
        self.assertGreater(time.monotonic() - start, 8, "the ten-second pause after the command")
        self.assertEqual(os.listdir(self.temp), [])

    def test_a_file_held_open_is_left_for_the_restart(self):
        self.d.setenv("BX_MARKER_HOLD", "20")
        self.run_auto()
        self.d.wait_window(90)
        self.expect_exit(0, timeout=120)
        folder = os.path.join(self.temp, "BXSE0.TMP")
        # The running copy holds its own program file as well.
        self.assertEqual(sorted(os.listdir(folder)), ["hold.dat", "setup.exe"], "everything else is removed")
        r = subprocess.run(["wine", "reg", "query", r"HKLM\System\CurrentControlSet\Control\Session Manager",
                            "/v", "PendingFileRenameOperations"], env=stubtest.ENV.env, capture_output=True,
                           text=True, timeout=120)
        self.assertIn("hold.dat", r.stdout.lower())

    def start_and_hold(self, *pack_args):
        """Starts Setup with a command that holds hold.dat and then waits for the gate file."""
        gate = os.path.join(self.dir, "go")
        self.d.setenv("BX_MARKER_WAIT", bxwine.wine_path(gate))
        self.d.setenv("BX_MARKER_HOLD", "4")
        path = self.pack("setupstub-full-en", *pack_args, name="install.exe")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.d.click(w, 1)
        folder = os.path.join(self.temp, "BXSE0.TMP")
        for _ in range(300):
            if os.path.exists(os.path.join(folder, "hold.dat")):
                break
            time.sleep(0.1)
        else:
            self.fail("the command never started")
        self.hold_ends = time.monotonic() + 5
        return w, folder, gate

    def test_end_of_session_cleans_up_and_lets_the_session_end(self):
        w, folder, gate = self.start_and_hold("--command", "setup.exe")
        # The procedure answers FALSE; the default dialog handling then agrees (TRUE).
        self.assertEqual(self.d.send(w, 0x11), 1)  # WM_QUERYENDSESSION
        after = self.d.describe(w)
        self.assertEqual(after.controls[IDC_STATUS].text, "Deleting temporary files")
        self.assertFalse(after.visible, "the dialog has ended")
        # What the running program holds stays; the rest is gone.
        self.assertEqual(sorted(os.listdir(folder)), ["hold.dat", "setup.exe"])
        time.sleep(max(0, self.hold_ends - time.monotonic()))
        open(gate, "w").close()
        self.read_marker()
        self.expect_exit(0, timeout=60)
        self.assertEqual(os.listdir(self.temp), [], "removed once the program let go")

    def test_install_verb_start(self):
        with open(os.path.join(self.src, "setup.bxi"), "w") as f:
            f.write("a document\n")
        os.remove(self.zip)
        subprocess.run(["zip", "-q", "-r", self.zip, "."], cwd=self.src, check=True)
        marker = bxwine.wine_path(stub("marker"))
        # Wine runs a program whatever the verb, parameters included; a document needs its
        # type to have the verb.
        cases = (("setup.exe", None, "setup.exe\" /p"),
                 ("setup.bxi", "Install", "%s\" \"%s" % (marker, bxwine.wine_path(self.temp))),
                 ("setup.bxi", "open", None))
        for command, verb, started in cases:
            with self.subTest(command=command, verb=verb):
                if verb:
                    reg("add", r"HKEY_CLASSES_ROOT\.bxi", "/ve", "/d", "bxifile", "/f")
                    reg("add", r"HKEY_CLASSES_ROOT\bxifile\shell\%s\command" % verb, "/ve", "/d",
                        '"%s" "%%1"' % marker, "/f")
                try:
                    pack_args = ("--command", command, "--params", "/p", "--flag", "run-shell", "--flag", "run-verb")
                    if not started:
                        path = self.pack("setupstub-full-en", *pack_args, name="install.exe")
                        self.d.start(path, "-auto")
                        self.d.wait_window(90)
                        self.expect_box("Error 31 running command setup.bxi")
                        self.expect_exit(2, timeout=60)
                        self.assertIn("setup.bxi", os.listdir(os.path.join(self.temp, "BXSE0.TMP")))
                        continue
                    gate = self.start_and_hold(*pack_args)[2]
                    self.assertIsNone(self.d.exitcode(1), "the stub waits for the command")
                    time.sleep(max(0, self.hold_ends - time.monotonic()))
                    open(gate, "w").close()
                    self.assertIn(started.lower(), self.read_marker()[0].lower())
                    self.expect_exit(0, timeout=60)
                    self.assertEqual(os.listdir(self.temp), [])
                finally:
                    reg("delete", r"HKEY_CLASSES_ROOT\.bxi", "/f")
                    reg("delete", r"HKEY_CLASSES_ROOT\bxifile", "/f")
                    for leftover in (self.marker, os.path.join(self.dir, "go")):
                        if os.path.exists(leftover):
                            os.remove(leftover)
                    shutil.rmtree(os.path.join(self.temp, "BXSE0.TMP"), ignore_errors=True)

    def test_german_installation_stub(self):
        path = self.pack("setupstub-jpeg-de", "--command", "setup.exe", "--dialog-text", "Installiert das Beispiel.",
                         name="setup-de.exe")
        self.d.start(path)
        w = self.d.wait_window(90)
        self.assertEqual(w.controls[IDC_INTRO].text, "Installiert das Beispiel.")
        self.d.click(w, 1)
        self.expect_exit(0, timeout=120)
        self.read_marker()
        self.assertEqual(os.listdir(self.temp), [])


if __name__ == "__main__":
    unittest.main()
