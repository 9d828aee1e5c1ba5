#!/usr/bin/env bash
# The Linux install as a player gets it: installs BUILD into a temporary prefix, checks the tree, the
# desktop entry and the AppStream metadata with their validators and that both name the installed
# program, icon and version, then starts the installed program. Its folder there is read-only (the
# program runs as an unprivileged user when this script runs as root), so the settings file must
# lie in XDG_CONFIG_HOME: --version, --help naming that file, and a self-test on a ROM that is not the
# game under a private Xvfb, which shows its warning and exits 2 without writing beside itself.
#
#   check_install.sh BUILD [CMAKE]
#
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

build="${1:?usage: check_install.sh BUILD [CMAKE]}"
cmake="${2:-cmake}"
app_id=org.corvane.Corvane
for tool in desktop-file-validate appstreamcli Xvfb xdotool xwininfo xprop readelf; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found (scripts/deps.sh installs desktop-file-utils, appstream, xvfb, xdotool, x11-utils)"
        exit 77
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-install.XXXXXX")" || exit 1
xvfb_pid="" program_pid=""
# shellcheck disable=SC2317  # called through the trap
cleanup() {
    [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    chmod -R u+w "$work" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$work/stdout" ] && { echo "--- program output:"; cat "$work/stdout"; }
    [ -f "$work/stderr" ] && { echo "--- program errors:"; tail -n 40 "$work/stderr"; }
    exit 1
}
log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
program="$prefix/bin/corvane"

# --- the tree: these files and no others
expected="bin/corvane
share/applications/$app_id.desktop
share/doc/corvane/LICENSE
share/doc/corvane/copyright
share/doc/corvane/README.md
share/icons/hicolor/128x128/apps/$app_id.png
share/icons/hicolor/256x256/apps/$app_id.png
share/icons/hicolor/48x48/apps/$app_id.png
share/metainfo/$app_id.metainfo.xml"
found="$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$found" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "installed files differ:
$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$found"))"
[ -x "$program" ] || fail "bin/corvane is not executable"
if grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
    grep -q '\.symtab' <<<"$(readelf -S "$program")" && fail "the installed release program is not stripped"
    log "bin/corvane: stripped, $(wc -c <"$program") bytes (the build's own: $(wc -c <"$build/corvane"))"
fi
# The README that --help points to, with the keys and the settings file.
for words in "## Keys" "| F1 / F2 " "| F3 " "| F4 " "## Changing the controls" "## The settings file" \
    "keys.left=A0" "## Gamepads"; do
    grep -qF -- "$words" "$prefix/share/doc/corvane/README.md" || fail "the installed README lacks '$words'"
done
# Width and height from the PNG header (bytes 16 to 23), each icon the size of its folder.
for size in 48 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$icon is not a PNG"
    dims="$(od -An -j16 -N8 -tu1 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')"
    [ "$dims" = "$size $size" ] || fail "the ${size}x${size} icon is $dims"
done

# --- desktop entry and metadata
desktop="$prefix/share/applications/$app_id.desktop"
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -qx 'Exec=corvane %f' "$desktop" || fail "the desktop entry does not start corvane with the file"
grep -q '^MimeType=.*application/x-gameboy-color-rom;' "$desktop" || fail "no Game Boy Color MIME type"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry names another icon"
wm_class="$(sed -n 's/^StartupWMClass=//p' "$desktop")"
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
grep -q 'controls window' "$metainfo" || fail "the metadata does not mention the controls window"
grep -q 'settings file' "$metainfo" && fail "the metadata still sends players to the settings file"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not name the desktop entry"

# --- the installed program's folder cannot be written; the settings go to XDG_CONFIG_HOME
runner=()
if [ "$(id -u)" -eq 0 ]; then
    # The superuser may write anywhere; a player may not.
    command -v setpriv >/dev/null 2>&1 || fail "setpriv (util-linux) not found"
    runner=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
chmod 755 "$work"
chmod -R a-w "$prefix"
mkdir -p "$work/home" "$work/roms"
head -c 32768 /dev/zero | tr '\0' 'Q' >"$work/roms/bogus.gbc"
[ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$work/home" "$work/roms"
config="$work/home/config"
run_env=(env -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$config")

"${run_env[@]}" "${runner[@]}" "$program" --version >"$work/stdout" 2>"$work/stderr"
rc=$?
[ "$rc" -eq 0 ] || fail "--version: exit code $rc"
version="$(sed -n 's/^Corvane \([0-9][0-9.]*\)$/\1/p' "$work/stdout")"
[ -n "$version" ] && [ "$(wc -l <"$work/stdout")" -eq 1 ] || fail "--version did not print 'Corvane VERSION'"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata's release is not $version"
log "--version: $version"

"${run_env[@]}" "${runner[@]}" "$program" --help >"$work/stdout" 2>"$work/stderr" || fail "--help failed"
grep -qF "$config/corvane/corvane.ini" "$work/stdout" || fail "--help does not name $config/corvane/corvane.ini"

# --- a self-test on a ROM that is not the game, on a private X server
# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/private_display.sh"
start_private_display 1280x800x24
log "Xvfb on $DISPLAY"

(cd "$work/roms" && exec "${run_env[@]}" "${runner[@]}" "$program" -selftest 2 bogus.gbc report.txt \
    </dev/null >"$work/stdout" 2>"$work/stderr") &
program_pid=$!
box=""
deadline=$((SECONDS + 30))
# The main window, made hidden before the ROM is opened, carries the same name.
while [ -z "$box" ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$program_pid" 2>/dev/null; do
    for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-fA-F]*\) "Corvane": (.*$/\1/p'); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && box="$id" && break
    done
    sleep 0.25
done
[ -n "$box" ] || fail "no warning box named Corvane within 30 s"
log "warning box: window $box"
# The desktop matches the program's windows to its entry by their class.
classes="$(for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-fA-F]*\) "Corvane": (.*$/\1/p'); do
    xprop -id "$id" WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p'
done | sort -u)"
grep -qxF "$wm_class" <<<"$classes" || fail "no window of class '$wm_class' (StartupWMClass); classes: $classes"
log "window class: $wm_class"
for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$program_pid" 2>/dev/null || break
    xdotool windowfocus "$box" >/dev/null 2>&1
    xdotool key --window "$box" Return >/dev/null 2>&1
    xdotool key Return >/dev/null 2>&1
    sleep 1
done
deadline=$((SECONDS + 20))
while kill -0 "$program_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
kill -0 "$program_pid" 2>/dev/null && fail "the program still runs after its warning was answered"
wait "$program_pid"
rc=$?
program_pid=""
[ "$rc" -eq 2 ] || fail "self-test: exit code $rc, expected 2"
[ -e "$work/roms/report.txt" ] && fail "a report was written for a ROM that did not open"
[ -e "$prefix/bin/corvane.ini" ] && fail "a settings file was written beside the installed program"
# Nothing changed, so nothing was saved: the settings folder waits for the first save.
[ -e "$config/corvane" ] && fail "the settings folder was made without a save"
log "self-test: exit code 2 after the warning"
echo "PASS: the install tree in $prefix"
exit 0
