#!/usr/bin/env python3
"""The mod authors' command on Linux, scripts/make-installer.sh, from the outside.

    author.py build      refusals, an unsigned and a signed installer, the signature
    author.py install    the signed installer installs both payloads under Wine

`build` makes the author's payloads from the sample payloads: "1080" as a folder (the
sample unpacked by the native `extract`), "4K" as a ZIP archive (a copy of the sample).
Packed again, the folder gives the sample's bytes, so the unsigned installer must equal the
plain build's installer byte for byte. `install` runs the signed installer that `build` left
behind, through its window, and checks the installed files against the samples with the
end-to-end harness.

Environment: the end-to-end tests' (harness.Config) and AUTHOR_SCRIPT (make-installer.sh),
AUTHOR_WORK (a folder of the build's own, kept between runs so that the author build folder
stays the same), INSTALACE_HOST_TOOLS_DIR (the native build).
"""

import os
import shutil
import sys
import time
from pathlib import Path

from harness import (App, Config, Driver, box_button, check, check_equal, check_error_box, log,
                     run_step, start_display)
from harness import run as run_timed
from e2e import (GAME, check_installed, check_version_resource, clear_app_paths, close_app,
                 payload_members, reset_game)

SIGNED_NAME = "Hokejový mod 1.2.exe"  # its title in the error box: "Hokejový mod 1.2"
# The signed installer's identity (the README's winget manifest shows the same values).
IDENTITY = {"--name": "Hokejový mod", "--version": "1.2", "--publisher": "Jan Novák"}


class Work:
    def __init__(self):
        self.script = Path(os.environ["AUTHOR_SCRIPT"])
        self.root = Path(os.environ["AUTHOR_WORK"])
        self.host = Path(os.environ["INSTALACE_HOST_TOOLS_DIR"])
        # Paths of the kind that break a careless build: spaces, quotes, a semicolon (a
        # CMake list), brackets (a glob), non-ASCII letters.
        self.mod_1080 = self.root / "Můj mod [1080]; verze 'A'"
        self.zip_4k = self.root / "4K \"kopie\" #1.zip"
        self.out = self.root / "out"
        self.signed = self.out / SIGNED_NAME
        self.keys = self.root / "keys"


def run(args, timeout, env=None):
    """Runs a command; returns (exit code, stdout and stderr together)."""
    return run_timed(args, timeout, env)[:2]


def make_installer(w, args, timeout=1800):
    return run([w.script] + args, timeout)


def prepare_payloads(w):
    shutil.rmtree(w.mod_1080, ignore_errors=True)
    code, output = run([w.host / "tools" / "extract", w.host / "payloads" / "1080.zip",
                        w.mod_1080], 120)
    check_equal(code, 0, f"extract of the sample 1080 ({output})")
    shutil.copyfile(w.host / "payloads" / "4K.zip", w.zip_4k)


def make_certificate(w):
    """A self-signed code-signing certificate; the PKCS#12 file's password is in a file."""
    shutil.rmtree(w.keys, ignore_errors=True)
    w.keys.mkdir(parents=True)
    (w.keys / "pass.txt").write_text("heslo pro podpis, ne pro log\n")
    (w.keys / "wrong.txt").write_text("jiné heslo\n")
    for args in (["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                  "-subj", "/CN=Instalace test signer", "-addext", "extendedKeyUsage=codeSigning",
                  "-keyout", w.keys / "key.pem", "-out", w.keys / "cert.pem"],
                 ["pkcs12", "-export", "-inkey", w.keys / "key.pem", "-in", w.keys / "cert.pem",
                  "-out", w.keys / "cert.pfx", "-passout", f"file:{w.keys / 'pass.txt'}"]):
        code, output = run(["openssl"] + args, 60)
        check_equal(code, 0, f"openssl {args[0]} ({output})")


def verify(w, exe):
    return run(["osslsigncode", "verify", "-CAfile", w.keys / "cert.pem", "-in", exe], 60)


