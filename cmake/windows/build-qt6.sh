#!/bin/bash
# Shared, release, minimal Qt 6 (the qt6-base source package of the Windows
# suite, scripts/windows-version) for x86_64-w64-mingw32, with the suite's own
# qt6-base-dev-tools (same version) as the host Qt: run in a system of that
# suite (scripts/windows-env). Run by scripts/windows-deps with:
#   QT_SOURCE  the source unpacked by `apt-get source qt6-base`
#   QT_BUILD   a build folder          QT_PREFIX  where Qt is installed
#   JOBS       parallel jobs
# Shared, so that a user can replace the Qt DLLs the programs load. Debian's
# repack lacks src/3rdparty/wintab (hence -no-feature-tabletevent). Qt's own
# stack protector stays on; _FORTIFY_SOURCE=2 is added as for the programs,
# and the source and compiler folders named by __FILE__ (assertion texts) are
# written as relative names, so no image names a folder of the build machine.
# The patches beside this file (qt6-base-patches/) are applied to the source
# first; the notices name them with the source package.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gcc_dir=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
flags="-D_FORTIFY_SOURCE=2 -fmacro-prefix-map=$QT_SOURCE/=qtbase/ -fmacro-prefix-map=$QT_BUILD/="
flags+=" -fmacro-prefix-map=$gcc_dir/include/= -fmacro-prefix-map=/usr/x86_64-w64-mingw32/include/="
mkdir -p "$QT_BUILD" && cd "$QT_BUILD"

# The system DLLs Qt's DLLs and plugins import that are not KnownDLLs (those
# the loader takes from System32 only, tests/windows/pe-hardening.sh): were
# they imported, the loader would resolve them as Qt6Core.dll (or the plugin)
# loads, before a program's main restricts the DLL search
# (src/processstart), and take a DLL of that name from the program's folder
# first. Qt links them from delay-import libraries made here instead, which
# come first on the linker's search path: each is loaded on its first call,
# from System32 alone, by the delay-load helper linked into every Qt image
# (delay-load-system32.c; the runtime's own would search the program's folder
# first). Only functions go in (a delay import cannot carry data): a Qt DLL
# that used data of one of them would fail to link rather than read a thunk.
delay_dir=$QT_BUILD/zel-delay-import
mkdir -p "$delay_dir"
mingw_lib=/usr/x86_64-w64-mingw32/lib
for lib in authz d2d1 d3d9 d3d11 d3d12 dwmapi dwrite dxgi mpr netapi32 userenv uxtheme \
           version winmm wtsapi32; do
    dll=$(x86_64-w64-mingw32-dlltool --identify "$mingw_lib/lib$lib.a")
    # The functions: a thunk (text) beside the import's address (__imp_).
    x86_64-w64-mingw32-nm --defined-only "$mingw_lib/lib$lib.a" | awk '
        $3 ~ /^__imp_/ { imp[substr($3, 7)] = 1 }
        $2 == "T" && $3 !~ /^__imp_/ { code[$3] = 1 }
        END { for (name in code) if (name in imp) print name }' | sort >"$delay_dir/$lib.names"
    [ -s "$delay_dir/$lib.names" ] || { echo "no functions in lib$lib.a" >&2; exit 1; }
    { printf 'LIBRARY "%s"\nEXPORTS\n' "$dll"; cat "$delay_dir/$lib.names"; } >"$delay_dir/$lib.def"
    x86_64-w64-mingw32-dlltool --input-def "$delay_dir/$lib.def" --dllname "$dll" \
        --output-delaylib "$delay_dir/lib$lib.a"
done
x86_64-w64-mingw32-gcc-posix -O2 $flags -Wall -Werror -c "$here/delay-load-system32.c" \
    -o "$delay_dir/delay-load-system32.o"
link_flags="-L$delay_dir $delay_dir/delay-load-system32.o"
"$QT_SOURCE/configure" -prefix "$QT_PREFIX" \
  -release -shared -opensource -confirm-license \
  -platform linux-g++ -xplatform win32-g++ -qt-host-path /usr \
  -nomake tests -nomake examples \
  -no-opengl -no-dbus -no-icu -no-fontconfig -no-glib -no-pkg-config -no-zstd \
  -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent \
  -no-feature-vulkan -no-feature-androiddeployqt \
  -no-feature-tabletevent \
  -qt-zlib -qt-libpng -no-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion \
  -- -DCMAKE_TOOLCHAIN_FILE="$here/qt-mingw64.cmake" \
     -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
     -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
     -DCMAKE_SHARED_LINKER_FLAGS="$link_flags" -DCMAKE_MODULE_LINKER_FLAGS="$link_flags"
cmake --build . --parallel "${JOBS:-2}"
cmake --install .
