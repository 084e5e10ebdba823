#!/bin/bash
# Static, release, minimal Qt 6 (Debian 12's qt6-base source package) for
# x86_64-w64-mingw32, with Debian's host Qt tools (qt6-base-dev-tools) as the
# host Qt. Run by scripts/windows-deps with:
#   QT_SOURCE  the source unpacked by `apt-get source qt6-base`
#   QT_BUILD   a build folder          QT_PREFIX  where Qt is installed
#   JOBS       parallel jobs
# Debian's repack lacks src/3rdparty/wintab (hence -no-feature-tabletevent);
# with -no-direct2d a static link also needs -no-feature-directwrite3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$QT_BUILD" && cd "$QT_BUILD"
"$QT_SOURCE/configure" -prefix "$QT_PREFIX" \
  -release -static -static-runtime -opensource -confirm-license \
  -platform linux-g++ -xplatform win32-g++ -qt-host-path /usr \
  -nomake tests -nomake examples \
  -no-opengl -no-dbus -no-icu -no-fontconfig -no-glib -no-pkg-config -no-zstd \
  -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent \
  -no-feature-vulkan -no-direct2d -no-feature-androiddeployqt \
  -no-feature-tabletevent -no-feature-directwrite3 \
  -qt-zlib -qt-libpng -no-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion \
  -- -DCMAKE_TOOLCHAIN_FILE="$here/qt-mingw64.cmake" \
     -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
cmake --build . --parallel "${JOBS:-2}"
cmake --install .