def check_refusals(w):
    """Bad input stops the command with a message before anything is built or written."""
    incomplete = w.root / "incomplete"
    shutil.rmtree(incomplete, ignore_errors=True)
    shutil.copytree(w.mod_1080, incomplete)
    (incomplete / "BHimport26.bat").unlink()
    incomplete_zip = w.root / "incomplete.zip"
    code, output = run([w.host / "tools" / "mkpayload", "pack", incomplete_zip, incomplete], 120)
    check_equal(code, 0, f"packing the incomplete payload ({output})")
    not_zip = w.root / "notes.zip"
    not_zip.write_text("A text file with a ZIP archive's name is no archive.\n")
    nowhere = w.root / "nowhere"
    out = w.out / "refused.exe"
    good = ["--1080", w.mod_1080, "--4k", w.zip_4k]
    cases = [
        (["--1080", nowhere, "--4k", w.zip_4k, "-o", out], f"payload {nowhere}: no such file or folder"),
        (["--1080", w.mod_1080, "--4k", not_zip, "-o", out],
         f"{not_zip} is neither a folder nor a ZIP archive that the installer can read "
         f"(Corrupt ZIP file {not_zip}.)"),
        (["--1080", incomplete, "--4k", w.zip_4k, "-o", out],
         f'{incomplete} lacks "BHimport26.bat" at its root'),
        (["--1080", w.mod_1080, "--4k", incomplete_zip, "-o", out],
         f'{incomplete_zip} lacks "BHimport26.bat" at its root'),
        (good + ["-o", w.out / "installer.zip"], "must end in .exe"),
        (good + ["-o", w.root / "no-such-folder" / "x.exe"], "does not exist"),
        (good + ["-o", w.mod_1080 / "x.exe"], f"lies inside the payload {w.mod_1080}"),
        (good + ["-o", out, "--sign", w.keys / "missing.pfx"], "missing.pfx: no such readable file"),
        (good + ["-o", out, "--sign-pass-file", w.keys / "pass.txt"], "--sign-pass-file needs --sign"),
        (["--1080", w.mod_1080, "-o", out], "--1080, --4k and -o are required"),
        (good + ["-o", out, "--name", 'Můj "mod"'], "may hold no double quote, backslash"),
        (good + ["-o", out, "--version", "beta"], "must start with one to four numbers"),
        (good + ["-o", out, "--version", "1.2.3.4.5"], "must start with one to four numbers"),
        (good + ["-o", out, "--version", "1.70000"], "larger than 65535"),
    ]
    for args, message in cases:
        begin = time.monotonic()
        code, output = make_installer(w, args, timeout=300)
        log(f"refused in {time.monotonic() - begin:.1f} s: {message}")
        check(code != 0, f"exit code for {args}: {code}")
        check(message in output, f"message {message!r} expected in {output!r}")
        check(not out.exists(), "no output written")
        check_equal(sorted(p.name for p in w.out.iterdir() if p.name != SIGNED_NAME
                           and not p.name.startswith("Unsigned")), [], "no partial files left")


