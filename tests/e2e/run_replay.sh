#!/usr/bin/env bash
# A replay recorded in the program and played back by the command-line tool, on a private X server
# through the XTEST extension (xdotool), with the host and the SDL window layer playing the rig's play
# program (corvane_replay_game):
#   - Insert starts recording, the flippers are pressed, P pauses, Insert stops: the replay lands in
#     the replays folder beside the settings file;
#   - F5 saves the state the program stands in;
#   - corvane-cli run --replay on that replay ends in that very state (byte for byte) and with the
#     very picture the program showed when it was paused.
#
#   run_replay.sh PROGRAM ARTIFACTS
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

program="${1:-}" artifacts="${2:-}"
[ -x "$program" ] && [ -n "$artifacts" ] || { echo "usage: run_replay.sh PROGRAM ARTIFACTS" >&2; exit 1; }
# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
e2e_need Xvfb xdotool xwininfo
e2e_begin replay
e2e_launch_stand_in "$work" "$work/stdout" 30

# Waits up to 10 s for the last line the program printed about a thing to be the wanted one.
wait_line() {
    local line="$1" until=$((SECONDS + 10))
    while [ "$(grep "^${line% *} " "$work/stdout" | tail -n 1)" != "$line" ]; do
        [ "$SECONDS" -lt "$until" ] || return 1
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
        sleep 0.1
    done
}
# Presses a key until the program reports the wanted line (a lost press under load is retried).
press_until() {
    local key="$1" line="$2" try
    for try in 1 2 3; do
        xdotool key "$key"
        wait_line "$line" && return 0
    done
    fail "$key did not bring '$line'"
}

log "Insert starts recording"
press_until Insert "recording 1"
log "the flippers"
for key in x c x x c; do
    xdotool keydown "$key"
    sleep 0.2
    xdotool keyup "$key"
    sleep 0.15
done
log "P pauses, Insert stops recording, F5 saves the state"
press_until p "paused 1"
press_until Insert "recording 0"
state="$work/play.state"
for try in 1 2 3; do
    xdotool key F5
    for _ in $(seq 50); do
        [ -s "$state" ] && break 2
        sleep 0.1
    done
done
[ -s "$state" ] || fail "F5 wrote no state"
[ -s "$work/program.png" ] || fail "the program's picture was not written"

xdotool keydown F12
e2e_wait_end F12 10
xdotool keyup F12

replays=("$work"/replays/*.qvr)
[ "${#replays[@]}" -eq 1 ] && [ -s "${replays[0]}" ] || fail "not one replay in the replays folder: ${replays[*]}"
name="$(basename "${replays[0]}")"
[[ "$name" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.qvr$ ]] || fail "the replay is named $name"
log "replay $name, $(stat -c %s "${replays[0]}") bytes"

log "corvane-cli run --replay"
"$program" --cli run "$work/play.gbc" --replay "${replays[0]}" --state-out "$work/cli.state" \
    --png "$work/cli.png" >"$work/cli.out" 2>"$work/cli.err" || {
    cat "$work/cli.err"
    fail "corvane-cli run --replay failed"
}
mkdir -p "$artifacts"
cp "$work/program.png" "$artifacts/program.png"
cp "$work/cli.png" "$artifacts/cli.png"
cp "${replays[0]}" "$artifacts/recorded.qvr"
cmp -s "$work/cli.state" "$state" || fail "the replay played back ends in another state than the program's"
cmp -s "$work/cli.png" "$work/program.png" || fail "the replay played back ends with another picture than the program showed"
echo "PASS: replay"
exit 0
