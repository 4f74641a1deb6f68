#!/usr/bin/env python3
"""End-to-end tests of the installer under Wine.

    e2e.py setup | cleanup         start / stop the shared virtual display
    e2e.py run NAME                run one test (CTest runs each as its own test)
    e2e.py list                    names of the tests

Each test drives the real executable through one uidriver.exe session and checks what a
user would see: the window, its texts, rectangles and focus, the error box, the files and
registry values an installation leaves, and the exit code.
"""

import dataclasses
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import statistics
import sys
import time
import zipfile
import zlib
from pathlib import Path

from harness import (APP_CAPTION, APP_CLASS, APP_PATHS_KEY, BOX_CLASS, DESKTOP_KEY, App,
                     Config, Driver, FileEvents, TestFailure, UnprivilegedWine, Window,
                     box_button, capture, check, check_box_owner, check_equal, check_error_box,
                     error_box_parts, log, start_display, stop_display, wait_until, windows_path)

TESTS = {}


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


def session(cfg):
    return Driver(cfg, start_display(cfg))


def in_use(path):
    """The message for a game file held by a program that neither the system nor the list of
    the game folder's programs names (the tests' holder runs from the build folder)."""
    return f'Unable to create file "{path}": it is in use by another program. Close it and try again.'


def app_title(exe):
    return Path(exe).stem


def close_app(app):
    app.d("close", app.hwnd)
    check_equal(app.exit_code(), 0, "exit code after closing the window")


def clear_app_paths(d):
    d("regdel", APP_PATHS_KEY)


# ---- start-up ----------------------------------------------------------------------------

@test
def startup(cfg):
    """Fresh start, the game folder from the registry, the wrong-type error, show values."""
    with session(cfg) as d:
        try:
            clear_app_paths(d)
            app = App.launch(d, cfg.app)
            check_equal(app.window.info()["text"], APP_CAPTION, "caption")
            check_equal(app.text(), r"D:\Origin\NHL 09", "folder field without registry key")
            check_equal(app.checked(), ["1080"], "chosen resolution")
            check_equal(app.focused(), app.ok["hwnd"], "focused control (the OK button)")
            info = app.window.info()
            check(info["exstyle"] & 0x40000, "WS_EX_APPWINDOW (own task-bar button)")
            check(not info["style"] & 0x00030000, "no minimise or maximise box")
            check(not info["style"] & 0x00040000, "no sizing border")
            # Tab order: OK, Close, the chosen radio button, the field, and round again.
            order = [app.close_button, app.radio_1080, app.edit, app.ok]
            for keys, targets in (("tab", order), ("shift+tab", order[::-1][1:] + order[-1:])):
                for target in targets:
                    d("input", app.hwnd, keys)
                    wait_until(lambda: app.focused() == target["hwnd"], 5,
                               f"{keys} moves the focus to {target['text']!r}")
            close_app(app)

            for stored, shown in [(r"C:\Games\Hokejová liga\nhl2009.exe", r"C:\Games\Hokejová liga"),
                                  (r"C:\Games\NHL 09\NHL2009.EXE", r"C:\Games\NHL 09\NHL2009.EXE")]:
                d("regset", APP_PATHS_KEY, "", "sz", stored)
                app = App.launch(d, cfg.app)
                check_equal(app.text(), shown, f"folder field for {stored!r}")
                close_app(app)

            d("regset", APP_PATHS_KEY, "", "dword", 4660)
            pid = d.start(cfg.app)
            box = Window(d, d.wait_window(pid, BOX_CLASS, "*"))
            check_error_box(box, app_title(cfg.app), 'Invalid registry data type: "".')
            check_box_owner(box)
            d("click", box_button(box, 1))
            app = App(d, pid, d.wait_window(pid, APP_CLASS, APP_CAPTION))
            check_equal(app.text(), r"D:\Origin\NHL 09", "folder field after the wrong type")
            close_app(app)
        finally:
            clear_app_paths(d)

        for show, state in [(3, "zoomed"), (7, "iconic"), (1, None)]:
            pid = d.start(cfg.app, show)
            hwnd = d.wait_window(pid, APP_CLASS, APP_CAPTION)
            info = Window(d, hwnd).info()
            for flag in ("zoomed", "iconic"):
                check_equal(info[flag], flag == state, f"{flag} with show value {show}")
            d("close", hwnd)
            check_equal(d.exit_code(pid), 0, "exit code")


@test
def startup_time(cfg):
    """Start-up to the window shown (prints the figures; no limit is asserted)."""
    with session(cfg) as d:
        times = []
        for _ in range(5):
            begin = time.monotonic()
            pid = d.start(cfg.app)
            hwnd = d.wait_window(pid, APP_CLASS, APP_CAPTION)
            times.append(time.monotonic() - begin)
            d("close", hwnd)
            d.exit_code(pid)
        log("start-up to window shown (s):", " ".join(f"{t:.3f}" for t in times))
        log(f"median: {statistics.median(times):.3f} s")


# ---- layout ------------------------------------------------------------------------------

# Client area and control rectangles (x, y, w, h; None where the size follows the text).
LAYOUT = {
    96: ((449, 164), (16, 11), (112, 5, 267), (393, 5, 23, 22), (107, 48, 219, 49),
         (43, 117, 75, 30), (325, 117, 75, 30)),
    120: ((562, 205), (20, 13), (140, 7, 333), (492, 7, 29, 28), (133, 60, 273, 61),
          (53, 147, 94, 38), (407, 147, 94, 38)),
    144: ((674, 246), (24, 16), (168, 8, 400), (590, 8, 35, 33), (160, 72, 328, 73),
          (64, 176, 113, 45), (488, 176, 113, 45)),
    168: ((786, 287), (28, 19), (196, 9, 467), (688, 9, 41, 38), (187, 84, 383, 85),
          (75, 205, 132, 52), (569, 205, 132, 52)),
    192: ((899, 328), (32, 21), (224, 11, 533), (787, 11, 47, 44), (213, 96, 437, 97),
          (85, 235, 151, 60), (651, 235, 151, 60)),
}


def rect_tuple(control, n=4):
    r = control["rect"]
    return (r["x"], r["y"], r["w"], r["h"])[:n]


def green(r, g, b):
    return g > 100 and g > r + 40 and g > b + 40


def red(r, g, b):
    return r > 120 and r > g + 60 and r > b + 60


def yellow(r, g, b):
    return r > 150 and g > 150 and b < 110


def inner(rect, margin):
    return {"x": rect["x"] + margin, "y": rect["y"] + margin,
            "w": rect["w"] - 2 * margin, "h": rect["h"] - 2 * margin}


@test
def layout(cfg):
    """Client size and control rectangles per PPI; glyph sizes measured in pixels."""
    glyphs = {}
    with session(cfg) as d:
        try:
            for ppi, expected in LAYOUT.items():
                d("regset", DESKTOP_KEY, "LogPixels", "dword", ppi)
                app = App.launch(d, cfg.app)
                info = app.window.info()
                client, label, edit, speed, group, ok, close = expected
                check_equal((info["client_w"], info["client_h"]), client, f"client area at {ppi}")
                check_equal(rect_tuple(app.label, 2), label, f"Label1 at {ppi}")
                check_equal(rect_tuple(app.edit, 3), edit, f"CestaEdit at {ppi}")
                check_equal(rect_tuple(app.speed), speed, f"SpeedButton1 at {ppi}")
                check_equal(rect_tuple(app.group), group, f"RadioGroup1 at {ppi}")
                check_equal(rect_tuple(app.ok), ok, f"BitBtn1 at {ppi}")
                check_equal(rect_tuple(app.close_button), close, f"BitBtn2 at {ppi}")
                # Both radio buttons share one row inside the group.
                check_equal(app.radio_1080["rect"]["y"], app.radio_4k["rect"]["y"],
                            f"radio buttons in one row at {ppi}")
                # Centred on the 1280 x 1024 screen (no frame without a window manager).
                x_centre = info["window"]["x"] + info["window"]["w"] / 2
                check(abs(x_centre - info["screen_w"] / 2) <= 1, f"centred at {ppi}: {info}")

                d.sync(app.hwnd, 10000)
                image = capture(cfg, d, app.hwnd, f"window-{ppi}")
                if ppi in (96, 144):
                    image.save_png(cfg.screenshots / f"window-{ppi}.png")
                glyphs[ppi] = (image.extent(inner(app.ok["rect"], 2), green),
                               image.extent(inner(app.close_button["rect"], 2), red),
                               image.extent(inner(app.speed["rect"], 2), yellow))
                log(f"{ppi} PPI: glyph extents OK {glyphs[ppi][0]}, Close {glyphs[ppi][1]}, "
                    f"speed button {glyphs[ppi][2]}")
                close_app(app)
        finally:
            d("regset", DESKTOP_KEY, "LogPixels", "dword", 96)

    # The stock images are 16, 24 and 32 pixels square: what is drawn of each fits in its
    # square and is larger than the next smaller one; 96/120 and 144/168 share an image.
    for index, name in ((0, "OK"), (1, "Close")):
        size = {ppi: max(glyphs[ppi][index]) for ppi in glyphs}
        check(10 < size[96] <= 16, f"{name} glyph at 96 PPI within 16 px: {size}")
        check_equal(size[120], size[96], f"{name} glyph at 120 PPI (the 16-px image)")
        check(16 < size[144] <= 24, f"{name} glyph at 144 PPI within 24 px: {size}")
        check_equal(size[168], size[144], f"{name} glyph at 168 PPI (the 24-px image)")
        check(24 < size[192] <= 32, f"{name} glyph at 192 PPI within 32 px: {size}")
    speed = {ppi: glyphs[ppi][2] for ppi in glyphs}
    check(len(set(speed.values())) == 1 and 0 < max(speed[96]) <= 16,
          f"speed button glyph 16 x 16 at every PPI: {speed}")


@test
def framed_screenshot(cfg):
    """The window at 144 PPI with its title bar, drawn by a Wine virtual desktop (without a
    window manager the display shows client areas only)."""
    desktops = r"HKCU\Software\Wine\Explorer\Desktops"
    marlett = Path("/usr/share/wine/fonts/marlett.ttf")  # the caption buttons' symbols
    fonts = cfg.prefix / "drive_c" / "windows" / "Fonts"
    if marlett.exists() and fonts.is_dir() and not (fonts / "marlett.ttf").exists():
        shutil.copyfile(marlett, fonts / "marlett.ttf")
    with session(cfg) as d:
        # A desktop with a size of its own is a virtual desktop. Wine keeps the screen size
        # it sets for later programs too, so it is the display's own size.
        d("regset", desktops, "e2e-framed", "sz", "1280x1024")
        d("regset", DESKTOP_KEY, "LogPixels", "dword", 144)
    try:
        with Driver(cfg, start_display(cfg), desktop="e2e-framed") as d:
            app = App.launch(d, cfg.app)
            d.sync(app.hwnd, 10000)
            frame = app.window.info()["window"]
            check_equal(app.window.info()["client_w"], 674, "client width at 144 PPI")
            screen = capture(cfg, d, 0, "framed")
            screen.crop(frame).save_png(cfg.screenshots / "window-144-framed.png")
            close_app(app)
    finally:
        with session(cfg) as d:
            d("regdel", desktops)
            d("regset", DESKTOP_KEY, "LogPixels", "dword", 96)


# ---- installation ------------------------------------------------------------------------

GAME = "C:\\e2e\\Hokejová liga\\NHL 09"


def payload_members(cfg, name):
    with zipfile.ZipFile(cfg.payloads / f"{name}.zip") as z:
        return {i.filename: i.CRC for i in z.infolist()}, z.read("NHL 09.reg")


def registry_values(reg_bytes):
    """(key, name, type, data) of every value in a .reg file of the payload."""
    text = reg_bytes.decode("utf-16")
    values, key = [], None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1].replace("HKEY_CURRENT_USER", "HKCU").replace(
                "HKEY_LOCAL_MACHINE", "HKLM")
        elif m := re.fullmatch(r'"(.*)"="(.*)"', line):
            values.append((key, m[1], 1, m[2]))
        elif m := re.fullmatch(r'"(.*)"=dword:([0-9a-fA-F]{8})', line):
            values.append((key, m[1], 4, int(m[2], 16)))
    return values


def crc_of(path):
    return zlib.crc32(path.read_bytes()) & 0xFFFFFFFF


def temp_archives(cfg):
    """What stands at the temporary archive's name of older releases; this one makes none."""
    return list((cfg.prefix / "drive_c" / "users").glob("*/Temp/nhl_install_temp.zip"))


def marker_of(cfg, folder):
    """The batch script's marker once it is whole: the script writes the folder line first
    and the payload line last, so a reader can come between the two."""
    path = cfg.drive_c(folder) / "install-marker.txt"
    marker = path.read_bytes() if path.exists() else b""
    return marker if b"payload=" in marker and marker.endswith(b"\n") else None


