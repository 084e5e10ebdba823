#!/usr/bin/env python3
"""make-notices.py OUTPUT KEY=VALUE...: THIRD-PARTY-NOTICES.txt of the Windows
packages, the installer's licence page too: the product's licence, then each
part shipped beside it or linked into it, with its licence, its notices and,
for the LGPL parts, where its corresponding source is.

  product=FILE        the product's copyright file: its paragraphs before the
                      one on the engine are the product's licence, its
                      indented ones SQLite's dedication
  sqlite=VERSION      the engine's SQLite
  qt=DIR              the Qt prefix: zel-source (the source package, its
                      version, the patches applied), sbom/*.spdx (what Qt
                      contains), licenses/ (the texts the SBOM names)
  patches=DIR         the patches named in zel-source
  helper=FILE         the delay-load helper linked into Qt's images
  openssl=DIR         the OpenSSL prefix: zel-source, LICENSE.txt
  compiler=VERSION    the compiler's (GCC's) version
  gcc=NAME VERSION    the source package of the compiler's runtime DLLs
  gcc_copyright=FILE  its copyright file (GPL-3 with the runtime exception)
  mingw=NAME VERSION  the source package of the MinGW-w64 runtime
  mingw_copyright=FILE
  licenses=DIR        the system's common licence texts (GPL-3, LGPL-3)
"""
import glob
import os
import re
import sys

RULE = "=" * 78
# Said before each Debian copyright file, which covers a whole source package
# and points to a Debian system's licence folder.
DEBIAN_COPYRIGHT = """ It covers the whole source
package: the licences it names for the compilers, their tools and their
documentation concern parts not shipped here. Where it points to the licence
texts of a Debian system (/usr/share/common-licenses), the GNU GPL version 3
and LGPL version 3 are given in full in section 4."""


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().replace("\r\n", "\n").rstrip() + "\n"


def section(title, body):
    return f"\n{RULE}\n{title}\n{RULE}\n\n{body.rstrip()}\n"


def product_parts(path):
    paragraphs = read(path).split("\n\n")
    licence, sqlite = [], []
    for paragraph in paragraphs:
        if paragraph.startswith("The engine"):
            break
        licence.append(paragraph)
    sqlite = [p for p in paragraphs if p.startswith("  ")]
    return "\n\n".join(licence), "\n\n".join(sqlite)


def source_of(prefix):
    lines = read(os.path.join(prefix, "zel-source")).splitlines()
    package, version = lines[0].split(" ", 1)
    patches = [line.split(" ", 1)[1] for line in lines[1:] if line.startswith("patch ")]
    return package, version, patches


def sbom_packages(prefix):
    """(name, version, licence, copyright) of each part Qt's SBOM lists,
    without those of the test library (not shipped)."""
    parts = []
    for spdx in glob.glob(os.path.join(prefix, "sbom", "*.spdx")):
        text = read(spdx)
        for block in re.split(r"\n(?=PackageName: )", text)[1:]:
            def field(name):
                m = re.search(rf"^{name}: <text>(.*?)</text>", block, re.M | re.S)
                if not m:
                    m = re.search(rf"^{name}: (.*)$", block, re.M)
                return m.group(1).strip() if m else ""
            name, licence = field("PackageName"), field("PackageLicenseConcluded")
            if name.startswith("Test") or licence in ("", "NOASSERTION"):
                continue
            parts.append((name, field("PackageVersion"), licence, field("PackageCopyrightText")))
    return parts


def chosen(licence):
    """Qt's own parts are offered under several licences: these programs take
    LGPL-3.0-only where it is offered, and never the commercial licence.
    Other choices are kept as Qt states them."""
    if "(" in licence:
        return licence
    offered = [choice.strip() for choice in licence.split(" OR ")]
    if "LGPL-3.0-only" in offered:
        return "LGPL-3.0-only"
    if "FTL" in offered:  # FreeType: its own licence, not the GPL-2.0 alternative
        return "FTL"
    offered = [choice for choice in offered if choice != "LicenseRef-Qt-Commercial"]
    return " OR ".join(offered)


def licence_ids(expression):
    return [w for w in re.findall(r"[A-Za-z0-9.+-]+", expression)
            if w not in ("OR", "AND", "WITH")]


