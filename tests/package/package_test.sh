#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR VERSION MULTIARCH
#
# Makes the Debian packages from the build tree BUILD_DIR (CPack, no second
# build), checks them with lintian --pedantic (no error, no warning), unpacks
# each with dpkg-deb -x into one temporary root and checks from there, without
# installing anything:
# - each package holds what it should, with the version of the project, and
#   the control data Debian's tools expect (Multi-Arch, symbols, trigger);
# - the engine file is named after its soname's version, with both links;
#   the pkg-config files name plain folders below an absolute prefix, and
#   those folders hold the files;
# - every program and library is built hardened (full RELRO, bind now), the
#   static libraries carry no debug information;
# - the desktop entry, the AppStream metainfo and the file type validate;
# - the programs start (--version, --help) and run on the shared engine; the
#   bash completion of zel-unlocker-cli completes its command lines;
# - a C++ program built with find_package(ZelDatabase), and one built with
#   pkg-config, against the root open, key and read an encrypted database;
# - a C program with only the engine's <sqlite3.h> (the key calls declared
#   there), built with pkg-config zelsqlite3 and with find_package(ZelSQLite3),
#   does the same and uses the key calls for named databases;
# - the system's Python, whose sqlite3 module links the distribution's
#   libsqlite3.so.0, reads that database through zel-sqlite-run with
#   PRAGMA key and with the key in a file: URI (key=, hexkey=), and without
#   it gets the distribution's SQLITE_NOTADB message,
#   "file is not a database".
set -euo pipefail
build=$1
source=$2
version=$3
multiarch=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# expect_output NAME EXPECTED COMMAND...: the command succeeds and prints EXPECTED
# (a grep -E pattern) somewhere in its output.
expect_output() {
    local name=$1 pattern=$2 out status=0
    shift 2
    out=$("$@" 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
        fail "$name: exit status $status from $*: $out"
    elif ! grep -Eq -- "$pattern" <<<"$out"; then
        fail "$name: expected /$pattern/ in: $out"
    fi
}

echo "== packages (CPack from $build)"
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
declare -A deb
for package in zel-unlocker zel-unlocker-cli zel-sqlite3 libzelsqlite3-0 libzelsqlite3-dev libzeldatabase-dev; do
    file=$(ls "$work/out/${package}_${version}_"*.deb 2>/dev/null || true)
    if [ -z "$file" ]; then
        fail "no package ${package}_${version}_*.deb"
        continue
    fi
    deb[$package]=$file
    echo "$(basename "$file")"
done
[ "$failures" -eq 0 ] || exit 1

echo "== lintian --pedantic"
# (With the debug-symbol packages, .ddeb, made beside the packages.)
lintian --pedantic --fail-on error,warning "${deb[@]}" "$work/out/"*.ddeb >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian reports errors or warnings"
}
cat "$work/lintian.log"

echo "== contents"
root=$work/root
lib=usr/lib/$multiarch
expect_files() {
    local package=$1
    shift
    local listing
    listing=$(dpkg-deb -c "${deb[$package]}" | awk '{print $6}' | sed 's|^\./|/|')
    for path in "$@"; do
        grep -qx -- "$path" <<<"$listing" || fail "$package lacks $path"
    done
}
app=invalid.zeltarvo.unlocker
expect_files zel-unlocker /usr/bin/zel-unlocker "/usr/share/applications/$app.desktop" \
    /usr/share/icons/hicolor/48x48/apps/zel-unlocker.png /usr/share/icons/hicolor/scalable/apps/zel-unlocker.svg \
    "/usr/share/metainfo/$app.metainfo.xml" \
    /usr/share/mime/packages/zel-unlocker.xml /usr/share/man/man1/zel-unlocker.1.gz \
    /usr/share/doc/zel-unlocker/copyright
expect_files zel-unlocker-cli /usr/bin/zel-unlocker-cli /usr/share/man/man1/zel-unlocker-cli.1.gz \
    /usr/share/bash-completion/completions/zel-unlocker-cli
expect_files zel-sqlite3 /usr/bin/zel-sqlite3 /usr/share/man/man1/zel-sqlite3.1.gz \
    /usr/bin/zel-sqlite-run /usr/share/man/man1/zel-sqlite-run.1.gz