def check_installed(cfg, d, folder, payload, planted=False):
    """Waits for the batch script's marker, then checks files, the move and the import, and
    that no temporary archive was made (`planted`: one stands there by the test's doing)."""
    marker = wait_until(lambda: marker_of(cfg, folder), 30, f"marker of {payload} in {folder}")
    # cmd writes the OEM code page; which one Wine picks follows the Unix locale.
    readings = [dict(l.split("=", 1) for l in marker.decode(encoding).splitlines() if "=" in l)
                for encoding in ("cp437", "cp1252", "cp852")]
    check(any(r.get("payload") == payload for r in readings),
          f"payload named by the batch script: {payload!r} expected in {marker!r}")
    check(any(r.get("folder", "").rstrip("\\").lower() == folder.lower() for r in readings),
          f"working folder of the batch script: {folder!r} expected in {marker!r}")
    members, reg = payload_members(cfg, payload)
    game = cfg.drive_c(folder)
    for name, crc in members.items():
        path = game / "preload" / name if name == "fmisc.viv" else game / name
        check(path.is_file(), f"{path} installed")
        check_equal(crc_of(path), crc, f"CRC-32 of {path}")
    check(not (game / "fmisc.viv").exists(), "fmisc.viv moved out of the game folder")
    if not planted:
        check_equal(temp_archives(cfg), [], "no temporary archive")
    for key, name, kind, data in registry_values(reg):
        wait_until(lambda: d("regget", key, name).get("data") == data, 15,
                   f"registry value {key}\\{name} = {data!r}")


def reset_game(cfg, d, folder, reg):
    shutil.rmtree(cfg.drive_c(folder), ignore_errors=True)
    for key in {v[0] for v in registry_values(reg)}:
        d("regdel", key)


def press_install(app, how):
    """Presses Install the way a user would; returns when the window has handled it."""
    app.wait_idle()  # an installation still running would drop the press
    if how == "click":
        app.d("click", app.ok["hwnd"])
    elif how == "enter":
        x, y = app.centre(app.edit)
        app.d("inputclick", app.hwnd, x, y)
        wait_until(lambda: app.focused() == app.edit["hwnd"], 5, "focus in the field")
        app.d("key", app.edit["hwnd"], "enter")
    elif how == "enter on the radio button":
        radio = app.radio_1080 if app.checked() == ["1080"] else app.radio_4k
        app.d("click", radio["hwnd"], 5000)  # a click gives the button the focus
        wait_until(lambda: app.focused() == radio["hwnd"], 5, "focus on the radio button")
        app.d("key", radio["hwnd"], "enter")
    elif how == "alt+o":
        app.d("input", app.hwnd, "alt+o")
    else:
        raise ValueError(how)


@test
def install(cfg):
    """Click, Enter in the field and Alt+O install the chosen payload; again and again."""
    _, reg = payload_members(cfg, "1080")
    with session(cfg) as d:
        clear_app_paths(d)
        app = App.launch(d, cfg.app)
        try:
            for how, payload in [("click", "1080"), ("enter", "4K"), ("alt+o", "1080"),
                                 ("click", "4K"), ("alt+o", "4K"), ("enter", "1080"),
                                 ("enter on the radio button", "4K")]:
                reset_game(cfg, d, GAME, reg)
                app.set_text(GAME)
                app.choose(payload)
                press_install(app, how)
                check_installed(cfg, d, GAME, payload)
                d.sync(app.hwnd)
                check_equal(app.text(), GAME, "folder field after installing")
                check_equal(app.checked(), [payload], "choice after installing")
                log(f"installed {payload} by {how}")

            # Installing over an installation: everything is written again.
            game = cfg.drive_c(GAME)
            (game / "install-marker.txt").unlink()
            (game / "preload" / "fmisc.viv").unlink()
            (game / "sgsm4.cfg").write_text("changed")
            press_install(app, "click")
            check_installed(cfg, d, GAME, payload)
        finally:
            reset_game(cfg, d, GAME, reg)
        close_app(app)


@test
def install_error(cfg):
    """A game file in use: the error box, owned by the window; OK and its close box keep the
    window; Abort ends it with 4."""
    folder = "C:\\e2e\\Hra v běhu"
    game = cfg.drive_c(folder)
    shutil.rmtree(game, ignore_errors=True)
    game.mkdir(parents=True)
    (game / "nhl2009.exe").write_bytes(b"the running game")
    exe = folder + "\\nhl2009.exe"
    message = in_use(exe)
    with session(cfg) as d:
        clear_app_paths(d)
        app = App.launch(d, cfg.app)
        d("hold", exe)
        try:
            app.set_text(folder)
            for answer in ("ok", "close", "escape-then-close"):
                app.d("click", app.ok["hwnd"])
                box = app.wait_error_box()
                check_error_box(box, app_title(cfg.app), message)
                check_box_owner(box, app.hwnd)
                check(not app.window.info()["enabled"], "window disabled while the box is open")
                if answer == "ok":
                    capture(cfg, d, box.hwnd, "error-box").save_png(
                        cfg.screenshots / "error-box.png")
                    d("click", box_button(box, 1))
                elif answer == "close":
                    d("close", box.hwnd)
                else:
                    # Escape is the box's cancel key; this Wine's task dialog ignores it, so
                    # the box is closed with its close box when Escape left it open.
                    d("key", box_button(box, 1), "escape")
                    time.sleep(0.5)
                    if d("info", box.hwnd, expect_ok=False).get("visible"):
                        log("note: Escape left the error box open (Wine's task dialog)")
                        d("close", box.hwnd)
                d.gone(box.hwnd)
                d.sync(app.hwnd)
                info = app.window.info()
                check(info["enabled"] and info["visible"], f"window usable after {answer}")
                check_equal(app.text(), folder, f"folder field after {answer}")
                check_equal(app.focused(), app.ok["hwnd"], f"focus after {answer}")
                # The failed run took back all it did: the game folder holds only the game
                # file in use, untouched; no backup, no temporary archive.
                check_equal((game / "nhl2009.exe").read_bytes(), b"the running game",
                            "the game file in use")
                check_equal(sorted(p.name for p in game.iterdir()), ["nhl2009.exe"],
                            "the game folder after the failure")
                check_equal(temp_archives(cfg), [], "temporary archive removed")

            # Abort ends the program as a failure, never as success.
            d("click", app.ok["hwnd"])
            box = app.wait_error_box()
            d("click", box_button(box, 7))
            check_equal(app.exit_code(), 4, "exit code after Abort")
        finally:
            d("release", exe, expect_ok=False)
            shutil.rmtree(game, ignore_errors=True)


@test
def create_error_abort(cfg):
    """An error in the creation handler answered with Abort: exit 4, the window never opens."""
    with session(cfg) as d:
        try:
            d("regset", APP_PATHS_KEY, "", "dword", 4660)  # the wrong type: FormCreate raises
            pid = d.start(cfg.app)
            box = Window(d, d.wait_window(pid, BOX_CLASS, "*"))
            check_error_box(box, app_title(cfg.app), 'Invalid registry data type: "".')
            windows = d("windows", pid)["windows"]
            check(not [w for w in windows if w["class"] == APP_CLASS and w["visible"]],
                  "the main window is not open while the creation handler's box is")
            check_box_owner(box)
            d("click", box_button(box, 7))
            check_equal(d.exit_code(pid), 4, "exit code after Abort in the creation handler")
        finally:
            clear_app_paths(d)


@test
def nested_error(cfg):
    """A second error while the error box is open: exit 4 at once, no second box."""
    folder = "C:\\e2e\\Druhá chyba"
    game = cfg.drive_c(folder)
    shutil.rmtree(game, ignore_errors=True)
    game.mkdir(parents=True)
    (game / "nhl2009.exe").write_bytes(b"the running game")
    exe = folder + "\\nhl2009.exe"
    with session(cfg) as d:
        clear_app_paths(d)
        app = App.launch(d, cfg.app)
        d("hold", exe)
        try:
            app.set_text(folder)
            app.d("click", app.ok["hwnd"])
            box = app.wait_error_box()
            check_error_box(box, app_title(cfg.app), in_use(exe))
            # While the box is open, the window gets the Install button's click once more
            # (a message its modal loop dispatches, as a repaint would be): the installation
            # runs again, fails again, and that second error ends the program as a failure.
            d("command", app.hwnd, app.ok["hwnd"])
            check_equal(app.exit_code(), 4, "exit code after an error while the box is open")
        finally:
            d("release", exe, expect_ok=False)
            shutil.rmtree(game, ignore_errors=True)


# ---- while it works ----------------------------------------------------------------------

SLOW_GAME = "C:\\e2e\\Pomalá instalace\\NHL 09"
MAGENTA = (255, 0, 255)


def magenta_pixels(image):
    return sum(row.count(MAGENTA) for row in image.rows)


@test
def busy(cfg):
    """A slowed installation (the test build Instalace-1080-4K-slow): the window is busy, its
    controls disabled and the cursor busy, yet it repaints and moves; clicks, keys, posted
    clicks and closing made meanwhile are dropped, so one press gives one installation (the
    kernel counts the writes of the game's files against a run without them); afterwards
    the window takes input again with the focus on OK."""
    _, reg = payload_members(cfg, "4K")
    game = cfg.drive_c(SLOW_GAME)
    with session(cfg) as d:
        clear_app_paths(d)
        app = App.launch(d, cfg.slow)
        # A point of the client area between the two buttons, over no control.
        point = ((app.ok["rect"]["x"] + app.ok["rect"]["w"] + app.close_button["rect"]["x"]) // 2,
                 app.ok["rect"]["y"] + 5)
        writes = {}
        try:
            for round in ("alone", "with input queued"):
                reset_game(cfg, d, SLOW_GAME, reg)
                game.mkdir(parents=True)
                app.set_text(SLOW_GAME)
                app.choose("4K")
                idle_cursor = d("cursor", app.hwnd, *point)["cursor"]
                with FileEvents(game) as events:
                    d("click", app.ok["hwnd"])
                    wait_until(lambda: not app.enabled()["&OK"], 5, "OK disabled while it runs")
                    enabled = app.enabled()
                    check_equal({text for text, on in enabled.items() if on}, {"Cesta k NHL 09: "},
                                "controls that take input while it runs (the label only stays)")
                    if round == "with input queued":
                        began = time.monotonic()
                        check(d("cursor", app.hwnd, *point)["cursor"] != idle_cursor,
                              "the cursor over the window shows that it is busy")
                        # Input of every kind while it runs: each would install again.
                        for _ in range(2):
                            d("click", app.ok["hwnd"])  # posted; this Wine clicks it anyway
                        d("command", app.hwnd, app.ok["hwnd"])  # the click's notification
                        d("key", app.hwnd, "enter")
                        d("key", app.hwnd, "alt+o")
                        d("input", app.hwnd, "alt+o")
                        d("inputclick", app.hwnd, *app.centre(app.ok))
                        d("close", app.hwnd)
                        # It repaints: what another program paints over it is painted over.
                        d("scribble", app.hwnd)
                        check(magenta_pixels(capture(cfg, d, app.hwnd, "busy-scribbled")) > 1000,
                              "the scribble is on the screen")
                        d("redraw", app.hwnd)
                        wait_until(lambda: magenta_pixels(capture(cfg, d, app.hwnd, "busy")) == 0,
                                   5, "the window to repaint itself while it installs")
                        # It moves, by its own thread.
                        frame = app.window.info()["window"]
                        d("move", app.hwnd, frame["x"] + 40, frame["y"] + 30, 5000)
                        d("move", app.hwnd, frame["x"], frame["y"], 5000)
                        check(not app.enabled()["&OK"], "still running after all that input: "
                              "the slowed installation is long enough for this test")
                        log(f"input and checks while it ran: {time.monotonic() - began:.1f} s")
                    app.wait_idle()
                    check_installed(cfg, d, SLOW_GAME, "4K")
                    # A second installation started by the input would write the game's
                    # files again meanwhile, or show the window busy again.
                    time.sleep(2)
                    check(app.enabled()["&OK"], f"the window takes input after the run ({round})")
                    writes[round] = events.count("nhl2009.exe")
                check(app.window.info()["visible"], "the window is still open")
                # The batch script's console may have taken the front; back in front, the
                # window has its focus where it was.
                d("activate", app.hwnd)
                check_equal(app.focused(), app.ok["hwnd"], f"focus after the run ({round})")
                check_equal(d("cursor", app.hwnd, *point)["cursor"], idle_cursor,
                            "the cursor after the run")
                log(f"{round}: nhl2009.exe written {writes[round]} times")
            check(writes["alone"] > 0, f"the kernel saw the game's file written: {writes}")
            check_equal(writes["with input queued"], writes["alone"],
                        "writes of nhl2009.exe with input queued as without (one installation)")
        finally:
            reset_game(cfg, d, SLOW_GAME, reg)
        close_app(app)


# ---- for everyone ------------------------------------------------------------------------

