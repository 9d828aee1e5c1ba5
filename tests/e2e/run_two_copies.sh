#!/usr/bin/env bash
# Two copies of the program on one settings file, on a private X server without a window manager,
# driven through XTEST (xdotool), playing the tests' synthetic game (corvane_synthetic):
#   - the second copy's window opens 40 pixels right of and below the first's, not on top of it;
#   - F7 (colours) in the first copy, F6 (screen filter) in the second and F8 (table width) in the
#     first all stay in the settings file: each copy writes only what it changed onto the file as it
#     is then.
#
#   run_two_copies.sh SYNTHETIC_PROGRAM
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

program="${1:-}"
[ -f "$program" ] || { echo "usage: run_two_copies.sh SYNTHETIC_PROGRAM" >&2; exit 1; }
# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
e2e_need Xvfb xdotool xwininfo
e2e_begin copies
first_pid="" second_pid=""
# shellcheck disable=SC2317  # called through the trap
e2e_before_cleanup() {
    for pid in $first_pid $second_pid; do kill -KILL "$pid" 2>/dev/null; done
}

settings="$work/program/corvane.ini"
fail() {
    echo "FAIL: $*"
    echo "--- settings file:"
    cat "$settings" 2>/dev/null
    for n in first second; do
        echo "--- errors of the $n copy:"
        tail -n 30 "$work/$n.err" 2>/dev/null
    done
    exit 1
}

e2e_start_display
# The copies count each other through locks in the runtime folder: one of this run's own, so that
# programs of other runs do not count.
mkdir -p "$work/program" "$work/roms" "$work/home"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
cp "$program" "$work/program/" || exit 1
copy="$work/program/$(basename "$program")"
(cd "$work/roms" && "$copy" --make-rom game.gbc >/dev/null 2>&1) || fail "the synthetic ROM was not made"

# The visible window of a process, polled for up to 30 s.
window_of() {
    local pid="$1" id until=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$until" ]; do
        for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '^Corvane' 2>/dev/null); do
            echo "$id"
            return 0
        done
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
corner() { xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left [XY]: *//p' | tr '\n' ' '; }

(cd "$work/roms" && exec "$copy" game.gbc </dev/null >/dev/null 2>"$work/first.err") &
first_pid=$!
first="$(window_of "$first_pid")" || fail "the first copy shows no window"
(cd "$work/roms" && exec "$copy" game.gbc </dev/null >/dev/null 2>"$work/second.err") &
second_pid=$!
second="$(window_of "$second_pid")" || fail "the second copy shows no window"
read -r x1 y1 <<<"$(corner "$first")"
read -r x2 y2 <<<"$(corner "$second")"
log "first window $first at $x1,$y1, second $second at $x2,$y2"
if [ "$x2" -ne $((x1 + 40)) ] || [ "$y2" -ne $((y1 + 40)) ]; then
    fail "the second window is at $x2,$y2, not 40 pixels right of and below the first ($x1,$y1)"
fi

# Waits until the settings file holds every line given.
wait_lines() {
    local what="$1" until=$((SECONDS + 15)) line missing
    shift
    while :; do
        missing=""
        for line in "$@"; do
            tr -d '\r' <"$settings" 2>/dev/null | grep -qxF -- "$line" || missing="$line"
        done
        [ -z "$missing" ] && { log "settings: $* ($what)"; return 0; }
        [ "$SECONDS" -lt "$until" ] || fail "the settings file never held '$missing' ($what)"
        sleep 0.2
    done
}
press() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1" >/dev/null 2>&1
    sleep 0.2
    xdotool key "$2" >/dev/null 2>&1
}

press "$first" F7
wait_lines "F7 in the first copy" "colors=1"
press "$second" F6
wait_lines "F6 in the second copy, F7 of the first kept" "filter=1" "colors=1"
press "$first" F8
wait_lines "F8 in the first copy, F6 of the second kept" "narrow=1" "filter=1" "colors=1"

for pid in "$first_pid" "$second_pid"; do kill -TERM "$pid" 2>/dev/null; done
for pid in "$first_pid" "$second_pid"; do
    wait "$pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail "a copy ended with exit code $rc"
done
first_pid="" second_pid=""
echo "PASS: two copies"
exit 0
