#!/usr/bin/env python3
"""The mod authors' builder, Instalace-1080-4K-builder(.exe), from the outside.

    builder.py build     the Windows builder under Wine, the native builder and
                         make-installer.sh make one installer from two folders, byte for byte
                         the same; every bad input refused with its message and nothing
                         written (both builders); the figures
    builder.py install   that installer installs exactly the folders' files (bytes and times),
                         unattended and through its window, carries the identity in its version
                         resource, uninstall entry and restorer (which holds no payloads), and
                         /RESTORE and the restorer give the originals back; a folder dropped on
                         the builder builds <its name>.exe and says where in a box

Environment: the end-to-end tests' (harness.Config), BUILDER_EXE (the Windows builder),
BUILDER_NATIVE (the native one), AUTHOR_SCRIPT (make-installer.sh), INSTALACE_HOST_TOOLS_DIR
(the native build), INSTALACE_BASE_INSTALLER (the installer without payloads), BUILDER_WORK
(a folder of the build's own; `install` uses what `build` left there).
"""

import os
import shutil
import struct
import sys
from pathlib import Path

from harness import (BOX_CLASS, App, Config, Driver, Window, box_button, check, check_equal, log,
                     run, run_step, start_display, wait_until, windows_path)
from e2e import (BACKUP_NAME, GAME_KEY, LOCK_NAME, RESTORER, check_version_resource, clear_app_paths,
                 close_app, fnv1a, game_state, make_original_game, marker_of, payload_members,
                 press_install, registry_values, uninstall_entries, UNINSTALL_KEY)

IDENTITY = ["--name", "Hokejový mod", "--version", "1.2-beta", "--publisher", "Jan Novák"]
GAME = "C:\\e2e\\Sestaveny mod\\NHL 09"  # ASCII: the registry tool lists it in the OEM code page
BOX_CAPTION = "Instalace 1080 / 4K \u2013 builder"
# A file of the author's own, with a time in summer time (even seconds: a ZIP archive keeps
# two-second steps). At the root: a restore leaves a folder that an installation created for
# a member empty behind (the backup records the files it adds, not their folders).
EXTRA = Path("Čtěte mě.txt")
EXTRA_TIME = 1625054400  # 2021-06-30 12:00:00 UTC


ENTRY_ID = fnv1a(GAME.lower())


class Work:
    def __init__(self, cfg):
        e = os.environ
        self.cfg = cfg
        self.exe = Path(e["BUILDER_EXE"])
        self.native = Path(e["BUILDER_NATIVE"])
        self.script = Path(e["AUTHOR_SCRIPT"])
        self.host = Path(e["INSTALACE_HOST_TOOLS_DIR"])
        self.base = Path(e["INSTALACE_BASE_INSTALLER"])
        self.root = Path(e["BUILDER_WORK"])
        self.mod = self.root / "Hokejový mod"
        self.out = self.root / "out"
        self.installer = self.out / "Hokejový mod 1.2.exe"

    def folders(self):
        return self.mod / "1080", self.mod / "4K"


def wine(w, args, timeout=300):
    env = dict(os.environ, DISPLAY=start_display(w.cfg))
    return run([w.cfg.wine_run, "--prefix", w.cfg.prefix] + list(args), timeout, env)


def windows_builder(w, *args):
    """The Windows builder under Wine, paths given as Windows paths."""
    return wine(w, [w.exe] + [windows_path(a) if isinstance(a, Path) else a for a in args])


def native_builder(w, *args):
    return run([w.native, "--installer", w.base] + list(args))