@test
def accessibility(cfg):
    """Through the system's accessibility proxies (MSAA, oleacc): every control has a name,
    the field's is its label's text (the label lies directly before it in the window order;
    the tab order stays, as the startup test checks), and the picker is named, behaves as
    a push button of the system's Button class and shows its name as a tooltip."""
    with session(cfg) as d:
        clear_app_paths(d)
        app = App.launch(d, cfg.app)
        objects = d("msaa", app.hwnd)["objects"]
        check_equal(len(objects), 8, "controls seen through the proxies")
        for o in objects:
            check(o.get("name"), f"an accessible name for every control: {o}")
        name = {o["hwnd"]: o["name"] for o in objects}
        check_equal(name[app.edit["hwnd"]], "Cesta k NHL 09: ", "the field's name")
        check_equal(name[app.speed["hwnd"]], "Procházet…", "the picker's name")
        check_equal(name[app.ok["hwnd"]], "OK", "the Install button's name")
        children = [c["hwnd"] for c in app.window.controls()[0] if c["parent"] == app.hwnd]
        check_equal(children.index(app.edit["hwnd"]) - children.index(app.label["hwnd"]), 1,
                    "the label directly before the field in the window order")
        check_equal(d("classidx", app.speed["hwnd"])["index"], 65536 + 2,
                    "the picker's class for the proxies (Button: a push button)")
        # The mouse rests on the picker: its tooltip shows its name.
        d("cursor", app.hwnd, *app.centre(app.speed))

        def tooltip():
            for w in d("windows", app.pid)["windows"]:
                if w["class"] == "tooltips_class32" and w["visible"]:
                    return d("gettext", w["hwnd"])["text"]
            return None
        check_equal(wait_until(tooltip, 10, "the picker's tooltip"), "Procházet…", "tooltip")
        close_app(app)


# ---- closing -----------------------------------------------------------------------------

@test
def closing(cfg):
    """Escape does nothing; Close, Alt+C, Alt+F4, the close box and Enter on Close end with 0."""
    with session(cfg) as d:
        clear_app_paths(d)
        for how in ("click", "alt+c", "alt+f4", "close box", "tab+enter"):
            app = App.launch(d, cfg.app)
            d("input", app.hwnd, "escape")
            d("key", app.ok["hwnd"], "escape")
            d.sync(app.hwnd, 10000)
            check(app.window.info()["visible"], "window still open after Escape")
            if how == "click":
                d("click", app.close_button["hwnd"])
            elif how == "close box":
                d("close", app.hwnd)
            elif how == "tab+enter":
                d("input", app.hwnd, "tab")
                wait_until(lambda: app.focused() == app.close_button["hwnd"], 5,
                           "Tab moves the focus to Close")
                d("input", app.hwnd, "enter")
            else:
                d("input", app.hwnd, how)
            check_equal(app.exit_code(), 0, f"exit code after {how}")
            log(f"closed by {how}")


# ---- folder dialog -----------------------------------------------------------------------

@test
def folder_dialog(cfg):
    """Cancel keeps the text; a confirmed folder is set; the next run opens in its parent."""
    base = "C:\\e2e\\Výběr složky"
    for sub in ("první", "druhá"):
        cfg.drive_c(base + "\\" + sub).mkdir(parents=True, exist_ok=True)
    with session(cfg) as d:
        clear_app_paths(d)
        app = App.launch(d, cfg.app)

        def open_dialog():
            app.click_speed_button()
            dialog = Window(d, d.wait_window(app.pid, BOX_CLASS, "Select Directory"))
            check(not app.window.info()["enabled"], "window disabled while the dialog is open")
            return dialog, dialog.control(cls="Edit", id=1152)["hwnd"]

        def confirm(dialog, name_edit, name):
            d("settext", name_edit, name)
            d("click", box_button(dialog, 1))
            d.gone(dialog.hwnd)
            d.sync(app.hwnd)

        typed = "ručně psaná cesta "
        app.set_text(typed)
        dialog, name_edit = open_dialog()
        check_equal(d("gettext", name_edit)["text"], "", "no name preset at first use")
        d("click", box_button(dialog, 2))
        d.gone(dialog.hwnd)
        d.sync(app.hwnd)
        check_equal(app.text(), typed, "field after Cancel")
        check(app.window.info()["enabled"], "window enabled after the dialog")

        dialog, name_edit = open_dialog()
        confirm(dialog, name_edit, base + "\\první")
        check_equal(app.text(), base + "\\první", "field after confirming a folder")

        # Second run: the last result is preset as the name and the dialog opens in its
        # parent, so a bare name of a sibling folder is found there.
        app.set_text("C:\\jinde")
        dialog, name_edit = open_dialog()
        check_equal(d("gettext", name_edit)["text"], base + "\\první", "name preset")
        confirm(dialog, name_edit, "druhá")
        check_equal(app.text(), base + "\\druhá", "sibling chosen by its bare name")

        dialog, name_edit = open_dialog()
        confirm(dialog, name_edit, "C:\\")
        check_equal(app.text(), "C:\\", "a drive root keeps its backslash")
        close_app(app)


# ---- missing layout ----------------------------------------------------------------------

@test
def missing_layout(cfg):
    """Without the TFORM1 resource: the box with EResNotFound, owned by a window never shown;
    OK gives 217, Abort 4."""
    message = ("Form resource TForm1 not found. For resourceless forms CreateNew constructor "
               "must be used. See the global variable RequireDerivedFormResource.")
    # The box's caption is the executable's name without its last extension.
    renamed = cfg.state / "Install.en.exe"
    shutil.copyfile(cfg.noform, renamed)
    with session(cfg) as d:
        for exe, button, code in ((cfg.noform, 1, 217), (cfg.noform, 7, 4), (renamed, 1, 217)):
            pid = d.start(exe)
            box = Window(d, d.wait_window(pid, BOX_CLASS, "*"))
            check_error_box(box, app_title(exe), message)
            check_box_owner(box)
            windows = d("windows", pid)["windows"]
            check(not [w for w in windows if w["class"] == APP_CLASS and w["visible"]],
                  "the main window never opens")
            d("click", box_button(box, button))
            check_equal(d.exit_code(pid), code, f"exit code after button {button}")


# ---- without the window: the command line --------------------------------------------------

QUIET_GAME = "C:\\Hry\\Tichá instalace"
BACKUP_NAME = "Instalace-1080-4K-zaloha"
GAME_KEY = "HKCU\\Software\\EA Sports\\NHL 09"


def run_installer(cfg, *args, timeout=180):
    """Runs the installer as a script would (wine Instalace-1080-4K.exe ARGS); returns the
    exit code and what it wrote to its standard error."""
    env = dict(os.environ, DISPLAY=start_display(cfg))
    done = subprocess.run([str(cfg.wine_run), "--prefix", str(cfg.prefix), str(cfg.app), *args],
                          stdin=subprocess.DEVNULL, capture_output=True, env=env,
                          timeout=timeout)
    log("installer", " ".join(args), "->", done.returncode,
        done.stderr.decode("utf-8", "replace").strip())
    return done.returncode, done.stderr.decode("utf-8", "replace")


def log_lines(path):
    """The log's lines without their time stamps."""
    return [line.split("  ", 1)[1] for line in path.read_text("utf-8").splitlines()]


def check_member_times(cfg, folder, payload):
    """Every file has its member's DOS timestamp, read as local time."""
    game = cfg.drive_c(folder)
    with zipfile.ZipFile(cfg.payloads / f"{payload}.zip") as z:
        for info in z.infolist():
            path = game / "preload" / info.filename if info.filename == "fmisc.viv" else \
                game / info.filename
            check_equal(path.stat().st_size, info.file_size, f"size of {path}")
            check_equal(int(path.stat().st_mtime), int(time.mktime(info.date_time + (0, 0, -1))),
                        f"last-write time of {path}")


def game_state(cfg, d, folder, reg):
    """Files (content and last-write time in ns) and the game's registry values; the batch
    script's own marker file is the script's business and left out."""
    game = cfg.drive_c(folder)
    files = {str(p.relative_to(game)): (p.read_bytes() if p.is_file() else None,
                                       p.stat().st_mtime_ns if p.is_file() else None)
             for p in sorted(game.rglob("*")) if p.name != "install-marker.txt"}
    names = {(key, name) for key, name, _, _ in registry_values(reg)} | {(GAME_KEY, "Own")}
    values = {}
    for key, name in sorted(names):
        answer = d("regget", key, name, expect_ok=False)
        values[(key, name)] = (answer.get("type"), answer.get("data")) if answer["ok"] else None
    return files, values


def make_original_game(cfg, d, folder):
    """A game folder as a mod user has it, with settings of its own in the registry."""
    game = cfg.drive_c(folder)
    shutil.rmtree(game, ignore_errors=True)
    (game / "preload").mkdir(parents=True)
    for name, content, stamp in [("nhl2009.exe", b"the original game", 1220000000),
                                 ("sgsm4.cfg", b"RenderWidth 1024\r\n", 1220000100),
                                 ("preload/fmisc.viv", b"the original archive", 1220000200),
                                 ("readme.txt", b"not the mod's", 1220000300)]:
        (game / name).write_bytes(content)
        os.utime(game / name, (stamp, stamp))
    d("regdel", GAME_KEY)
    d("regset", GAME_KEY, "Language", "sz", "en")
    d("regset", GAME_KEY, "Own", "dword", 7)
    return game


@test
def command_line(cfg):
    """/VERYSILENT installs 4K with its log; a held game file exits 4; a bad switch exits 1."""
    _, reg = payload_members(cfg, "4K")
    game = cfg.drive_c(QUIET_GAME)
    logfile = cfg.drive_c("C:\\instalace-e2e.log")
    with session(cfg) as d:
        try:
            reset_game(cfg, d, QUIET_GAME, reg)
            code, _ = run_installer(cfg, "/VERYSILENT", f'/DIR={QUIET_GAME}', "/RES=4K",
                                    "/LOG=C:\\instalace-e2e.log")
            check_equal(code, 0, "exit code of an unattended installation")
            check_installed(cfg, d, QUIET_GAME, "4K")
            check_member_times(cfg, QUIET_GAME, "4K")
            lines = log_lines(logfile)
            target = QUIET_GAME + "\\"
            for step in ["Payload: 4K", f"Target folder: {target}",
                         f"Writing member: {target}nhl2009.exe",
                         f"Moved: {target}fmisc.viv -> {target}preload\\fmisc.viv",
                         f'Starting: C:\\windows\\regedit.exe /s "{target}NHL 09.reg"',
                         f"Starting: {target}BHimport26.bat (in {target})", "Installed."]:
                check(any(line.lower() == step.lower() for line in lines),
                      f"log step {step!r} in {lines}")
            check((game / BACKUP_NAME / "CTI-MNE-README.txt").is_file(), "backup note")

            # A game that is running: its file may be read (so the backup keeps it) but not
            # replaced; the extraction's message ends the log.
            exe = QUIET_GAME + "\\nhl2009.exe"
            d("hold", exe, "read")
            try:
                code, stderr = run_installer(cfg, "/VERYSILENT", f"/DIR={QUIET_GAME}",
                                             "/LOG=C:\\instalace-e2e.log")
            finally:
                d("release", exe)
            check_equal(code, 4, "exit code with the game's executable in use")
            check_equal(log_lines(logfile)[-1], f"Error: {in_use(exe)}", "last line of the log")
            if stderr:
                check(in_use(exe) in stderr, f"message on stderr: {stderr}")

            # /SILENT shows the failure in the usual error box; either answer ends with 4.
            for button in (1, 7):
                d("hold", exe, "read")
                try:
                    pid = d.start(cfg.app, args=f'/SILENT "/DIR={QUIET_GAME}"')
                    box = Window(d, d.wait_window(pid, BOX_CLASS, "*", 60000))
                    check_error_box(box, app_title(cfg.app), in_use(exe))
                    d("click", box_button(box, button))
                    check_equal(d.exit_code(pid), 4, f"exit code after button {button}")
                finally:
                    d("release", exe)

            code, stderr = run_installer(cfg, "/VERYSILENT", "/BOGUS")
            check_equal(code, 1, "exit code of an unknown switch")
            if stderr:
                check("Unknown switch: /BOGUS" in stderr, f"message on stderr: {stderr}")
            code, _ = run_installer(cfg, "/SILENT", "/RES=720")
            check_equal(code, 1, "exit code of a bad value (its box is not shown: a console)")
        finally:
            reset_game(cfg, d, QUIET_GAME, reg)
            logfile.unlink(missing_ok=True)


