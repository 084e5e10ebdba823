#!/usr/bin/env bash
# wine-unc-share.sh <wine-run> <server> <share> <folder>: makes the UNC path
# \\<server>\<share> of the Wine prefix that <wine-run> uses name <folder>
# (Wine answers a UNC name from dosdevices/unc/<server>/<share>), so that the
# Windows programs under test reach a local folder through a UNC path, with
# Windows' own path handling and locking on it. Creates <folder>, empties it.
set -euo pipefail
wine_run=$1
server=$2
share=$3
folder=$4
drive_c=$(WINEDEBUG=-all "$wine_run" winepath.exe -u 'C:\' 2>/dev/null | tr -d '\r')
dosdevices=$(dirname "$drive_c")
[ -d "$dosdevices" ] || { echo "no dosdevices folder beside '$drive_c'" >&2; exit 1; }
rm -rf "$folder"
mkdir -p "$folder" "$dosdevices/unc/$server"
ln -sfn "$(cd "$folder" && pwd)" "$dosdevices/unc/$server/$share"
