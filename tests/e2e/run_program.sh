#!/usr/bin/env bash
# Drives the real program (Linux corvane, or corvane.exe under Wine) on a private X server the way a
# user would, with xdotool: a ROM that is not the game gives the warning box, then the welcome box
# and the file chooser follow, are cancelled, and the program exits 0; a self-test with such a ROM
# shows the warning and exits 2; --help prints the usage and opens no window; without a display the
# program says so in one line and exits 1; full-screen runs PROGRAM as the program with the tests'
# stand-in game (corvane_synthetic), presses F11 and Esc with no window manager and checks that the
# picture is laid out whole in the window as it really is. The controls scenario plays the synthetic
# game of PROGRAM (a build of the program that also knows that game): F2 opens the controls window,
# a click on the keyboard cell of A and a key bind that key (the settings file shows it, and pressing
# it in the game makes the game leave its title, which its battery save shows), Defaults restores the
# bindings, and F1 shows the about box. The pad scenario (Windows under Wine only) plays the same
# game with the tests' stand-in xinput1_4.dll beside the program, driven through its pad file: the
# game stays on its title while the pad is idle, leaves it (battery save and picture) once A is held
# on the pad, the pad vibrates only once the game has switched its motor on, stops under the pause
# (P) and starts again after it, and the last rumble call at exit is motors off. Each window met is
# kept as a screenshot.
#
#   run_program.sh [options] cancel|selftest|help|no-display|full-screen|controls|pad PROGRAM
#     --artifacts DIR      where the screenshots go, by default ./e2e-artifacts (old ones of this
#                          scenario are removed)
#     --xwd2png PATH       converter for the screenshots; without it they stay .xwd files
#     --wine-run PATH      run PROGRAM through this Wine wrapper
#     --wineprefix DIR     the wrapper's prefix, and
#     --wineserver PATH    its wineserver: waited for before the run, stopped after it
#     --hide-chooser       Linux: run with a PATH on which no zenity or kdialog can be found
#     --xinput PATH        pad: the stand-in xinput1_4.dll to place beside the program
#
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

scenario="" program="" artifacts="" xwd2png="" wine_run="" wineprefix="" wineserver="" hide_chooser=0 xinput=""
while [ $# -gt 0 ]; do
    case "$1" in
        --artifacts) artifacts="$2"; shift 2 ;;
        --xwd2png) xwd2png="$2"; shift 2 ;;
        --wine-run) wine_run="$2"; shift 2 ;;
        --wineprefix) wineprefix="$2"; shift 2 ;;
        --wineserver) wineserver="$2"; shift 2 ;;
        --hide-chooser) hide_chooser=1; shift ;;
        --xinput) xinput="$2"; shift 2 ;;
        -*) echo "run_program: unknown option $1" >&2; exit 1 ;;
        *)
            if [ -z "$scenario" ]; then scenario="$1"; elif [ -z "$program" ]; then program="$1"; else
                echo "run_program: too many arguments" >&2; exit 1
            fi
            shift ;;
    esac
done
case "$scenario" in
    cancel | selftest | help | no-display | full-screen | controls | pad) ;;
    *) echo "usage: run_program.sh [options] cancel|selftest|help|no-display|full-screen|controls|pad PROGRAM" >&2; exit 1 ;;
esac
if [ ! -f "$program" ]; then
    echo "run_program: no program at '$program'" >&2
    exit 1
fi
if [ "$scenario" = pad ] && { [ -z "$wine_run" ] || [ ! -f "$xinput" ]; }; then
    echo "run_program: pad needs --wine-run and the stand-in library (--xinput)" >&2
    exit 1
fi

setsid="$(command -v setsid)" || { echo "run_program: setsid not found" >&2; exit 1; }
for tool in Xvfb xdotool xwininfo xprop xwd; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found (scripts/deps.sh installs xvfb, xdotool, x11-utils and x11-apps)"
        exit 77
    fi
done

wine=0
[ -n "$wine_run" ] && wine=1
# Wine starts a whole Windows session on its first window; native SDL boxes come within seconds.
if [ "$wine" -eq 1 ]; then window_wait=90; else window_wait=30; fi
exit_wait=40
# The whole run from the program's start, well inside the test's time limit, so that the clean-up
# below always runs before the test runner would kill this script.
if [ "$wine" -eq 1 ]; then budget=180; else budget=120; fi
run_deadline=
chooser_title='^Choose the ROM of your Quillon Pinball cartridge'

