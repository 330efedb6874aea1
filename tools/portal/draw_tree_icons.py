#!/usr/bin/env python3
"""Draws the portal tree's 16 x 16 icons (folder.png, folderopen.png, link.png)
into a folder (default: ./images). Run it after changing a picture here and
commit the PNG files it writes."""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 16
FOLDER = (240, 180, 60, 255)
FOLDER_DARK = (200, 140, 30, 255)
LINK = (0, 120, 215, 255)
CLEAR = (0, 0, 0, 0)


def png(pixels):
    raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def draw(inside):
    return [[inside(x, y) for x in range(SIZE)] for y in range(SIZE)]


def folder(x, y):
    if 3 <= y <= 4 and 1 <= x <= 6:
        return FOLDER_DARK  # the tab
    if 5 <= y <= 13 and 1 <= x <= 14:
        return FOLDER_DARK if y in (5, 13) or x in (1, 14) else FOLDER
    return CLEAR


def folder_open(x, y):
    if 3 <= y <= 4 and 1 <= x <= 6:
        return FOLDER_DARK
    if 5 <= y <= 7 and 1 <= x <= 13:
        return FOLDER_DARK
    # the open front leans to the right
    if 8 <= y <= 13 and 1 + (13 - y) // 2 <= x <= 14 - (13 - y) // 3:
        return FOLDER
    return CLEAR


def link(x, y):
    # two chain rings, drawn as outlined rounded boxes on a diagonal
    for cx, cy in ((5, 10), (10, 5)):
        dx, dy = abs(x - cx), abs(y - cy)
        if max(dx, dy) == 3 and min(dx, dy) <= 2 or (max(dx, dy) == 2 and min(dx, dy) == 2):
            return LINK
    return CLEAR


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "images")
    out.mkdir(parents=True, exist_ok=True)
    for name, inside in (("folder.png", folder), ("folderopen.png", folder_open), ("link.png", link)):
        (out / name).write_bytes(png(draw(inside)))


if __name__ == "__main__":
    main()
