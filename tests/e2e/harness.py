"""Shared pieces of the end-to-end tests: the virtual display, the UI driver session, the
installer's window as the tests see it, and small image and path helpers.

Everything that waits has a deadline. Paths inside the Wine prefix are given both ways:
as Windows paths for the programs (C:\\e2e\\...) and as Linux paths for checking files.
"""

import ctypes
import fcntl
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib
from dataclasses import dataclass
from pathlib import Path

APP_CLASS = "TForm1"
APP_CAPTION = "Instalace 1080 / 4K"
APP_PATHS_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\nhl2009.exe"
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
BOX_CLASS = "#32770"
BOX_TAIL = "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program."


@dataclass
class Config:
    """Where things are; filled from the environment that CTest (or run.sh) sets."""

    wine_run: Path
    prefix: Path
    driver: Path
    app: Path
    noform: Path
    slow: Path  # a test-only build whose window's installation takes some four seconds
    payloads: Path
    state: Path  # build-owned folder for the display's state and scratch files
    screenshots: Path

    @staticmethod
    def from_env():
        e = os.environ
        return Config(
            wine_run=Path(e["E2E_WINE_RUN"]),
            prefix=Path(e["E2E_PREFIX"]),
            driver=Path(e["E2E_DRIVER"]),
            app=Path(e["E2E_APP"]),
            noform=Path(e["E2E_NOFORM"]),
            slow=Path(e.get("E2E_SLOW", Path(e["E2E_APP"]).with_name("Instalace-1080-4K-slow.exe"))),
            payloads=Path(e["E2E_PAYLOADS"]),
            state=Path(e["E2E_STATE"]),
            screenshots=Path(e["E2E_SCREENSHOTS"]),
        )

    def drive_c(self, windows_path):
        """The Linux path of a C:\\ path inside the prefix."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.prefix / "drive_c" / Path(*windows_path[3:].split("\\"))


def windows_path(linux_path):
    """Wine maps drive Z: to the Linux root."""
    return "Z:" + str(Path(linux_path).resolve()).replace("/", "\\")


class TestFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise TestFailure(f"{what}: expected {expected!r}, got {actual!r}")


def wait_until(predicate, timeout, what, interval=0.1):
    """Polls until predicate() gives a true value; returns it or fails after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TestFailure(f"timeout after {timeout} s: {what}")
        time.sleep(interval)


# ---- display ---------------------------------------------------------------------------

def _alive(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].endswith(b"Xvfb")
    except OSError:
        return False