# The program runs in a process group of its own (setsid), led by the process started.
program_group=1
# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
e2e_begin e2e

[ -n "$artifacts" ] || artifacts="$PWD/e2e-artifacts"
mkdir -p "$artifacts" || exit 1
rm -f "$artifacts/$scenario"-*

shot_no=0
# Keeps a picture of one window (or of the whole screen) as a test artefact.
screenshot() {
    local name="$1" window="${2:-}" base
    shot_no=$((shot_no + 1))
    base="$artifacts/$scenario-$shot_no-$name"
    if [ -n "$window" ]; then
        xwd -silent -id "$window" >"$base.xwd" 2>/dev/null || xwd -silent -root >"$base.xwd" 2>/dev/null
    else
        xwd -silent -root >"$base.xwd" 2>/dev/null
    fi
    if [ -n "$xwd2png" ] && [ -x "$xwd2png" ] && "$xwd2png" "$base.xwd" "$base.png"; then
        rm -f "$base.xwd"
        log "screenshot $base.png"
    else
        log "screenshot $base.xwd"
    fi
}

# "id name" for every named window. xwininfo, not xdotool search: older xdotool cannot read a
# WM_NAME stored as UTF8_STRING, which is how SDL names its message boxes.
named_windows() {
    xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-fA-F]*\) "\(.*\)": (.*$/\1 \2/p'
}

window_visible() {
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# The visible windows whose name matches an extended regular expression, one id a line.
find_windows() {
    local id name
    while read -r id name; do
        if printf '%s\n' "$name" | grep -Eq -- "$1" && window_visible "$id"; then
            printf '%d\n' "$id"
        fi
    done < <(named_windows)
}

describe_windows() {
    local id name
    echo "--- named windows:"
    while read -r id name; do
        printf '  %d "%s" %s %s\n' "$id" "$name" \
            "$(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Map State: //p')" \
            "$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/^ *Geometry: //p')"
    done < <(named_windows)
}

# Ends a program still running so that its output is complete: the Wine wrapper passes the output
# on only once the Windows program has ended.
stop_program() {
    [ -n "$program_pid" ] && program_alive || return 0
    if [ "$wine" -eq 1 ]; then
        stop_wine
    else
        kill -TERM -- "-$program_pid" 2>/dev/null
    fi
    local until=$((SECONDS + 10))
    while program_alive && [ "$SECONDS" -lt "$until" ]; do sleep 0.2; done
}

fail() {
    echo "FAIL: $*"
    describe_windows
    screenshot failure-screen
    stop_program
    echo "--- program output:"
    cat "$work/stdout" 2>/dev/null
    echo "--- program errors:"
    tail -n 60 "$work/stderr" 2>/dev/null
    exit 1
}

program_alive() { kill -0 "$program_pid" 2>/dev/null; }

check_budget() {
    if [ -n "$run_deadline" ] && [ "$SECONDS" -ge "$run_deadline" ]; then
        fail "the run took longer than $budget s (waiting for the $1)"
    fi
}

# The first visible window whose name matches the pattern, polled until the deadline.
wait_window() {
    local pattern="$1" what="$2" deadline=$((SECONDS + window_wait)) ids
    while [ "$SECONDS" -lt "$deadline" ]; do
        ids="$(find_windows "$pattern")"
        if [ -n "$ids" ]; then
            found_window="$(printf '%s\n' "$ids" | head -n 1)"
            log "$what: window $found_window"
            sleep 0.5  # let it paint before the screenshot
            return 0
        fi
        if ! program_alive; then
            reap
            fail "the program ended (exit code $program_rc) before the $what appeared"
        fi
        check_budget "$what"
        sleep 0.25
    done
    fail "no $what (a visible window named like '$pattern') within $window_wait s"
}

# A message box, not the main window that carries the same title: a dialog (SDL and Wine both mark
# their boxes so) and not taller than a box. The width is left alone: it depends on the fonts.
check_box() {
    local w="$1" height type
    height="$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | sed -n 's/^HEIGHT=//p')"
    type="$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)"
    log "  $(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/^ *Geometry: //p'), $type"
    case "$type" in
        *_NET_WM_WINDOW_TYPE_DIALOG*) ;;
        *) fail "window $w is not a dialog: $type" ;;
    esac
    if [ -z "$height" ] || [ "$height" -gt 600 ]; then
        fail "window $w is ${height:-?} pixels high, too high for a message box"
    fi
}

