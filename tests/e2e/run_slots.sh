#!/usr/bin/env bash
# State slots as a user works them, on a private X server through XTEST (xdotool), into the
# program's host and SDL window layer playing the stand-in game (blue title, green once A is read):
#   - F5 saves slot 1 (the .state file), Ctrl+F9 steps to slot 2, whose F5 writes the .2.state file;
#   - Ctrl+F5 back to slot 1 shows its saved game, blue, in the window's corner while the game is
#     green, and the preview goes after its two seconds;
#   - F9 loads each slot: blue again from slot 1, green from slot 2.
#
#   run_slots.sh [--wine-run WRAPPER --wineprefix PREFIX --wineserver WINESERVER] STAND_IN_PROGRAM XWD2PNG
# With --wine-run the program is a Windows one, run under Wine through the build's wrapper.
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
while e2e_wine_option "$@"; do shift 2; done
program="${1:-}" xwd2png="${2:-}"
[ -f "$program" ] && [ -x "$xwd2png" ] ||
    { echo "usage: run_slots.sh [wine options] STAND_IN_PROGRAM XWD2PNG" >&2; exit 1; }
e2e_need Xvfb xdotool xwininfo xwd
e2e_begin slots
mkdir -p "$work/folder" || exit 1
events="$work/folder/events.txt"
e2e_launch_stand_in "$work/folder" "$events" 60

alive() { kill -0 "$program_pid" 2>/dev/null || fail "the program ended"; }
# Waits up to 10 s for a condition (a command); false if it does not come.
wait_for() {
    local until=$((SECONDS + 10))
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        alive
        sleep 0.1
    done
}
has_line() { [ "$(count "$1")" -ge "$2" ]; }
# The client area's top left corner on the screen: under Wine the X window also holds the frame.
client_origin() {
    if grep -q '^origin ' "$events"; then
        grep '^origin ' "$events" | tail -n 1 | cut -d' ' -f2-3
    else
        xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
    fi
}
# The colour of a client-area pixel: "r g b".
pixel() {
    local ox oy
    read -r ox oy <<<"$(client_origin)"
    xwd -silent -root >"$work/shot.xwd" 2>/dev/null || fail "no screenshot"
    "$xwd2png" --pixel $((ox + $1)) $((oy + $2)) "$work/shot.xwd"
}
# A point of the game's picture below the middle, where neither the status text nor the preview lies.
window_w="$(xwininfo -id "$window" | sed -n 's/^ *Width: *//p')"
window_h="$(xwininfo -id "$window" | sed -n 's/^ *Height: *//p')"
centre() { pixel $((window_w / 4)) $((window_h * 3 / 5)); }
# Blue or green, the stand-in's two pictures, by their strongest channel.
hue() { awk '{ if ($3 > 2 * $2 && $3 > 100) print "blue"; else if ($2 > 2 * $3 && $2 > 100) print "green"; else print "other" }'; }
centre_is() { [ "$(centre | hue)" = "$1" ]; }
file_is() { [ -f "$work/folder/$1" ] && [ "$(stat -c %s "$work/folder/$1")" -gt 100000 ]; }

wait_for centre_is blue || fail "the title is not blue: $(centre)"
log "F5 in slot 1"
xdotool key F5
wait_for file_is stand-in.state || fail "F5 wrote no stand-in.state"

log "Ctrl+F9 to slot 2, A, F5"
xdotool key ctrl+F9
wait_for has_line 'slot 2' 1 || fail "Ctrl+F9 did not step to slot 2"
wait_for has_line 'preview 1' 1 || fail "no preview of slot 2"
xdotool key x
wait_for has_line 'title_left' 1 || fail "the game did not read A"
wait_for centre_is green || fail "the game did not turn green: $(centre)"
xdotool key F5
wait_for file_is stand-in.2.state || fail "F5 in slot 2 wrote no stand-in.2.state"
cmp -s "$work/folder/stand-in.state" "$work/folder/stand-in.2.state" && fail "the two slots hold the same state"
[ -e "$work/folder/stand-in.3.state" ] && fail "a third slot file appeared"

log "Ctrl+F5 back to slot 1: its blue title in the corner"
wait_for has_line 'preview 0' 1 || fail "the first preview did not end"
xdotool key ctrl+F5
wait_for has_line 'slot 1' 1 || fail "Ctrl+F5 did not step to slot 1"
wait_for has_line 'preview 1' 2 || fail "no preview of slot 1"
thumb="$(grep '^thumb ' "$events" | tail -n 1)"
[ -n "$thumb" ] || fail "the preview of slot 1 has no picture"
read -r _ tx ty <<<"$thumb"
# The corner is read while the preview lasts. On a slow machine its two seconds may pass first: a
# step away and back shows it again.
corner=""
for attempt in 1 2 3; do
    ends="$(count 'preview 0')"
    seen="$(pixel "$tx" "$ty")"
    if [ "$(count 'preview 0')" -eq "$ends" ]; then
        corner="$seen"
        break
    fi
    log "the preview ended while the corner was read; showing it again ($attempt)"
    steps="$(count 'slot 1')"
    xdotool key ctrl+F9 key ctrl+F5
    wait_for has_line 'slot 1' $((steps + 1)) || fail "Ctrl+F9, Ctrl+F5 did not come back to slot 1"
done
[ -n "$corner" ] || fail "the preview never lasted as long as a screenshot"
[ "$(hue <<<"$corner")" = blue ] || fail "the corner at $tx,$ty shows $corner, not slot 1's blue title"
centre_is green || fail "the game itself is no longer green: $(centre)"
shows_ended() { [ "$(count 'preview 0')" -ge "$(count 'preview 1')" ]; }
wait_for shows_ended || fail "the preview of slot 1 did not end"
corner_is() { [ "$(pixel "$tx" "$ty" | hue)" = "$1" ]; }
wait_for corner_is green || fail "the corner still shows $(pixel "$tx" "$ty") after the preview"

log "F9 loads slot 1, then slot 2"
xdotool key F9
wait_for centre_is blue || fail "F9 in slot 1 did not bring the blue title back: $(centre)"
steps="$(count 'slot 2')"
xdotool key ctrl+F9
wait_for has_line 'slot 2' $((steps + 1)) || fail "Ctrl+F9 did not step to slot 2 again"
xdotool key F9
wait_for centre_is green || fail "F9 in slot 2 did not bring the green picture back: $(centre)"

e2e_end_with_f12 20
echo "PASS: slots"
exit 0
