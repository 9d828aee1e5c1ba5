#!/usr/bin/env bash
# Handheld mode as a user meets it, on a private X server through XTEST (xdotool), in the program's
# host and SDL window layer playing a stand-in game (corvane_stand_in):
#   - F3 shows the handheld (screenshot kept), not a black window;
#   - a click held on the right touch button presses A, and the game leaves its title screen;
#   - Esc opens the pause menu, a click on its first entry (RESUME) closes it;
#   - the mode survives a restart, and F3 returns to the table view, which also survives one.
#
#   run_handheld.sh [--wine-run WRAPPER --wineprefix PREFIX --wineserver WINESERVER]
#                   STAND_IN_PROGRAM ARTIFACTS_FOLDER XWD2PNG
# With --wine-run the program is a Windows one, run under Wine through the build's wrapper.
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
while e2e_wine_option "$@"; do shift 2; done
program="${1:-}" artifacts="${2:-}" xwd2png="${3:-}"
[ -f "$program" ] && [ -n "$artifacts" ] && [ -x "$xwd2png" ] ||
    { echo "usage: run_handheld.sh [wine options] STAND_IN_PROGRAM ARTIFACTS_FOLDER XWD2PNG" >&2; exit 1; }
e2e_need Xvfb xdotool xwininfo xwd
e2e_begin handheld
mkdir -p "$artifacts" "$work/folder" || exit 1
rm -f "$artifacts"/handheld-*
events="$work/folder/events.txt"

e2e_start_display
e2e_prepare_launch "$program"

# A point of the client area, on the screen: under Wine the X window also holds the frame.
move_to() {
    local x="$1" y="$2" ox oy
    if grep -q '^origin ' "$events"; then
        read -r ox oy <<<"$(last_point origin)"
        xdotool mousemove $((ox + x)) $((oy + y))
    else
        xdotool mousemove --window "$window" "$x" "$y"
    fi
}

window=""
start_program() {
    : >"$work/stdout"
    e2e_start_stand_in "$work/folder" "$events" 60
}

shot_no=0
# Keeps a screenshot of the window and checks that its picture is not black; with tall (the default,
# for handheld mode) it must reach over half the window's height, as the canvas reaches the keys.
screenshot() {
    local name="$1" tall="${2:-1}" base extent ww wh px py pw ph
    shot_no=$((shot_no + 1))
    base="$artifacts/handheld-$shot_no-$name"
    xwd -silent -id "$window" >"$base.xwd" 2>/dev/null || fail "$name: no screenshot"
    extent="$("$xwd2png" --extent "$base.xwd")" || fail "$name: the screenshot cannot be read"
    "$xwd2png" "$base.xwd" "$base.png" && rm -f "$base.xwd"
    log "screenshot $base.png: $extent"
    read -r ww wh px py pw ph <<<"$extent"
    [ "$pw" -gt 0 ] && [ "$ph" -gt $((tall * wh / 2)) ] || fail "$name: the window shows no picture ($extent)"
}

# Presses a key until the program reports the wanted line (a lost press under load is retried).
press_until() {
    local key="$1" pattern="$2" n="$3" what="$4" try
    for try in 1 2 3; do
        xdotool key "$key"
        wait_count "$pattern" "$n" && return 0
        log "$what: $key once more"
    done
    fail "$what: $key did not give '$pattern'"
}

click_held() {
    move_to "$1" "$2"
    xdotool mousedown 1
}

start_program
wait_count 'handheld 0' 1 || fail "the table view did not come first"

log "F3: handheld mode"
press_until F3 'handheld 1' 1 "handheld mode"
wait_count 'right [0-9]* [0-9]*' 1 || fail "no layout after F3"
sleep 1.5  # the window's new size and its paint
screenshot handheld

log "a click held on the right button"
read -r rx ry <<<"$(last_point right)"
click_held "$rx" "$ry"
wait_count 'buttons 01' 1 || { xdotool mouseup 1; fail "the click on the right button at $rx,$ry did not press A"; }
wait_count 'title_left' 1 || fail "the game did not leave its title screen"
sleep 0.3
screenshot right-button-held
xdotool mouseup 1
wait_count 'buttons 00' 1 || fail "A stayed held after the click ended"

log "Esc: the pause menu"
press_until Escape 'menu 1' 1 "pause menu"
sleep 0.5
screenshot pause-menu
read -r mx my <<<"$(last_point row)"
move_to "$mx" "$my"
xdotool click 1
wait_count 'menu 0' 2 || fail "a click on RESUME at $mx,$my did not close the menu"

log "restart in handheld mode"
e2e_end_with_f12 20
grep -q '^handheld=1' "$work/folder/corvane.ini" || fail "the settings file does not keep handheld mode"
start_program
wait_count 'handheld 1' 1 || fail "handheld mode did not survive the restart"
sleep 1
screenshot handheld-after-restart

log "F3: the table view"
press_until F3 'handheld 0' 1 "table view"
sleep 1.5
screenshot table-view 0
e2e_end_with_f12 20
start_program
wait_count 'handheld 0' 1 || fail "the table view did not survive the restart"
e2e_end_with_f12 20
echo "PASS: handheld, screenshots in $artifacts"
exit 0
