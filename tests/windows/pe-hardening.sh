#!/usr/bin/env bash
# tests/windows/pe-hardening.sh [--folder DIR]... IMAGE...: checks the Windows
# programs and DLLs the packages ship, as a loader and an attacker see them:
# - DllCharacteristics: relocatable anywhere (DYNAMIC_BASE, HIGH_ENTROPY_VA:
#   ASLR over the 64-bit range) and no code run from data (NX_COMPAT);
# - a program imports SetDefaultDllDirectories (src/processstart);
# - the DLLs an image imports (those the loader resolves as it loads the
#   image, before a program's main restricts the search) are images given
#   here (they ship together), API sets or KnownDLLs: any other would be
#   looked for in the program's folder first; Qt's DLLs take the other
#   system DLLs they use as delay imports (cmake/windows/build-qt6.sh);
# - the stack protector is linked in: the runtime's failure routine, whose message
#   survives stripping, and, with a symbol table (the build tree's images),
#   the guard it checks; not asked of the compiler's own runtime DLLs
#   (libgcc_s_seh-1, libstdc++-6, libwinpthread-1: Debian builds them with
#   the compiler, without it), which get the other checks;
# - no folder of the build machine (each --folder, Qt's recorded prefix, a
#   Linux system path) in the image as it ships, that is stripped.
# With --compile-commands FILE (the build's compile_commands.json): every C
# and C++ unit was compiled with the strong stack protector and
# _FORTIFY_SOURCE=2 (which leaves a trace in an image only where a size is
# known at compile time).
# Prints one line per image and problem; exits 1 when any check fails.
set -uo pipefail
folders=()
commands=
while [ $# -gt 0 ]; do
    case "$1" in
        --folder) folders+=("$2") ;;
        --compile-commands) commands=$2 ;;
        *) break ;;
    esac
    shift 2
done
[ $# -gt 0 ] || { echo "usage: $0 [--folder DIR]... [--compile-commands FILE] IMAGE..." >&2; exit 2; }
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm
strip=x86_64-w64-mingw32-strip
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The KnownDLLs of Windows 10 and 11 (Session Manager\KnownDLLs): the loader
# maps these from System32 whatever the search order; ntdll is always
# mapped before any image. The one list of them.
known_dlls=" advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32
    kernel32 msctf msvcrt normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi
    shcore shell32 shlwapi user32 wldap32 ws2_32"
known_dlls="${known_dlls//$'\n'/ } "  # names between spaces, not line ends
shipped_names=" "
for image in "$@"; do
    name=$(basename "$image" .dll)
    shipped_names+="${name,,} "
done
failures=0
fail() {
    echo "FAIL: $1: $2"
    failures=$((failures + 1))
}
for image in "$@"; do
    name=$(basename "$image")
    [ -f "$image" ] || { fail "$name" "no such file: $image"; continue; }
    headers=$("$objdump" -p "$image") || { fail "$name" "not a PE image"; continue; }
    characteristics=$(printf '%s\n' "$headers" | awk '$1 == "DllCharacteristics" {print $2}')
    for flag in 0020:HIGH_ENTROPY_VA 0040:DYNAMIC_BASE 0100:NX_COMPAT; do
        (( 0x${characteristics:-0} & 0x${flag%%:*} )) ||
            fail "$name" "DllCharacteristics ${characteristics:-?} lacks ${flag#*:}"
    done
    # Only the import tables: the delay imports are listed after them.
    imported=$(printf '%s\n' "$headers" |
        awk '/^The Import Tables/ {on = 1} /^The (Delay Import|Export) Tables/ {on = 0}
             on && $1 == "DLL" && $2 == "Name:" {print tolower($3)}')
    for dll in $imported; do
        base=${dll%.dll}
        case "$base" in api-ms-win-* | ext-ms-*) continue ;; esac
        [[ "$known_dlls$shipped_names" == *" $base "* ]] ||
            fail "$name" "imports $dll, which is neither shipped nor a KnownDLL (a delay import would do)"
    done
    case "$name" in
        *.exe)
            grep -Eq '[[:space:]]SetDefaultDllDirectories$' <<<"$headers" ||
                fail "$name" "does not import SetDefaultDllDirectories"
            ;;
    esac
    shipped=$scratch/$name
    "$strip" -o "$shipped" "$image" 2>/dev/null || cp "$image" "$shipped"
    case "$name" in
        libgcc_s_seh-1.dll | libstdc++-6.dll | libwinpthread-1.dll) ;;
        *)
            grep -aq 'stack smashing detected' "$shipped" ||
                fail "$name" "no stack protector (__stack_chk_fail is not linked)"
            symbols=$("$nm" "$image" 2>/dev/null || true)
            if [ -n "$symbols" ] && ! grep -Eq ' [BbDd] _?__stack_chk_guard$' <<<"$symbols"; then
                fail "$name" "no stack protector guard (__stack_chk_guard)"
            fi
            ;;
    esac
    text=$(strings -a "$shipped")
    for folder in "${folders[@]}"; do
        found=$(printf '%s\n' "$text" | grep -F -- "$folder" | head -n 3)
        [ -z "$found" ] || fail "$name" "names the build folder $folder: $found"
    done
    found=$(printf '%s\n' "$text" | grep -E '^qt_prfxpath=.|(^|[^[:alnum:]])/(usr|opt|home|tmp|work)/' | head -n 3)
    [ -z "$found" ] || fail "$name" "names a folder of the build machine: $found"
done
if [ -n "$commands" ]; then
    unhardened=$(python3 - "$commands" <<'PY'
import json, sys
for unit in json.load(open(sys.argv[1])):
    command = unit.get("command") or " ".join(unit.get("arguments", []))
    if unit["file"].endswith((".c", ".cc", ".cpp", ".cxx")) and not (
            "-fstack-protector-strong" in command and "-D_FORTIFY_SOURCE=2" in command):
        print(unit["file"])
PY
)
    [ -z "$unhardened" ] || fail "compile_commands.json" "compiled without the stack protector or _FORTIFY_SOURCE=2: $unhardened"
fi
[ "$failures" -eq 0 ] || exit 1
echo "ok: $# images: ASLR (high entropy), NX, the DLL search, imports, the stack protector, no build folder"
