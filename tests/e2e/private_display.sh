# Sourced by the end-to-end scripts: start_private_display [SCREEN] starts a private Xvfb of that
# screen (1600x1000x24 unless told) and exports its DISPLAY. Needs $work (a scratch folder); sets
# xvfb_pid, which the caller's clean-up stops. Fails the script when no server starts.

start_private_display() {
    local screen="${1:-1600x1000x24}" try display
    # A display number of its own, not the first free one another program might be meant for.
    for try in 1 2 3 4 5; do
        display=$((300 + (RANDOM % 600)))
        { [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; } && continue
        : >"$work/display"
        Xvfb ":$display" -displayfd 9 -screen 0 "$screen" -nolisten tcp -noreset 9>"$work/display" \
            >"$work/xvfb.log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 150); do
            [ -s "$work/display" ] && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done
        [ -s "$work/display" ] && break
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=""
    done
    [ -n "$xvfb_pid" ] || { cat "$work/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
    unset WAYLAND_DISPLAY
}