def build(cfg, w):
    w.root.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(w.out, ignore_errors=True)
    w.out.mkdir()
    prepare_payloads(w)
    make_certificate(w)
    check_refusals(w)

    # Unsigned: the same bytes as the plain build, which is the native builder's stamping of
    # the sample payloads into the installer without payloads, with the build's identity:
    # so the folder packed here must give the sample's bytes, and the identity left out the
    # installer's own.
    unsigned = w.out / "Unsigned.exe"
    begin = time.monotonic()
    code, output = make_installer(w, ["--1080", w.mod_1080, "--4k", w.zip_4k, "-o", unsigned])
    log(output)
    log(f"unsigned installer built in {time.monotonic() - begin:.1f} s")
    check_equal(code, 0, "exit code of the unsigned build")
    check(unsigned.read_bytes() == cfg.app.read_bytes(),
          f"{unsigned} equals the plain build's {cfg.app} byte for byte")
    check_equal(verify(w, unsigned)[0] != 0, True, "the unsigned installer carries no signature")

    # Signed, with the password from a file that never shows in the output.
    signed_args = ["--1080", w.mod_1080, "--4k", w.zip_4k, "-o", w.signed,
                   *[part for option in IDENTITY.items() for part in option],
                   "--sign", w.keys / "cert.pfx", "--sign-pass-file", w.keys / "pass.txt"]
    begin = time.monotonic()
    code, output = make_installer(w, signed_args)
    log(output)
    log(f"signed installer built in {time.monotonic() - begin:.1f} s")
    check_equal(code, 0, "exit code of the signed build")
    check("heslo" not in output, "the password stays out of the output")
    code, report = verify(w, w.signed)
    check(code == 0 and "Signature verification: ok" in report and "SHA256" in report,
          f"osslsigncode verify accepts the signature: {report}")
    check("Text description: Hokejový mod 1.2" in report,
          f"the signature describes the program by its title: {report}")
    tampered = w.out / "tampered.exe"
    data = bytearray(w.signed.read_bytes())
    data[len(data) // 3] ^= 0xFF  # inside the signed image, far from the signature
    tampered.write_bytes(data)
    check(verify(w, tampered)[0] != 0, "a changed byte breaks the signature")
    tampered.unlink()
    check(unsigned.read_bytes() == cfg.app.read_bytes(), "signing left the build's program alone")

    # A wrong password: the command fails and the installer written before stays as it was.
    before = w.signed.read_bytes()
    code, output = make_installer(w, signed_args[:-1] + [w.keys / "wrong.txt"])
    check(code != 0 and "signing with" in output, f"a wrong password fails: {code} {output!r}")
    check(w.signed.read_bytes() == before, "the earlier installer is kept")
    check_equal(sorted(p.name for p in w.out.iterdir()), sorted([unsigned.name, SIGNED_NAME]),
                "no partial files left")

    # A payload file replaced by one with an older time (as unpacking a mod's new version
    # gives) still reaches the installer.
    config = w.mod_1080 / "sgsm4.cfg"
    stat, original = config.stat(), config.read_bytes()
    config.write_bytes(original.replace(b"1920", b"1921"))
    os.utime(config, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    changed = w.out / "Changed.exe"
    code, output = make_installer(w, ["--1080", w.mod_1080, "--4k", w.zip_4k, "-o", changed])
    check_equal(code, 0, f"exit code of the rebuild ({output})")
    check(changed.read_bytes() != unsigned.read_bytes(), "the changed file is in the installer")
    changed.unlink()
    config.write_bytes(original)  # the author's folder as the sample again, for later runs
    os.utime(config, ns=(stat.st_atime_ns, stat.st_mtime_ns))


def install(cfg, w):
    """The signed installer: its identity, its title in the error box, then both payloads
    installed."""
    check(w.signed.is_file(), f"{w.signed} is left by the build step")
    _, reg = payload_members(cfg, "1080")
    with Driver(cfg, start_display(cfg)) as d:
        check_version_resource(d, w.signed, IDENTITY["--name"], IDENTITY["--version"],
                               IDENTITY["--publisher"])
        clear_app_paths(d)
        app = App.launch(d, w.signed)
        try:
            folder = "Q:\\nikde"  # no such drive: the first file cannot be created
            app.set_text(folder)
            d("click", app.ok["hwnd"])
            box = app.wait_error_box()
            check_error_box(box, "Hokejový mod 1.2", f'Unable to create file "{folder}\\fmisc.viv".')
            d("click", box_button(box, 1))
            d.gone(box.hwnd)
            for payload in ("4K", "1080"):
                reset_game(cfg, d, GAME, reg)
                app.wait_idle()  # a press while an installation runs is dropped
                app.set_text(GAME)
                app.choose(payload)
                d("click", app.ok["hwnd"])
                check_installed(cfg, d, GAME, payload)
                d.sync(app.hwnd)
                log(f"the signed installer installed {payload}")
        finally:
            reset_game(cfg, d, GAME, reg)
        close_app(app)


def main(argv):
    return run_step(argv, __doc__, {"build": lambda: build(Config.from_env(), Work()),
                                    "install": lambda: install(Config.from_env(), Work())})


if __name__ == "__main__":
    sys.exit(main(sys.argv))