@test
def command_line_restore(cfg):
    """1080, then 4K, then /RESTORE: files, times and registry as before; a backup that cannot
    be written leaves the game as it was."""
    folder = "C:\\e2e\\Záloha\\NHL 09"
    _, reg = payload_members(cfg, "1080")
    with session(cfg) as d:
        try:
            game = make_original_game(cfg, d, folder)
            before = game_state(cfg, d, folder, reg)
            for payload in ("1080", "4K"):
                (game / "install-marker.txt").unlink(missing_ok=True)
                code, _ = run_installer(cfg, "/VERYSILENT", f"/DIR={folder}", f"/RES={payload}")
                check_equal(code, 0, f"exit code of installing {payload}")
                check_installed(cfg, d, folder, payload)
                check_equal((game / BACKUP_NAME / "files" / "nhl2009.exe").read_bytes(),
                            b"the original game", f"backup after {payload}")
            code, _ = run_installer(cfg, "/RESTORE", "/VERYSILENT", f"/DIR={folder}")
            check_equal(code, 0, "exit code of /RESTORE")
            after = game_state(cfg, d, folder, reg)
            check_equal(after[0], before[0], "files, contents and times after restoring")
            check_equal(after[1], before[1], "registry values after restoring")
            code, _ = run_installer(cfg, "/RESTORE", "/VERYSILENT", f"/DIR={folder}")
            check_equal(code, 3, "exit code of a second /RESTORE")
            check_equal(game_state(cfg, d, folder, reg), before, "after the second /RESTORE")

            # A backup file that cannot be created (a folder stands in its place).
            (game / BACKUP_NAME / "files" / "nhl2009.exe").mkdir(parents=True)
            before = game_state(cfg, d, folder, reg)
            code, _ = run_installer(cfg, "/VERYSILENT", f"/DIR={folder}", "/LOG=C:\\e2e\\full.log")
            check_equal(code, 4, "exit code when the backup cannot be written")
            last = log_lines(cfg.drive_c("C:\\e2e\\full.log"))[-1]
            check(last.startswith(f'Error: The originals cannot be kept in "{folder}\\{BACKUP_NAME}"'),
                  f"last line of the log: {last}")
            check_equal(game_state(cfg, d, folder, reg), before, "game after the failed backup")
        finally:
            shutil.rmtree(cfg.drive_c(folder), ignore_errors=True)
            cfg.drive_c("C:\\e2e\\full.log").unlink(missing_ok=True)
            d("regdel", GAME_KEY)


UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def uninstall_entries(cfg):
    """The uninstall entries in the prefix's registry, as the registry tool lists them:
    {key: {value name: data}}."""
    env = dict(os.environ, DISPLAY=start_display(cfg))
    done = subprocess.run([str(cfg.wine_run), "--prefix", str(cfg.prefix), "reg", "query",
                           UNINSTALL_KEY, "/s"], stdin=subprocess.DEVNULL, capture_output=True,
                          env=env, timeout=60)
    entries, key = {}, None
    for line in done.stdout.decode("cp437", "replace").splitlines():
        line = line.rstrip("\r")
        if line.upper().startswith("HKEY_CURRENT_USER\\"):
            key = line
            entries[key] = {}
        elif key and line.startswith("    ") and "    REG_" in line:
            name, rest = line.strip().split("    ", 1)
            kind, _, data = rest.partition("    ")
            entries[key][name] = data
    return entries


@test
def uninstall_entry(cfg):
    """An installation from the window, made by a downloaded installer that is deleted
    afterwards, is undone exactly by the uninstall entry's QuietUninstallString."""
    folder = "C:\\e2e\\Odinstalace\\NHL 09"
    download = "C:\\e2e\\Stazene\\Instalace-1080-4K.exe"
    _, reg = payload_members(cfg, "4K")
    with session(cfg) as d:
        try:
            game = make_original_game(cfg, d, folder)
            before = game_state(cfg, d, folder, reg)
            copy = cfg.drive_c(download)
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(cfg.app, copy)
            clear_app_paths(d)
            pid = d("start", download, "", "", "")["pid"]
            app = App(d, pid, d.wait_window(pid, APP_CLASS, APP_CAPTION))
            app.set_text(folder)
            app.choose("4K")
            press_install(app, "click")
            check_installed(cfg, d, folder, "4K")
            close_app(app)
            copy.unlink()

            entries = [values for values in uninstall_entries(cfg).values()
                       if values.get("InstallLocation", "").lower() == folder.lower()]
            check_equal(len(entries), 1, "uninstall entries of the game folder")
            entry = entries[0]
            for name in ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                         "EstimatedSize", "NoModify", "NoRepair", "UninstallString"):
                check(entry.get(name), f"{name} in the uninstall entry {entry}")
            quiet = entry["QuietUninstallString"]
            check(quiet.startswith('"'), f"the restorer quoted: {quiet}")
            restorer, arguments = quiet[1:].split('" ', 1)
            check(restorer.lower().startswith(folder.lower() + "\\" + BACKUP_NAME.lower()),
                  f"the restorer in the backup folder: {restorer}")
            pid = d("start", restorer, "", "", arguments)["pid"]
            check_equal(d.exit_code(pid, 120000), 0, "exit code of the QuietUninstallString")
            # The restorer hands over to a copy of itself, which removes it and the folder
            # while it holds the game folder's lock, then lets go of the lock.
            wait_until(lambda: not (game / BACKUP_NAME).exists() and
                       not (game / LOCK_NAME).exists(), 30, "backup folder and lock removed")
            check_equal(game_state(cfg, d, folder, reg), before, "game after the uninstall")
            check(not any(v.get("InstallLocation", "").lower() == folder.lower()
                          for v in uninstall_entries(cfg).values()), "uninstall entry removed")
        finally:
            shutil.rmtree(cfg.drive_c(folder), ignore_errors=True)
            cfg.drive_c(download).unlink(missing_ok=True)
            d("regdel", GAME_KEY)
# ---- the lines installer clients build ----------------------------------------------------

CLIENT_GAME = "C:\\e2e\\Klienti\\NHL 09"        # where the registry says the game is
CLIENT_DIR = "C:\\e2e\\Klienti\\Jinde\\Hra 09"     # a location given on the line
README = Path(__file__).resolve().parents[2] / "README.md"


def readme_value(pattern, what):
    """A value from the README's section for mod authors, so that what it shows is tested."""
    found = re.search(pattern, README.read_text("utf-8"), re.M)
    check(found, f"the README's {what} ({pattern})")
    return found.group(1)


def lutris_arguments(args):
    """The argv Lutris makes of a task's args (lutris/util/strings.py, split_arguments):
    shlex.split, tried again with a closing ' and then " when a quotation is left open."""
    for closing in ("", "'", '"'):
        try:
            return shlex.split(args + closing)
        except ValueError:
            continue
    raise TestFailure(f"Lutris cannot split {args!r}")


class Client:
    """One command line as a client builds it, and what that client expects of it."""

    def __init__(self, name, args, how="line", exit=0, payload=None, folder=CLIENT_GAME,
                 window=None, message=None, log=None, make_folder=False):
        self.name, self.args, self.how, self.exit = name, args, how, exit
        self.make_folder = make_folder  # the folder exists before the line runs
        self.payload = payload       # installed, into `folder`
        self.folder = folder
        self.window = window         # (folder field, chosen resolution) of the window it opens
        self.message = message       # text on standard error
        self.log = log               # a log file that ends with "Installed."


def client_line_table(cfg):
    """The lines, from the clients' own sources and documentation: winget's defaults for an
    inno and a nullsoft installer (ManifestCommon.cpp, ShellExecuteInstallerHandler.cpp),
    Chocolatey's Inno Setup and NSIS installer types and its package template, Lutris's
    installer documentation and its argument splitting, Inno Setup's and NSIS's usage pages,
    and the README's fragments."""
    wlog = "C:\\e2e\\Klienti\\DiagOutputDir\\WinGet-JanNovak.HokejovyMod.1.2-2025-06-01-12-00-00.123.log"
    choco_log = "C:\\ProgramData\\chocolatey\\lib\\hokejovy-mod\\InnoSetup.Install.log"
    custom = readme_value(r"^ +Custom: (.+)$", "winget Custom switch")
    choco = readme_value(r"^\$silentArgs = '([^']+)'$", "Chocolatey silentArgs")
    lutris = readme_value(r"^ +args: (.+)$", "Lutris args")
    inno_silent = "/SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART"
    inno_progress = "/SP- /SILENT /SUPPRESSMSGBOXES /NORESTART"
    temp_log = "C:\\users\\Public\\hokejovy-mod.install.log"
    return [
        Client("winget inno --silent", f'{inno_silent} /LOG="{wlog}"', payload="1080", log=wlog),
        Client("winget inno --silent --location",
               f'{inno_silent} /LOG="{wlog}" /DIR="{CLIENT_DIR}"', payload="1080",
               folder=CLIENT_DIR, log=wlog),
        Client("winget inno (silentWithProgress)", f'{inno_progress} /LOG="{wlog}"',
               payload="1080", log=wlog),
        Client("winget inno (silentWithProgress) --location",
               f'{inno_progress} /LOG="{wlog}" /DIR="{CLIENT_DIR}"', payload="1080",
               folder=CLIENT_DIR),
        Client("winget inno --silent, the README's manifest",
               f'{inno_silent} /LOG="{wlog}" {custom} /DIR="{CLIENT_DIR}"', payload="4K",
               folder=CLIENT_DIR, log=wlog),
        Client("winget inno --interactive, the README's manifest", f' /LOG="{wlog}" {custom}',
               window=(CLIENT_GAME, "4K"), payload="4K", log=wlog),
        Client("winget inno --interactive --location, the README's manifest",
               f' /LOG="{wlog}" {custom} /DIR="{CLIENT_DIR}"', window=(CLIENT_DIR, "4K")),
        Client("winget nullsoft --silent", "/S", payload="1080"),
        Client("winget nullsoft --silent --location", f"/S /D={CLIENT_DIR}", payload="1080",
               folder=CLIENT_DIR),
        Client("winget nullsoft --interactive --location", f" /D={CLIENT_DIR}",
               window=(CLIENT_DIR, "1080")),
        Client("winget nullsoft --interactive", "", window=(CLIENT_GAME, "1080")),
        Client("Chocolatey template, Inno Setup", "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-",
               payload="1080"),
        Client("Chocolatey Inno Setup type --install-directory",
               "/VERYSILENT /NORESTART /RESTARTEXITCODE=3010 /SP- /SUPPRESSMSGBOXES "
               "/CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS /NOICONS /LANG=cs "
               f'/LOG="{choco_log}" /DIR="{CLIENT_DIR}"', payload="1080", folder=CLIENT_DIR,
               log=choco_log),
        Client("Chocolatey NSIS type --install-directory", f"/S /D={CLIENT_DIR}", payload="1080",
               folder=CLIENT_DIR),
        Client("Chocolatey, the README's chocolateyInstall.ps1 with /Dir: and /Res:",
               f'{choco} /LOG="{temp_log}" /DIR="{CLIENT_DIR}\\" /RES=4K', payload="4K",
               folder=CLIENT_DIR, log=temp_log),
        Client("NSIS, its usage page", f"/NCRC /S /D={CLIENT_DIR}", payload="1080",
               folder=CLIENT_DIR),
        Client("Inno Setup, a bare /LOG", f'/VERYSILENT /LOG /DIR="{CLIENT_DIR}"', payload="1080",
               folder=CLIENT_DIR, message="Log: "),
        Client("Lutris, its documented GOG example",
               '/SILENT /LANG=en /SP- /NOCANCEL /SUPPRESSMSGBOXES /NOGUI /DIR="C:/game"',
               how="lutris", payload="1080", folder="C:\\game"),
        Client("Lutris, the README's task", lutris, how="lutris", payload="4K",
               folder="C:\\Origin\\NHL 09", log="C:\\hokejovy-mod.log"),
        Client("Lutris, a backslash before the closing quote",
               '/SILENT /SUPPRESSMSGBOXES /DIR="C:\\Origin\\NHL 09\\" /RES=4K', how="lutris",
               payload="4K", folder="C:\\Origin\\NHL 09"),
        Client("Lutris, the README's pitfall", "/SILENT /DIR=C:\\Origin\\NHL 09", how="lutris",
               exit=1, message="It has no backslash after the drive"),
        Client("a launcher, unquoted path with blanks", f"/S /D={CLIENT_DIR}", how="unquoted",
               payload="1080", folder=CLIENT_DIR),
        Client("a launcher, unquoted path with blanks and no command line", "", how="unquoted",
               window=(CLIENT_GAME, "1080")),
        Client("Explorer, a folder dropped on the icon", f'"{CLIENT_DIR}"',
               window=(CLIENT_DIR, "1080"), folder=CLIENT_DIR, make_folder=True),
        Client("a typo", "/VERYSILENT /BOGUS", exit=1, message="Unknown switch: /BOGUS"),
        Client("NSIS, /D= not last", f"/D={CLIENT_DIR} /VERYSILENT", exit=1,
               message="/D= must come last on the line"),
    ]


