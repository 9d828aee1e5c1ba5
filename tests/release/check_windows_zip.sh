#!/usr/bin/env bash
# The Windows download as a player gets it: makes the ZIP package of BUILD with CPack into a temporary
# folder, checks its name and contents (corvane.exe needing only DLLs that come with Windows, the
# player's README, the licence, the notices of the runtime inside), then starts the corvane.exe
# unpacked from it under Wine with a self-test on a ROM that is not the game: the warning box must
# show and the program exit 2 (tests/e2e/run_program.sh drives it).
#
#   check_windows_zip.sh --build DIR --version VERSION --objdump PATH --cmake PATH --cpack PATH
#                        --run-program SCRIPT
#                        [options of run_program.sh: --wine-run, --wineprefix, --wineserver, ...]
#
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

build="" version="" objdump="" cmake=cmake cpack=cpack run_program=""
pass=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --version) version="$2"; shift 2 ;;
        --objdump) objdump="$2"; shift 2 ;;
        --cmake) cmake="$2"; shift 2 ;;
        --cpack) cpack="$2"; shift 2 ;;
        --run-program) run_program="$2"; shift 2 ;;
        *) pass+=("$1"); shift ;;
    esac
done
[ -n "$build" ] && [ -n "$version" ] && [ -n "$run_program" ] || { echo "check_windows_zip: missing options" >&2; exit 1; }
[ -x "$objdump" ] || { echo "SKIP: no objdump for Windows programs (binutils-mingw-w64)"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-zip.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

name="corvane-$version-win64"
"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
zip="$work/out/$name.zip"
[ -f "$zip" ] || fail "no $name.zip; cpack made: $(ls "$work/out")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && "$cmake" -E tar xf "$zip") || fail "the zip cannot be unpacked"

expected="$name/LICENSE.txt
$name/NOTICES.txt
$name/README.txt
$name/corvane.exe"
found="$(cd "$work/unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$found" = "$expected" ] || fail "the zip holds other files:
$(diff <(echo "$expected") <(echo "$found"))"
dir="$work/unpacked/$name"

# Static: every DLL it imports is one that Windows itself has.
imports="$("$objdump" -p "$dir/corvane.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | LC_ALL=C sort -u)"
[ -n "$imports" ] || fail "no imports read from corvane.exe"
while read -r dll; do
    case "$dll" in
        kernel32.dll | user32.dll | gdi32.dll | winmm.dll | comdlg32.dll | shell32.dll | msvcrt.dll | \
            advapi32.dll | ole32.dll | api-ms-win-*.dll) ;;
        *) fail "corvane.exe needs $dll, which Windows does not have" ;;
    esac
done <<<"$imports"
echo "imports: $(echo $imports)"

# Text for Notepad, every line ending in CR LF.
for f in README.txt LICENSE.txt NOTICES.txt; do
    [ -s "$dir/$f" ] || fail "$f is empty"
    [ "$(grep -c $'\r$' "$dir/$f")" -eq "$(wc -l <"$dir/$f")" ] || fail "$f has lines without CR LF"
done
grep -q "^Corvane $version"$'\r$' "$dir/README.txt" || fail "README.txt does not start with the version"
# The user part of the README: every key, handheld mode, the controls window, the settings file and
# its codes, gamepads; each heading underlined to its length.
for words in "The ROM" "Keys" "  F1 / F2 " "  F3 " "  F4 " "Handheld mode" "The controls window" \
    "The settings file" "keys.left=A0 5A 57 25" "Key codes" "Gamepad button numbers" "Gamepads" \
    "corvane.ini" ".sav"; do
    grep -qF -- "$words" "$dir/README.txt" || fail "README.txt does not tell about '$words'"
done
underlines="$(tr -d '\r' <"$dir/README.txt" | awk '
    /^(=+|-+)$/ { n++; if (length($0) != length(prev) || prev == "") print NR ": \"" prev "\" underlined by " length($0) }
    { prev = $0 } END { if (n < 8) print "only " n " headings" }')"
[ -z "$underlines" ] || fail "README.txt: $underlines"
# A byte-order mark, so that older Notepads take NOTICES.txt for UTF-8.
[ "$(head -c 3 "$dir/NOTICES.txt" | od -An -tx1 | tr -d ' \n')" = efbbbf ] || fail "NOTICES.txt has no UTF-8 byte-order mark"
# Stripped: the header says so (objdump lists "symbols stripped" among its characteristics).
grep -q 'symbols stripped' <<<"$("$objdump" -p "$dir/corvane.exe")" || fail "corvane.exe is not stripped"
echo "corvane.exe: $(wc -c <"$dir/corvane.exe") bytes, stripped"
grep -q '^MIT License' "$dir/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
for words in winpthreads "Zope Public License" "GCC Runtime Library Exception"; do
    grep -qF "$words" "$dir/NOTICES.txt" || fail "NOTICES.txt lacks '$words'"
done

bash "$run_program" "${pass[@]}" selftest "$dir/corvane.exe"
