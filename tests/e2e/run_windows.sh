#!/usr/bin/env bash
# The program's windows as a user meets them, on a private X server through XTEST (xdotool), in the
# host and SDL window layer playing a stand-in game (corvane_stand_in):
#   - a click on the handheld's touch key that also brings the window to the front presses it, and
#     an instant click (down and up between two frames) presses it for a frame;
#   - with the controls window open, focusing the main window hands the focus on to the controls
#     window, and a first click on its Close button closes it;
#   - while the about box is up, keys typed on the main window are dropped, F1 opens no second box;
#   - SIGTERM ends the program cleanly within a second while the about box is open, and so does a
#     close of the main window (the box goes with it);
# and in the program itself (corvane), SIGTERM while its welcome box, and then its file chooser, is
# open ends it, and the chooser with it.
#
#   run_windows.sh STAND_IN_PROGRAM CLOSE_REQUEST [PROGRAM]
# CLOSE_REQUEST (corvane_close_request) asks a window to close as a window manager would.
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

program="${1:-}" close_request="${2:-}" real_program="${3:-}"
[ -x "$program" ] && [ -x "$close_request" ] ||
    { echo "usage: run_windows.sh STAND_IN_PROGRAM CLOSE_REQUEST [PROGRAM]" >&2; exit 1; }
# The programs are started in process groups of their own, stopped whole at exit.
program_group=1
# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
e2e_need Xvfb xdotool xwininfo
e2e_begin windows
mkdir -p "$work/folder" || exit 1
events="$work/folder/events.txt"

e2e_start_display
export HOME="$work" XDG_CONFIG_HOME="$work/.config"
root="$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')"

# The visible window of that exact name, polled for up to 10 s; empty if none came.
find_window() {
    local name="$1" until=$((SECONDS + 10)) id
    while [ "$SECONDS" -lt "$until" ]; do
        for id in $(xwininfo -root -tree 2>/dev/null | sed -n "s/^ *\(0x[0-9a-fA-F]*\) \"$name\": .*/\1/p"); do
            if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
}
visible_count() {
    local n=0 id
    for id in $(xwininfo -root -tree 2>/dev/null | sed -n "s/^ *\(0x[0-9a-fA-F]*\) \"$1\": .*/\1/p"); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && n=$((n + 1))
    done
    echo "$n"
}
wait_gone() {
    local name="$1" until=$((SECONDS + 10))
    while [ "$(visible_count "$name")" -gt 0 ]; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.1
    done
}
focused() { printf '0x%x\n' "$(xdotool getwindowfocus 2>/dev/null)"; }
same_window() { [ "$((${1:-0}))" -eq "$((${2:-0}))" ]; }

start_program() {
    rm -f "$events"
    setsid "$program" "$work/folder" </dev/null >"$work/stdout" 2>"$work/stderr" &
    program_pid=$!
    wait_stand_in_window "$events" 30
}

start_program
log "handheld mode: clicks on the right touch key"
xdotool key F3
wait_count 'handheld 1' 1 || fail "F3 did not switch to handheld mode"
wait_count 'right [0-9]* [0-9]*' 1 || fail "no right touch key"
read -r rx ry <<<"$(last_point right)"
for i in 1 2 3; do
    # Down and up at once, between two frames.
    xdotool mousemove --window "$window" "$rx" "$ry" click 1
    wait_count 'buttons 01' "$i" || fail "instant click $i on the right touch key pressed nothing"
    wait_count 'buttons 00' "$i" || fail "A stayed held after click $i"
done
presses="$(count 'buttons 01')"
# The focus elsewhere; the click that brings the window back presses the key too.
xdotool windowfocus "$root"
sleep 0.3
xdotool windowfocus "$window" mousemove --window "$window" "$rx" "$ry" mousedown 1
sleep 0.3
xdotool mouseup 1
wait_count 'buttons 01' $((presses + 1)) || fail "the click that focused the window pressed nothing"
xdotool windowfocus "$window"
xdotool key F3
wait_count 'handheld 0' 1 || fail "F3 did not leave handheld mode"

log "controls window: the focus stays with it, its Close takes one click"
xdotool key F2
wait_count 'controls 1' 1 || fail "F2 opened no controls window"
controls="$(find_window 'Corvane - Controls')"
[ -n "$controls" ] || fail "no controls window on the screen"
xdotool windowfocus "$window"
until=$((SECONDS + 5))
while ! same_window "$(focused)" "$controls"; do
    [ "$SECONDS" -lt "$until" ] || fail "the main window kept the focus with the controls window open ($(focused))"
    sleep 0.1
