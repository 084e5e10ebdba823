#!/usr/bin/env python3
"""xwd_to_png.py SCREEN.xwd OUT.png: the screen Xvfb keeps in its frame-buffer
file (-fbdir; X window dump format, 24/32 bits per pixel) as a PNG picture.
Fails when the screen is one flat colour, which no window leaves."""
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
fields = struct.unpack(">25I", data[:100])
header_size, width, height = fields[0], fields[4], fields[5]
byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
if bits_per_pixel != 32:
    sys.exit(f"unsupported depth: {bits_per_pixel} bits per pixel")
pixels = data[header_size + 12 * ncolors:]
order = "<" if byte_order == 0 else ">"


def shift(mask):
    return (mask & -mask).bit_length() - 1


shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
rows = []
colours = set()
for y in range(height):
    line = pixels[y * bytes_per_line:y * bytes_per_line + 4 * width]
    row = bytearray(b"\0")
    for (value,) in struct.iter_unpack(order + "I", line):
        rgb = bytes((value >> s) & 0xFF for s in shifts)
        row += rgb
        if len(colours) < 3:
            colours.add(rgb)
    rows.append(bytes(row))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
if len(colours) < 2:
    sys.exit("the screen is empty")