def start_display(cfg, timeout=20):
    """Starts one Xvfb for every test of a run, or reuses the one already running.
    Returns the DISPLAY value. The state file is locked so that parallel callers agree."""
    cfg.state.mkdir(parents=True, exist_ok=True)
    state_file = cfg.state / "display.json"
    with open(cfg.state / "display.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if state_file.exists():
            state = json.loads(state_file.read_text())
            if _alive(state["pid"]):
                return state["display"]
        read_end, write_end = os.pipe()
        log = open(cfg.state / "xvfb.log", "w")
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                proc.kill()
                raise TestFailure("Xvfb did not report its display")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise TestFailure("Xvfb ended at start; see " + str(cfg.state / "xvfb.log"))
            number += chunk
        os.close(read_end)
        display = ":" + number.decode().strip()
        state_file.write_text(json.dumps({"display": display, "pid": proc.pid}))
        return display


def stop_display(cfg):
    state_file = cfg.state / "display.json"
    with open(cfg.state / "display.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not state_file.exists():
            return
        state = json.loads(state_file.read_text())
        if _alive(state["pid"]):
            os.kill(state["pid"], signal.SIGTERM)
            wait_until(lambda: not _alive(state["pid"]), 10, "Xvfb to end")
        state_file.unlink()


# ---- the UI driver ---------------------------------------------------------------------

class DriverError(TestFailure):
    pass


class Driver:
    """One uidriver.exe session: commands go in as tab-separated lines, each answer is one
    JSON line. Processes started through it are killed when the session closes."""

    def __init__(self, cfg, display, desktop="e2e", user=None):
        env = dict(os.environ, DISPLAY=display)
        self.stderr = open(cfg.state / "uidriver.log", "ab")
        command = [str(cfg.wine_run), "--prefix", str(user.prefix if user else cfg.prefix),
                   str(cfg.driver), "--desktop", desktop]
        self.proc = subprocess.Popen(
            user.command(display, *command) if user else command,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, env=env)
        self.buffer = b""
        self.started = []
        # The first Wine program of a run may have to create the prefix first.
        self("sleep", 0, timeout=240)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            try:  # what was on the screen when the test failed
                for w in self("windows", timeout=10)["windows"]:
                    if w["visible"]:
                        log("window at failure:", w)
            except Exception:
                pass
        self.close()

    def __call__(self, *fields, timeout=None, expect_ok=True):
        line = "\t".join(str(f) for f in fields) + "\n"
        self.proc.stdin.write(line.encode("utf-8"))
        self.proc.stdin.flush()
        if timeout is None:
            timeout = 20
        reply = self._read_line(timeout)
        answer = json.loads(reply)
        if expect_ok and not answer.get("ok"):
            raise DriverError(f"{fields[0]} {fields[1:]!r}: {answer.get('error')}")
        return answer

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise DriverError(f"the driver did not answer within {timeout} s")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise DriverError("the driver ended")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8")

    # Commands with their own timeouts (milliseconds) get a reply deadline beyond them.
    def wait_window(self, pid, cls, caption, ms=15000):
        return self("window", pid, cls, caption, ms, timeout=ms / 1000 + 15)["hwnd"]

    def gone(self, hwnd, ms=10000):
        self("gone", hwnd, ms, timeout=ms / 1000 + 15)

    def sync(self, hwnd, ms=60000):
        self("sync", hwnd, ms, timeout=ms / 1000 + 15)

    def exit_code(self, pid, ms=15000):
        return self("exitcode", pid, ms, timeout=ms / 1000 + 15)["exit_code"]

    def start(self, exe, show="", args="", limited=False):
        """Starts a program; `limited`: with the driver's limited token, not elevated (as
        Windows starts an administrator's programs under UAC; Wine elevates every program)."""
        # Wine may refuse a start (ERROR_INTERNAL_ERROR) while the desktop process of an
        # earlier session is still closing its desktop; a later try gets a fresh one.
        for attempt in range(5):
            if limited:
                answer = self("startlimited", windows_path(exe), args, expect_ok=False)
            else:
                answer = self("start", windows_path(exe), show, "", args, expect_ok=False)
            if answer["ok"]:
                break
            log(f"start failed ({answer['error']}); trying again")
            time.sleep(1)
        else:
            raise DriverError(f"start {exe}: {answer['error']}")
        self.started.append(answer["pid"])
        return answer["pid"]

    def close(self):
        try:
            for pid in self.started:
                self("kill", pid, timeout=15, expect_ok=False)
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=15)
        except Exception:
            self.proc.kill()
            self.proc.wait(timeout=15)
        self.stderr.close()


# ---- Wine as a user without rights --------------------------------------------------------

class UnprivilegedWine:
    """Wine as the unprivileged user 65534, in a prefix of its own beside the build's
    (created on first use, then kept): folders that user may not write are refused to it,
    as Windows refuses a protected folder to a user without administrator rights. Needs
    root, to switch users."""

    UID = 65534

    def __init__(self, cfg):
        self.prefix = cfg.prefix.with_name(cfg.prefix.name + "-unprivileged-e2e")
        self.home = self.prefix.with_name(self.prefix.name + ".home")
        # Created here, owned by the user: wine-run locks it, and the user may not create
        # files in the build folder.
        for folder in (self.prefix, self.home):
            folder.mkdir(exist_ok=True)
            os.chown(folder, self.UID, self.UID)
        lock = self.prefix.with_name(self.prefix.name + ".lock")
        lock.touch()
        os.chown(lock, self.UID, self.UID)

    def prepare(self, display):
        """Creates the prefix as the user when it is not there yet (wine-run would try to
        remove a half-made one, which the user may not do in the build folder)."""
        if (self.prefix / ".ready").exists():
            return
        for stale in self.prefix.iterdir():
            shutil.rmtree(stale) if stale.is_dir() and not stale.is_symlink() else stale.unlink()
        subprocess.run(self.command(display, "wineboot", "-i"), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
        subprocess.run(self.command(display, "wineserver", "-w"), timeout=120)
        subprocess.run(self.command(display, "touch", str(self.prefix / ".ready")), timeout=10)

    def command(self, display, *args):
        return ["setpriv", f"--reuid={self.UID}", f"--regid={self.UID}", "--clear-groups",
                "env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", f"HOME={self.home}",
                "USER=nobody", "LANG=C.UTF-8", f"DISPLAY={display}", f"WINEPREFIX={self.prefix}",
                "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", *args]

    def stop(self, cfg, display):
        subprocess.run(self.command(display, str(cfg.wine_run), "--prefix", str(self.prefix),
                                    "--stop"), timeout=60)


# ---- files written, counted by the Linux kernel ------------------------------------------

class FileEvents:
    """Counts, through inotify, how often files of a folder (not its subfolders) are written
    to the end or moved into place by name, while the `with` block runs."""

    _IN_CLOSE_WRITE, _IN_MOVED_TO = 0x8, 0x80

    def __init__(self, folder):
        self.folder = folder

    def __enter__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, f"inotify_init1: errno {ctypes.get_errno()}")
        mask = self._IN_CLOSE_WRITE | self._IN_MOVED_TO
        check(libc.inotify_add_watch(self.fd, str(self.folder).encode(), mask) >= 0,
              f"inotify_add_watch {self.folder}: errno {ctypes.get_errno()}")
        self.names = []
        return self

    def read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            at = 0
            while at < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode("utf-8", "replace")
                self.names.append(name)
                at += 16 + length

    def count(self, name):
        self.read()
        return self.names.count(name)

    def __exit__(self, *exc):
        self.read()
        os.close(self.fd)


# ---- the installer's window ------------------------------------------------------------

class Window:
    """The installer's main window (or any dialog) as the driver sees it."""

    def __init__(self, driver, hwnd):
        self.d = driver
        self.hwnd = hwnd

    def info(self):
        return self.d("info", self.hwnd)

    def controls(self):
        answer = self.d("controls", self.hwnd)
        return answer["controls"], answer["focus"]

    def control(self, cls=None, text=None, id=None):
        found = [c for c in self.controls()[0]
                 if (cls is None or c["class"] == cls) and (text is None or c["text"] == text)
                 and (id is None or c["id"] == id)]
        check(len(found) == 1, f"one control {cls!r} {text!r} {id!r} expected, found {found}")
        return found[0]

    def focus(self):
        return self.d("focus", self.hwnd)


class App:
    """Named access to the installer's controls (found by class and text, never by
    position, so that the layout tests can check positions)."""

    def __init__(self, driver, pid, hwnd):
        self.d = driver
        self.pid = pid
        self.window = Window(driver, hwnd)
        self.hwnd = hwnd
        controls = self.window.controls()[0]
        by_text = {(c["class"], c["text"]): c for c in controls}
        self.label = by_text.get(("Static", "Cesta k NHL 09: "))
        self.group = by_text.get(("Button", "Vyber si rozlišení!"))
        self.radio_1080 = by_text.get(("Button", "1080"))
        self.radio_4k = by_text.get(("Button", "4K"))
        self.ok = by_text.get(("Button", "&OK"))
        self.close_button = by_text.get(("Button", "&Close"))
        edits = [c for c in controls if c["class"] == "Edit"]
        self.edit = edits[0] if len(edits) == 1 else None
        others = [c for c in controls if c["class"] not in ("Static", "Edit", "Button")]
        self.speed = others[0] if len(others) == 1 else None
        missing = [name for name in ("label", "group", "radio_1080", "radio_4k", "ok",
                                     "close_button", "edit", "speed")
                   if getattr(self, name) is None]
        check(not missing, f"controls not found: {missing}; the window has {controls}")

    @staticmethod
    def launch(driver, exe, show="", limited=False, args=""):
        pid = driver.start(exe, show, args=args, limited=limited)
        hwnd = driver.wait_window(pid, APP_CLASS, APP_CAPTION)
        return App(driver, pid, hwnd)

    def text(self):
        return self.d("gettext", self.edit["hwnd"])["text"]

    def set_text(self, text):
        self.d("settext", self.edit["hwnd"], text)

    def checked(self):
        """Texts of the checked radio buttons."""
        return [c["text"] for c in self.window.controls()[0]
                if c["hwnd"] in (self.radio_1080["hwnd"], self.radio_4k["hwnd"]) and c["checked"]]

    def choose(self, payload):
        radio = self.radio_1080 if payload == "1080" else self.radio_4k
        self.d("click", radio["hwnd"], 5000)
        check_equal(self.checked(), [payload], "checked radio button")

    def focused(self):
        return self.window.focus()["hwnd"]

    def enabled(self):
        """Whether each control takes input, by its text."""
        return {c["text"]: c["enabled"] for c in self.window.controls()[0]}

    def wait_idle(self, timeout=60):
        """Until the window takes input again (no installation runs)."""
        wait_until(lambda: self.enabled()["&OK"], timeout, "the window to take input again")

    def centre(self, control):
        r = control["rect"]
        return r["x"] + r["w"] // 2, r["y"] + r["h"] // 2

    def click_speed_button(self):
        x, y = self.centre(self.speed)
        self.d("inputclick", self.hwnd, x, y)

    def wait_error_box(self, ms=60000):
        return Window(self.d, self.d.wait_window(self.pid, BOX_CLASS, "*", ms))

    def exit_code(self):
        return self.d.exit_code(self.pid)


def error_box_parts(box):
    """Caption, texts of the box's statics (CR LF read as LF) and its buttons by id."""
    controls, focus = box.controls()
    texts = [c["text"].replace("\r\n", "\n") for c in controls
             if c["class"] == "Static" and c["text"]]
    buttons = {c["id"]: c["text"] for c in controls if c["class"] == "Button"}
    return box.info()["text"], texts, buttons, focus


def check_error_box(box, caption, message):
    actual_caption, texts, buttons, _ = error_box_parts(box)
    check_equal(actual_caption, caption, "error box caption")
    check(message + BOX_TAIL in texts,
          f"error box text {message + BOX_TAIL!r} expected among {texts!r}")
    check_equal(buttons, {1: "&OK", 7: "Abort"}, "error box buttons")


def box_button(box, id):
    return box.control(cls="Button", id=id)["hwnd"]


def check_box_owner(box, owner=None):
    """A box is owned, so that it has no task-bar button of its own: by `owner`, or, before
    the window exists, by a window that is never shown."""
    info = box.info()
    check(info["owner"], f"the box has an owner: {info}")
    check(not info["exstyle"] & 0x40000, "no WS_EX_APPWINDOW on the box")
    if owner is not None:
        check_equal(info["owner"], owner, "owner of the box")
    else:
        check(not box.d("info", info["owner"])["visible"], "the box's owner is never shown")


# ---- images ----------------------------------------------------------------------------

class Image:
    """A 24-bit BMP as the driver writes it: pixels as (r, g, b) rows, top row first."""

    def __init__(self, path):
        data = Path(path).read_bytes()
        offset, = struct.unpack_from("<I", data, 10)
        self.width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
        check(bits == 24, "24-bit capture expected")
        self.height = abs(height)
        stride = (self.width * 3 + 3) & ~3
        rows = []
        for y in range(self.height):
            start = offset + y * stride
            row = data[start:start + self.width * 3]
            rows.append([(row[i + 2], row[i + 1], row[i]) for i in range(0, len(row), 3)])
        self.rows = rows[::-1] if height > 0 else rows

    def extent(self, rect, wanted):
        """Width and height of the box around the pixels inside rect that `wanted` picks."""
        xs, ys = [], []
        for y in range(rect["y"], rect["y"] + rect["h"]):
            for x in range(rect["x"], rect["x"] + rect["w"]):
                if wanted(*self.rows[y][x]):
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return 0, 0
        return max(xs) - min(xs) + 1, max(ys) - min(ys) + 1

    def crop(self, rect):
        """The part inside rect, clipped to the image."""
        x0, y0 = max(rect["x"], 0), max(rect["y"], 0)
        x1 = min(rect["x"] + rect["w"], self.width)
        y1 = min(rect["y"] + rect["h"], self.height)
        part = object.__new__(Image)
        part.width, part.height = x1 - x0, y1 - y0
        part.rows = [row[x0:x1] for row in self.rows[y0:y1]]
        return part

    def save_png(self, path):
        raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in self.rows)

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                               + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def capture(cfg, driver, hwnd, name):
    """Captures a window's client area; returns the Image."""
    bmp = cfg.state / f"{name}.bmp"
    driver("capture", hwnd, windows_path(bmp))
    return Image(bmp)


def log(*args):
    print(*args, flush=True)
    sys.stdout.flush()


def run(args, timeout=300, env=None):
    """Runs a command without input: (exit code, stdout and stderr together, seconds)."""
    begin = time.monotonic()
    proc = subprocess.run([str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=timeout,
                          env=env)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), time.monotonic() - begin


def run_step(argv, doc, steps):
    """The exit code of a script run as `SCRIPT STEP`: runs steps[STEP]() and logs its
    outcome; prints `doc` for any other arguments."""
    if len(argv) != 2 or argv[1] not in steps:
        print(doc, file=sys.stderr)
        return 2
    try:
        steps[argv[1]]()
    except (TestFailure, subprocess.TimeoutExpired) as failure:
        log("FAILED:", failure)
        return 1
    log("passed")
    return 0