# The library file is named after its soname's version (0.<minor>.<patch>).
engine_file=libzelsqlite3.so.0.${version#*.}
expect_files libzelsqlite3-0 "/$lib/$engine_file" "/$lib/libzelsqlite3.so.0" "/$lib/zel/libsqlite3.so.0"
expect_files libzelsqlite3-dev /usr/include/zel/sqlite3.h /usr/include/zel/sqlite3ext.h \
    "/$lib/libzelsqlite3.so" "/$lib/cmake/ZelSQLite3/ZelSQLite3Config.cmake" "/$lib/pkgconfig/zelsqlite3.pc" \
    /usr/share/man/man3/sqlite3_key.3.gz /usr/share/man/man3/sqlite3_key_v2.3.gz \
    /usr/share/man/man3/sqlite3_rekey.3.gz /usr/share/man/man3/sqlite3_rekey_v2.3.gz \
    /usr/share/man/man3/sqlite3_activate_see.3.gz
expect_files libzeldatabase-dev /usr/include/zel/engine/EngineKeys.h \
    /usr/include/zel/Zeldatabase/Zeldatabase.h /usr/include/zel/vcl/SecretBytes.h \
    /usr/include/zel/vcl/SecureMemory.h "/$lib/libzeldatabase.a" "/$lib/libzelvcl.a" "/$lib/libzelsecure.a" \
    "/$lib/cmake/ZelDatabase/ZelDatabaseConfig.cmake" "/$lib/pkgconfig/zeldatabase.pc"
for package in "${!deb[@]}"; do
    [ "$(dpkg-deb -f "${deb[$package]}" Version)" = "$version" ] || fail "$package: version"
    dpkg-deb -x "${deb[$package]}" "$root"
done
expect_output "engine package depends on its libraries" "libc6" dpkg-deb -f "${deb[libzelsqlite3-0]}" Depends
expect_output "cli depends on the engine" "libzelsqlite3-0 \(= $version\)" \
    dpkg-deb -f "${deb[zel-unlocker-cli]}" Depends
expect_output "shlibs of the engine" "^libzelsqlite3 0 libzelsqlite3-0" \
    dpkg-deb --info "${deb[libzelsqlite3-0]}" shlibs
expect_output "symbols of the engine" "^ sqlite3_rekey_v2@Base " dpkg-deb --info "${deb[libzelsqlite3-0]}" symbols
expect_output "the engine's ldconfig trigger" "^activate-noawait ldconfig$" \
    dpkg-deb --info "${deb[libzelsqlite3-0]}" triggers
dpkg-deb --info "${deb[libzelsqlite3-0]}" postinst >/dev/null 2>&1 && fail "the engine package has a postinst"
dpkg-deb --info "${deb[libzelsqlite3-0]}" postrm >/dev/null 2>&1 && fail "the engine package has a postrm"
for package in libzelsqlite3-0 libzelsqlite3-dev libzeldatabase-dev; do
    expect_output "$package is Multi-Arch: same" "^same$" dpkg-deb -f "${deb[$package]}" Multi-Arch
done
expect_output "the engine's -dev package depends on the engine" "^libzelsqlite3-0 \(= $version\)$" \
    dpkg-deb -f "${deb[libzelsqlite3-dev]}" Depends
expect_output "the layer's -dev package depends on the engine's" "libzelsqlite3-dev \(= $version\)" \
    dpkg-deb -f "${deb[libzeldatabase-dev]}" Depends
for link in "libzelsqlite3.so.0:$engine_file" "libzelsqlite3.so:libzelsqlite3.so.0"; do
    [ "$(readlink "$root/$lib/${link%%:*}")" = "${link#*:}" ] || fail "$lib/${link%%:*} does not lead to ${link#*:}"
done
expect_output "the engine file's soname" "\(SONAME\).*\[libzelsqlite3\.so\.0\]$" readelf -d "$root/$lib/$engine_file"

# pkg-config files as its conventions have them: an absolute prefix, libdir
# and includedir below ${prefix}, plain folders in the flags, so that
# pkg-config leaves the system's folders out of them.
pc_variable() { env PKG_CONFIG_PATH="$root/$lib/pkgconfig" pkg-config "--variable=$2" "$1"; }
for pc in zelsqlite3:sqlite3.h:libzelsqlite3.so zeldatabase:Zeldatabase/Zeldatabase.h:libzeldatabase.a; do
    IFS=: read -r pc header library <<<"$pc"
    file=$root/$lib/pkgconfig/$pc.pc
    grep -Eq '//|/\.\.?/|pcfiledir' "$file" && fail "$pc.pc has an unnormalised path: $(grep -E '//|/\.\.?/|pcfiledir' "$file")"
    # shellcheck disable=SC2016 # (the text ${prefix}, as pkg-config reads it)
    grep -q '^libdir=${prefix}/' "$file" || fail "$pc.pc: libdir does not follow prefix"
    # shellcheck disable=SC2016
    grep -q '^includedir=${prefix}/' "$file" || fail "$pc.pc: includedir does not follow prefix"
    expect_output "$pc.pc: prefix" "^/usr$" pc_variable "$pc" prefix
    expect_output "$pc.pc: libdir" "^/usr/lib/$multiarch$" pc_variable "$pc" libdir
    expect_output "$pc.pc: includedir" "^/usr/include/zel$" pc_variable "$pc" includedir
    # The folders it names hold the package's files.
    [ -e "$root$(pc_variable "$pc" includedir)/$header" ] || fail "$pc.pc: no $header in its includedir"
    [ -e "$root$(pc_variable "$pc" libdir)/$library" ] || fail "$pc.pc: no $library in its libdir"
done
expect_output "pkg-config zelsqlite3 leaves the system's library folder out" "^-I/usr/include/zel -lzelsqlite3 *$" \
    env PKG_CONFIG_PATH="$root/$lib/pkgconfig" pkg-config --cflags --libs zelsqlite3
# The consumers below build against the unpacked root: the files with their
# prefix moved there.
mkdir -p "$work/pkgconfig"
for pc in "$root/$lib/pkgconfig/"*.pc; do
    sed "s|^prefix=.*|prefix=$root/usr|" "$pc" >"$work/pkgconfig/${pc##*/}"
done

grep -qi qt <<<"$(dpkg-deb -f "${deb[libzelsqlite3-dev]}" Depends; cat "$root/$lib/pkgconfig/zelsqlite3.pc" \
    "$root/$lib/cmake/ZelSQLite3/"*.cmake)" && fail "libzelsqlite3-dev needs Qt"
for name in sqlite3_key sqlite3_key_v2 sqlite3_rekey sqlite3_rekey_v2 sqlite3_activate_see; do
    grep -q "^SQLITE_API [a-z ]*\b$name(" "$root/usr/include/zel/sqlite3.h" || fail "sqlite3.h does not declare $name"
    # Its manual page renders without a warning (the _v2 pages through .so).
    out=$(cd "$root/usr/share/man" && LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "man3/$name.3.gz" 2>&1 >/dev/null) ||
        fail "man $name: $out"
    [ -z "$out" ] || fail "man $name warns: $out"
done

echo "== hardening and stripping"
while IFS= read -r file; do
    headers=$(readelf -lW "$file" 2>/dev/null)
    dynamic=$(readelf -dW "$file" 2>/dev/null)
    grep -q GNU_RELRO <<<"$headers" || fail "${file#"$root"}: no RELRO"
    grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "${file#"$root"}: not bound now (-z now)"
    # Installed programs find the engine in the system's folders, never by a
    # search path of their own (an empty element would be the current folder).
    grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dynamic" && fail "${file#"$root"}: has a search path: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
done < <(find "$root/usr/bin" "$root/$lib" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' sh {} \; -print)
for archive in "$root/$lib/"*.a; do
    grep -q '\.debug_' <<<"$(readelf -SW "$archive")" && fail "${archive#"$root"} has debug information"
done

echo "== desktop entry, AppStream metainfo, file type"
desktop=$root/usr/share/applications/$app.desktop
[ -z "$(desktop-file-validate "$desktop" 2>&1)" ] || fail "desktop-file-validate: $(desktop-file-validate "$desktop" 2>&1)"
expect_output "the desktop entry opens a file" "^Exec=zel-unlocker %f$" cat "$desktop"
# Only the product's own files: other SQLite databases stay with the programs
# the user has for them (see desktop_defaults.sh below).
expect_output "the desktop entry claims the .s3db type alone" "^MimeType=application/x-zel-tarvo-database;$" \
    cat "$desktop"
expect_output "the desktop entry has keywords" "^Keywords=.+" cat "$desktop"
expect_output "appstreamcli validate" "Validation was successful" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml"
# (A screenshot by web address: AppStream takes no other; the picture is
# made for it by cmake/Screenshot.cmake.)
expect_output "the metainfo has a screenshot" "<image type=\"source\">https?://[^<]+\.png</image>" \
    cat "$root/usr/share/metainfo/$app.metainfo.xml"
expect_output "the metainfo launches the desktop entry" "<launchable type=\"desktop-id\">$app.desktop<" \
    cat "$root/usr/share/metainfo/$app.metainfo.xml"
mkdir -p "$work/mime/packages"
cp "$root/usr/share/mime/packages/zel-unlocker.xml" "$work/mime/packages/"
expect_output "update-mime-database takes the file type" "" update-mime-database "$work/mime"
expect_output "*.s3db is the product's database type" "^50:application/x-zel-tarvo-database:\*\.s3db$" \
    cat "$work/mime/globs2"
expect_output "the product's type is an SQLite database" \
    "^application/x-zel-tarvo-database application/vnd\.sqlite3$" cat "$work/mime/subclasses"

echo "== programs"
export LD_LIBRARY_PATH=$root/$lib
bin=$root/usr/bin
for program in zel-unlocker zel-unlocker-cli zel-sqlite3; do
    expect_output "$program --version" "^$program $version( |$)" "$bin/$program" --version
    # One engine for all: each program needs the library and carries no copy.
    # Here-strings, not pipes into grep -q: its early exit would SIGPIPE the
    # writer, which pipefail reports as a failure.
    grep -q 'NEEDED.*\[libzelsqlite3\.so\.0\]' <<<"$(readelf -d "$bin/$program")" ||
        fail "$program does not link libzelsqlite3.so.0"
    if grep -q ' sqlite3_open' <<<"$(nm -D --defined-only "$bin/$program")"; then
        fail "$program carries an engine of its own"
    fi
done
expect_output "the packaged bash completion" "^all completion cases passed$" \
    "$source/tests/cli/bash_completion_test.sh" "$bin/zel-unlocker-cli" \
    "$root/usr/share/bash-completion/completions/zel-unlocker-cli"
expect_output "zel-sqlite-run --version" "^zel-sqlite-run $version$" "$bin/zel-sqlite-run" --version
expect_output "zel-unlocker --help" "^Usage: zel-unlocker" "$bin/zel-unlocker" --help
expect_output "zel-unlocker-cli --help" "check-locking DATABASE" "$bin/zel-unlocker-cli" --help
# (SQLite's shell ends its -help with status 1, as the stock one does.)
grep -q "^Usage: .*zel-sqlite3 \[OPTIONS\] \[FILENAME \[SQL\]\]" <<<"$("$bin/zel-sqlite3" -help 2>&1)" ||
    fail "zel-sqlite3 -help"
grep -q "PRAGMA rekey=" <<<"$("$bin/zel-sqlite3" --help 2>&1)" || fail "zel-sqlite3 --help names no key pragma"
grep -q 'NEEDED.*\[libedit\.so' <<<"$(readelf -d "$bin/zel-sqlite3")" || fail "zel-sqlite3 has no line editor"
expect_output "zel-sqlite-run --help" "^Usage: zel-sqlite-run PROGRAM" "$bin/zel-sqlite-run" --help

db=$work/encrypted.s3db
"$bin/zel-sqlite3" "$db" "PRAGMA key='sesam 42';" \
    "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);" \
    "INSERT INTO t(name) VALUES ('Anna'), ('Bo'), ('Cai');" >/dev/null
if grep -q "SQLite format 3" "$db"; then fail "the test database is not encrypted"; fi
expect_output "zel-unlocker-cli check-locking" "^Locking works on" \
    "$bin/zel-unlocker-cli" check-locking "$db"

echo "== which program a desktop starts on SQLite files, beside another SQLite program"
# The unpacked share folder as a desktop's data folder: the desktop entry with
# its cache, the file type in a MIME database built from it.
mkdir -p "$work/share/applications"
cp "$desktop" "$work/share/applications/"
update-desktop-database "$work/share/applications"
cp -r "$work/mime" "$work/share/mime"
"$source/tests/package/desktop_defaults.sh" before "$work/desktop" || fail "desktop defaults before"
"$source/tests/package/desktop_defaults.sh" after "$work/desktop" "$work/share" "$bin/zel-sqlite3" ||
    fail "desktop defaults after"
unset LD_LIBRARY_PATH

echo "== find_package(ZelDatabase) and pkg-config against the unpacked root"
if ! cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=$root/usr" >"$work/consumer.log" 2>&1 ||
    ! cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
    cat "$work/consumer.log" >&2
    fail "the consumer does not build with find_package(ZelDatabase)"
else
    expect_output "consumer (CMake) reads the encrypted database" "^rows: 3$" \
        env LD_LIBRARY_PATH="$root/$lib" "$work/consumer/zel-consumer" "$db" "sesam 42"
    if env LD_LIBRARY_PATH="$root/$lib" "$work/consumer/zel-consumer" "$db" wrong >/dev/null 2>&1; then
        fail "consumer (CMake) reads the database with a wrong key"
    fi
fi
# Without -fPIC: Debian's g++ builds position-independent executables, which
# QtCore accepts.
# shellcheck disable=SC2046
if ! PKG_CONFIG_PATH=$work/pkgconfig g++ -o "$work/consumer-pc" \
    "$source/tests/package/consumer/main.cpp" $(PKG_CONFIG_PATH=$work/pkgconfig \
    pkg-config --cflags --libs zeldatabase) >"$work/consumer-pc.log" 2>&1; then
    cat "$work/consumer-pc.log" >&2
    fail "the consumer does not build with pkg-config zeldatabase"
else
    expect_output "consumer (pkg-config) reads the encrypted database" "^rows: 3$" \
        env LD_LIBRARY_PATH="$root/$lib" "$work/consumer-pc" "$db" "sesam 42"
fi

echo "== a C program on the engine alone: pkg-config zelsqlite3 and find_package(ZelSQLite3)"
# -Werror: a key call not declared by the engine's <sqlite3.h> fails the build.
# shellcheck disable=SC2046
if ! cc -std=c99 -Wall -Wextra -Werror -o "$work/c-consumer-pc" "$source/tests/package/c-consumer/main.c" \
    $(PKG_CONFIG_PATH=$work/pkgconfig pkg-config --cflags --libs zelsqlite3) >"$work/c-consumer-pc.log" 2>&1; then
    cat "$work/c-consumer-pc.log" >&2
    fail "the C program does not build with pkg-config zelsqlite3"
else
    expect_output "C program (pkg-config) reads the encrypted database" "^rows: 3$" \
        env LD_LIBRARY_PATH="$root/$lib" "$work/c-consumer-pc" "$db" "sesam 42"
    expect_output "C program (pkg-config) uses the key calls" "^key calls: ok$" \
        env LD_LIBRARY_PATH="$root/$lib" "$work/c-consumer-pc" "$db" "sesam 42"
fi
if ! cmake -S "$source/tests/package/c-consumer" -B "$work/c-consumer" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=$root/usr" >"$work/c-consumer.log" 2>&1 ||
    ! cmake --build "$work/c-consumer" >>"$work/c-consumer.log" 2>&1; then
    cat "$work/c-consumer.log" >&2
    fail "the C program does not build with find_package(ZelSQLite3)"
else
    expect_output "C program (CMake) reads the encrypted database and uses the key calls" "^key calls: ok$" \
        env LD_LIBRARY_PATH="$root/$lib" "$work/c-consumer/zel-c-consumer" "$db" "sesam 42"
fi

echo "== the system's Python through zel-sqlite-run"
cat >"$work/read.py" <<'PY'
import sqlite3, sys
connection = sqlite3.connect(sys.argv[1])
try:
    connection.execute("PRAGMA key='sesam 42'")
    print("rows:", connection.execute("SELECT count(*) FROM t").fetchone()[0])
    print("engine:", sqlite3.sqlite_version)
except sqlite3.DatabaseError as error:
    print("error:", error)
    sys.exit(1)
PY
expect_output "python3 through zel-sqlite-run" "^rows: 3$" \
    "$bin/zel-sqlite-run" /usr/bin/python3 "$work/read.py" "$db"
cat >"$work/uri.py" <<'PY'
import sqlite3, sys, urllib.parse
# The key as a URI parameter, percent-encoded as URIs are.
uri = "file:" + urllib.parse.quote(sys.argv[1]) + "?" + sys.argv[2] + "=" + urllib.parse.quote(sys.argv[3])
connection = sqlite3.connect(uri, uri=True)
print("rows:", connection.execute("SELECT count(*) FROM t").fetchone()[0])
PY
expect_output "python3 through zel-sqlite-run, the key in the URI" "^rows: 3$" \
    "$bin/zel-sqlite-run" /usr/bin/python3 "$work/uri.py" "$db" key "sesam 42"
expect_output "python3 through zel-sqlite-run, the hexadecimal key in the URI" "^rows: 3$" \
    "$bin/zel-sqlite-run" /usr/bin/python3 "$work/uri.py" "$db" hexkey 736573616d203432
out=$(/usr/bin/python3 "$work/read.py" "$db" 2>&1) && fail "python3 without the wrapper read it: $out"
grep -q "^error: file is not a database$" <<<"$out" ||
    fail "python3 without the wrapper: $out"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all package checks passed"