def prepare(w):
    """The author's two folders: the samples unpacked, a file of their own in a subfolder,
    and the 4K display configuration changed."""
    shutil.rmtree(w.root, ignore_errors=True)
    w.out.mkdir(parents=True)
    for name, folder in zip(("1080", "4K"), w.folders()):
        code, output, _ = run([w.host / "tools" / "extract", w.host / "payloads" / f"{name}.zip",
                               folder], 120)
        check_equal(code, 0, f"unpacking the sample {name} ({output})")
    extra = w.folders()[0] / EXTRA
    extra.write_bytes("Soubor autora módu.\r\n".encode("utf-8"))
    os.utime(extra, (EXTRA_TIME, EXTRA_TIME))
    config = w.folders()[1] / "sgsm4.cfg"
    stat = config.stat()
    config.write_bytes(config.read_bytes().replace(b"3840", b"3841"))
    os.utime(config, ns=(stat.st_atime_ns, stat.st_mtime_ns))


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def mount_small_drive(w):
    """A 2 MB file system (too small for an installer), also as Wine's drive R:; None when
    this machine lets no test mount one."""
    small = w.root / "small"
    small.mkdir()
    code, output, _ = run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", small], 30)
    if code != 0:
        log(f"no small drive: mount failed ({output.strip()}); the disk-full rows are left out")
        return None
    link = w.cfg.prefix / "dosdevices" / "r:"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(small)
    return small


def unmount_small_drive(w, small):
    (w.cfg.prefix / "dosdevices" / "r:").unlink(missing_ok=True)
    run(["umount", small], 30)


def check_refusals(w):
    """Every bad input: the exit code, a message that names it, nothing written."""
    one, four = w.folders()
    incomplete = w.root / "neúplný"
    shutil.copytree(one, incomplete)
    (incomplete / "BHimport26.bat").unlink()
    not_zip = w.root / "poznámky.zip"
    not_zip.write_text("A text file with a ZIP archive's name is no archive.\n")
    nowhere, nowhere_zip = w.root / "nikde", w.root / "nikde.zip"
    out = w.out / "odmítnuto.exe"
    good = ["--1080", one, "--4k", four]
    cases = [
        ("missing folder", ["--1080", nowhere, "--4k", four, "-o", out], 1,
         ["payload", "nikde: no such file or folder"]),
        ("missing archive", ["--1080", one, "--4k", nowhere_zip, "-o", out], 1,
         ["payload", "nikde.zip: no such file or folder"]),
        ("payload without BHimport26.bat", ["--1080", incomplete, "--4k", four, "-o", out], 1,
         ['lacks "BHimport26.bat" at its root']),
        ("not a ZIP archive", ["--1080", one, "--4k", not_zip, "-o", out], 1,
         ["is neither a folder nor a ZIP archive that the installer can read",
          "Corrupt ZIP file"]),
        ("output inside a payload", good + ["-o", one / "mod.exe"], 1,
         ["lies inside the payload"]),
        ("output not .exe", good + ["-o", w.out / "mod.zip"], 1, ["must end in .exe"]),
        ("output folder missing", good + ["-o", w.root / "není" / "mod.exe"], 1,
         ["does not exist"]),
        ("name with a double quote", good + ["-o", out, "--name", 'Můj "mod"'], 1,
         ["may hold no double quote, backslash or line break"]),
        ("publisher with a backslash", good + ["-o", out, "--publisher", "Jan\\Novák"], 1,
         ["may hold no double quote, backslash or line break"]),
        ("version without numbers", good + ["-o", out, "--version", "beta"], 1,
         ["must start with one to four numbers"]),
        ("version of five numbers", good + ["-o", out, "--version", "1.2.3.4.5"], 1,
         ["must start with one to four numbers"]),
        ("version number too large", good + ["-o", out, "--version", "1.70000"], 1,
         ["larger than 65535"]),
        ("no output", good, 1, ["--1080, --4k and -o are required"]),
        ("unknown option", good + ["-o", out, "--sign", "x.pfx"], 1, ["unknown option --sign"]),
    ]
    small = mount_small_drive(w)
    try:
        if small:
            cases.append(("disk full (native)", good + ["-o", small / "mod.exe"], 4,
                          ["cannot write", "No space left on device", "nothing was written"]))
        before = {p: listing(p) for p in (w.root,) + ((small,) if small else ())}
        rows = []
        for name, args, code, words in cases:
            for kind in ("windows", "native"):
                if kind == "windows" and "(native)" in name:
                    continue
                got, output, _ = (windows_builder(w, *args) if kind == "windows"
                                  else native_builder(w, *args))
                rows.append(f"{name:34} {kind:8} exit {got}  {output.strip().splitlines()[-1] if output.strip() else ''}")
                check_equal(got, code, f"exit code for {name} ({kind}): {output!r}")
                for word in words:
                    check(word in output, f"{word!r} in the message for {name} ({kind}): {output!r}")
                for folder, files in before.items():
                    check_equal(listing(folder), files, f"nothing written for {name} ({kind})")
            if small and name == "disk full (native)":
                got, output, _ = windows_builder(w, *(good + ["-o", "R:\\mod.exe"]))
                rows.append(f"{'disk full (Windows, drive R:)':34} windows  exit {got}  {output.strip()}")
                check_equal(got, 4, f"exit code for a full disk under Wine: {output!r}")
                # The system's words for ERROR_DISK_FULL: Windows says "There is not enough
                # space on the disk.", Wine "Disk full.".
                for word in ("cannot write R:\\mod.exe: ", "; nothing was written"):
                    check(word in output, f"{word!r} in {output!r}")
                check("Disk full" in output or "not enough space on the disk" in output,
                      f"the system's words for a full disk in {output!r}")
                check_equal(listing(small), [], "nothing left on the small drive")
        log("refusals:\n  " + "\n  ".join(rows))
    finally:
        if small:
            unmount_small_drive(w, small)