# What a window shows and where: a box that closes and a next one that opens at once may get the same
# window id (SDL reuses it), so a changed picture or size counts as closed too.
window_state() {
    xwininfo -id "$1" 2>/dev/null | grep -E 'Absolute|Width|Height|Map State'
    xwd -silent -id "$1" 2>/dev/null | cksum
}

# Presses a key in the window until it closes. The keyboard focus goes to the window first and the
# key comes through the XTEST extension as a real key would; every other try sends it to the window
# directly instead, for a toolkit that did not take the focus.
answer() {
    local w="$1" key="$2" what="$3" try before until
    for try in 1 2 3 4 5 6 7 8 9 10; do
        xdotool windowfocus --sync "$w" >/dev/null 2>&1 || xdotool windowfocus "$w" >/dev/null 2>&1
        xdotool mousemove --window "$w" 5 5 >/dev/null 2>&1
        sleep 0.2
        before="$(window_state "$w")"
        if [ $((try % 2)) -eq 0 ]; then
            xdotool key --window "$w" "$key" >/dev/null 2>&1
        else
            xdotool key "$key" >/dev/null 2>&1
        fi
        until=$((SECONDS + 3))
        while [ "$SECONDS" -lt "$until" ]; do
            if ! window_visible "$w" || [ "$(window_state "$w")" != "$before" ]; then
                log "$what answered with $key (try $try)"
                return 0
            fi
            sleep 0.1
        done
        check_budget "$what to close"
    done
    fail "the $what (window $w) did not close after 10 presses of $key"
}

# The exit code of the program once it has ended, in program_rc.
program_rc=""
reap() {
    if [ -z "$program_rc" ] && ! program_alive; then
        wait "$program_pid"
        program_rc=$?
    fi
}

wait_exit() {
    local want="$1" deadline=$((SECONDS + exit_wait))
    while program_alive && [ "$SECONDS" -lt "$deadline" ]; do
        check_budget "program to end"
        sleep 0.25
    done
    program_alive && fail "the program is still running $exit_wait s after the last window"
    reap
    [ "$program_rc" = "$want" ] || fail "exit code $program_rc, expected $want"
    log "exit code $program_rc"
}

# --- the X server, on a display number of its own
# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_display.sh"
start_private_display
log "Xvfb on $DISPLAY"

# --- a fresh program folder: no settings file, no remembered ROM, no ROM to find beside it
mkdir -p "$work/program" "$work/roms" "$work/empty-path"
cp "$program" "$work/program/" || exit 1
program_copy="$work/program/$(basename "$program")"
chmod +x "$program_copy"
# A small file with a ROM's extension that is not the game.
head -c 32768 /dev/zero | tr '\0' 'Q' >"$work/roms/bogus.gbc"

if [ "$wine" -eq 1 ]; then
    # One run at a time per prefix, also across test runners started side by side: each run starts
    # and stops the prefix's Wine session. The programs started below do not inherit the lock.
    exec 8>"$wineprefix.e2e-lock"
    log "waiting for other end-to-end runs on this prefix"
    flock -w 400 8 || fail "another end-to-end run kept the Wine prefix for 400 s"
    # Make the prefix first (the wrapper does it on first use) and let its session end, so the run
    # below starts a Wine session of its own on this X server.
    log "preparing the Wine prefix"
    env -u DISPLAY timeout 240 "$wine_run" cmd /c exit 8>&- >/dev/null 2>"$work/prefix.log" ||
        { cat "$work/prefix.log"; echo "FAIL: the Wine prefix cannot be prepared"; exit 1; }
    if [ -n "$wineserver" ]; then
        WINEPREFIX="$wineprefix" timeout 30 "$wineserver" -w >/dev/null 2>&1 8>&- || stop_wine
    fi
    launch=("$wine_run" "$program_copy")
    if [ "$scenario" = pad ]; then
        cp "$xinput" "$work/program/xinput1_4.dll" || exit 1
        # Wine takes its own XInput before a library in the program's folder unless told not to.
        export WINEDLLOVERRIDES="xinput1_4=n,b${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
    fi
    # Wine's own error messages, shown should the run fail.
    export WINEDEBUG="${WINEDEBUG:-err+all,fixme-all}"
