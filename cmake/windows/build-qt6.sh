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
     -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
cmake --build . --parallel "${JOBS:-2}"
cmake --install .
