# shellcheck shell=bash
# Sourced by the end-to-end scripts: the Windows program's options, the tools a run needs, its
# scratch folder, the private X server (private_display.sh) and, for a Windows program, the Wine
# prefix made ready; the stand-in started and ended (stand_in_window.sh waits for its window); at
# exit the clean-up stops the program, the prefix's Wine session and the server, and removes the
# folder.
#
# wine_run, wineprefix and wineserver name a Windows program's wrapper, prefix and wine server (empty
# for a native program): the caller sets them beforehand or takes them from its arguments with
# e2e_wine_option. program_group=1, set beforehand, says program_pid leads a process group of its
# own, which the clean-up stops whole. A script with more to undo at exit defines
# e2e_before_cleanup, which runs first; one with more to show on a failure defines its own fail.

wine_run="${wine_run:-}" wineprefix="${wineprefix:-}" wineserver="${wineserver:-}"
program_group="${program_group:-0}"
xvfb_pid="" program_pid="" events=""

# e2e_wine_option ARG...: takes a Windows program's option from the front of the arguments given
# (--wine-run WRAPPER, --wineprefix PREFIX or --wineserver WINESERVER), for the caller to shift by
# two; false when they do not start with one.
e2e_wine_option() {
    [ $# -ge 2 ] || return 1
    case "$1" in
        --wine-run) wine_run="$2" ;;
        --wineprefix) wineprefix="$2" ;;
        --wineserver) wineserver="$2" ;;
        *) return 1 ;;
    esac
}

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }

# The program's events (when they are a file of their own), its output and the end of its errors,
# for a failure's report.
e2e_program_report() {
    if [ -n "$events" ] && [ "$events" != "$work/stdout" ]; then
        echo "--- program events:"
        cat "$events" 2>/dev/null
    fi
    echo "--- program output:"
    cat "$work/stdout" 2>/dev/null
    echo "--- program errors:"
    tail -n 40 "$work/stderr" 2>/dev/null
}
# fail MESSAGE: the run fails, with the program's report.
fail() {
    echo "FAIL: $*"
    e2e_program_report
    exit 1
}

# e2e_need TOOL...: the run is skipped (exit 77) when one is missing.
e2e_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not found (scripts/deps.sh installs it)"; exit 77; }
    done
}

# Ends the prefix's Wine session, when there is one.
stop_wine() {
    [ -n "$wine_run" ] && [ -n "$wineserver" ] || return 0
    WINEPREFIX="$wineprefix" "$wineserver" -k >/dev/null 2>&1 8>&-
    WINEPREFIX="$wineprefix" timeout 20 "$wineserver" -w >/dev/null 2>&1 8>&-
}

e2e_cleanup() {
    declare -F e2e_before_cleanup >/dev/null && e2e_before_cleanup
    if [ -n "$program_pid" ]; then
        if [ "$program_group" = 1 ]; then
            kill -KILL -- "-$program_pid" 2>/dev/null || kill -KILL "$program_pid" 2>/dev/null
        else
            kill -KILL "$program_pid" 2>/dev/null
        fi
    fi
    stop_wine
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}

# e2e_begin NAME: $work, a scratch folder of its own (corvane-NAME.XXXXXX), and the clean-up at exit.
e2e_begin() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-$1.XXXXXX")" || exit 1
    trap e2e_cleanup EXIT
    trap 'exit 1' INT TERM
}

# e2e_wait_end WHY SECONDS: waits that long at most for program_pid to end by itself, and fails
# (through the caller's fail) unless it did with exit code 0.
e2e_wait_end() {
    local why="$1" tenths=$(($2 * 10)) rc
    for _ in $(seq "$tenths"); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program_pid" 2>/dev/null && fail "the program did not end on $why"
    wait "$program_pid"
    rc=$?
    program_pid=""
    [ "$rc" -eq 0 ] || fail "exit code $rc after $why"
}