def build(w):
    prepare(w)
    one, four = w.folders()
    code, usage, _ = windows_builder(w, "--help")
    check(code == 0 and "--1080 DIR|ZIP --4k DIR|ZIP -o OUT.exe" in usage, f"--help: {usage!r}")
    check_refusals(w)

    made = {}
    for name in ("wine", "wine again"):
        path = w.out / f"{name}.exe"
        code, output, seconds = windows_builder(w, "--1080", one, "--4k", four, "-o", path, *IDENTITY)
        check_equal(code, 0, f"exit code of the Windows builder ({output})")
        check("Wrote the installer" in output, f"the builder says what it wrote: {output!r}")
        made[name] = path.read_bytes()
        log(f"Windows builder under Wine: two folders to {path.name} in {seconds:.2f} s "
            f"(the builder's own count: {output.strip().rsplit('in ', 1)[-1]}")
    path = w.out / "native.exe"
    code, output, seconds = native_builder(w, "--1080", one, "--4k", four, "-o", path, *IDENTITY)
    check_equal(code, 0, f"exit code of the native builder ({output})")
    made["native"] = path.read_bytes()
    log(f"native builder: two folders to {path.name} in {seconds:.2f} s")
    env = dict(os.environ, INSTALACE_HOST_TOOLS_DIR=str(w.host),
               INSTALACE_BASE_INSTALLER=str(w.base))
    code, output, seconds = run([w.script, "--1080", one, "--4k", four, "-o", w.installer,
                                 *IDENTITY], 600, env)
    check_equal(code, 0, f"exit code of make-installer.sh ({output})")
    made["make-installer.sh"] = w.installer.read_bytes()
    log(f"make-installer.sh: {seconds:.2f} s")
    for name, data in made.items():
        check(data == made["wine"], f"{name} gives the Windows builder's bytes")
    check(made["wine"] != w.cfg.app.read_bytes(), "the author's files are in the installer")
    payloads = sum((w.host / "payloads" / f"{n}.zip").stat().st_size for n in ("1080", "4K"))
    log(f"sizes: installer without payloads {w.base.stat().st_size} bytes as linked; the plain "
        f"build {w.cfg.app.stat().st_size} bytes, {w.cfg.app.stat().st_size - payloads} without "
        f"its two payloads; Windows builder {w.exe.stat().st_size} bytes")


# ---- install ------------------------------------------------------------------------------

