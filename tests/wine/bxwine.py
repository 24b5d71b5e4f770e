"""Runs the Win32 programs of the build under Wine and drives their windows.

WineEnv prepares a private Wine prefix and an X display (Xvfb) and keeps one
wineserver alive while tests run; Driver wraps one bxdriver.exe, which starts a
program and reads, fills in and presses its message boxes and dialogs.

Several test processes may share one prefix, one after another or at once:
creating the prefix and starting or stopping the shared Xvfb and wineserver
happen under a lock file, every user holds a shared lock on "<prefix>.users",
and the last one to leave ends the wineserver and the Xvfb it started.

Environment: BX_WIN32_BIN (the Win32 build's bin folder, with bxdriver.exe),
BX_WINE_PREFIX (the prefix; default "wineprefix" in BX_BUILD_DIR, else beside
BX_WIN32_BIN), DISPLAY (used as it is when set; otherwise a private Xvfb).
"""

import atexit
import errno
import fcntl
import os
import select
import shutil
import subprocess
import tempfile
import time

WINE_VARS = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree=;mshtml="}
HERE = os.path.dirname(os.path.abspath(__file__))


class WineError(RuntimeError):
    pass


def wine_path(path):
    """Linux path as Wine sees it through drive Z: (which maps "/")."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def host_runs_32bit():
    """False when this kernel cannot start 32-bit ELF programs (Wine's 32-bit loader)."""
    loader = "/usr/lib/wine/wine"
    if not os.path.exists(loader):
        return True  # not a Debian layout: let wine itself report problems
    try:
        subprocess.run([loader, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60, check=False)
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return False
        raise
    return True


def _is_xvfb(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]) == b"Xvfb"
    except OSError:
        return False


class WineEnv:
    """A Wine prefix with a display and a running wineserver. Use start()/stop()
    or a with-block; shared() gives one per process, stopped at exit."""

    def __init__(self, prefix=None, win32_bin=None, desktop="1024x768"):
        self.win32_bin = win32_bin or os.environ.get("BX_WIN32_BIN") or ""
        if not prefix:
            prefix = os.environ.get("BX_WINE_PREFIX")
        if not prefix:
            base = os.environ.get("BX_BUILD_DIR")
            if not base and self.win32_bin:
                base = os.path.dirname(os.path.abspath(self.win32_bin))
            if not base:
                raise WineError("set BX_WINE_PREFIX, BX_BUILD_DIR or BX_WIN32_BIN")
            prefix = os.path.join(base, "wineprefix")
        self.prefix = os.path.abspath(prefix)
        self.desktop = desktop
        self.display = None
        self.created_prefix = False
        self.prefix_seconds = 0.0
        self._users = None
        self._started = False
        self._own_display = False

    # -- environment --------------------------------------------------------------

    @property
    def env(self):
        e = dict(os.environ)
        e.update(WINE_VARS)
        e["WINEPREFIX"] = self.prefix
        if self.display:
            e["DISPLAY"] = self.display
        return e

    def bin(self, name):
        """Path of a program in the Win32 build's bin folder."""
        path = os.path.join(self.win32_bin, name)
        if not os.path.exists(path):
            raise WineError("%s not found (BX_WIN32_BIN=%r)" % (name, self.win32_bin))
        return path

    wine_path = staticmethod(wine_path)

    # -- start and stop -------------------------------------------------------------

    def _lock(self):
        f = open(self.prefix + ".lock", "a+")
        fcntl.flock(f, fcntl.LOCK_EX)
        return f

    def start(self):
        if self._started:
            return self
        if not shutil.which("wine"):
            raise WineError("wine is not installed (run tests/wine/setup-host.sh)")
        if not host_runs_32bit():
            raise WineError("this kernel cannot run 32-bit programs and no emulator is registered: "
                            "run tests/wine/setup-host.sh as root")
        os.makedirs(self.prefix, exist_ok=True)
        with self._lock():
            self._start_display()
            self._users = open(self.prefix + ".users", "a+")
            fcntl.flock(self._users, fcntl.LOCK_SH)
            try:
                if not self._prefix_ready():
                    self._create_prefix()
                self._start_server()
            except BaseException:
                self._leave()
                raise
        self._started = True
        return self

    def _start_server(self):
        # -p keeps the server alive between programs, which saves a start each time.
        fresh = subprocess.run(["wineserver", "-p"], env=self.env, check=False,
                               stderr=subprocess.DEVNULL).returncode == 0
        if fresh:
            # Services and the desktop now rather than in the first test's program,
            # where they would cost its time and inherit its pipes.
            subprocess.run(["wineboot"], env=self.env, check=False, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _prefix_ready(self):
        return os.path.exists(os.path.join(self.prefix, ".bx-ready"))

    def _create_prefix(self):
        t0 = time.monotonic()
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with tempfile.TemporaryFile() as log:
            # A file, not a pipe: the services wineboot leaves running keep its output open.
            r = subprocess.run(["wineboot", "-i"], env=self.env, stdout=log, stderr=subprocess.STDOUT,
                               timeout=900, check=False)
            log.seek(0)
            text = log.read().decode(errors="replace")
        if r.returncode != 0:
            raise WineError("wineboot -i failed (%d): %s" % (r.returncode, text))
        if self.desktop:
            # A virtual desktop: Wine draws captions and frames itself, which makes
            # screenshots readable without a window manager and placement predictable.
            reg = os.path.join(self.prefix, "bx-desktop.reg")
            with open(reg, "w", encoding="utf-16") as f:
                f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n\"Desktop\"=\"Default\"\r\n\r\n"
                        "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"
                        "\"Default\"=\"%s\"\r\n" % self.desktop)
            subprocess.run(["wine", "regedit", "/S", reg], env=self.env, check=True, timeout=300, **quiet)
        # The desktop was made before the setting, and wineboot's server is not persistent.
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, **quiet)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False, timeout=120, **quiet)
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            raise WineError("wineboot -i made no registry: %s" % text)
        with open(os.path.join(self.prefix, ".bx-ready"), "w") as f:
            f.write("ok\n")
        self.created_prefix = True
        self.prefix_seconds = time.monotonic() - t0

    def _start_display(self):
        if os.environ.get("DISPLAY"):
            self.display = os.environ["DISPLAY"]
            return
        self._own_display = True
        state = self.prefix + ".display"
        try:
            with open(state) as f:
                disp, pid = f.read().split()
            if _is_xvfb(int(pid)) and os.path.exists("/tmp/.X11-unix/X" + disp.lstrip(":")):
                self.display = disp
                return
        except (OSError, ValueError):
            pass
        if not shutil.which("Xvfb"):
            raise WineError("DISPLAY is unset and Xvfb is not installed")
        # A server left from an earlier run may still show its desktop on a display
        # that is gone; nobody else uses it (we hold the lock and no user lock is held).
        if self._no_other_users():
            subprocess.run(["wineserver", "-k"], env=self.env, check=False,
                           stderr=subprocess.DEVNULL)
        rfd, wfd = os.pipe()
        # Through a shell that leaves it running: the server outlives this process
        # when other users of the prefix remain, and the last one ends it.
        sh = subprocess.run(["sh", "-c", 'Xvfb -displayfd %d -screen 0 1024x768x24 -nolisten tcp '
                             '>/dev/null 2>&1 </dev/null & echo $!' % wfd],
                            pass_fds=(wfd,), stdout=subprocess.PIPE, check=True, start_new_session=True)
        pid = int(sh.stdout)
        os.close(wfd)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([rfd], [], [], 1)
            if ready:
                chunk = os.read(rfd, 16)
                if not chunk:
                    break
                number += chunk
        os.close(rfd)
        if not number.strip():
            os.kill(pid, 15)
            raise WineError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        with open(state, "w") as f:
            f.write("%s %d\n" % (self.display, pid))

    def _no_other_users(self):
        with open(self.prefix + ".users", "a+") as probe:
            try:
                fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            fcntl.flock(probe, fcntl.LOCK_UN)
            return True

    def stop(self):
        if not self._started:
            return
        self._started = False
        with self._lock():
            self._leave()

    def _leave(self):
        """Drops our use of the prefix; the last user ends the server and our Xvfb."""
        self._users.close()
        self._users = None
        if not self._no_other_users():
            return
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, stderr=subprocess.DEVNULL)
        if not self._own_display:
            return
        state = self.prefix + ".display"
        try:
            with open(state) as f:
                _, pid = f.read().split()
            if _is_xvfb(int(pid)):
                os.kill(int(pid), 15)
            os.unlink(state)
        except (OSError, ValueError):
            pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- helpers ------------------------------------------------------------------------

    def driver(self, **kw):
        return Driver(self, **kw)

    def run(self, program, *args, timeout=120, cwd=None):
        """Runs a program to its end (console programs; GUI ones must not wait for a click)."""
        return subprocess.run(["wine", program] + list(args), env=self.env, cwd=cwd, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)

    def screenshot(self, path):
        """PNG of the whole display."""
        subprocess.run(["import", "-window", "root", "-display", self.display, path], check=True,
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def map_drive(self, letter, folder, label=None, driver=None):
        """Makes `folder` drive `letter`: with a volume label when given (else none).
        With a running `driver` the change reaches Wine's mount manager at once, as
        a removable disk, so mapping again swaps the disk under a running program;
        without one, only the dosdevices symlink is set, which a wineserver started
        later picks up (a: and b: are then removable too)."""
        label_file = os.path.join(folder, ".windows-label")
        if label is not None:
            with open(label_file, "w", encoding="utf-8") as f:
                f.write(label + "\n")
        elif os.path.exists(label_file):
            os.unlink(label_file)
        if driver:
            driver.command("mount %s %s" % (letter[0], os.path.abspath(folder)))
            return
        link = os.path.join(self.prefix, "dosdevices", letter[0].lower() + ":")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.path.abspath(folder), link)

    def unmap_drive(self, letter, driver=None):
        if driver:
            try:
                driver.command("mount %s" % letter[0])
            except WineError:
                pass  # not mapped
            return
        link = os.path.join(self.prefix, "dosdevices", letter[0].lower() + ":")
        if os.path.lexists(link):
            os.unlink(link)