done
xdotool key F2
sleep 0.3
same_window "$(focused)" "$controls" || fail "F2 on the main window left the focus on $(focused)"
read -r cx cy <<<"$(last_point close)"
xdotool windowfocus "$root"
sleep 0.3
xdotool windowfocus "$controls" mousemove --window "$controls" "$cx" "$cy" mousedown 1
sleep 0.2
xdotool mouseup 1
wait_count 'controls 0' 1 || fail "the first click on Close did not close the controls window"

log "about box: the main window takes no input while it is up"
handheld_before="$(grep -c '^handheld ' "$events")"
xdotool windowfocus "$window"
xdotool key F1
about="$(find_window 'About Corvane')"
[ -n "$about" ] || fail "F1 showed no about box"
xdotool windowfocus "$window"
sleep 0.2
xdotool key F3 key F1
sleep 0.5
for _ in 1 2 3 4 5; do
    xdotool windowfocus "$about"
    sleep 0.2
    xdotool key Return
    wait_gone 'About Corvane' && break
done
[ "$(visible_count 'About Corvane')" -eq 0 ] || fail "the about box did not close on Return"
# Enter typed after the box is a mark: keys typed before it were handled by the time it is.
xdotool windowfocus "$window"
sleep 0.3
starts="$(count 'buttons 08')"
xdotool key Return
wait_count 'buttons 08' $((starts + 1)) || fail "Enter after the about box did not reach the game"
[ "$(visible_count 'About Corvane')" -eq 0 ] || fail "F1 typed while the about box was up opened another"
[ "$(grep -c '^handheld ' "$events")" -eq "$handheld_before" ] ||
    fail "F3 typed while the about box was up switched handheld mode once it closed"

log "SIGTERM while the about box is up"
xdotool key F1
about="$(find_window 'About Corvane')"
[ -n "$about" ] || fail "F1 showed no about box the second time"
kill -TERM "$program_pid"
e2e_wait_end "SIGTERM with the about box up" 2
grep -q '^end$' "$events" || fail "the program did not end through its main loop after SIGTERM"
wait_gone 'About Corvane' || fail "the about box stayed after the program ended"

log "closing the main window while the about box is up"
start_program
xdotool key F1
about="$(find_window 'About Corvane')"
[ -n "$about" ] || fail "F1 showed no about box after a restart"
"$close_request" "$window" || fail "the close request could not be sent"
e2e_wait_end "a close of the main window with the about box up" 2
grep -q '^end$' "$events" || fail "the program did not end through its main loop after the close"
wait_gone 'About Corvane' || fail "the about box stayed after the main window closed"

if [ -x "$real_program" ]; then
    log "the program: SIGTERM at its welcome box, then at its file chooser"
    # A folder of its own: no ROM beside it, none remembered.
    mkdir -p "$work/program"
    cp "$real_program" "$work/program/corvane" || exit 1
    for step in box chooser; do
        (cd "$work/program" && exec setsid ./corvane </dev/null >"$work/stdout" 2>"$work/stderr") &
        program_pid=$!
        box="$(find_window 'Corvane')"
        [ -n "$box" ] || fail "no welcome box"
        if [ "$step" = chooser ]; then
            if ! command -v zenity >/dev/null 2>&1; then
                log "zenity not found: the chooser step is left out"
                kill -TERM "$program_pid"
                e2e_wait_end "SIGTERM at the welcome box" 2
                break
            fi
            for _ in 1 2 3 4 5; do
                xdotool windowfocus "$box"
                sleep 0.2
                xdotool key Return
                wait_gone 'Corvane' && break
            done
            until=$((SECONDS + 15))
            while ! pgrep -s "$program_pid" -f -- --file-selection >/dev/null; do
                [ "$SECONDS" -lt "$until" ] || fail "no file chooser after the welcome box"
                sleep 0.2
            done
            sleep 0.5
        fi
        group="$program_pid"
        kill -TERM "$program_pid"
        e2e_wait_end "SIGTERM at the $step" 2
        sleep 0.2
        pgrep -s "$group" >/dev/null && fail "a process of the program stayed after SIGTERM at the $step: $(pgrep -a -s "$group")"
    done
fi
echo "PASS: windows"
exit 0
