#!/usr/bin/env python3
"""Moves the resource section of a Windows executable to a page boundary in the file.

    align-resources.py EXE           move it (in place) unless it is there already
    align-resources.py --check EXE   fail unless it is there

The installer carries its payloads (18 MB) as resources. A loader can map a section straight
from the file only when its place in the file and its place in memory agree modulo the page
size; Wine copies any other section into memory when the program starts, which for the
resources alone costs about a tenth of a second. The linker places sections in the file at
multiples of 512 bytes, so the resources land on a page boundary only by chance.

Raw data may have gaps between sections, so zeros are inserted before the resources, and the
file offsets of the resources and of every section after them move by as much; nothing inside
the sections changes (the resource directory refers to memory addresses, not file offsets).
A signed file is refused: its signature covers the file, so alignment comes before signing.
"""
import struct
import sys

PAGE = 4096


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("align-resources: not a Windows executable")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    table = optional + optional_size
    found = []
    for n in range(count):
        at = table + 40 * n
        name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
        raw_size, raw_offset = struct.unpack_from("<II", data, at + 16)
        found.append((name, at, raw_size, raw_offset))
    return directories, found


def main(argv):
    check = argv[:1] == ["--check"]
    if check:
        argv = argv[1:]
    if len(argv) != 1:
        raise SystemExit(__doc__.split("\n\n")[1])
    path = argv[0]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    directories, table = sections(data)
    rsrc = [s for s in table if s[0] == ".rsrc"]
    if not rsrc:
        raise SystemExit(f"align-resources: {path} has no resource section")
    _, _, _, offset = rsrc[0]
    pad = -offset % PAGE
    if check:
        if pad:
            raise SystemExit(f"align-resources: {path}: resources at file offset {offset:#x}, "
                             f"not on a {PAGE}-byte page")
        print(f"ok   {path}: resources at file offset {offset:#x}")
        return
    if pad == 0:
        return
    security_offset, security_size = struct.unpack_from("<II", data, directories + 4 * 8)
    if security_size:
        raise SystemExit(f"align-resources: {path} is signed; align before signing")
    for _, at, raw_size, raw_offset in table:
        if raw_size and raw_offset >= offset:
            struct.pack_into("<I", data, at + 20, raw_offset + pad)
    data[offset:offset] = bytes(pad)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