def resources(path):
    """(type, name) of every resource of a program file, read by this test's own reading of
    the PE format: the resource directory's three levels."""
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    rva = struct.unpack_from("<I", data, optional + 112 + 16)[0]
    table = optional + optional_size
    for n in range(count):
        size, address, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * n + 8)
        if address <= rva < address + raw_size:
            root = raw + rva - address

    def name(field):
        if not field & 0x80000000:
            return field
        at = root + (field & 0x7FFFFFFF)
        length = struct.unpack_from("<H", data, at)[0]
        return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, root + offset + 12)
        for i in range(named + numbered):
            yield struct.unpack_from("<II", data, root + offset + 16 + 8 * i)

    found = set()
    for type_field, names in entries(0):
        for name_field, _ in entries(names & 0x7FFFFFFF):
            found.add((name(type_field), name(name_field)))
    return found


def check_installed_folder(w, d, folder, game, left=()):
    """Exactly the folder's files (and `left`, of an earlier installation), with their bytes
    and last-write times (fmisc.viv moved into preload), once the batch script has ended and
    the registry editor has imported the settings."""
    wait_until(lambda: marker_of(w.cfg, GAME), 60, "the batch script's marker")
    for key, name, _, data in registry_values((folder / "NHL 09.reg").read_bytes()):
        wait_until(lambda: d("regget", key, name).get("data") == data, 15, f"{key}\\{name}")
    for source in sorted(p for p in folder.rglob("*") if p.is_file()):
        relative = source.relative_to(folder)
        target = game / ("preload" / relative if str(relative) == "fmisc.viv" else relative)
        check(target.is_file(), f"{target} installed")
        check(target.read_bytes() == source.read_bytes(), f"bytes of {target}")
        check_equal(int(target.stat().st_mtime), int(source.stat().st_mtime), f"time of {target}")
    expected = {str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file()}
    expected = {"preload/fmisc.viv" if n == "fmisc.viv" else n for n in expected}
    present = {str(p.relative_to(game)) for p in game.rglob("*") if p.is_file()
               and BACKUP_NAME not in p.parts and p.name != "install-marker.txt"}
    original = {"readme.txt"}  # of the game itself (make_original_game)
    check_equal(present - original - set(left), expected, "the game folder holds the folder's files")


def install(w):
    cfg = w.cfg
    check(w.installer.is_file(), f"{w.installer} is left by the build step")
    one, four = w.folders()
    _, reg = payload_members(cfg, "1080")
    with Driver(cfg, start_display(cfg)) as d:
        check_version_resource(d, w.installer, "Hokejový mod", "1.2-beta", "Jan Novák")
        d("regdel", UNINSTALL_KEY + "\\Hokejový-mod_" + ENTRY_ID)  # an earlier run's
        try:
            game = make_original_game(cfg, d, GAME)
            before = game_state(cfg, d, GAME, reg)
            code, output, _ = wine(w, [w.installer, "/VERYSILENT", f"/DIR={GAME}", "/RES=1080"])
            check_equal(code, 0, f"exit code of the unattended installation ({output})")
            check_installed_folder(w, d, one, game)

            # The entry's key: the product's name and the FNV-1a hash of the folder in lower
            # case; its texts read through the registry functions (the registry tool lists
            # "ý" in the OEM code page).
            entries = [v for k, v in uninstall_entries(cfg).items() if k.endswith(ENTRY_ID)]
            check_equal(len(entries), 1, "one uninstall entry")
            check_equal(entries[0]["InstallLocation"], GAME, "InstallLocation")
            key = UNINSTALL_KEY + "\\Hokejový-mod_" + ENTRY_ID
            texts = {name: d("regget", key, name).get("data")
                     for name in ("DisplayName", "DisplayVersion", "Publisher")}
            check_equal(texts, {"DisplayName": f"Hokejový mod ({GAME})",
                                "DisplayVersion": "1.2-beta", "Publisher": "Jan Novák"},
                        f"the uninstall entry {key}")
            quiet = entries[0]["QuietUninstallString"]
            restorer = game / BACKUP_NAME / RESTORER
            found = resources(restorer)
            check(not {(10, "1080"), (10, "4K")} & found, f"no payloads in the restorer: {found}")
            check({(10, "PAYLOADKEYS"), (10, "TFORM1"), (16, 1)} <= found,
                  f"the restorer keeps the other resources: {found}")
            check_version_resource(d, restorer, "Hokejový mod", "1.2-beta", "Jan Novák")
            log(f"the restorer: {restorer.stat().st_size} bytes")

            # Through the window, the other folder over the first.
            clear_app_paths(d)
            (game / "install-marker.txt").unlink()
            app = App.launch(d, w.installer)
            app.set_text(GAME)
            app.choose("4K")
            press_install(app, "click")
            check_installed_folder(w, d, four, game, left=[str(EXTRA)])
            close_app(app)

            # The uninstall entry's command: the restorer gives the originals back.
            program, arguments = quiet[1:].split('" ', 1)
            pid = d("start", program, "", "", arguments)["pid"]
            check_equal(d.exit_code(pid, 120000), 0, "exit code of the restorer")
            # Its copy removes the backup folder while it holds the lock, then lets go.
            wait_until(lambda: not (game / BACKUP_NAME).exists() and
                       not (game / LOCK_NAME).exists(), 30, "backup folder and lock removed")
            check_equal(game_state(cfg, d, GAME, reg), before, "the game after the restore")

            # /RESTORE of the installer itself, after a second installation.
            code, output, _ = wine(w, [w.installer, "/VERYSILENT", f"/DIR={GAME}", "/RES=4K"])
            check_equal(code, 0, f"exit code of the second installation ({output})")
            check_installed_folder(w, d, four, game)
            code, output, _ = wine(w, [w.installer, "/RESTORE", "/VERYSILENT", f"/DIR={GAME}"])
            check_equal(code, 0, f"exit code of /RESTORE ({output})")
            check_equal(game_state(cfg, d, GAME, reg), before, "the game after /RESTORE")
        finally:
            shutil.rmtree(cfg.drive_c(GAME), ignore_errors=True)
            d("regdel", GAME_KEY)
        drop(w, d)


