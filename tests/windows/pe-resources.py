#!/usr/bin/env python3
"""pe-resources.py --version X.Y.Z [--window IMAGE]... [--console IMAGE]...
                  [--library IMAGE]... [--setup IMAGE]...

Reads the resources of Windows images as the system reads them and checks what
each kind of shipped file must carry:

- every image: a version resource whose fixed part and ProductVersion are
  X.Y.Z, with CompanyName, FileDescription and LegalCopyright;
- every program (--window, --console, --setup): an application manifest that
  declares Windows 10 and 11 (supportedOS) and long paths (longPathAware);
- a windowed program (--window) and the installer (--setup): DPI awareness
  per monitor in that manifest, and for the window the common controls of
  version 6;
- the project's programs (--window, --console): the main icon at each size
  Windows draws it (16, 20, 24, 32, 40, 48, 64 and 256 pixels).

Prints one line per image and problem; exits 1 when any check fails.
"""
import argparse
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON_GROUP = 14
RT_VERSION = 16
RT_MANIFEST = 24
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)


class Image:
    """The resource tree of a PE file: {type: {name: [(language, bytes)]}}."""

    def __init__(self, path):
        self.data = open(path, "rb").read()
        self.resources = {}
        if self.data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", self.data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.rva, _ = struct.unpack_from("<II", self.data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", self.data, table + 40 * i + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw))
        if self.rva:
            self.base = self.offset(self.rva)
            for kind, names in self.directory(0):
                for name, languages in self.directory(names):
                    for language, leaf in self.directory(languages):
                        data_rva, size = struct.unpack_from("<II", self.data, self.base + leaf)
                        start = self.offset(data_rva)
                        self.resources.setdefault(kind, {}).setdefault(name, []).append(
                            (language, self.data[start:start + size]))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def directory(self, at):
        named, numbered = struct.unpack_from("<HH", self.data, self.base + at + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, self.base + at + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", self.data, self.base + (name & 0x7FFFFFFF))[0]
                start = self.base + (name & 0x7FFFFFFF) + 2
                name = self.data[start:start + 2 * length].decode("utf-16-le")
            yield name, target & 0x7FFFFFFF

    def first(self, kind):
        for languages in self.resources.get(kind, {}).values():
            for _, data in languages:
                return data
        return None


def version_block(data, at=0):
    """(key, value bytes, is text, children, end) of the VS_VERSIONINFO block at `at`."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_bytes]
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        block = version_block(data, child)
        children.append(block)
        child = (block[4] + 3) & ~3
    return key, value, kind == 1, children, end


def version_strings(data):
    """The fixed product version (a.b.c) and the StringFileInfo values."""
    key, fixed, _, children, _ = version_block(data)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise ValueError("no VS_VERSION_INFO")
    product_ms, product_ls = struct.unpack_from("<II", fixed, 16)
    product = f"{product_ms >> 16}.{product_ms & 0xFFFF}.{product_ls >> 16}"
    strings = {}
    for child_key, _, _, tables, _ in children:
        if child_key != "StringFileInfo":
            continue
        for _, _, _, values, _ in tables:
            for name, value, _, _, _ in values:
                strings[name] = value.decode("utf-16-le").rstrip("\0")
    return product, strings


def manifest_settings(text):
    """The manifest's supported systems and its windowsSettings by local name."""
    root = ElementTree.fromstring(text)
    supported = {e.get("Id", "").lower() for e in root.iter() if e.tag.endswith("}supportedOS")}
    settings = {}
    for element in root.iter():
        if element.tag.endswith("}windowsSettings"):
            for setting in element:
                settings[setting.tag.split("}")[-1]] = (setting.text or "").strip()
    controls = any(e.tag.endswith("}assemblyIdentity") and e.get("name") == "Microsoft.Windows.Common-Controls"
                   for e in root.iter())
    return supported, settings, controls


def icon_sizes(image):
    sizes = set()
    for languages in image.resources.get(RT_ICON_GROUP, {}).values():
        for _, data in languages:
            count = struct.unpack_from("<H", data, 4)[0]
            for i in range(count):
                width = data[6 + 14 * i]
                sizes.add(width or 256)
    return sizes


def check(path, kind, version):
    problems = []
    try:
        image = Image(path)
    except (ValueError, struct.error) as error:
        return [f"not a PE image: {error}"]
    data = image.first(RT_VERSION)
    if data is None:
        problems.append("no version resource")
    else:
        product, strings = version_strings(data)
        if product != version:
            problems.append(f"the fixed product version is {product}, not {version}")
        if strings.get("ProductVersion") != version:
            problems.append(f"ProductVersion is {strings.get('ProductVersion')!r}, not {version!r}")
        for name in ("CompanyName", "FileDescription", "LegalCopyright"):
            if not strings.get(name):
                problems.append(f"the version resource has no {name}")
    if kind != "library":
        text = image.first(RT_MANIFEST)
        if text is None:
            problems.append("no application manifest")
        else:
            supported, settings, controls = manifest_settings(text)
            if WINDOWS_10 not in supported:
                problems.append("the manifest does not declare Windows 10 and 11 (supportedOS)")
            if settings.get("longPathAware", "").lower() != "true":
                problems.append("the manifest is not longPathAware")
            if kind in ("window", "setup"):
                per_monitor = settings.get("dpiAwareness", "").lower().startswith("permonitor") or \
                    settings.get("dpiAware", "").lower() == "true/pm"
                if not per_monitor:
                    problems.append(f"the manifest is not DPI-aware per monitor: {settings}")
            if kind == "window" and not controls:
                problems.append("the manifest does not ask for the common controls of version 6")
    if kind in ("window", "console"):
        missing = sorted(set(ICON_SIZES) - icon_sizes(image))
        if missing:
            problems.append(f"the main icon lacks the sizes {missing} (has {sorted(icon_sizes(image))})")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    for kind in ("window", "console", "library", "setup"):
        parser.add_argument(f"--{kind}", action="append", default=[])
    arguments = parser.parse_args()
    failures = 0
    for kind in ("window", "console", "library", "setup"):
        for path in getattr(arguments, kind):
            problems = check(path, kind, arguments.version)
            for problem in problems:
                print(f"FAIL: {path}: {problem}")
            if not problems:
                print(f"ok: {path}")
            failures += len(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