_shared = None


def shared():
    """One started WineEnv for this process, stopped when the process ends."""
    global _shared
    if _shared is None:
        _shared = WineEnv().start()
        atexit.register(_shared.stop)
    return _shared


# -- what the driver reports ------------------------------------------------------------------

def _unescape(s):
    out = []
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            i += 1
            c = {"n": "\n", "r": "\r", "t": "\t", "s": " "}.get(s[i], s[i])
        out.append(c)
        i += 1
    return "".join(out)


def _escape(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


def _fields(line):
    head, sep, text = line.partition(" text=")
    words = head.split(" ")
    f = {}
    for w in words[1:]:
        k, _, v = w.partition("=")
        f[k] = _unescape(v)
    f["text"] = _unescape(text) if sep else ""
    return words[0], f


def _label(text):
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


class Control:
    def __init__(self, f):
        self.id = int(f["id"])
        self.hwnd = int(f["hwnd"], 0)
        self.cls = f["class"]
        self.style = int(f["style"], 0)
        self.visible = f["visible"] == "1"
        self.enabled = f["enabled"] == "1"
        self.check = int(f["check"]) if "check" in f else None
        self.text = f["text"]

    def __repr__(self):
        return "<Control %d %s %r%s>" % (self.id, self.cls, self.text, "" if self.visible else " hidden")


class Window:
    """A top-level window as bxdriver described it. `text` is a message box's
    message ("" for other windows), `title` the caption."""

    def __init__(self, lines):
        _, f = _fields(lines[0])
        self.hwnd = int(f["hwnd"], 0)
        self.pid = int(f["pid"])
        self.cls = f["class"]
        self.visible = f["visible"] == "1"
        self.enabled = f["enabled"] == "1"
        self.is_messagebox = f["msgbox"] == "1"
        self.style = int(f["style"], 0)
        self.exstyle = int(f["exstyle"], 0)
        self.owner = int(f["owner"], 0)
        self.rect = tuple(int(v) for v in f["rect"].split(","))
        self.title = f["text"]
        self.text = ""
        self.control_list = []
        for line in lines[1:]:
            tag, f = _fields(line)
            if tag == "MESSAGE":
                self.text = f["text"]
            elif tag == "CONTROL":
                self.control_list.append(Control(f))
        self.controls = {}
        for c in self.control_list:
            self.controls.setdefault(c.id, c)
        # Labels as the user reads them ("&No" -> "No") to their ids.
        self.buttons = {_label(c.text): c.id for c in self.control_list if c.cls.lower() == "button"}

    def button(self, label):
        if label in self.buttons:
            return self.buttons[label]
        raise KeyError("no button %r in %r (buttons: %s)" % (label, self.title, list(self.buttons)))

    def texts(self):
        return [c.text for c in self.control_list]

    def __repr__(self):
        kind = "message box" if self.is_messagebox else self.cls
        return "<Window 0x%x %s %r%s%s>" % (self.hwnd, kind, self.title,
                                            " text=%r" % self.text if self.text else "",
                                            "" if self.visible else " hidden")


class Exited:
    def __init__(self, code):
        self.code = code

    def __repr__(self):
        return "<Exited %d>" % self.code


class Driver:
    """One bxdriver.exe under Wine, controlling one target program at a time."""

    def __init__(self, env, exe=None, cwd=None, start_timeout=180):
        self.env = env
        self.exe = exe or env.bin("bxdriver.exe")
        self.proc = subprocess.Popen(["wine", self.exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env.env, cwd=cwd)
        self._buf = b""
        self.pid = None
        t0 = time.monotonic()
        first = self._readline(time.monotonic() + start_timeout)
        if not first.startswith("READY"):
            self.close()
            raise WineError("bxdriver did not start: %r" % first)
        self.start_seconds = time.monotonic() - t0

    def _readline(self, deadline):
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise WineError("bxdriver did not answer in time")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise WineError("bxdriver ended (exit %s)" % self.proc.poll())
                self._buf += chunk
        line, _, self._buf = self._buf.partition(b"\n")
        return line.decode("utf-8").rstrip("\r")

    def command(self, line, timeout=60):
        """Sends one command line and returns the reply's lines (a block without END)."""
        self.proc.stdin.write((line + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        first = self._readline(deadline)
        lines = [first]
        if first.startswith("WINDOW") or first == "END":
            while lines[-1] != "END":
                lines.append(self._readline(deadline))
            lines.pop()
        elif first.startswith("ERR"):
            raise WineError("bxdriver: %s (command %r)" % (first[4:], line))
        return lines

    def _ok(self, line):
        self.command(line)

    @staticmethod
    def _hwnd(w):
        return "0x%x" % (w.hwnd if isinstance(w, Window) else w)

    @staticmethod
    def _windows(lines):
        out, cur = [], []
        for line in lines:
            if line.startswith("WINDOW") and cur:
                out.append(Window(cur))
                cur = []
            cur.append(line)
        if cur and cur[0].startswith("WINDOW"):
            out.append(Window(cur))
        return out

    # -- commands -----------------------------------------------------------------------------

    def start(self, program, *args, cmdline=None):
        """Starts `program` (a Linux or Windows path) with `args`, or the raw `cmdline`."""
        if cmdline is None:
            exe = wine_path(program) if program.startswith("/") else program
            cmdline = subprocess.list2cmdline([exe] + [str(a) for a in args])
        reply = self.command("start " + cmdline)[0]
        self.pid = int(reply.split()[1])
        return self.pid

    def wait(self, timeout=30, children=False):
        """The next window of the target (and, with children, of programs it started)
        to become visible: a Window; Exited when the target ended first; None on timeout."""
        lines = self.command("wait %d%s" % (timeout * 1000, " all" if children else ""), timeout + 60)
        if lines[0].startswith("EXIT"):
            return Exited(int(lines[0].split()[1]))
        if lines[0] == "TIMEOUT":
            return None
        return Window(lines)

    def wait_window(self, timeout=30, children=False):
        got = self.wait(timeout, children)
        if isinstance(got, Window):
            return got
        if isinstance(got, Exited):
            raise WineError("target exited with code %d instead of showing a window" % got.code)
        raise WineError("no new window within %ss; windows now: %r" % (timeout, self.windows(children)))

    def describe(self, w):
        return Window(self.command("describe " + self._hwnd(w)))

    def windows(self, children=False):
        """All top-level windows of the target, hidden ones included."""
        return self._windows(self.command("windows" + (" all" if children else "")))

    def click(self, w, control):
        """Presses a button given by id or by its label ("No" for "&No")."""
        if isinstance(control, str):
            control = w.button(control)
        self._ok("click %s %d" % (self._hwnd(w), control))

    def settext(self, w, control, text):
        self._ok("settext %s %d %s" % (self._hwnd(w), control, _escape(text)))

    def check(self, w, control, state=1):
        self._ok("check %s %d %d" % (self._hwnd(w), control, int(state)))

    def key(self, w, vk):
        self._ok("key %s %s" % (self._hwnd(w), vk))

    def close_window(self, w):
        self._ok("close " + self._hwnd(w))

    def send(self, w, msg, wparam=0, lparam=0):
        """SendMessage to the window; its result."""
        reply = self.command("send %s 0x%x %d %d" % (self._hwnd(w), msg, wparam, lparam), 180)[0]
        if not reply.startswith("OK "):
            raise WineError("send: " + reply)
        return int(reply.split()[1])

    def post(self, w, msg, wparam=0, lparam=0):
        """PostMessage to the window, as input arrives (the target's loop takes it)."""
        self._ok("post %s 0x%x %d %d" % (self._hwnd(w), msg, wparam, lparam))

    def keystate(self, w, vk, down):
        """Key state as the window's thread sees it (GetKeyState), without input events."""
        self._ok("keystate %s 0x%x %d" % (self._hwnd(w), vk, int(down)))

    def exitcode(self, timeout=30):
        """The target's exit code, or None if it is still running after `timeout` seconds."""
        reply = self.command("exitcode %d" % (timeout * 1000), timeout + 60)[0]
        return None if reply == "TIMEOUT" else int(reply.split()[1])

    def kill(self):
        self._ok("kill")

    def cd(self, path):
        """Working folder for programs started afterwards."""
        self._ok("cd " + (wine_path(path) if path.startswith("/") else path))

    def setenv(self, name, value=None):
        """Environment of programs started afterwards; None removes the variable."""
        self._ok("setenv %s%s" % (name, "" if value is None else " " + _escape(value)))

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.close()
                self.proc.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