def drop(w, d):
    """A folder holding 1080 and 4K, dropped on the builder: <its name>.exe beside them, and
    a box that says where."""
    dropped = w.root / "Můj mod 2"
    shutil.rmtree(dropped, ignore_errors=True)
    for folder in w.folders():
        shutil.copytree(folder, dropped / folder.name, copy_function=shutil.copy2)
    # Explorer passes the dropped folder's full path, quoted.
    pid = d.start(w.exe, "", f'"{windows_path(dropped)}"')
    box = Window(d, d.wait_window(pid, BOX_CLASS, BOX_CAPTION, 120000))
    texts = [c["text"] for c in box.controls()[0] if c["class"] == "Static" and c["text"]]
    target = dropped / "Můj mod 2.exe"
    check(any(windows_path(target) in t for t in texts), f"the box names {target}: {texts}")
    d("click", box_button(box, 1))
    check_equal(d.exit_code(pid, 30000), 0, "exit code of the folder form")
    expected = w.out / "dropped-native.exe"
    code, output, _ = native_builder(w, "--1080", dropped / "1080", "--4k", dropped / "4K",
                                     "-o", expected)
    check_equal(code, 0, f"the native builder on the dropped folders ({output})")
    check(target.read_bytes() == expected.read_bytes(), "the dropped folder's installer")

    # A folder without the two subfolders: the box says what is missing, nothing is written.
    empty = w.root / "Prázdný"
    empty.mkdir(exist_ok=True)
    pid = d.start(w.exe, "", f'"{windows_path(empty)}"')
    box = Window(d, d.wait_window(pid, BOX_CLASS, BOX_CAPTION, 120000))
    texts = [c["text"] for c in box.controls()[0] if c["class"] == "Static" and c["text"]]
    check(any("holds no subfolder 1080" in t for t in texts), f"the box says why: {texts}")
    d("click", box_button(box, 1))
    check_equal(d.exit_code(pid, 30000), 1, "exit code of a refused folder")
    check_equal(listing(empty), [], "nothing written into the refused folder")


def main(argv):
    return run_step(argv, __doc__, {"build": lambda: build(Work(Config.from_env())),
                                    "install": lambda: install(Work(Config.from_env()))})


if __name__ == "__main__":
    sys.exit(main(sys.argv))