def run_client_line(cfg, d, line, exe, unquoted, errors, regs):
    """Runs one line as its client would and checks what that client expects."""
    log(f"-- {line.name}: {line.args!r}")
    for reg in regs:
        reset_game(cfg, d, line.folder, reg)
    if line.log:
        cfg.drive_c(line.log).unlink(missing_ok=True)
    if line.make_folder:
        cfg.drive_c(line.folder).mkdir(parents=True)
    stderr = ""
    if line.how == "lutris":
        # Lutris runs `wine PROGRAM ARGV...`; Wine joins the argv into a command line again.
        code, stderr = run_installer(cfg, *lutris_arguments(line.args))
        pid = None
    else:
        cfg.drive_c(errors).unlink(missing_ok=True)
        if line.how == "unquoted":
            # CreateProcess given the application name and, at most, an unquoted line.
            command = f"{unquoted} {line.args}" if line.args else ""
            pid = d("launch", unquoted, command, errors)["pid"]
        else:
            # ShellExecuteEx and .NET's Process.Start both make "PROGRAM" ARGUMENTS.
            pid = d("launch", exe, f'"{exe}" {line.args}', errors)["pid"]
        d.started.append(pid)
    if line.window:
        folder, choice = line.window
        app = App(d, pid, d.wait_window(pid, APP_CLASS, APP_CAPTION))
        check_equal(app.text(), folder, f"{line.name}: folder field")
        check_equal(app.checked(), [choice], f"{line.name}: chosen resolution")
        if line.payload:
            d("click", app.ok["hwnd"])
            check_installed(cfg, d, line.folder, line.payload)
            d.sync(app.hwnd)
        close_app(app)
    else:
        if pid is not None:
            code = d.exit_code(pid, 120000)
            path = cfg.drive_c(errors)
            stderr = path.read_bytes().decode("utf-8", "replace") if path.exists() else ""
        check_equal(code, line.exit, f"{line.name}: exit code ({stderr.strip()})")
        if line.payload:
            check_installed(cfg, d, line.folder, line.payload)
        else:
            check(not (cfg.drive_c(line.folder) / "nhl2009.exe").exists(),
                  f"{line.name}: nothing installed")
    if line.message:
        check(line.message in stderr, f"{line.name}: {line.message!r} on standard error: {stderr!r}")
    if line.message == "Log: ":
        written = stderr.split("Log: ", 1)[1].splitlines()[0].strip()
        check(re.fullmatch(r"C:\\users\\[^\\]+\\(AppData\\Local\\)?Temp\\[^\\/]+ Log "
                           r"\d{4}-\d\d-\d\d #\d{3}\.txt", written, re.I),
              f"a bare /LOG's file: {written}")
        check_equal(log_lines(cfg.drive_c(written))[-1], "Installed.", "its last line")
        cfg.drive_c(written).unlink()
    if line.log:
        check_equal(log_lines(cfg.drive_c(line.log))[-1], "Installed.", f"{line.name}: log")


def hold_then_fail(cfg, d, exe, errors):
    """winget's default mode with a game file in use: no box waits for a click; the failure
    is in the log and on standard error, and the exit code is 4."""
    wlog = "C:\\e2e\\Klienti\\DiagOutputDir\\WinGet-held.log"
    game = cfg.drive_c(CLIENT_DIR)
    game.mkdir(parents=True, exist_ok=True)
    held = CLIENT_DIR + "\\nhl2009.exe"
    (game / "nhl2009.exe").write_bytes(b"the running game")
    d("hold", held, "read")
    try:
        pid = d("launch", exe, f'"{exe}" /SP- /SILENT /SUPPRESSMSGBOXES /NORESTART '
                                f'/LOG="{wlog}" /DIR="{CLIENT_DIR}"', errors)["pid"]
        d.started.append(pid)
        check_equal(d.exit_code(pid, 60000), 4, "exit code of a failed installation")
    finally:
        d("release", held)
    message = in_use(held)
    check_equal(log_lines(cfg.drive_c(wlog))[-1], f"Error: {message}", "last line of the log")
    stderr = cfg.drive_c(errors).read_bytes().decode("utf-8", "replace")
    check(message in stderr, f"the failure on standard error: {stderr!r}")


@test
def client_lines(cfg):
    """The command lines winget, Chocolatey and Lutris build, each as its client expects."""
    _, reg_1080 = payload_members(cfg, "1080")
    _, reg_4k = payload_members(cfg, "4K")
    exe = windows_path(cfg.app)
    unquoted = "C:\\e2e\\Klienti\\Program Files\\Hokejový mod\\Instalace-1080-4K.exe"
    errors = "C:\\e2e\\Klienti\\stderr.txt"
    made = [cfg.drive_c("C:\\e2e\\Klienti"), cfg.drive_c("C:\\game"), cfg.drive_c("C:\\Origin"),
            cfg.drive_c("C:\\ProgramData\\chocolatey"), cfg.drive_c("C:\\hokejovy-mod.log"),
            cfg.drive_c("C:\\users\\Public\\hokejovy-mod.install.log")]
    with session(cfg) as d:
        try:
            for folder in ("C:\\e2e\\Klienti\\DiagOutputDir",
                           "C:\\ProgramData\\chocolatey\\lib\\hokejovy-mod"):
                cfg.drive_c(folder).mkdir(parents=True, exist_ok=True)
            copy = cfg.drive_c(unquoted)
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(cfg.app, copy)
            d("regset", APP_PATHS_KEY, "", "sz", CLIENT_GAME + "\\nhl2009.exe")
            lines = client_line_table(cfg)
            for line in lines:
                run_client_line(cfg, d, line, exe, unquoted, errors, (reg_1080, reg_4k))
            for reg in (reg_1080, reg_4k):
                reset_game(cfg, d, CLIENT_DIR, reg)
            hold_then_fail(cfg, d, exe, errors)
            log(f"{len(lines)} client lines and a failure behaved as their clients expect")
        finally:
            clear_app_paths(d)
            for path in made:
                if path.is_dir():
                    shutil.rmtree(path, ignore_errors=True)
                else:
                    path.unlink(missing_ok=True)
            for reg in (reg_1080, reg_4k):
                for key in {v[0] for v in registry_values(reg)}:
                    d("regdel", key)


def check_version_resource(d, exe, name, version, publisher):
    """The version resource as Explorer's Properties read it: through Windows' own version
    functions (version.dll)."""
    answer = d("version", windows_path(exe))
    numbers = (re.match(r"[0-9.]*[0-9]", version)[0].split(".") + ["0"] * 4)[:4]
    check_equal(answer["file_version"], ".".join(numbers), "numeric file version")
    check_equal(answer["product_version"], ".".join(numbers), "numeric product version")
    check_equal(answer["translation"], "\\StringFileInfo\\000004b0\\", "translation")
    check_equal(answer["strings"], {
        "CompanyName": publisher, "FileDescription": name, "FileVersion": version,
        "InternalName": "Instalace-1080-4K", "LegalCopyright": f"Copyright © {publisher}",
        "OriginalFilename": "Instalace-1080-4K.exe", "ProductName": name,
        "ProductVersion": version}, "version strings")


@test
def version_resource(cfg):
    """The installer's name, version and publisher, as the build's settings give them."""
    e = os.environ
    with session(cfg) as d:
        check_version_resource(d, cfg.app, e["E2E_PRODUCT_NAME"], e["E2E_PRODUCT_VERSION"],
                               e["E2E_PUBLISHER"])


# ---- killed at spread moments ----------------------------------------------------------------

KILLED_GAME = "C:\\e2e\\Zabitá instalace\\NHL 09"
STAGED, SECOND = ".new", ".old"
RESTORER = "Instalace-1080-4K-obnova.exe"
# What an installation starts, which outlives a killed installer.
STARTED_PROGRAMS = ("regedit.exe", "cmd.exe", "conhost.exe")
LOCK_NAME = "Instalace-1080-4K.lock"


def fnv1a(text):
    """The 32-bit FNV-1a hash of `text` in UTF-8, as 8 hex digits (the installer's short
    names, the uninstall entry's key)."""
    value = 2166136261
    for byte in text.encode("utf-8"):
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return f"{value:08x}"


def short_name(path, extension):
    """The name beside `path` (relative, "\\" between folders) that the installer writes a
    file under before it takes its name (STAGED), or keeps a replaced file's second name
    under (SECOND): "~instalace-" and the FNV-1a hash of the file's name, in its folder."""
    folder, _, name = path.rpartition("\\")
    return (folder + "\\" if folder else "") + f"~instalace-{fnv1a(name)}{extension}"


def prefix_processes(cfg, names):
    """Unix pids of this prefix's Wine processes whose command line names one of `names`
    (other work on the machine may run Wine programs of the same names)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().lower()
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if (f"WINEPREFIX={cfg.prefix.resolve()}".encode() in environ
                and any(name.encode() in cmdline for name in names)):
            found.append(int(entry.name))
    return found


def start_installer(cfg, *args):
    """The installer started as run_installer starts it, not waited for."""
    env = dict(os.environ, DISPLAY=start_display(cfg))
    return subprocess.Popen([str(cfg.wine_run), "--prefix", str(cfg.prefix), str(cfg.app), *args],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)


class KilledGame:
    """The original game of make_original_game and the 4K payload, and what may lie in the
    game folder while an installation of it is under way: every file its old content or its
    new one, never a part."""

    def __init__(self, cfg, d):
        self.cfg = cfg
        self.game = make_original_game(cfg, d, KILLED_GAME)
        self.old = {str(p.relative_to(self.game)).replace("/", "\\"): p.read_bytes()
                    for p in self.game.rglob("*") if p.is_file()}
        with zipfile.ZipFile(cfg.payloads / "4K.zip") as z:
            self.new = {i.filename: z.read(i) for i in z.infolist()}
            self.reg = z.read("NHL 09.reg")
        # Where a member's content may be: fmisc.viv is moved on into the preload folder.
        self.new_at = dict(self.new)
        self.new_at["preload\\fmisc.viv"] = self.new["fmisc.viv"]
        self.record = self.game / BACKUP_NAME / "zaloha.txt"

    def survey(self):
        """Faults found, and counts of what lies there: members new, staged and second names,
        the record's state ("none", "pending" or "committed")."""
        faults, staged, second_names, new = [], 0, 0, set()
        backup = BACKUP_NAME + "\\"
        kept = backup + "files\\"
        files = {str(p.relative_to(self.game)).replace("/", "\\"): p
                 for p in self.game.rglob("*") if p.is_file()}
        for name in set(self.old) | set(self.new_at):
            content = files[name].read_bytes() if name in files else None
            allowed = {self.old.get(name), self.new_at.get(name)}
            if name not in self.old:
                allowed.add(None)  # a file the installation adds
            if content not in allowed:
                faults.append(f"{name}: " + ("gone" if content is None else
                                             f"torn ({len(content)} bytes)"))
            elif content is not None and content == self.new_at.get(name):
                new.add(name.rsplit("\\", 1)[-1])
        staged_of = {short_name(n, STAGED): n for n in self.new}
        second_of = {short_name(n, SECOND): n for n in self.new}
        # What is written under a partial name first: kept copies, the record, the restorer.
        partials = {short_name(kept + n, STAGED) for n in self.old} | {
            short_name(backup + n, STAGED) for n in ("zaloha.txt", RESTORER)}
        for name, path in files.items():
            if name in self.old or name in self.new_at or name == "install-marker.txt":
                continue
            if name in staged_of:
                staged += 1
            elif name in second_of:
                second_names += 1
                if path.read_bytes() != self.old.get(second_of[name]):
                    faults.append(f"{name}: a second name that is not the old file")
            elif name.startswith(kept) and name[len(kept):] in self.old:
                if path.read_bytes() != self.old[name[len(kept):]]:
                    faults.append(f"{name}: a kept original that is not the original")
            elif name not in partials and name not in (
                    backup + "zaloha.txt", backup + "CTI-MNE-README.txt", backup + RESTORER):
                faults.append(f"{name}: not expected")
        if not self.record.is_file():
            record = "none"
        elif b"\npending\r\n" in self.record.read_bytes():
            record = "pending"
        else:
            record = "committed"
        return faults, len(new), staged, second_names, record


def installation_phase(cfg, new, staged, second_names, record, members, exited):
    if exited:
        return "after the end"
    if new == members and not staged and not second_names:
        return "follow-up steps"
    if new or record == "committed":
        return "putting in place"
    if record == "pending" or (cfg.drive_c(KILLED_GAME) / BACKUP_NAME).exists():
        return "keeping the originals"
    if staged:
        return "staging"
    return "starting"


def settle(cfg):
    """Waits for what the installation started (the registry import, the batch
    script) to end, so that a restore does not race with it. Now and then Wine's cmd
    hangs for good in a batch script started just before its parent ended (killed or
    not): what is left after 20 s is killed."""
    try:
        wait_until(lambda: not prefix_processes(cfg, STARTED_PROGRAMS), 20,
                   "the registry editor and the batch script to end")
    except TestFailure:
        for pid in prefix_processes(cfg, STARTED_PROGRAMS):
            try:
                command = Path(f"/proc/{pid}/cmdline").read_bytes()
                os.kill(pid, signal.SIGKILL)
            except OSError:  # it ended meanwhile
                continue
            log("killed a hung program that the installation started:",
                command.replace(b"\0", b" ").decode("utf-8", "replace").strip())
        wait_until(lambda: not prefix_processes(cfg, STARTED_PROGRAMS), 10,
                   "the hung programs to end")