# The program's lines, as it prints them, are in the file $events, which the caller names.
# count PATTERN: how many of them are PATTERN whole.
count() { grep -c "^$1\$" "$events" 2>/dev/null; }
# wait_count PATTERN N: waits up to 10 s for N of them to be PATTERN; false if they are not, and a
# failure (the caller's fail) if the program ends first.
wait_count() {
    local pattern="$1" n="$2" until=$((SECONDS + 10))
    while [ "$(count "$pattern")" -lt "$n" ]; do
        [ "$SECONDS" -lt "$until" ] || return 1
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
        sleep 0.1
    done
}
# last_point NAME: the numbers of the last "NAME X Y" line.
last_point() { grep "^$1 " "$events" | tail -n 1 | cut -d' ' -f2-3; }

# The private X server as DISPLAY, and SDL without a sound device.
e2e_start_display() {
    # shellcheck source=tests/e2e/private_display.sh
    source "$(dirname "${BASH_SOURCE[0]}")/private_display.sh"
    start_private_display
    log "Xvfb on $DISPLAY"
    export SDL_AUDIODRIVER=dummy
}

# e2e_prepare_launch PROGRAM: the command that starts it from any folder, in launch. Under Wine this
# run takes the prefix for itself (one run at a time per prefix: each starts and stops the prefix's
# Wine session; the lock is descriptor 8, which the programs started should not inherit: 8>&-) and
# starts its session; a native program gets HOME and its configuration folder in $work.
# shellcheck disable=SC2034  # launch is the caller's
e2e_prepare_launch() {
    local path
    path="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" || exit 1
    if [ -n "$wine_run" ]; then
        exec 8>"$wineprefix.e2e-lock"
        flock -w 400 8 || { echo "FAIL: another end-to-end run kept the Wine prefix for 400 s"; exit 1; }
        env -u DISPLAY timeout 240 "$wine_run" cmd /c exit 8>&- >/dev/null 2>&1 || { echo "FAIL: no Wine prefix"; exit 1; }
        [ -n "$wineserver" ] && WINEPREFIX="$wineprefix" timeout 30 "$wineserver" -w >/dev/null 2>&1 8>&-
        launch=("$wine_run" "$path")
        export WINEDEBUG="${WINEDEBUG:-err+all,fixme-all}"
    else
        export HOME="$work" XDG_CONFIG_HOME="$work/.config"
        launch=("$path")
    fi
}

# shellcheck source=tests/e2e/stand_in_window.sh
source "$(dirname "${BASH_SOURCE[0]}")/stand_in_window.sh"

# e2e_start_stand_in FOLDER READY_FILE SECONDS [ARG...]: starts the launch command in FOLDER on that
# folder (.), with the ARGs after it and its output in $work/stdout and $work/stderr, and waits that
# long for the window (wait_stand_in_window). READY_FILE is removed first: a restart waits for its
# own "ready".
e2e_start_stand_in() {
    local folder="$1" ready_file="$2" seconds="$3"
    shift 3
    rm -f "$ready_file"
    (cd "$folder" && exec "${launch[@]}" . "$@" </dev/null >"$work/stdout" 2>"$work/stderr" 8>&-) &
    program_pid=$!
    wait_stand_in_window "$ready_file" "$seconds"
}

# e2e_launch_stand_in FOLDER READY_FILE SECONDS [ARG...]: the start of a session with the caller's
# $program: the private display, the launch command made ready and the program started in it.
e2e_launch_stand_in() {
    e2e_start_display
    e2e_prepare_launch "$program"
    e2e_start_stand_in "$@"
}

# e2e_end_with_f12 SECONDS: F12 held half a second on the window, which ends the stand-in; it must
# then end by itself with exit code 0 within that many seconds (e2e_wait_end).
e2e_end_with_f12() {
    xdotool windowfocus "$window" >/dev/null 2>&1
    xdotool keydown F12
    sleep 0.5
    xdotool keyup F12
    e2e_wait_end F12 "$1"
}
