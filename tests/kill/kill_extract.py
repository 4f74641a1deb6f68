#!/usr/bin/env python3
"""The extraction killed at spread moments: every file old or new, never torn.

    kill_extract.py MKPAYLOAD EXTRACT WORK_FOLDER

Packs a large archive with `mkpayload pack` (members of several sizes, compressible and
not, in subfolders), fills a target folder with older versions of most members (other
content and other sizes) and a file of the player's own, then runs `extract ARCHIVE TARGET`
and kills it with SIGKILL at moments spread over an unkilled run's duration, from the
first millisecond to past its end. After every kill each member's file must hold its old
content or its new one byte for byte (a member the target did not have: absent or new), the
player's file must be untouched, and nothing but the members' staged and second names may
lie beside them. A complete run after every kill must then leave every member new and no
staged or second name.

A second round aims at the stretch where members are put in place, between the last kill
that found only old files and the first that found only new ones; three more kills come as
soon as a replaced file's second name appears. The figures printed at the end tell where
the kills landed.
"""

import hashlib
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time
import zipfile
from pathlib import Path

STAGED = ".new"
SECOND = ".old"
RUN_TIMEOUT = 120  # seconds for one run of a tool; a hang fails the test

# Where a kill landed, from what it left behind.
PHASES = ["before staging", "staging", "putting in place", "removing second names",
          "done, not yet exited", "after the end"]


def short_name(path, extension):
    """The name beside `path` (relative, "/" between folders) that the installer writes a
    member under (STAGED) or keeps a replaced file's second name under (SECOND): a name of its
    own in the same folder, "~instalace-" and the FNV-1a hash of the file's name."""
    folder, _, name = path.rpartition("/")
    value = 2166136261
    for byte in name.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return (folder + "/" if folder else "") + f"~instalace-{value:08x}{extension}"


def digest(data):
    return hashlib.sha256(data).digest()


