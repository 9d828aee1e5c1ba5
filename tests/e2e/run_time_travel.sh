#!/usr/bin/env bash
# Rewind and fast-forward held as a user holds them, on a private X server through XTEST (xdotool),
# in the program's host and SDL window layer playing the stand-in for table play (corvane_stand_in
# FOLDER play), whose picture changes with every frame:
#   - R held: the game's frame counter goes back and the picture with it (screenshots before, during
#     and after); let go, the game goes on from there;
#   - F held: the frame counter runs at least 4 times as fast as the refreshes, and once F is let go
#     the sound queue stays within the rate control's limit.
#
#   run_time_travel.sh [--wine-run WRAPPER --wineprefix PREFIX --wineserver WINESERVER]
#                      [--min-speed N] STAND_IN_PROGRAM ARTIFACTS_FOLDER XWD2PNG
# With --wine-run the program is a Windows one, run under Wine through the build's wrapper.
# --min-speed (4 unless told) is how many times as fast as the refreshes F must run the game: a
# sanitizer build cannot emulate that fast.
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
min_speed=4
while [ $# -gt 0 ]; do
    case "$1" in
        --min-speed) min_speed="$2"; shift 2 ;;
        *) e2e_wine_option "$@" || break; shift 2 ;;
    esac
done
program="${1:-}" artifacts="${2:-}" xwd2png="${3:-}"
[ -f "$program" ] && [ -n "$artifacts" ] && [ -x "$xwd2png" ] ||
    { echo "usage: run_time_travel.sh [wine options] STAND_IN_PROGRAM ARTIFACTS_FOLDER XWD2PNG" >&2; exit 1; }
e2e_need Xvfb xdotool xwininfo xwd
e2e_begin travel
mkdir -p "$artifacts" "$work/folder" || exit 1
rm -f "$artifacts"/travel-*
# Keys held when a run fails are let go.
e2e_before_cleanup() { xdotool keyup r keyup f >/dev/null 2>&1; }

# The program's lines as they come: Wine hands standard output over only at the end.
events="$work/folder/events.txt"
fail() {
    echo "FAIL: $*"
    echo "--- program events (last lines):"
    tail -n 40 "$events"
    echo "--- program errors:"
    tail -n 20 "$work/stderr"
    exit 1
}

e2e_launch_stand_in "$work/folder" "$events" 60 play

# The newest tick: "TURNS FRAME QUEUED MAX".
last_tick() { grep '^tick ' "$events" 2>/dev/null | tail -n 1 | cut -d' ' -f2-; }
tick_count() { grep -c '^tick ' "$events" 2>/dev/null; }
# Waits up to 15 s for a tick whose frame passes a test ("lt N" or "gt N"); false if none comes.
wait_frame() {
    local op="$1" n="$2" until=$((SECONDS + 15)) t f
    while [ "$SECONDS" -lt "$until" ]; do
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
        read -r t f _ <<<"$(last_tick)"
        if [ -n "${f:-}" ]; then
            if [ "$op" = lt ] && [ "$f" -lt "$n" ]; then return 0; fi
            if [ "$op" = gt ] && [ "$f" -gt "$n" ]; then return 0; fi
        fi
        sleep 0.1
    done
    return 1
}
# Waits for the next tick after the one seen now.
next_tick() {
    local n until=$((SECONDS + 10))
    n="$(tick_count)"
    while [ "$(tick_count)" -le "$n" ]; do
        [ "$SECONDS" -lt "$until" ] || fail "no tick for 10 s"
        sleep 0.05
    done
}

shot_no=0
# Keeps a screenshot of the window, checks that it shows a picture and sets $colour to the colour of
# its middle.
screenshot() {
    local name="$1" base extent ww wh px py pw ph
    shot_no=$((shot_no + 1))
    base="$artifacts/travel-$shot_no-$name"
    xwd -silent -id "$window" >"$base.xwd" 2>/dev/null || fail "$name: no screenshot"
    extent="$("$xwd2png" --extent "$base.xwd")" || fail "$name: the screenshot cannot be read"
    colour="$("$xwd2png" --centre "$base.xwd")"
    "$xwd2png" "$base.xwd" "$base.png" && rm -f "$base.xwd"
    log "screenshot $base.png: $extent, middle $colour"
    read -r ww wh px py pw ph <<<"$extent"
    [ "$pw" -gt 0 ] && [ "$ph" -gt 0 ] || fail "$name: the window shows no picture ($extent)"
}

log "5 s of play, so that there is something to go back to"
wait_frame gt 300 || fail "the game did not reach frame 300"
next_tick
read -r _ before _ <<<"$(last_tick)"
screenshot before
colour_before="$colour"

log "R held from frame $before"
xdotool keydown r
wait_frame lt $((before - 90)) || fail "R held: the frame counter did not go back 90 frames from $before"
# Each tick goes back further while R is held.
read -r _ a _ <<<"$(last_tick)"
next_tick
read -r _ b _ <<<"$(last_tick)"
[ "$b" -lt "$a" ] || fail "R held: frame $a, then $b"
screenshot during
colour_during="$colour"
xdotool keyup r
next_tick
next_tick
read -r _ low _ <<<"$(last_tick)"
log "R let go at about frame $low"
wait_frame gt $((low + 60)) || fail "after R: the game did not go on from frame $low"
screenshot after
colour_after="$colour"
[ "$colour_before" != "$colour_during" ] || [ "$colour_during" != "$colour_after" ] ||
    fail "the three pictures are the same ($colour_before)"

log "F held"
next_tick
read -r t0 f0 _ <<<"$(last_tick)"
xdotool keydown f
sleep 2
next_tick
read -r t1 f1 _ <<<"$(last_tick)"
xdotool keyup f
turns=$((t1 - t0)) frames=$((f1 - f0))
log "F held: $frames frames in $turns refreshes"
[ "$turns" -gt 0 ] && [ "$frames" -ge $((min_speed * turns)) ] ||
    fail "F held: $frames frames in $turns refreshes, not $min_speed times as many"

# After F: a second of ticks, each with the queue within the limit, and normal pacing.
next_tick
next_tick
read -r t2 f2 _ <<<"$(last_tick)"
sleep 1
next_tick
read -r t3 f3 _ <<<"$(last_tick)"
[ $((f3 - f2)) -le $((2 * (t3 - t2) + 4)) ] || fail "after F: $((f3 - f2)) frames in $((t3 - t2)) refreshes"
while read -r _ t _ q m; do
    [ "$t" -ge "$t2" ] || continue
    log "after F: turn $t queued $q of at most $m"
    [ "${q%.*}" -le "${m%.*}" ] || fail "after F: $q sound frames queued, over the limit $m"
done < <(grep '^tick ' "$events")

e2e_end_with_f12 20
stop_wine
echo "PASS: rewind and fast-forward, screenshots in $artifacts"
exit 0
