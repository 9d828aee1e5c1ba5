#!/usr/bin/env bash
# Keys as a user presses them, on a private X server through the XTEST extension (xdotool), into the
# program's host and SDL window layer playing a stand-in game (corvane_stand_in):
#   - Alt+Enter toggles full screen and the game never reads Start, also when Alt is let go first;
#   - Enter tapped (down and up at once, between two frames) reaches the game every time;
#   - the window asks the compositor to stand aside (_NET_WM_BYPASS_COMPOSITOR) in full screen only.
#
#   run_keys.sh STAND_IN_PROGRAM
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

program="${1:-}"
[ -x "$program" ] || { echo "usage: run_keys.sh STAND_IN_PROGRAM" >&2; exit 1; }
# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
e2e_need Xvfb xdotool xwininfo
e2e_begin keys
events="$work/stdout"
e2e_launch_stand_in "$work" "$work/stdout" 30

no_start() {
    [ "$(count 'buttons 0[89A-F]')" -eq 0 ] || fail "the game read Start $1"
}

# The compositor is asked to stand aside in full screen only.
bypass() { xprop -id "$window" _NET_WM_BYPASS_COMPOSITOR 2>/dev/null | sed -n 's/.* = //p'; }
[ -z "$(bypass)" ] || fail "a window asks to bypass the compositor: $(bypass)"

log "Alt+Enter twice, then Alt let go before Enter"
xdotool key alt+Return
wait_count 'full_screen 1' 1 || fail "Alt+Enter did not switch to full screen"
[ "$(bypass)" = "1" ] || fail "full screen does not bypass the compositor: '$(bypass)'"
xdotool key alt+Return
wait_count 'full_screen 0' 1 || fail "Alt+Enter did not leave full screen"
[ -z "$(bypass)" ] || fail "the window still bypasses the compositor: $(bypass)"
no_start "after Alt+Enter"
xdotool keydown alt keydown Return
wait_count 'full_screen 1' 2 || fail "Alt+Enter held did not switch to full screen"
xdotool keyup alt
sleep 0.5
xdotool keyup Return
sleep 0.5
no_start "while Enter was held after Alt was let go"
[ "$(grep -c '^full_screen ' "$work/stdout")" -eq 3 ] || fail "three presses of Alt+Enter, other changes of full screen"

log "Enter tapped six times"
# Each tap goes down and up at once, between two frames; the next comes once the game let go of it.
for i in 1 2 3 4 5 6; do
    xdotool keydown Return keyup Return
    wait_count 'buttons 08' "$i" || fail "tap $i of Enter did not reach the game"
    wait_count 'buttons 00' "$i" || fail "Start stayed held after tap $i"
done
[ "$(count 'buttons 08')" -eq 6 ] || fail "six taps of Enter, $(count 'buttons 08') presses of Start"

e2e_end_with_f12 10
echo "PASS: keys"
exit 0