@test
def install_killed(cfg):
    """/VERYSILENT killed hard (SIGKILL of its Unix process) at moments spread over its run:
    every game file old or new each time; /RESTORE then gives back the game exactly, files,
    times and registry, with no uninstall entry left (exit 0, or 3 when no backup was
    committed); the next complete installation leaves no temporary archive, staged file or
    second name."""
    install = ["/VERYSILENT", f"/DIR={KILLED_GAME}", "/RES=4K"]
    restore = ["/RESTORE", "/VERYSILENT", f"/DIR={KILLED_GAME}"]
    failures, kills = [], []

    def restore_and_compare(game, before, record, what):
        code, _ = run_installer(cfg, *restore)
        expected = 0 if record == "committed" else 3
        if code != expected:
            failures.append(f"{what}: /RESTORE exited {code}, expected {expected}")
        after = game_state(cfg, d, KILLED_GAME, game.reg)
        if after[0] != before[0]:
            changed = sorted(set(after[0]) ^ set(before[0]) |
                             {n for n in set(after[0]) & set(before[0]) if after[0][n] != before[0][n]})
            failures.append(f"{what}: after /RESTORE the files differ: {changed}")
        if after[1] != before[1]:
            failures.append(f"{what}: after /RESTORE the registry differs: {after[1]} against "
                            f"{before[1]}")
        entries = [key for key, values in uninstall_entries(cfg).items()
                   if values.get("InstallLocation", "").lower() == KILLED_GAME.lower()]
        if entries:
            failures.append(f"{what}: after /RESTORE the uninstall entry stays: {entries}")

    with session(cfg) as d:
        try:
            # An unkilled run, timed (the registry import and the batch script it starts
            # run on their own and are not part of it).
            durations = []
            for _ in range(2):
                game = KilledGame(cfg, d)
                before = game_state(cfg, d, KILLED_GAME, game.reg)
                started = time.monotonic()
                proc = start_installer(cfg, *install)
                check_equal(proc.wait(timeout=180), 0, "exit code of an unkilled installation")
                durations.append(time.monotonic() - started)
                settle(cfg)
                restore_and_compare(game, before, "committed", "unkilled run")
            length = statistics.median(durations)
            log("unkilled runs: " + ", ".join(f"{t:.2f} s" for t in durations))

            def start_and_kill(game, delay, trigger=None):
                """Starts an installation and kills it `delay` s after its start, or as soon
                as the file or folder `trigger` (a path relative to the game folder, or an
                absolute one) appears.
                Returns what the killed Unix process was (empty when the run had ended)."""
                proc = start_installer(cfg, *install)
                if trigger:
                    # Polled without a pause: these steps take a millisecond or two.
                    seen, deadline = game.game / trigger, time.monotonic() + delay
                    while (not os.path.lexists(seen) and proc.poll() is None
                           and time.monotonic() < deadline):
                        pass
                else:
                    time.sleep(delay)
                killed = ""
                if proc.poll() is None:
                    killed = "a process that ended meanwhile"
                    try:  # by then the installer, or still Wine's loader or wine-run
                        killed = Path(f"/proc/{proc.pid}/cmdline").read_bytes()
                        killed = Path(killed.split(b"\0")[0].decode("utf-8", "replace")).name
                    except OSError:
                        pass
                    proc.send_signal(signal.SIGKILL)
                proc.wait(timeout=60)
                # The system lets go of a killed run's lock and deletes its file.
                wait_until(lambda: not (game.game / LOCK_NAME).exists(), 10,
                           "the killed run's lock file to go")
                settle(cfg)
                return killed

            def kill_at(delay, trigger=None):
                game = KilledGame(cfg, d)
                before = game_state(cfg, d, KILLED_GAME, game.reg)
                killed = start_and_kill(game, delay, trigger)
                exited = not killed
                faults, new, staged, second_names, record = game.survey()
                phase = installation_phase(cfg, new, staged, second_names, record, len(game.new),
                                           exited)
                shown = trigger and (trigger.name if trigger.is_absolute() else trigger)
                when = f"when {shown} appeared" if trigger else f"at {delay:.3f} s"
                what = f"kill {when} ({phase}, {killed or 'exited'})"
                log(f"{what}: {new} of {len(game.new)} members new, {staged} staged, "
                    f"{second_names} second names, record {record}")
                kills.append((None if trigger else delay, phase))
                failures.extend(f"{what}: {fault}" for fault in faults)
                restore_and_compare(game, before, record, what)

            # Spread over the whole run (Wine's start-up takes its first part), from the
            # first moment to past its end.
            for fraction in [0.0, 0.1, 0.2, 0.3, 0.4, 0.55, 0.7, 0.85, 1.3]:
                kill_at(fraction * length)
            # The folder is locked, the originals kept and the members put in place within a
            # few milliseconds, too short for a kill by the clock to land in: these kills
            # come as soon as a step of them shows.
            for trigger in [Path(LOCK_NAME), Path(BACKUP_NAME),
                            Path(BACKUP_NAME, "zaloha.txt"), Path(BACKUP_NAME, "files", "nhl2009.exe"),
                            Path(BACKUP_NAME, short_name(RESTORER, STAGED)),
                            Path(BACKUP_NAME, RESTORER), Path("fmisc.viv"),
                            Path(short_name("nhl2009.exe", SECOND)),
                            Path(short_name("sgsm4.cfg", SECOND))]:
                kill_at(3 * length + 10, trigger)

            # The next complete installation takes away what a kill left: killed while it
            # stages nhl2009.exe, an installation leaves staged files (and no temporary
            # archive: the payload is read where it lies).
            game = KilledGame(cfg, d)
            before = game_state(cfg, d, KILLED_GAME, game.reg)
            start_and_kill(game, 3 * length + 10, Path(short_name("nhl2009.exe", STAGED)))
            _, _, staged, _, _ = game.survey()
            check(staged, f"a kill while staging leaves staged files ({staged})")
            check_equal(temp_archives(cfg), [], "temporary archive after a kill")
            code, _ = run_installer(cfg, *install)
            check_equal(code, 0, "exit code of the installation after a kill")
            settle(cfg)
            faults, new, staged, second_names, record = game.survey()
            check_equal((faults, new, staged, second_names, record), ([], len(game.new), 0, 0, "committed"),
                        "faults, members new, staged and second names, record after it")
            check_equal(temp_archives(cfg), [], "temporary archive after it")
            restore_and_compare(game, before, "committed", "after the complete installation")

            phases = [p for _, p in kills]
            log(f"{len(kills)} kills: " + ", ".join(
                f"{phases.count(p)} {p}" for p in dict.fromkeys(phases)))
            check(not failures, "\n  ".join(["faults after kills:"] + failures))
        finally:
            try:
                settle(cfg)
            finally:
                shutil.rmtree(cfg.drive_c(KILLED_GAME), ignore_errors=True)
            d("regdel", GAME_KEY)


# ---- a small disk ----------------------------------------------------------------------------

