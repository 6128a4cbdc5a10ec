#!/usr/bin/env python3
"""Cuts the metainfo's screenshots out of the window tests' screenshots.

The window tests keep a shot of their whole X display, with the window at its
inner size of 1280 x 800 in the top left corner. Run after quira_shell_tests:

    crop_window.py BUILD/desktop/app/src/shell

It writes main-window.png (InterfaceWindow: a file opened from the command
line) and ocr-dialog.png (the OCR dialog) beside itself. Standard library
only: the shots are 8-bit RGB PNGs as the tests write them.
"""
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 1280, 800
SHOTS = {"interface-window.png": "main-window.png", "ocr-window.png": "ocr-dialog.png"}


def chunks(data):
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def read_rgb(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    idat = b""
    for kind, body in chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 2, 0):
                sys.exit(f"{path}: not an 8-bit RGB PNG without interlace")
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, row = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            left = row[x - 3] if x >= 3 else 0
            up = previous[x]
            corner = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(row)
        previous = row
    return width, height, rows


def write_rgb(path, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", len(rows[0]) // 3, len(rows), 8, 2, 0, 0, 0)
    pixels = b"".join(b"\0" + bytes(row) for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9))
                  + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: crop_window.py FOLDER-OF-THE-WINDOW-TESTS-SHOTS")
    here = os.path.dirname(os.path.abspath(__file__))
    for shot, name in SHOTS.items():
        width, height, rows = read_rgb(os.path.join(sys.argv[1], shot))
        if width < WIDTH or height < HEIGHT:
            sys.exit(f"{shot}: {width} x {height}, smaller than the window")
        write_rgb(os.path.join(here, name), [row[:WIDTH * 3] for row in rows[:HEIGHT]])


if __name__ == "__main__":
    main()