def make_members(rng):
    """Relative path -> content: 24 members of 2 KB to 1.5 MB (13 MB in all), half of them
    random bytes that deflate cannot shrink, half words that it can, a third in subfolders."""
    words = [rng.randbytes(6).hex() for _ in range(300)]
    members = {}
    for i in range(24):
        size = rng.choice([2_000, 20_000, 200_000, 700_000, 1_500_000])
        folder = ["", "data/", "data/sub/"][i % 3]
        if i % 2:
            body = rng.randbytes(size)
        else:
            body = " ".join(rng.choice(words) for _ in range(size // 12)).encode()[:size]
        members[f"{folder}member{i:02}.bin"] = body
    return members


def make_old(rng, members):
    """Older versions of three members in four: shorter, longer and of the same size, each
    with content of its own from its first byte on. The rest the target does not have."""
    old = {}
    for i, (name, new) in enumerate(sorted(members.items())):
        if i % 4 == 3:
            continue
        size = [len(new) // 2 + 1, len(new) * 3 // 2, len(new)][i % 3]
        old[name] = b"old " + name.encode() + b" " + rng.randbytes(size)
    return old


class Fixture:
    def __init__(self, work, mkpayload, extract):
        self.work = work
        self.extract = extract
        rng = random.Random(14)
        self.members = make_members(rng)
        self.old = make_old(rng, self.members)
        self.own = {"notes/my settings.txt": b"the player's own file\r\n"}
        self.new_digest = {n: digest(b) for n, b in self.members.items()}
        self.old_digest = {n: digest(b) for n, b in self.old.items()}
        self.own_digest = {n: digest(b) for n, b in self.own.items()}
        self.staged_of = {short_name(n, STAGED): n for n in self.members}
        self.second_of = {short_name(n, SECOND): n for n in self.old}
        source = work / "source"
        shutil.rmtree(source, ignore_errors=True)
        for name, body in self.members.items():
            (source / name).parent.mkdir(parents=True, exist_ok=True)
            (source / name).write_bytes(body)
        self.archive = work / "archive.zip"
        subprocess.run([str(mkpayload), "pack", str(self.archive), str(source)], check=True,
                       timeout=RUN_TIMEOUT)
        shutil.rmtree(source)
        self.target = work / "target"

    def prepare_target(self):
        shutil.rmtree(self.target, ignore_errors=True)
        for name, body in list(self.old.items()) + list(self.own.items()):
            (self.target / name).parent.mkdir(parents=True, exist_ok=True)
            with open(self.target / name, "wb") as file:
                file.write(body)
                file.flush()
                # On the disk before the run, so that its own flushes do not wait for these.
                os.fsync(file.fileno())

    def start(self):
        return subprocess.Popen([str(self.extract), str(self.archive), str(self.target)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

    def run_to_end(self):
        started = time.monotonic()
        done = subprocess.run([str(self.extract), str(self.archive), str(self.target)],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)
        if done.returncode != 0:
            raise AssertionError(f"complete run exited {done.returncode}: "
                                 f"{done.stderr.decode(errors='replace')}")
        return time.monotonic() - started

    def survey(self):
        """What the target holds: per member 'old', 'new', 'absent' or 'torn (...)'; the
        staged and second names; files nobody accounts for; the player's files changed."""
        states, staged, second_names, stray, own_changed = {}, [], [], [], []
        files = {str(p.relative_to(self.target)): p for p in self.target.rglob("*")
                 if p.is_file() or p.is_symlink()}
        for name in self.members:
            path = files.get(name)
            if path is None:
                states[name] = "absent" if name not in self.old else "torn (gone)"
                continue
            data = path.read_bytes()
            if digest(data) == self.new_digest[name]:
                states[name] = "new"
            elif name in self.old and digest(data) == self.old_digest[name]:
                states[name] = "old"
            else:
                states[name] = f"torn ({len(data)} bytes)"
        for name, path in files.items():
            if name in self.members:
                continue
            if name in self.own:
                if digest(path.read_bytes()) != self.own_digest[name]:
                    own_changed.append(name)
            elif name in self.staged_of:
                staged.append(name)
            elif name in self.second_of:
                # The second name is what puts the old file back: it must be the old file.
                if digest(path.read_bytes()) != self.old_digest[self.second_of[name]]:
                    stray.append(name + " (not the old content)")
                second_names.append(name)
            else:
                stray.append(name)
        return states, staged, second_names, stray, own_changed


def phase_of(states, staged, second_names, exited):
    if exited:
        return "after the end"
    new = sum(1 for s in states.values() if s == "new")
    if new == 0 and not second_names:
        return "staging" if staged else "before staging"
    if new < len(states) or staged:
        return "putting in place"
    return "removing second names" if second_names else "done, not yet exited"


def kill_once(fixture, delay, failures, trigger=None):
    """One extraction killed `delay` seconds after its start, or as soon as the file
    `trigger` (relative to the target) appears; returns where the kill landed."""
    fixture.prepare_target()
    proc = fixture.start()
    deadline = time.monotonic() + delay
    if trigger:
        seen = fixture.target / trigger
        while not os.path.lexists(seen) and proc.poll() is None and time.monotonic() < deadline:
            pass  # no pause: a rename takes microseconds
    while (left := deadline - time.monotonic()) > 0 and not trigger:
        time.sleep(min(left, 0.005) if left > 0.02 else left)
    exited = proc.poll() is not None
    if not exited:
        proc.send_signal(signal.SIGKILL)
    _, err = proc.communicate(timeout=RUN_TIMEOUT)
    if exited and proc.returncode != 0:
        failures.append(f"{delay:.3f} s: the unkilled run exited {proc.returncode}: "
                        f"{err.decode(errors='replace')}")
    states, staged, second_names, stray, own_changed = fixture.survey()
    phase = phase_of(states, staged, second_names, exited)
    what = f"kill when {trigger} appeared" if trigger else f"kill at {delay * 1000:.0f} ms"
    what += f" ({phase})"
    torn = {n: s for n, s in states.items() if s.startswith("torn")}
    if torn:
        failures.append(f"{what}: torn files {torn}")
    if stray or own_changed:
        failures.append(f"{what}: unexpected files {stray}, player's files changed {own_changed}")

    # The next run cleans up after the killed one and installs everything.
    fixture.run_to_end()
    states, staged, second_names, stray, own_changed = fixture.survey()
    not_new = {n: s for n, s in states.items() if s != "new"}
    if not_new or staged or second_names or stray or own_changed:
        failures.append(f"{what}, then a complete run: not new {not_new}, left {staged + second_names}"
                        f", unexpected {stray}, player's files changed {own_changed}")
    return phase


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    mkpayload, extract, work = Path(argv[1]), Path(argv[2]), Path(argv[3])
    work.mkdir(parents=True, exist_ok=True)
    fixture = Fixture(work, mkpayload, extract)
    print(f"archive: {fixture.archive.stat().st_size} bytes, {len(fixture.members)} members, "
          f"{len(fixture.old)} of them with an older version in the target", flush=True)

    durations = []
    for _ in range(3):
        fixture.prepare_target()
        durations.append(fixture.run_to_end())
    length = statistics.median(durations)
    print("unkilled runs: " + ", ".join(f"{d * 1000:.0f} ms" for d in durations), flush=True)

    # Spread over the run: the first milliseconds, evenly across it, and past its end.
    fractions = [0.0, 0.002, 0.01, 0.03] + [0.05 + i * 0.05 for i in range(20)] + \
                [1.1, 1.3, 1.6]
    failures, kills = [], []
    for fraction in fractions:
        delay = fraction * length
        kills.append((delay, kill_once(fixture, delay, failures)))

    # Then the stretch where the files are put in place: between the last kill that found
    # only old files and the first that found only new ones.
    before = [d for d, p in kills if p in ("before staging", "staging")]
    after = [d for d, p in kills if p not in ("before staging", "staging", "putting in place")]
    low = max(before, default=0.0)
    high = min([d for d in after if d > low], default=low + 0.2 * length)
    for i in range(8):
        delay = low + (high - low) * (i + 0.5) / 8
        kills.append((delay, kill_once(fixture, delay, failures)))

    # And as soon as the first, a middle and the last replaced file get their second name,
    # however short the renames take on this machine.
    with zipfile.ZipFile(fixture.archive) as archive:
        replaced = [i.filename for i in archive.infolist() if i.filename in fixture.old]
    for name in (replaced[0], replaced[len(replaced) // 2], replaced[-1]):
        second = short_name(name, SECOND)
        kills.append((second, kill_once(fixture, 3 * length + 10, failures, second)))

    print(f"{len(kills)} kills:", flush=True)
    for when, phase in kills:
        shown = f"{when * 1000:7.1f} ms" if isinstance(when, float) else f"when {when} appeared"
        print(f"  {shown}  {phase}")
    for phase in PHASES:
        print(f"  {sum(1 for _, p in kills if p == phase):3d}  {phase}")
    if failures:
        print("FAILED:", *failures, sep="\n  ")
        return 1
    shutil.rmtree(work)
    print("passed: every file old or new after every kill; the next run finished the job")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
