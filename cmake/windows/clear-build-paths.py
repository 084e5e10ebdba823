#!/usr/bin/env python3
"""clear-build-paths.py IMAGE PREFIX...: takes the build machine's folders out
of a Windows program or DLL, in place.

Two kinds of such text come from the static Qt: the installation prefix its
build recorded (qt_prfxpath=..., read only when no qt.conf names another, and
every program carries one), which is blanked; and the names of its source
files, kept for diagnostics, which lose the folder part. Both are C strings in
read-only data: the text is rewritten in place, shortened and padded with NUL
bytes, so no offset changes. Any other text that names one of the PREFIX
folders is an error: a program could use it as a path at run time, and it
must be fixed where it is made.
"""
import re
import sys

SOURCE_FILE = re.compile(rb"\.(c|cc|cpp|cxx|h|hpp)$")
QT_PREFIX = b"qt_prfxpath="


def c_string_end(data, start):
    end = data.find(b"\0", start)
    return len(data) if end < 0 else end


def main():
    image, prefixes = sys.argv[1], [p.encode() for p in sys.argv[2:] if p]
    with open(image, "rb") as f:
        data = bytearray(f.read())
    # Qt's recorded prefix, and the folder it was built in (its sources lay
    # beside it), whatever machine built it.
    at = data.find(QT_PREFIX)
    while at >= 0:
        start = at + len(QT_PREFIX)
        end = c_string_end(data, start)
        recorded = bytes(data[start:end])
        if recorded.startswith(b"/"):
            prefixes.append(recorded.rsplit(b"/", 1)[0] or recorded)
        data[start:end] = b"\0" * (end - start)
        at = data.find(QT_PREFIX, end)
    failures = []
    for prefix in sorted(set(prefixes), key=len, reverse=True):
        at = data.find(prefix)
        while at >= 0:
            start = at
            while start > 0 and 0x20 <= data[start - 1] < 0x7F:
                start -= 1
            end = c_string_end(data, at)
            text = bytes(data[start:end])
            if start == at and SOURCE_FILE.search(text):
                name = text.rsplit(b"/", 1)[-1]
                data[start:end] = name + b"\0" * (len(text) - len(name))
            else:
                failures.append(text.decode(errors="replace"))
            at = data.find(prefix, end)
    if failures:
        for text in failures:
            print(f"{image}: names a folder of the build machine: {text}", file=sys.stderr)
        return 1
    with open(image, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