else
    launch=("$program_copy")
fi

# Runs the program to its end with a time limit, output in $work/stdout and $work/stderr.
run_to_end() {
    (cd "$work/roms" && timeout 60 "$@" </dev/null >"$work/stdout" 2>"$work/stderr" 8>&-)
    program_rc=$?
    [ "$program_rc" -eq 124 ] && fail "the program was still running after 60 s: $*"
    return 0
}

# No window may appear: the program answers before it opens one.
no_program_windows() {
    [ -z "$(find_windows '^Corvane')" ] || fail "a Corvane window appeared"
}

if [ "$scenario" = help ]; then
    for word in --help -h; do
        log "running ${launch[*]} $word"
        run_to_end "${launch[@]}" "$word" bogus.gbc
        [ "$program_rc" -eq 0 ] || fail "$word: exit code $program_rc, expected 0"
        head -n 1 "$work/stdout" | grep -q '^usage: corvane' || fail "$word: no usage on standard output"
        grep -q 'corvane.ini' "$work/stdout" || fail "$word: the usage does not say where the settings go"
        no_program_windows
        [ -e "$work/program/corvane.ini" ] && fail "$word: a settings file was written"
        for key in F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 Esc Alt+Enter; do
            grep -Fwq -- "$key" "$work/stdout" || fail "$word: the key $key is not listed"
        done
        grep -q 'README' "$work/stdout" || fail "$word: the usage does not point to the README"
    done
    # An unknown option is no ROM: the usage on standard error, exit 2, no window, no file opened.
    for words in "--bogus" "-x bogus.gbc" "-selftest 2 bogus.gbc"; do
        log "running ${launch[*]} $words"
        # shellcheck disable=SC2086  # the words are meant to split
        run_to_end "${launch[@]}" $words
        [ "$program_rc" -eq 2 ] || fail "$words: exit code $program_rc, expected 2"
        grep -q 'usage: corvane' "$work/stderr" || fail "$words: no usage on standard error"
        [ -s "$work/stdout" ] && fail "$words: the usage went to standard output"
        no_program_windows
    done
    echo "PASS: $scenario"
    exit 0
fi

