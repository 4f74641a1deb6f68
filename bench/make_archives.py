#!/usr/bin/env python3
"""The benchmark's own archives, the same bytes on every run and every machine:

    make_archives.py MKPAYLOAD SAMPLE_1080_ZIP OUTDIR

OUTDIR/large.zip, shaped like a real 4K mod's payload: the sample payload's eight members
(its 35.8 MB game executable among them) and a texture archive "textures.big" of 264 MB
that deflate can barely shrink (images already compressed, with a table of contents and
some padding), about 300 MB unpacked. OUTDIR/small.zip: 20,000 members of one byte each.
Both are packed by `mkpayload pack` in the payloads' shape, with fixed timestamps. An
archive already there from the same version of this script is kept.
"""

import hashlib
import os
import random
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

VERSION = "1"  # a change to what is generated changes this
TEXTURES_SIZE = 264 * 1024 * 1024
SMALL_COUNT = 20_000
STAMP = 1792568556  # 2026-10-21 07:42:36 UTC


def textures(path, rng):
    """A BIGF-like archive: a table of contents, then files of 64 KB to 2 MB, each a header
    and a body of random bytes (compressed images), some ending in zero padding."""
    with open(path, "wb") as out:
        sizes = []
        total = 4096
        while total < TEXTURES_SIZE:
            size = min(rng.randrange(64 << 10, 2 << 20), TEXTURES_SIZE - total)
            sizes.append(size)
            total += size
        toc = b"BIGF" + len(sizes).to_bytes(4, "little")
        for i, size in enumerate(sizes):
            toc += size.to_bytes(4, "little") + f"tex{i:05}.dds".encode()
        out.write(toc[:4096].ljust(4096, b"\0"))
        for i, size in enumerate(sizes):
            header = b"DDS |" + f"tex{i:05}".encode()
            padding = size // 16 if i % 5 == 0 else 0
            body = rng.randbytes(size - len(header) - padding)
            out.write(header + body + b"\0" * padding)


def pack(mkpayload, out, folder):
    """Packs `folder` with every file stamped STAMP (read as UTC, as the packing reads it)."""
    for path in folder.rglob("*"):
        os.utime(path, (STAMP, STAMP))
    subprocess.run([mkpayload, "pack", str(out), str(folder)], check=True,
                   stdout=subprocess.DEVNULL, env={**os.environ, "TZ": "UTC"})


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    mkpayload, sample, outdir = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    outdir.mkdir(parents=True, exist_ok=True)
    stamp = outdir / "version"
    key = VERSION + " " + hashlib.sha256(sample.read_bytes()).hexdigest()
    if stamp.exists() and stamp.read_text() == key and (outdir / "large.zip").exists() \
            and (outdir / "small.zip").exists():
        return
    work = outdir / "folders"
    shutil.rmtree(work, ignore_errors=True)

    large = work / "large"
    large.mkdir(parents=True)
    with zipfile.ZipFile(sample) as archive:
        archive.extractall(large)
    textures(large / "textures.big", random.Random(20))
    pack(mkpayload, outdir / "large.zip", large)

    small = work / "small"
    small.mkdir(parents=True)
    for i in range(SMALL_COUNT):
        (small / f"m{i:05}.dat").write_bytes(bytes([i % 251]))
    pack(mkpayload, outdir / "small.zip", small)

    shutil.rmtree(work)
    stamp.write_text(key)


if __name__ == "__main__":
    main()