def main():
    out = sys.argv[1]
    args = dict(a.split("=", 1) for a in sys.argv[2:])
    licence, sqlite_notice = product_parts(args["product"])
    qt_package, qt_version, qt_patches = source_of(args["qt"])
    ssl_package, ssl_version, _ = source_of(args["openssl"])
    gcc_package, gcc_version = args["gcc"].split(" ", 1)
    mingw_package, mingw_version = args["mingw"].split(" ", 1)
    qt_upstream = qt_version.split("+")[0].split("-")[0]
    ssl_upstream = ssl_version.split("-")[0]

    text = ["ZEL Tarvo Unlocker for Windows: licences and notices\n"]
    text.append(f"""
This folder holds ZEL Tarvo Unlocker and the libraries its programs use. The
parts, and the sections below that give their licences and notices:

  zel-unlocker.exe, zel-unlocker-cli.exe,     ZEL Tarvo Unlocker (1), with
  zel-sqlite3.exe, zelsqlite3.dll             SQLite (2) and OpenSSL's
                                              libcrypto (3) linked in
  Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll,    Qt {qt_upstream} (4), under the GNU
  Qt6Xml.dll, platforms\\qwindows.dll,         Lesser General Public License
  styles\\qmodernwindowsstyle.dll, qt.conf     version 3
  libgcc_s_seh-1.dll, libstdc++-6.dll         GCC's runtime libraries (5)
  libwinpthread-1.dll, and the start-up       the MinGW-w64 runtime (6)
  code in every program and DLL

Qt is used as shared libraries: you may replace the Qt DLLs and plugins in
this folder with others of Qt {qt_upstream.rsplit('.', 1)[0]} built by the same compiler (MinGW-w64,
GCC {args['compiler'].split('.')[0]}, POSIX threads), for instance from the source named in
section 4 with changes of your own; qt.conf tells Qt to look for its plugins
in this folder.
""")
    text.append(section("1. ZEL Tarvo Unlocker", licence))
    text.append(section(
        f"2. SQLite {args['sqlite']} (in zelsqlite3.dll and zel-sqlite3.exe)",
        "The engine is built from SQLite's source, with this product's page codec\n"
        "and a few patches of its own. SQLite is in the public domain; it carries\n"
        f"this notice:\n\n{sqlite_notice}"))
    text.append(section(
        f"3. OpenSSL {ssl_upstream} (libcrypto, linked into the programs)",
        f"Built from Debian's source package {ssl_package}, version {ssl_version}.\n"
        "OpenSSL is licensed under the Apache License 2.0, which follows.\n\n"
        + read(os.path.join(args["openssl"], "LICENSE.txt"))))

    qt_body = [f"""Qt {qt_upstream}: Copyright (C) The Qt Company Ltd. and other contributors.
Qt is used here under the GNU Lesser General Public License version 3
(LGPL-3.0-only; its text, and that of the GNU General Public License version 3
it adds to, follow below).

Corresponding source: Qt's DLLs and plugins in this folder are built from
Debian's source package {qt_package}, version {qt_version}, of Debian 13
"trixie" (on a Debian system: apt-get source {qt_package}={qt_version}),
configured as shared libraries for x86_64-w64-mingw32 with Debian's MinGW-w64
compilers"""]
    if qt_patches:
        qt_body.append(", with these changes, given here in full:\n")
        for name in qt_patches:
            qt_body.append(f"\n--- {name}\n" + read(os.path.join(args["patches"], name)))
    else:
        qt_body.append(".\n")
    qt_body.append(
        "\nEach Qt DLL and plugin is also linked with this product's delay-load helper,\n"
        "through which it loads the system DLLs it uses that Windows would otherwise\n"
        "look for in this folder first (they are linked as delay imports, made with\n"
        "MinGW-w64's dlltool); the helper, given here in full:\n\n--- "
        + os.path.basename(args["helper"]) + "\n" + read(args["helper"]))
    qt_body.append("\nQt contains these parts, under the licences given (from Qt's own SBOM):\n")
    wanted = ["LGPL-3.0-only", "GPL-3.0-only"]
    for name, version, part_licence, copyright in sbom_packages(args["qt"]):
        taken = chosen(part_licence)
        for lid in licence_ids(taken):
            if lid not in wanted:
                wanted.append(lid)
        qt_body.append(f"\n  {name} {version}\n    Licence: {taken}\n")
        for line in copyright.splitlines():
            qt_body.append(f"    {line.strip()}\n")
    qt_body.append("\nThe licence texts follow.\n")
    for lid in wanted:
        path = os.path.join(args["qt"], "licenses", f"{lid}.txt")
        if lid == "LGPL-3.0-only":
            path = os.path.join(args["licenses"], "LGPL-3")
        elif lid == "GPL-3.0-only":
            path = os.path.join(args["licenses"], "GPL-3")
        if os.path.exists(path):
            qt_body.append(f"\n----- {lid} -----\n\n" + read(path))
        else:
            qt_body.append(f"\n----- {lid} -----\n\n(The SPDX licence {lid}; Qt's source names it.)\n")
    text.append(section(f"4. Qt {qt_upstream}", "".join(qt_body)))

    text.append(section(
        "5. GCC's runtime libraries (libgcc_s_seh-1.dll, libstdc++-6.dll)",
        "These are under the GNU General Public License version 3 with the GCC\n"
        "Runtime Library Exception 3.1, which lets programs use them under terms of\n"
        f"their own. GCC {args['compiler']}, built from Debian's source package {gcc_package},\n"
        f"version {gcc_version}; Debian's copyright file for it follows.{DEBIAN_COPYRIGHT}\n\n"
        + read(args["gcc_copyright"])))
    text.append(section(
        "6. The MinGW-w64 runtime (libwinpthread-1.dll, the start-up code)",
        f"Built from Debian's source package {mingw_package}, version {mingw_version};\n"
        f"Debian's copyright file for it follows.{DEBIAN_COPYRIGHT}\n\n" + read(args["mingw_copyright"])))
    content = "".join(text)
    # With a byte order mark: the installer and Notepad read it as UTF-8.
    with open(out, "w", encoding="utf-8-sig", newline="\r\n") as f:
        f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