if [ "$scenario" = no-display ]; then
    # An X display number nobody serves: the one after this run's server is free unless taken.
    closed=$(( ${DISPLAY#:} + 1 ))
    while [ -e "/tmp/.X11-unix/X$closed" ] || [ -e "/tmp/.X$closed-lock" ]; do closed=$((closed + 1)); done
    for display in unset ":$closed"; do
        # ./-bogus.gbc is a ROM's path, not an option: it gets as far as the display.
        for words in "bogus.gbc" "./-bogus.gbc" "-selftest 2 bogus.gbc report.txt"; do
            log "running ${launch[*]} $words with DISPLAY $display"
            # shellcheck disable=SC2086  # the words are meant to split
            # No Wayland either: none at all, or a runtime folder where no compositor listens.
            if [ "$display" = unset ]; then
                run_to_end env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "${launch[@]}" $words
            else
                mkdir -p -m 700 "$work/runtime"
                run_to_end env -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/runtime" DISPLAY="$display" \
                    "${launch[@]}" $words
            fi
            if [ "${words#-selftest}" != "$words" ]; then
                # The self-test needs no display: it gets as far as the ROM, which is refused.
                [ "$program_rc" -eq 2 ] || fail "DISPLAY $display, $words: exit code $program_rc, expected 2"
                grep -q 'no display' "$work/stderr" && fail "DISPLAY $display, $words: the self-test wanted a display"
                grep -q 'Quillon' "$work/stderr" || fail "DISPLAY $display, $words: no refusal of the ROM on standard error"
                continue
            fi
            [ "$program_rc" -eq 1 ] || fail "DISPLAY $display, $words: exit code $program_rc, expected 1"
            [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "DISPLAY $display, $words: not one line on standard error"
            grep -q '^corvane: no display' "$work/stderr" || fail "DISPLAY $display, $words: no word about the display"
            [ -e "$work/roms/report.txt" ] && fail "DISPLAY $display: a report was written"
        done
    done
    no_program_windows
    echo "PASS: $scenario"
    exit 0
fi

env_path="$PATH"
[ "$hide_chooser" -eq 1 ] && env_path="$work/empty-path"
if [ "$scenario" = selftest ]; then
    arguments=(-selftest 2 bogus.gbc report.txt)
elif [ "$scenario" = full-screen ]; then
    [ -n "$xwd2png" ] && [ -x "$xwd2png" ] || fail "full-screen needs --xwd2png to measure the picture"
    "$program_copy" --make-rom flat "$work/roms/table.gbc" || fail "the stand-in ROM cannot be written"
    arguments=(table.gbc)
elif [ "$scenario" = controls ] || [ "$scenario" = pad ]; then
    (cd "$work/roms" && PATH="$env_path" timeout 240 "${launch[@]}" --make-rom game.gbc </dev/null >/dev/null 2>"$work/make-rom.log" 8>&-) ||
        { cat "$work/make-rom.log"; echo "FAIL: the synthetic ROM was not made"; exit 1; }
    arguments=(game.gbc)
else
    arguments=(bogus.gbc)
fi
if [ "$wine" -eq 0 ]; then
    # A home of its own: the toolkit of a file chooser keeps recent files and settings there.
    mkdir -p "$work/home"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
    export XDG_CACHE_HOME="$work/home/.cache" NO_AT_BRIDGE=1
fi
settings_file="$work/program/corvane.ini"

# Keys go where a user's would: to the window holding the keyboard focus.
press() {
    local w="$1"
    shift
    xdotool windowfocus --sync "$w" >/dev/null 2>&1 || xdotool windowfocus "$w" >/dev/null 2>&1
    sleep 0.2
    xdotool key "$@" >/dev/null 2>&1
}

# A click at a point of the window given in the window's units (scale in percent).
click_at() {
    local w="$1" x="$2" y="$3" button="${4:-1}"
    xdotool mousemove --window "$w" $((x * scale / 100)) $((y * scale / 100)) >/dev/null 2>&1
    sleep 0.2
    xdotool click "$button" >/dev/null 2>&1
}

# Waits until the settings file holds a line (a fixed text at the start of a line).
wait_setting() {
    local line="$1" what="$2" deadline=$((SECONDS + 15))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if tr -d '\r' <"$settings_file" 2>/dev/null | grep -qxF -- "$line"; then
            log "settings: $line ($what)"
            return 0
        fi
        sleep 0.2
    done
    echo "--- settings file:"
    cat "$settings_file" 2>/dev/null
    fail "the settings file never held '$line' ($what)"
}

wait_gone() {
    local w="$1" what="$2" deadline=$((SECONDS + 15))
    while window_visible "$w" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
    window_visible "$w" && fail "the $what (window $w) is still open"
    log "$what closed"
}

# The first byte of the synthetic game's battery save: 5a once the game saw A.
game_mark() { od -An -tx1 -N1 "$work/roms/game.sav" 2>/dev/null | tr -d ' '; }

# SDL hands a message box to zenity when it can, with the text on its command line; there it is
# read back. Boxes drawn another way are only kept as the screenshot.
check_about_text() {
    local pid text=""
    for pid in $(pgrep -s "$program_pid" zenity 2>/dev/null); do
        text="$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
    if [ -z "$text" ]; then
        log "about box not drawn by zenity: its text is not read back"
        return 0
    fi
    local line
    for line in "Corvane 2.9" "Quillon Pinball, the whole table on one screen." \
        "Corvane contains no part of the game: it plays the ROM dumped from your own cartridge." \
        "F1: about   F2: controls   F3: handheld mode   F4: its keys hidden in a game" \
        "R held: rewind   F held: fast-forward"; do
        printf '%s\n' "$text" | grep -qF -- "$line" || fail "the about box does not say '$line'"
    done
    log "about box text checked"
}

run_controls() {
    local main controls width
    wait_window '^Corvane$' "main window"
    main="$found_window"
    screenshot main "$main"

    # K is no key of the game yet: it stays on its title.
    press "$main" k
    sleep 2
    [ "$(game_mark)" = 5a ] && fail "the game left its title before K was bound"

    press "$main" F2
    wait_window '^Corvane - Controls$' "controls window"
    controls="$found_window"
    width="$(xdotool getwindowgeometry --shell "$controls" 2>/dev/null | sed -n 's/^WIDTH=//p')"
    scale=$(( ${width:-760} * 100 / 760 ))
    log "controls window ${width:-?} pixels wide: scale $scale"
    screenshot controls "$controls"

    # The keyboard cell of A (row 1), then K.
    click_at "$controls" 300 134
    sleep 0.3
    press "$controls" k
    wait_setting "keys.a=A1 58 20 4B " "K bound to A"
    screenshot controls-bound "$controls"
    press "$controls" Escape
    wait_gone "$controls" "controls window"

    press "$main" k
    xdotool keydown k >/dev/null 2>&1
    local deadline=$((SECONDS + 15))
    while [ "$(game_mark)" != 5a ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
    xdotool keyup k >/dev/null 2>&1
    [ "$(game_mark)" = 5a ] || fail "K did not press A: the game is still on its title"
    log "K pressed A: the game left its title"
    screenshot game-left-title "$main"

    press "$main" F2
    wait_window '^Corvane - Controls$' "controls window"
    controls="$found_window"
    # Defaults: 232 units from the right edge, 46 from the bottom, 104 by 32.
    click_at "$controls" $((760 - 232 + 52)) $((476 - 46 + 16))
    wait_setting "keys.a=A1 58 20 " "Defaults restored"
    screenshot controls-defaults "$controls"

    # Alt+F4 while the keyboard cell of Select (row 4) waits for a key: neither Alt nor F4 binds.
    # Windows closes the window on it, and it is opened again; on Linux without a window manager
    # the keys only reach the program, and Esc then ends the capture. K bound after that must join V
    # and Tab alone.
    click_at "$controls" 300 $((92 + 32 * 4 + 12))
    sleep 0.3
    press "$controls" alt+F4
    if [ "$wine" -eq 1 ]; then
        wait_gone "$controls" "controls window (Alt+F4)"
        press "$main" F2
        wait_window '^Corvane - Controls$' "controls window"
        controls="$found_window"
    else
        sleep 0.5
        press "$controls" Escape
    fi
    click_at "$controls" 300 $((92 + 32 * 4 + 12))
    sleep 0.3
    press "$controls" k
    wait_setting "keys.select=56 9 4B " "K bound to Select, and no Alt"
    press "$controls" Escape
    wait_gone "$controls" "controls window"

    press "$main" F1
    wait_window '^About Corvane$' "about box"
    check_box "$found_window"
    screenshot about "$found_window"
    check_about_text
    answer "$found_window" Return "about box"

    if [ "$wine" -eq 1 ]; then
        press "$main" alt+F4
    else
        kill -TERM "$program_pid" 2>/dev/null
    fi
    wait_exit 0
}

# The stand-in XInput's files: the pad state it answers with, replaced whole (written aside, then
# renamed) so that it is never read half written, and every rumble call, one "pad left right" a line.
pad_file="$work/program/xinput-pad.txt"
rumble_file="$work/program/xinput-rumble.txt"
set_pad() {
    printf '%s\r\n' "$1" >"$pad_file.new" && mv -f "$pad_file.new" "$pad_file" || fail "the pad file cannot be written"
    log "pad: $1"
}
# The rumble calls so far with a motor running.
rumble_on_calls() { tr -d '\r' 2>/dev/null <"$rumble_file" | awk '$2 != 0 || $3 != 0' | wc -l; }
last_rumble() { tr -d '\r' 2>/dev/null <"$rumble_file" | tail -n 1; }

# Presses a key in the main window and waits for the last rumble call to match a pattern.
key_until_rumble() {
    local w="$1" key="$2" pattern="$3" what="$4" deadline
    press "$w" "$key"
    deadline=$((SECONDS + 10))
    while ! last_rumble | grep -Eqx -- "$pattern" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
    last_rumble | grep -Eqx -- "$pattern" || fail "$what: the last rumble call is '$(last_rumble)'"
    log "$what: $(last_rumble)"
}

# The colour in the middle of a window's picture, "r g b".
centre_colour() {
    xwd -silent -id "$1" >"$work/centre.xwd" 2>/dev/null && "$xwd2png" --centre "$work/centre.xwd"
}

run_pad() {
    local main deadline title_colour colour
    wait_window '^Corvane$' "main window"
    main="$found_window"
    # The pad is there but idle: the game stays on its title, its motor off.
    sleep 3
    screenshot title "$main"
    title_colour="$(centre_colour "$main")" || fail "no picture of the main window"
    log "title: centre $title_colour"
    [ "$(game_mark)" = 5a ] && fail "the game left its title with no button held"
    [ "$(rumble_on_calls)" -eq 0 ] || fail "the pad vibrated before the game switched its motor on"

    set_pad "0 0x1000"
    deadline=$((SECONDS + 15))
    while [ "$(game_mark)" != 5a ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
    [ "$(game_mark)" = 5a ] || fail "A held on the pad did not press A: the game is still on its title"
    log "A on the pad pressed A: the game left its title"
    deadline=$((SECONDS + 10))
    while [ "$(rumble_on_calls)" -eq 0 ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
    [ "$(rumble_on_calls)" -gt 0 ] || fail "the game's motor is on but the pad never vibrated"
    log "rumble: $(tr -d '\r' <"$rumble_file" | tr '\n' ',')"
    # The game stands still under the pause, and so does the motor; it runs again with the game.
    key_until_rumble "$main" p "0 0 0" "paused"
    key_until_rumble "$main" p "0 [1-9][0-9]* [0-9]+|0 [0-9]+ [1-9][0-9]*" "resumed"
    # The game paints red once it has left its title.
    deadline=$((SECONDS + 10))
    colour="$title_colour"
    while [ "$colour" = "$title_colour" ] && [ "$SECONDS" -lt "$deadline" ]; do
        sleep 0.3
        colour="$(centre_colour "$main")"
    done
    screenshot game-left-title "$main"
    [ "$colour" != "$title_colour" ] || fail "the picture did not change when the game left its title ($colour)"
    log "left the title: centre $colour"
    set_pad "0 0"
    sleep 1

    press "$main" alt+F4
    wait_exit 0
    local calls last
    calls="$(tr -d '\r' <"$rumble_file")"
    echo "--- rumble calls:"
    printf '%s\n' "$calls"
    last="$(printf '%s\n' "$calls" | tail -n 1)"
    [ "$last" = "0 0 0" ] || fail "the last rumble call is '$last', not motors off on pad 0"
    printf '%s\n' "$calls" | awk '$1 != 0 { exit 1 }' || fail "a rumble call went to a pad that is not there"
}

if [ "$scenario" = pad ]; then
    [ -n "$xwd2png" ] && [ -x "$xwd2png" ] || fail "pad needs --xwd2png to read the picture"
    rm -f "$rumble_file"
    set_pad "0 0"
fi

log "starting ${launch[*]} ${arguments[*]} (PATH=$env_path)"
cd "$work/roms" || exit 1
PATH="$env_path" "$setsid" "${launch[@]}" "${arguments[@]}" </dev/null >"$work/stdout" 2>"$work/stderr" 8>&- &
program_pid=$!
run_deadline=$((SECONDS + budget))

# "x y width height" of a window as the X server has it.
geometry() {
    xwininfo -id "$1" 2>/dev/null |
        awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
             END {print x, y, w, h}'
}

# The picture must lie whole in the window as the X server has it, centred (to a pixel), with black
# around it; a layout made for another size is cut or off centre. Prints the picture's width.
check_picture() {
    local w="$1" what="$2" size extent ww wh px py pw ph
    screenshot "$what" "$w"
    size="$(geometry "$w")"
    xwd -silent -id "$w" >"$work/shot.xwd" 2>/dev/null || fail "$what: no screenshot of window $w"
    extent="$("$xwd2png" --extent "$work/shot.xwd")" || fail "$what: the screenshot cannot be read"
    read -r ww wh px py pw ph <<<"$extent"
    log "$what: window $size, picture ${pw}x${ph} at $px,$py"
    [ "$ww $wh" = "$(echo "$size" | cut -d' ' -f3-4)" ] || fail "$what: screenshot $ww x $wh of a window $size"
    [ "$pw" -gt 0 ] && [ "$ph" -gt 0 ] || fail "$what: no picture in the window"
    local dx=$((2 * px + pw - ww)) dy=$((2 * py + ph - wh))
    [ "${dx#-}" -le 1 ] && [ "${dy#-}" -le 1 ] || fail "$what: picture ${pw}x${ph} at $px,$py is not centred in ${ww}x${wh}"
    picture_width="$pw"
}

# Presses a key for the main window until its geometry changes.
press_until_moved() {
    local w="$1" key="$2" what="$3" before try until
    before="$(geometry "$w")"
    for try in 1 2 3 4 5 6; do
        xdotool windowfocus "$w" >/dev/null 2>&1
        if [ $((try % 2)) -eq 0 ]; then xdotool key --window "$w" "$key"; else xdotool key "$key"; fi >/dev/null 2>&1
        until=$((SECONDS + 3))
        while [ "$SECONDS" -lt "$until" ]; do
            if [ "$(geometry "$w")" != "$before" ]; then
                sleep 0.5  # a few refreshes for the paint after the change
                log "$what: $key (try $try) moved the window to $(geometry "$w")"
                return 0
            fi
            sleep 0.1
        done
        check_budget "$what"
    done
    fail "$what: $key did not change the window ($before)"
}

if [ "$scenario" = full-screen ]; then
    wait_window '^Corvane$' "main window"
    main="$found_window"
    case "$(xprop -id "$main" _NET_WM_WINDOW_TYPE 2>/dev/null)" in
        *_NET_WM_WINDOW_TYPE_DIALOG*) fail "a box came instead of the game's window" ;;
    esac
    windowed="$(geometry "$main")"
    check_picture "$main" windowed
    windowed_picture="$picture_width"
    screen="$(xwininfo -root | awk '/Width:/ {w=$NF} /Height:/ {h=$NF} END {print w, h}')"

    press_until_moved "$main" F11 "full screen"
    [ "$(geometry "$main")" = "0 0 $screen" ] || fail "full screen: the window is $(geometry "$main"), not the screen $screen"
    check_picture "$main" full-screen
    [ "$picture_width" -gt "$windowed_picture" ] || fail "full screen: the picture did not grow"

    press_until_moved "$main" Escape "leaving full screen"
    [ "$(geometry "$main")" = "$windowed" ] || fail "after Esc the window is $(geometry "$main"), not $windowed"
    check_picture "$main" windowed-again
    [ "$picture_width" -eq "$windowed_picture" ] || fail "after Esc the picture is $picture_width wide, not $windowed_picture"

    # SDL turns the end signal into a request to quit, which ends the program normally.
    kill -TERM "$program_pid"
    wait_exit 0
    echo "PASS: $scenario, screenshots in $artifacts"
    exit 0
fi

if [ "$scenario" = controls ]; then
    run_controls
elif [ "$scenario" = pad ]; then
    run_pad
elif [ "$scenario" = selftest ]; then
    wait_window '^Corvane$' "warning box"
    check_box "$found_window"
    screenshot warning "$found_window"
    answer "$found_window" Return "warning box"
    wait_exit 2
    [ -e "$work/roms/report.txt" ] && fail "a report was written for a ROM that did not open"
else
    wait_window '^Corvane$' "warning box"
    check_box "$found_window"
    screenshot warning "$found_window"
    answer "$found_window" Return "warning box"

    wait_window '^Corvane$' "welcome box"
    check_box "$found_window"
    screenshot welcome "$found_window"
    answer "$found_window" Return "welcome box"

    if [ "$wine" -eq 1 ]; then
        wait_window "$chooser_title" "file dialog"
        screenshot file-dialog "$found_window"
        answer "$found_window" Escape "file dialog"
    elif [ "$hide_chooser" -eq 0 ] && PATH="$env_path" command -v zenity >/dev/null 2>&1; then
        wait_window "$chooser_title" "file chooser (zenity)"
        screenshot file-chooser "$found_window"
        answer "$found_window" Escape "file chooser"
    elif [ "$hide_chooser" -eq 0 ] && PATH="$env_path" command -v kdialog >/dev/null 2>&1; then
        wait_window "$chooser_title" "file chooser (kdialog)"
        screenshot file-chooser "$found_window"
        answer "$found_window" Escape "file chooser"
    else
        [ "$hide_chooser" -eq 1 ] || log "no zenity or kdialog on PATH: the box telling how to pass the ROM comes instead"
        wait_window '^Corvane$' "box telling how to pass the ROM"
        check_box "$found_window"
        screenshot how-to-pass-the-rom "$found_window"
        answer "$found_window" Return "box telling how to pass the ROM"
    fi
    wait_exit 0
fi
echo "PASS: $scenario, screenshots in $artifacts"
exit 0
