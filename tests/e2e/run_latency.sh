#!/usr/bin/env bash
# Key to picture with look-ahead frames, on a private X server: the stand-in game with a game's own
# delay (corvane_stand_in FOLDER delayed) is played with look-ahead 0, 1 and 2, and key_latency
# presses A (the X key) through XTEST and times the window's middle pixel turning green. Each run
# prints its min/median/max; the medians must fall with each frame looked ahead.
#
#   run_latency.sh [--wine-run WRAPPER --wineprefix PREFIX --wineserver WINESERVER]
#                  STAND_IN_PROGRAM KEY_LATENCY [PRESSES]
# With --wine-run the stand-in is a Windows one, run under Wine through the build's wrapper (the
# measurement stays a program of this machine).
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
while e2e_wine_option "$@"; do shift 2; done
program="${1:-}"
measure="${2:-}"
presses="${3:-15}"
[ -f "$program" ] && [ -x "$measure" ] || { echo "usage: run_latency.sh [wine options] STAND_IN_PROGRAM KEY_LATENCY [PRESSES]" >&2; exit 1; }
e2e_need Xvfb xdotool xwininfo
e2e_begin latency
run=""
fail() {
    echo "FAIL: $*"
    if [ -n "$run" ]; then
        echo "--- program output:"
        cat "$run/stdout"
        echo "--- program errors:"
        tail -n 40 "$run/stderr"
    fi
    exit 1
}

e2e_start_display
# Each run has its own folder and HOME below.
e2e_prepare_launch "$program"

declare -A median
for frames in 0 1 2; do
    run="$work/lookahead$frames"
    mkdir -p "$run"
    printf 'lookahead=%d\r\n' "$frames" >"$run/corvane.ini"
    (cd "$run" && HOME="$run" XDG_CONFIG_HOME="$run/.config" exec "${launch[@]}" . delayed \
        </dev/null >"$run/stdout" 2>"$run/stderr" 8>&-) &
    program_pid=$!
    wait_stand_in_window "$run/events.txt" 60
    "$measure" "$window" x "$presses" >"$run/figures" 2>&1 8>&- || { cat "$run/figures"; fail "look-ahead $frames: no measurement"; }
    line="$(tail -n 1 "$run/figures")"
    log "look-ahead $frames: $line ms ($presses presses)"
    median[$frames]="$(echo "$line" | sed -n 's/.*median \([0-9.]*\).*/\1/p')"
    xdotool windowfocus "$window" >/dev/null 2>&1
    xdotool keydown F12
    e2e_wait_end "F12 (look-ahead $frames)" 20
    xdotool keyup F12
done
run=""

awk -v a="${median[0]}" -v b="${median[1]}" -v c="${median[2]}" 'BEGIN { exit !(b < a && c < b) }' ||
    fail "the medians do not fall with the frames looked ahead: ${median[0]}, ${median[1]}, ${median[2]} ms"
echo "PASS: latency"
exit 0
