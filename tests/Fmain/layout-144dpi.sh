#!/usr/bin/env bash
# tests/Fmain/layout-144dpi.sh WINE-RUN FMAIN-TEST PREFIX: the window's layout
# tests under Wine at 144 DPI (Windows at 150 %), in a Wine prefix of their
# own (PREFIX, made on first use by WINE-RUN, with Tahoma among its fonts)
# whose screen is set to 144 pixels per inch, as Windows' display settings
# set it (LogPixels). The rest of the environment is fmain_test's own (ctest).
set -euo pipefail
wine_run=${1:?usage: layout-144dpi.sh WINE-RUN FMAIN-TEST PREFIX} program=${2:?} prefix=${3:?}
export WINEPREFIX=$prefix
"$wine_run" cmd.exe /c exit
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -w
export ZEL_EXPECTED_DPI=144
exec "$wine_run" "$program" --gtest_filter='LayoutTest.*'
