#!/usr/bin/env python3
"""make-ico.py OUTPUT.ico IMAGE.png...: an icon file holding the PNG images
as they are (the form Windows reads since Vista), largest last."""
import struct
import sys

out, images = sys.argv[1], sys.argv[2:]
entries = []
for path in images:
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path} is not a PNG image")
    width, height = struct.unpack(">II", data[16:24])
    entries.append((width, height, data))
header = struct.pack("<HHH", 0, 1, len(entries))
offset = len(header) + 16 * len(entries)
directory = b""
for width, height, data in entries:
    # 256 is written as 0; 32 bits per pixel.
    directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out + ".new", "wb") as f:
    f.write(header + directory + b"".join(d for _, _, d in entries))
import os
os.replace(out + ".new", out)
