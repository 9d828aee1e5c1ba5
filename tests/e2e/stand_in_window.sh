# Sourced by e2e_session.sh, for the scripts that run corvane_stand_in: waits until the program has
# said "ready" in READY_FILE and its window named Corvane is there, then gives it the focus. Sets
# $window; needs $program_pid and a fail function.

wait_stand_in_window() {
    local ready_file="$1" seconds="$2"
    window=""
    for _ in $(seq $((seconds * 5))); do
        # xwininfo, not xdotool search: older xdotool cannot read a name stored as UTF8_STRING.
        grep -q '^ready$' "$ready_file" 2>/dev/null &&
            window="$(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-fA-F]*\) "Corvane": .*/\1/p' | head -n 1)"
        [ -n "$window" ] && break
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
        sleep 0.2
    done
    [ -n "$window" ] || fail "no window named Corvane within $seconds s"
    xdotool windowfocus --sync "$window" >/dev/null 2>&1 || xdotool windowfocus "$window" >/dev/null 2>&1
    sleep 1
}
