"""bxpack in a build pipeline: the same bytes from the same input on any machine."""
import calendar
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

NATIVE = os.environ.get("BX_NATIVE_BIN", "")
WIN32 = os.environ.get("BX_WIN32_BIN", "")
BXPACK = os.path.join(NATIVE, "bxpack")
STUB = os.path.join(WIN32, "unzipstub-full-de.exe")
EPOCH = 1700000000


def run(*args, cwd=None, env=None, umask=None):
    preexec = (lambda: os.umask(umask)) if umask is not None else None
    return subprocess.run([BXPACK, *args], capture_output=True, text=True, errors="replace", cwd=cwd,
                          env=env, preexec_fn=preexec, timeout=300)


def environment(**changes):
    env = {k: v for k, v in os.environ.items() if k not in ("SOURCE_DATE_EPOCH", "TZ")}
    env.update(changes)
    return env


def unix_time(extra):
    """The time of an extended-timestamp record (0x5455) in an extra field, or None."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x5455 and size >= 5 and extra[at + 4] & 1:
            return struct.unpack_from("<i", extra, at + 5)[0]
        at += 4 + size
    return None


def stored_times(path):
    """Entry name -> (DOS time as a UTC tuple, central 0x5455 time, local 0x5455 time)."""
    out = {}
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        data = f.read()
        for info in z.infolist():
            n, m = struct.unpack_from("<HH", data, info.header_offset + 26)
            local = data[info.header_offset + 30 + n:info.header_offset + 30 + n + m]
            out[info.filename] = (info.date_time, unix_time(info.extra), unix_time(local))
    return out


def dos(t):
    return time.gmtime(t)[:5] + (time.gmtime(t).tm_sec & ~1,)


def make_tree(root, stamp, reverse=False):
    """The same files, made in either order (which readdir may keep), all stamped `stamp`."""
    files = [("app/readme.txt", b"read me\n" * 50, 0o644), ("app/bin/run.sh", b"#!/bin/sh\necho hi\n", 0o755),
             ("app/bin/locked.dat", b"\x00\x01" * 300, 0o444), ("app/Grüße.txt", b"umlaut", 0o644),
             ("app/b.txt", b"b", 0o644), ("app/a.txt", b"a", 0o644)]
    for name, data, mode in reversed(files) if reverse else files:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
    for base, dirs, names in os.walk(root):
        for n in dirs + names:
            os.utime(os.path.join(base, n), (stamp, stamp))
    return os.path.join(root, "app")


@unittest.skipUnless(WIN32 and os.path.exists(STUB), "Win32 stubs not built")
class Reproducible(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bxpack-pipeline-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_same_bytes_from_other_folders_zones_umasks_and_times(self):
        outputs = []
        # Two checkouts: other folders, umasks, creation orders, file times (both after the epoch),
        # zones, locales and users.
        for k, (umask, zone, lang, user, reverse) in enumerate(
                [(0o022, "UTC", "C", "alice", False), (0o077, "Asia/Tokyo", "de_DE.UTF-8", "bob", True)]):
            work = os.path.join(self.dir, "checkout%d" % k, "deep" * k)
            os.makedirs(work)
            old = os.umask(umask)
            try:
                app = make_tree(work, EPOCH + 1000 + 777 * k, reverse)
            finally:
                os.umask(old)
            out = os.path.join(work, "app.exe")
            env = environment(SOURCE_DATE_EPOCH=str(EPOCH), TZ=zone, LC_ALL=lang, LANG=lang, USER=user, LOGNAME=user)
            r = run("--stub", STUB, "--add", app, "-o", out, "-j", str(1 + 3 * k), cwd=work, env=env, umask=umask)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[0], outputs[1])
        times = stored_times(out)
        self.assertEqual(set(t for t in times.values()), {(dos(EPOCH), EPOCH, EPOCH)})
        with zipfile.ZipFile(out) as z:
            modes = {i.filename: i.external_attr >> 16 for i in z.infolist()}
        self.assertEqual((modes["app/"], modes["app/bin/run.sh"], modes["app/bin/locked.dat"], modes["app/a.txt"]),
                         (0o40755, 0o100755, 0o100444, 0o100644))

    def test_times_are_utc_clamped_or_set(self):
        app = make_tree(self.dir, 0)
        older, newer = EPOCH - 86400 * 400 + 1, EPOCH + 5001  # odd seconds: DOS keeps even ones
        os.utime(os.path.join(app, "a.txt"), (older, older))
        os.utime(os.path.join(app, "b.txt"), (newer, newer))
        out = os.path.join(self.dir, "out.exe")
        # Without the epoch: each file's own time, the same in every zone.
        for zone in ("Europe/Berlin", "America/New_York"):
            r = run("--stub", STUB, "--add", app, "-o", out, env=environment(TZ=zone))
            self.assertEqual(r.returncode, 0, r.stderr)
            times = stored_times(out)
            self.assertEqual(times["app/a.txt"], (dos(older), older, older), zone)
            self.assertEqual(times["app/b.txt"], (dos(newer), newer, newer), zone)
        # With it, later times come down to it and earlier ones stay.
        r = run("--stub", STUB, "--add", app, "-o", out, env=environment(SOURCE_DATE_EPOCH=str(EPOCH)))
        self.assertEqual(r.returncode, 0, r.stderr)
        times = stored_times(out)
        self.assertEqual(times["app/a.txt"][1:], (older, older))
        self.assertEqual(times["app/b.txt"][1:], (EPOCH, EPOCH))
        # --mtime sets every entry; the epoch still caps it.
        for value, want in (("2021-03-04T05:06:07Z", calendar.timegm((2021, 3, 4, 5, 6, 7))),
                            ("2000-02-29", calendar.timegm((2000, 2, 29, 0, 0, 0))), ("@1234567891", 1234567891),
                            ("2030-01-01 00:00", EPOCH)):
            r = run("--stub", STUB, "--add", app, "-o", out, "--mtime", value,
                    env=environment(SOURCE_DATE_EPOCH=str(EPOCH)))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(set(stored_times(out).values()), {(dos(want), want, want)}, value)
        # Before 1980 the DOS field stops at 1980; the record keeps the time.
        r = run("--stub", STUB, "--add", app, "-o", out, "--mtime", "@86400", env=environment())
        self.assertEqual(set(stored_times(out).values()), {((1980, 1, 1, 0, 0, 0), 86400, 86400)})

    def test_bad_times_are_usage_errors(self):
        app = make_tree(self.dir, EPOCH)
        out = os.path.join(self.dir, "out.exe")
        for args, env in [(["--mtime", "2021-02-29"], {}), (["--mtime", "yesterday"], {}), (["--mtime", "@-5"], {}),
                          ([], {"SOURCE_DATE_EPOCH": "17e8"}), ([], {"SOURCE_DATE_EPOCH": "-1"})]:
            r = run("--stub", STUB, "--add", app, "-o", out, *args, env=environment(**env))
            self.assertEqual((r.returncode, len(r.stderr.splitlines())), (1, 1), r.stderr)
            self.assertFalse(os.path.exists(out))


# name -> (its line, what --rename-names makes of it); None: no line, kept as it is
NAMES = {
    "README.txt": None,
    "readme.txt": ("differs only in case from app/README.txt", "readme~2.txt"),
    "star*.txt": ("holds *", "star_.txt"),
    "what?.txt": ("holds ?", "what_.txt"),
    "a:b.txt": ("holds :", "a_b.txt"),
    "a_b.txt": None,  # what a:b.txt would become: that one moves aside
    "aux.txt": ("device name", "_aux.txt"),
    "Com1": ("device name", "_Com1"),
    "dot.": ("ends in a dot or space", "dot_"),
    "space ": ("ends in a dot or space", "space_"),
    "bad|dir/inside.txt": ("holds |", "bad_dir/inside.txt"),
    "Doc/x.txt": None,
    "doc/X.TXT": ("differs only in case from app/Doc/x.txt", "doc/X~2.TXT"),
    "Grüße.txt": None,
    "日本.txt": None,  # ANSI stub only
}


@unittest.skipUnless(WIN32 and os.path.exists(STUB), "Win32 stubs not built")
class Names(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bxpack-names-")
        cls.app = os.path.join(cls.dir, "app")
        for name in NAMES:
            path = os.path.join(cls.app, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def lines_by_name(self, stderr):
        out = {}
        for line in stderr.splitlines()[:-1]:
            self.assertTrue(line.startswith("bxpack: app/"), line)
            name, _, why = line[len("bxpack: app/"):].partition(": ")
            self.assertNotIn(name, out, stderr)
            out[name] = why
        return out

    def test_refused_one_line_per_name_and_no_output(self):
        ansi = os.path.join(WIN32, "unzipstub-aes-en-ansi.exe")
        for stub, extra in ((STUB, {}), (ansi, {"日本.txt": "outside the ANSI stub's code page"})):
            out = os.path.join(self.dir, "out.exe")
            r = run("--stub", stub, "--add", self.app, "-o", out)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertFalse(os.path.exists(out) or os.path.exists(out + ".part"))
            want = {n.replace("bad|dir/inside.txt", "bad|dir/"): v[0] for n, v in NAMES.items() if v}
            want.update(extra)
            got = self.lines_by_name(r.stderr)
            self.assertEqual(set(got), set(want), r.stderr)
            for name, why in want.items():
                self.assertIn(why, got[name], name)
            self.assertIn("%d name(s) that Windows cannot hold; --rename-names" % len(want), r.stderr.splitlines()[-1])

    def test_renamed_in_a_documented_way(self):
        ansi = os.path.join(WIN32, "unzipstub-aes-en-ansi.exe")
        for stub, extra in ((STUB, {}), (ansi, {"日本.txt": "__.txt"})):
            out = os.path.join(self.dir, "renamed.exe")
            r = run("--stub", stub, "--add", self.app, "-o", out, "--rename-names")
            self.assertEqual(r.returncode, 0, r.stderr)
            with zipfile.ZipFile(out) as z:
                names = {i.filename: z.read(i).decode() for i in z.infolist() if not i.is_dir()}
            want = {"app/" + (extra.get(n) or (v[1] if v else n)): n for n, v in NAMES.items()}
            want.update({"app/a_b.txt": "a:b.txt", "app/a_b~2.txt": "a_b.txt"})
            self.assertEqual(names, want)
            self.assertIn("bxpack: renamed app/aux.txt to app/_aux.txt", r.stderr)
            self.assertIn("bxpack: renamed app/bad|dir/ to app/bad_dir/", r.stderr)

    def test_zip_input_is_checked_too(self):
        src = os.path.join(self.dir, "in.zip")
        with zipfile.ZipFile(src, "w") as z:
            for n in ("A.txt", "a.txt", "sub/aux", "sub/ok.txt"):
                z.writestr(n, n)
        out = os.path.join(self.dir, "zip.exe")
        r = run("--stub", STUB, "--zip", src, "-o", out)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stderr.splitlines()[:2], ["bxpack: sub/aux: is a device name on Windows",
                                                     "bxpack: a.txt: differs only in case from A.txt; Windows holds one of them"])
        self.assertFalse(os.path.exists(out) or os.path.exists(out + ".part"))


if __name__ == "__main__":
    unittest.main()