class SmallDrive:
    """A small file system of the test's own, given to Wine as a drive letter: a tmpfs, or
    with `exfat` an exFAT image on a loop device through FUSE, a file system without hard
    links (as USB sticks have). Unmapped and unmounted at the end, also on failure. Needs
    root."""

    def __init__(self, cfg, letter, size_mb, exfat=False):
        self.letter, self.size_mb, self.exfat = letter, size_mb, exfat
        self.mount = cfg.state / f"drive-{letter.lower()}"
        self.image = cfg.state / f"drive-{letter.lower()}.img"
        self.link = cfg.prefix / "dosdevices" / f"{letter.lower()}:"
        self.loop = None
        self.mounted = False

    def run(self, *command):
        done = subprocess.run(command, capture_output=True, timeout=30)
        if done.returncode != 0:
            raise Skipped(f"cannot make the drive ({' '.join(command)}): "
                          f"{done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode().strip()

    def __enter__(self):
        self.mount.mkdir(parents=True, exist_ok=True)
        try:
            if self.exfat:
                with open(self.image, "wb") as image:
                    image.truncate(self.size_mb * 1024 * 1024)
                self.run("mkfs.exfat", str(self.image))
                self.loop = self.run("losetup", "--find", "--show", str(self.image))
                self.run("mount.exfat-fuse", self.loop, str(self.mount))
            else:
                self.run("mount", "-t", "tmpfs", "-o", f"size={self.size_mb}m", "tmpfs",
                         str(self.mount))
            self.mounted = True
            self.link.unlink(missing_ok=True)
            self.link.symlink_to(self.mount)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self.link.unlink(missing_ok=True)
        if self.mounted:
            unmount = ["fusermount", "-u"] if self.exfat else ["umount"]
            subprocess.run(unmount + [str(self.mount)], capture_output=True, timeout=30)
        if self.loop:
            subprocess.run(["losetup", "--detach", self.loop], capture_output=True, timeout=30)
        self.image.unlink(missing_ok=True)

    def host(self, windows_path):
        """The Linux path of a path on this drive ("R:\\game\\x")."""
        assert windows_path[:2].upper() == self.letter.upper() + ":", windows_path
        return self.mount.joinpath(*[p for p in windows_path[3:].split("\\") if p])

    def free_mb(self):
        st = os.statvfs(self.mount)
        return st.f_bavail * st.f_frsize // (1024 * 1024)

    def fill(self):
        """Writes a file that takes every byte left, as another program might."""
        with open(self.mount / "filler.bin", "wb", buffering=0) as filler:
            block = b"\0" * (1024 * 1024)
            try:
                while True:
                    filler.write(block)
            except OSError:
                pass
            try:
                while True:
                    filler.write(b"\0" * 4096)
            except OSError:
                pass

    def listing(self):
        """Every file on the drive but the filler: path, content."""
        return {str(p.relative_to(self.mount)): p.read_bytes()
                for p in sorted(self.mount.rglob("*")) if p.is_file() and p.name != "filler.bin"}


def small_game(drive, folder, exe_size=0):
    """The game as make_original_game makes it, on a small drive; with `exe_size`, a game
    executable of that many bytes."""
    game = drive.host(folder)
    (game / "preload").mkdir(parents=True)
    for name, content in [("nhl2009.exe", b"the original game".ljust(exe_size, b"g")),
                          ("sgsm4.cfg", b"RenderWidth 1024\r\n"),
                          ("preload/fmisc.viv", b"the original archive")]:
        (game / name).write_bytes(content)
    return game


def run_paused_at(cfg, trigger, then, *args):
    """Runs the installer; the moment the file `trigger` (a Linux path) appears, stops the
    installer's process, calls `then` and lets it go on. Returns the exit code and stderr,
    and whether the trigger was seen."""
    env = dict(os.environ, DISPLAY=start_display(cfg))
    proc = subprocess.Popen([str(cfg.wine_run), "--prefix", str(cfg.prefix), str(cfg.app), *args],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    seen, deadline = False, time.monotonic() + 120
    while proc.poll() is None and time.monotonic() < deadline:
        if os.path.lexists(trigger):  # polled without a pause: a copy takes milliseconds
            proc.send_signal(signal.SIGSTOP)
            try:
                then()
            finally:
                proc.send_signal(signal.SIGCONT)
            seen = True
            break
    _, err = proc.communicate(timeout=180)
    log("installer", " ".join(args), "paused" if seen else "never paused", "->", proc.returncode,
        err.decode("utf-8", "replace").strip())
    return proc.returncode, err.decode("utf-8", "replace"), seen


@test
def small_disk(cfg):
    """A small drive (a tmpfs mounted for the test as R:): too small before the start, the
    run is refused with the space needed and free; TEMP on it likewise; full while staging,
    the system's disk-full words name the file, and nothing is left. Then an exFAT drive (no
    hard links) that fills while the old game file is copied to its second name: nothing
    left either."""
    if os.geteuid() != 0:
        raise Skipped("mounting a small drive needs root")
    members, reg = payload_members(cfg, "4K")
    with zipfile.ZipFile(cfg.payloads / "4K.zip") as z:
        unpacked_mb = sum(i.file_size for i in z.infolist()) / (1024 * 1024)
    folder, temp_key = "R:\\hra\\NHL 09", "HKCU\\Environment"
    install = ["/VERYSILENT", f"/DIR={folder}", "/RES=4K"]
    needs = re.compile(r'There is not enough free space for the installation in "(.*)": it '
                       r"needs ([0-9]+) MB, and ([0-9]+) MB are free\.")
    with session(cfg) as d:
        disk_full = d("syserror", 112)["text"].rstrip("\r\n ")  # ERROR_DISK_FULL, as Wine words it
        temp = d("regget", temp_key, "TEMP")
        check(temp.get("exists", True) and temp.get("type") in (1, 2), f"TEMP of the prefix: {temp}")

        def restore_temp():
            d("regset", temp_key, "TEMP", "expand_sz" if temp["type"] == 2 else "sz", temp["data"])

        try:
            # Too small from the start: refused before anything is written.
            with SmallDrive(cfg, "R", 24) as drive:
                small_game(drive, folder)
                before = drive.listing()
                free = drive.free_mb()
                code, stderr = run_installer(cfg, *install)
                check_equal(code, 4, "exit code on a drive too small")
                found = needs.search(stderr)
                check(found, f"the needed and free space on standard error: {stderr!r}")
                check_equal(found[1], folder + "\\", "the folder the message names")
                check(int(found[2]) > unpacked_mb, f"needed {found[2]} MB, more than the "
                      f"payload's {unpacked_mb:.1f} MB unpacked")
                check_equal(int(found[3]), free, "free MB as statvfs gives them")
                check_equal(drive.listing(), before, "the small drive after the refusal")
                needed_mb = int(found[2])

            # TEMP on a drive with no room: the payload is read where it lies, so nothing
            # goes there and the installation does not need it.
            with SmallDrive(cfg, "R", 4) as drive:
                (drive.mount / "temp").mkdir()
                drive.fill()
                d("regset", temp_key, "TEMP", "sz", "R:\\temp")
                make_original_game(cfg, d, QUIET_GAME)
                game_before = game_state(cfg, d, QUIET_GAME, reg)
                code, stderr = run_installer(cfg, "/VERYSILENT", f"/DIR={QUIET_GAME}", "/RES=4K")
                restore_temp()
                check_equal(code, 0, f"exit code with TEMP on a full drive: {stderr!r}")
                check_equal(sorted(p.name for p in (drive.mount / "temp").iterdir()), [],
                            "the temporary folder on the full drive after it")
                code, stderr = run_installer(cfg, "/RESTORE", "/VERYSILENT", f"/DIR={QUIET_GAME}")
                check_equal(code, 0, f"restore after it: {stderr!r}")
                wait_until(lambda: game_state(cfg, d, QUIET_GAME, reg) == game_before, 30,
                           "the game as it was after the restore")

            # Room for what the run needs, then another program takes the rest while the
            # game executable is staged: the write fails with the system's words for a full
            # disk, naming the file, and the run leaves nothing.
            with SmallDrive(cfg, "R", needed_mb + 2) as drive:
                game = small_game(drive, folder)
                before = drive.listing()
                staged = game / short_name("nhl2009.exe", STAGED)
                code, stderr, seen = run_paused_at(cfg, staged, drive.fill, *install)
                check(seen, f"the staged game executable appeared (exit {code}: {stderr.strip()})")
                check_equal(code, 4, "exit code when the disk fills while staging")
                check(f'Stream write error: "{folder}\\nhl2009.exe": {disk_full}' in stderr,
                      f"the file and the system's words ({disk_full!r}) on stderr: {stderr!r}")
                check_equal(drive.listing(), before, "the drive after the full disk")
        finally:
            restore_temp()
            shutil.rmtree(cfg.drive_c(QUIET_GAME), ignore_errors=True)
            for key in {v[0] for v in registry_values(reg)}:
                d("regdel", key)

        # No hard links (exFAT): the old game executable's second name is a copy. The disk
        # fills while it is made; the partial copy goes with the rest of the run.
        with SmallDrive(cfg, "S", 160, exfat=True) as drive:
            folder = "S:\\hra\\NHL 09"
            game = small_game(drive, folder, exe_size=20 * 1024 * 1024)
            before = drive.listing()
            second = game / short_name(short_name("nhl2009.exe", SECOND), STAGED)
            code, stderr, seen = run_paused_at(cfg, second, drive.fill, "/VERYSILENT",
                                               f"/DIR={folder}", "/RES=4K")
            check(seen, "the copy for the old game executable's second name was started "
                  f"(exit {code}: {stderr.strip()})")
            check_equal(code, 4, "exit code when the disk fills during the copy")
            check(f'Unable to create file "{folder}\\nhl2009.exe": {disk_full}' in stderr,
                  f"the file and the system's words on stderr: {stderr!r}")
            check_equal(drive.listing(), before, "the exFAT drive after the full disk")



# ---- the temporary archive's old name -------------------------------------------------------

OLD_NAME_GAME = "C:\\e2e\\Staré jméno\\NHL 09"
OUTSIDE_FILE = "C:\\e2e\\Cizí\\důležité.bin"


@test
def old_temporary_name(cfg):
    """Nothing that stands at TEMP\\nhl_install_temp.zip, the fixed name where older releases
    wrote the payload, is opened, written or removed, or stands in the way: a symbolic link to
    a file outside (made by ln: Wine makes none itself), a second name (hard link) of one, a
    file another process holds open without sharing, and a read-only leftover. Each time the
    installation exits 0 and installs, and what was planted is as it was, byte for byte."""
    _, reg = payload_members(cfg, "4K")
    temp = next((cfg.prefix / "drive_c" / "users").glob("*/Temp"))
    old = temp / "nhl_install_temp.zip"
    outside = cfg.drive_c(OUTSIDE_FILE)
    content = bytes(range(256)) * 64

    def plant_link():
        subprocess.run(["ln", "-s", str(outside), str(old)], check=True)

    def plant_hard_link():
        os.link(outside, old)

    def plant_file():
        old.write_bytes(b"left by an older release")

    def plant_read_only():
        plant_file()
        old.chmod(0o444)

    def state():
        entries = {}
        for path in (old, outside):
            if not os.path.lexists(path):
                entries[str(path)] = None
                continue
            st = os.lstat(path)
            entries[str(path)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_ino,
                                  st.st_nlink, st.st_mtime_ns,
                                  os.readlink(path) if os.path.islink(path) else
                                  path.read_bytes())
        return entries

    with session(cfg) as d:
        try:
            for name, plant, held in [("symbolic link", plant_link, False),
                                      ("hard link", plant_hard_link, False),
                                      ("file held without sharing", plant_file, True),
                                      ("read-only leftover", plant_read_only, False)]:
                reset_game(cfg, d, OLD_NAME_GAME, reg)
                outside.parent.mkdir(parents=True, exist_ok=True)
                outside.write_bytes(content)
                os.utime(outside, (1220000000, 1220000000))
                if old.exists() or old.is_symlink():
                    old.chmod(0o644) if not old.is_symlink() else None
                    old.unlink()
                plant()
                before = state()
                windows_old = "C:\\" + str(old.relative_to(cfg.prefix / "drive_c")).replace("/", "\\")
                if held:
                    d("hold", windows_old)
                try:
                    code, _ = run_installer(cfg, "/VERYSILENT", f"/DIR={OLD_NAME_GAME}", "/RES=4K")
                finally:
                    if held:
                        d("release", windows_old)
                check_equal(code, 0, f"exit code with a {name} at the old name")
                check_installed(cfg, d, OLD_NAME_GAME, "4K", planted=True)
                check_equal(state(), before, f"the {name} at the old name and the file outside")
                settle(cfg)
        finally:
            if old.is_symlink() or old.exists():
                if not old.is_symlink():
                    old.chmod(0o644)
                old.unlink()
            shutil.rmtree(cfg.drive_c("C:\\e2e\\Cizí"), ignore_errors=True)
            reset_game(cfg, d, OLD_NAME_GAME, reg)
# ---- two runs at the same moment -----------------------------------------------------------

TOGETHER_GAMES = ("C:\\e2e\\Naráz\\NHL 09 A", "C:\\e2e\\Naráz\\NHL 09 B")
TOGETHER_OFFSETS = (0.0, 0.2, 0.4)


def another_run_message(folder):
    return (f'Another installation or restore of the game folder "{folder}\\" is running. '
            "Wait until it has finished, then try again.")


def run_together(cfg, first, second, offset):
    """Starts two real installer processes `offset` s apart (each given its arguments) and
    returns their exit codes."""
    started = [start_installer(cfg, *first)]
    time.sleep(offset)
    started.append(start_installer(cfg, *second))
    return tuple(proc.wait(timeout=180) for proc in started)


def holds_payload(cfg, folder, payload):
    """Whether every member of the payload lies in the folder byte for byte (fmisc.viv in
    preload)."""
    game = cfg.drive_c(folder)
    with zipfile.ZipFile(cfg.payloads / f"{payload}.zip") as z:
        for info in z.infolist():
            path = game / "preload" / info.filename if info.filename == "fmisc.viv" else \
                game / info.filename
            if not path.is_file() or path.read_bytes() != z.read(info):
                return False
    return True


def run_leftovers(cfg, folder):
    """What no run may leave in the game folder: its lock file, staged files, second names."""
    return sorted(str(p) for p in cfg.drive_c(folder).rglob("*")
                  if p.name == LOCK_NAME or
                  (p.name.startswith("~instalace-") and p.name.endswith((STAGED, SECOND))))


def check_refused(cfg, code, log_file, folder, what):
    """A run that exited 4 must have been refused for the other run, before it did anything."""
    if code == 4:
        check_equal(log_lines(cfg.drive_c(log_file))[-1], "Error: " + another_run_message(folder),
                    f"last line of the log of {what}")


@test
def together_folders(cfg):
    """Two installations into two game folders at the same moment (0, 0.2, 0.4 s apart), one
    1080 and one 4K: both exit 0, and each folder holds exactly the payload its run chose
    (runs for different folders share nothing: no temporary archive, no lock)."""
    _, reg = payload_members(cfg, "1080")
    logs = ("C:\\e2e\\together-a.log", "C:\\e2e\\together-b.log")
    with session(cfg) as d:
        try:
            for offset in TOGETHER_OFFSETS:
                before = {}
                for folder in TOGETHER_GAMES:
                    make_original_game(cfg, d, folder)
                    before[folder] = game_state(cfg, d, folder, reg)[0]
                codes = run_together(
                    cfg, *[["/VERYSILENT", f"/DIR={folder}", f"/RES={payload}", f"/LOG={log_file}"]
                           for folder, payload, log_file in zip(TOGETHER_GAMES, ("1080", "4K"), logs)],
                    offset)
                last_lines = [log_lines(cfg.drive_c(f))[-1] for f in logs]
                check_equal(codes, (0, 0),
                            f"exit codes {offset} s apart (last lines of the logs: {last_lines})")
                for folder, payload, code in zip(TOGETHER_GAMES, ("1080", "4K"), codes):
                    if code != 0:
                        check_equal(game_state(cfg, d, folder, reg)[0], before[folder],
                                    f"{folder} after its failed run ({offset} s apart)")
                        continue
                    check(holds_payload(cfg, folder, payload),
                          f"{folder} holds the {payload} payload ({offset} s apart)")
                    check_equal(run_leftovers(cfg, folder), [], f"left in {folder}")
                settle(cfg)
        finally:
            settle(cfg)
            for folder, log_file in zip(TOGETHER_GAMES, logs):
                shutil.rmtree(cfg.drive_c(folder), ignore_errors=True)
                cfg.drive_c(log_file).unlink(missing_ok=True)
            reset_game(cfg, d, TOGETHER_GAMES[0], reg)


@test
def together_same_folder(cfg):
    """Runs for one game folder at the same moment (0, 0.2, 0.4 s apart): two installations,
    an installation while a restore runs and a restore while an installation runs. Each run
    either does its whole work or is refused (exit 4, "another installation or restore of that
    folder is running") before it touches anything; the folder then holds a payload that a run
    exiting 0 chose, or the game as it was; and a last /RESTORE gives back the files, their
    times and the registry exactly. The window shows the same refusal in its error box."""
    folder = TOGETHER_GAMES[0]
    logs = ("C:\\e2e\\together-1.log", "C:\\e2e\\together-2.log")
    _, reg = payload_members(cfg, "1080")

    def install(payload, log_file):
        return ["/VERYSILENT", f"/DIR={folder}", f"/RES={payload}", f"/LOG={log_file}"]

    def restore(log_file):
        return ["/RESTORE", "/VERYSILENT", f"/DIR={folder}", f"/LOG={log_file}"]

    def restore_exactly(before, what, codes=(0,)):
        code, _ = run_installer(cfg, "/RESTORE", "/VERYSILENT", f"/DIR={folder}")
        check(code in codes, f"exit code {code} of the last /RESTORE {what}, expected {codes}")
        after = game_state(cfg, d, folder, reg)
        check_equal(after[0], before[0], f"files, contents and times restored {what}")
        check_equal(after[1], before[1], f"registry values restored {what}")
        check_equal(run_leftovers(cfg, folder), [], f"left {what}")

    with session(cfg) as d:
        try:
            for offset in TOGETHER_OFFSETS:
                what = f"after two installations {offset} s apart"
                make_original_game(cfg, d, folder)
                before = game_state(cfg, d, folder, reg)
                codes = run_together(cfg, install("1080", logs[0]), install("4K", logs[1]), offset)
                log(what, codes)
                check(0 in codes and set(codes) <= {0, 4}, f"exit codes {codes} {what}")
                for code, log_file in zip(codes, logs):
                    check_refused(cfg, code, log_file, folder, what)
                chosen = [p for p, code in zip(("1080", "4K"), codes) if code == 0]
                check(any(holds_payload(cfg, folder, p) for p in chosen),
                      f"the folder holds a payload that a run exiting 0 chose ({chosen}) {what}")
                check_equal(run_leftovers(cfg, folder), [], f"left {what}")
                settle(cfg)
                restore_exactly(before, what)

            for restore_first in (True, False):
                for offset in TOGETHER_OFFSETS[:2]:
                    order = "a restore, then an installation" if restore_first else \
                        "an installation, then a restore"
                    what = f"after {order} {offset} s apart"
                    make_original_game(cfg, d, folder)
                    before = game_state(cfg, d, folder, reg)
                    check_equal(run_installer(cfg, *install("1080", logs[0]))[0], 0,
                                "exit code of the first installation")
                    settle(cfg)
                    runs = [restore(logs[0]), install("4K", logs[1])]
                    if not restore_first:
                        runs.reverse()
                    codes = run_together(cfg, *runs, offset)
                    restored, installed = codes if restore_first else codes[::-1]
                    log(what, f"restore {restored}, installation {installed}")
                    check({restored, installed} <= {0, 4} and 0 in (restored, installed),
                          f"exit codes {codes} {what}")
                    check_refused(cfg, restored, logs[0], folder, "the restore " + what)
                    check_refused(cfg, installed, logs[1], folder, "the installation " + what)
                    settle(cfg)
                    # Restored, then installed over the originals; or installed, then restored;
                    # or the one that was refused did nothing.
                    now = game_state(cfg, d, folder, reg)
                    as_before = now[0] == before[0]
                    check((as_before and restored == 0) or
                          (installed == 0 and holds_payload(cfg, folder, "4K")),
                          f"the game as it was after a restore that exited 0, or 4K installed "
                          f"by an installation that exited 0, {what}")
                    restore_exactly(before, what, (3,) if as_before else (0,))

            # The uninstall entry's restorer, which hands the restore over to a copy of itself
            # and then is removed with the backup folder, and an installation at the same
            # moment: a backup that stays keeps its restorer.
            for offset in TOGETHER_OFFSETS[1:]:
                what = f"after the restorer and an installation {offset} s apart"
                game = make_original_game(cfg, d, folder)
                before = game_state(cfg, d, folder, reg)
                check_equal(run_installer(cfg, *install("1080", logs[0]))[0], 0,
                            "exit code of the first installation")
                settle(cfg)
                restorer = f"{folder}\\{BACKUP_NAME}\\{RESTORER}"
                pid = d("start", restorer, "", "", f'/RESTORE /VERYSILENT "/DIR={folder}"')["pid"]
                time.sleep(offset)
                installed = start_installer(cfg, *install("4K", logs[1])).wait(timeout=180)
                restored = d.exit_code(pid, 120000)
                log(what, f"restorer {restored}, installation {installed}")
                check_equal((restored, installed), (0, 0), f"exit codes {what}")
                settle(cfg)
                wait_until(lambda: not prefix_processes(cfg, ["instalace-1080-4k-obnova"]), 30,
                           "the restorer's copy to end")
                if (game / BACKUP_NAME).exists():
                    check(holds_payload(cfg, folder, "4K"), f"4K installed {what}")
                    check((game / BACKUP_NAME / RESTORER).is_file(),
                          f"the backup keeps its restorer {what}")
                    restore_exactly(before, what)
                else:
                    check_equal(game_state(cfg, d, folder, reg), before, f"the game {what}")

            # The window: another run holds the folder (here the driver, holding a lock file
            # that stands there), so the installation waits, then says so in the error box and
            # leaves the game as it was; once it is let go, the next one installs and leaves no
            # lock file.
            game = make_original_game(cfg, d, folder)
            before = game_state(cfg, d, folder, reg)
            lock = game / LOCK_NAME
            lock.write_bytes(b"")
            d("hold", f"{folder}\\{LOCK_NAME}")
            # Unattended, an installation and a restore end with 4 and say so in their logs.
            for run, log_file in [(install("4K", logs[0]), logs[0]), (restore(logs[1]), logs[1])]:
                code, _ = run_installer(cfg, *run)
                check_equal(code, 4, f"exit code of {run[0]} while the folder is held")
                check_refused(cfg, code, log_file, folder, f"{run[0]} while the folder is held")
            app = App.launch(d, cfg.app)
            try:
                app.set_text(folder)
                app.choose("4K")
                press_install(app, "click")
                box = Window(d, d.wait_window(app.pid, BOX_CLASS, "*", 30000))
                check_error_box(box, app_title(cfg.app), another_run_message(folder))
                d("click", box_button(box, 1))
                check_equal(game_state(cfg, d, folder, reg)[0],
                            {**before[0], LOCK_NAME: (b"", lock.stat().st_mtime_ns)},
                            "game folder after the refusal")
                d("release", f"{folder}\\{LOCK_NAME}")
                press_install(app, "click")
                check_installed(cfg, d, folder, "4K")
                check_equal(run_leftovers(cfg, folder), [], "left by the window's installation")
            finally:
                close_app(app)
            settle(cfg)
            restore_exactly(before, "after the window's installation")
        finally:
            settle(cfg)
            shutil.rmtree(cfg.drive_c(folder), ignore_errors=True)
            for log_file in logs:
                cfg.drive_c(log_file).unlink(missing_ok=True)
            reset_game(cfg, d, folder, reg)
            d("regdel", GAME_KEY)


# ---- protected game folders ----------------------------------------------------------------

class Skipped(Exception):
    pass


PROTECTED_GAME = "C:\\Program Files\\Hokej\\NHL 09"
RIGHTS_OFFER = ("Do složky „{}“ nelze bez práv správce zapisovat.\n\nInstalaci lze spustit znovu "
                "s právy správce, se stejnou složkou a rozlišením. Windows se nejprve zeptá na "
                "svolení.")


def folder_listing(folder):
    return sorted((str(p.relative_to(folder)), p.read_bytes() if p.is_file() else None)
                  for p in folder.rglob("*"))


def protect(tree, owner):
    """Gives every folder and file of `tree` to `owner` (uid): root's are not the user's to
    write, as a folder under Program Files is not a standard user's."""
    for path in [tree, *tree.rglob("*")]:
        os.chown(path, owner, owner)


@test
def protected_folder(cfg):
    """A game folder the user's rights do not let the installation write (Wine as an
    unprivileged user; the window started not elevated, as under UAC): the window says so
    and offers to start again with administrator rights. Declined: nothing changes.
    Accepted: the restarted program installs there with the same folder and resolution, and
    writes the window's log (/LOG), which then holds the window's lines and the restarted
    program's. Unattended, the same refusal ends with 4 and a message, never with the offer."""
    if os.geteuid() != 0:
        raise Skipped("needs root to run Wine as an unprivileged user")
    user = UnprivilegedWine(cfg)
    ucfg = dataclasses.replace(cfg, prefix=user.prefix)
    display = start_display(cfg)
    user.prepare(display)
    _, reg = payload_members(cfg, "4K")
    tree = ucfg.drive_c("C:\\Program Files\\Hokej")
    game = ucfg.drive_c(PROTECTED_GAME)
    log_path = ucfg.drive_c("C:\\e2e-prava.log")
    window_log = ucfg.drive_c("C:\\e2e-prava-okno.log")
    try:
        with Driver(ucfg, display, user=user) as d:
            shutil.rmtree(tree, ignore_errors=True)
            game.mkdir(parents=True)
            (game / "nhl2009.exe").write_bytes(b"the original game")
            protect(tree, 0)
            before = folder_listing(game)
            app = App.launch(d, cfg.app, limited=True, args="/LOG=C:\\e2e-prava-okno.log")
            app.set_text(PROTECTED_GAME)
            app.choose("4K")

            def offer():
                app.d("click", app.ok["hwnd"])
                box = app.wait_error_box()
                caption, texts, buttons, _ = error_box_parts(box)
                check_equal(caption, app_title(cfg.app), "caption of the offer")
                check(RIGHTS_OFFER.format(PROTECTED_GAME) in texts, f"the offer's text in {texts}")
                check_equal(buttons, {6: "Spustit znovu jako správce", 2: "Zrušit"}, "answers")
                check_box_owner(box, app.hwnd)
                return box

            # Declined: nothing changes, and the window takes input again.
            box = offer()
            d("click", box_button(box, 2))
            d.gone(box.hwnd)
            d.sync(app.hwnd)
            check(app.enabled()["&OK"], "the window takes input after the offer is declined")
            check_equal(folder_listing(game), before, "the game folder after declining")
            check_equal(temp_archives(ucfg), [], "no temporary archive")
            check_equal(app.text(), PROTECTED_GAME, "the folder field")

            # Accepted. Wine runs every program of a prefix as one Unix user and does not
            # raise a limited program's rights for "runas", so the test gives the folder to
            # the user the moment the offer is accepted, as Windows' elevation would. First
            # with the game's executable in use: the restarted program, a process of its own,
            # shows the failure in its error box while the window waits for it, busy.
            exe = PROTECTED_GAME + "\\nhl2009.exe"
            box = offer()
            protect(tree, UnprivilegedWine.UID)
            d("hold", exe, "read")
            try:
                d("click", box_button(box, 6))
                d.gone(box.hwnd)
                failure = Window(d, d.wait_window(0, BOX_CLASS, "*", 60000))
                check(failure.info()["pid"] != app.pid, "the failure is the restarted program's")
                check_error_box(failure, app_title(cfg.app), in_use(exe))
                check(not app.enabled()["&OK"], "the window waits for the restarted program")
            finally:
                d("release", exe, expect_ok=False)
            d("click", box_button(failure, 1))
            app.wait_idle()
            # Then again, with nothing in the way: the restarted program installs there.
            protect(tree, 0)
            box = offer()
            protect(tree, UnprivilegedWine.UID)
            d("click", box_button(box, 6))
            d.gone(box.hwnd)
            check_installed(ucfg, d, PROTECTED_GAME, "4K")
            app.wait_idle()  # busy until the restarted program has ended
            check_equal(temp_archives(ucfg), [], "no temporary archive")
            close_app(app)
            lines = log_lines(window_log)
            restarts = [i for i, line in enumerate(lines)
                        if line.startswith("Restarted with administrator rights: ")]
            check_equal(len(restarts), 2, f"restarts in the window's log {lines}")
            check('/LOG="C:\\e2e-prava-okno.log"' in lines[restarts[1]],
                  f"the restart carries the window's log: {lines[restarts[1]]}")
            after = lines[restarts[1] + 1:]
            check("Payload: 4K" in after and after[-1] == "Installed.",
                  f"the restarted program's installation after the window's lines: {after}")
            check(any(line.startswith("Error: Unable to create file") for line in
                      lines[restarts[0]:restarts[1]]),
                  f"the first restarted program's failure kept in the log: {lines}")

            # Unattended (a program started not elevated, as Windows starts it): refused
            # before anything is written, exit 4, the message in the log; never the offer.
            shutil.rmtree(tree)
            game.mkdir(parents=True)
            (game / "nhl2009.exe").write_bytes(b"the original game")
            protect(tree, 0)
            before = folder_listing(game)
            message = (f'The game folder "{PROTECTED_GAME}" cannot be written without '
                       "administrator rights: run the installer as administrator.")
            pid = d.start(cfg.app, args=f'/VERYSILENT "/DIR={PROTECTED_GAME}" /RES=4K '
                                         '/LOG=C:\\e2e-prava.log', limited=True)
            check_equal(d.exit_code(pid, 60000), 4, "exit code of /VERYSILENT")
            check_equal(log_lines(log_path)[-1], "Error: " + message, "last line of the log")
            check_equal(folder_listing(game), before, "the game folder after /VERYSILENT")
            pid = d.start(cfg.app, args=f'/SILENT "/DIR={PROTECTED_GAME}" /RES=4K', limited=True)
            box = Window(d, d.wait_window(pid, BOX_CLASS, "*", 60000))
            check_error_box(box, app_title(cfg.app), message)
            d("click", box_button(box, 1))
            check_equal(d.exit_code(pid), 4, "exit code of /SILENT")
            check_equal(folder_listing(game), before, "the game folder after /SILENT")
    finally:
        shutil.rmtree(tree, ignore_errors=True)
        log_path.unlink(missing_ok=True)
        window_log.unlink(missing_ok=True)
        user.stop(cfg, display)


def main(argv):
    cfg = Config.from_env()
    if argv[1:] == ["setup"]:
        with session(cfg):  # also creates the prefix and starts its server on this display
            pass
        log("display", start_display(cfg))
        return 0
    if argv[1:] == ["cleanup"]:
        stop_display(cfg)
        return 0
    if argv[1:] == ["list"]:
        print("\n".join(TESTS))
        return 0
    if len(argv) == 3 and argv[1] == "run" and argv[2] in TESTS:
        cfg.screenshots.mkdir(parents=True, exist_ok=True)
        try:
            TESTS[argv[2]](cfg)
        except Skipped as reason:
            log("skipped:", reason)
            return 77
        except TestFailure as failure:
            log("FAILED:", failure)
            return 1
        log("passed")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
