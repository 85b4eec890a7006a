#!/usr/bin/env python3
"""Writes a Windows icon file (.ico) holding the given PNG images as they are.

Usage: make_icon.py OUTPUT.ico IMAGE.png...

Windows Vista and later read PNG images inside an icon, so the project's
icon sizes go in unchanged, each one entry of the icon directory.
"""

import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("make_icon.py: not a PNG image")
    return struct.unpack(">II", data[16:24])


def main():
    output, images = sys.argv[1], [open(name, "rb").read() for name in sys.argv[2:]]
    if not images:
        raise SystemExit("usage: make_icon.py OUTPUT.ico IMAGE.png...")
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, bodies = b"", b""
    for image in images:
        width, height = png_size(image)
        if width > 256 or height > 256:
            raise SystemExit("make_icon.py: an icon image is at most 256 pixels wide and high")
        # 0 stands for 256 in the directory's one-byte sizes.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), offset + len(bodies))
        bodies += image
    with open(output, "wb") as icon:
        icon.write(directory + entries + bodies)


if __name__ == "__main__":
    main()
