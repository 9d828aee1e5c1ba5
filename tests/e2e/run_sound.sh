#!/usr/bin/env bash
# Sound end to end: the program with a synthetic game (corvane_synthetic) plays through the system's
# real output path into a PulseAudio null sink, which takes the sound in real time as a card would,
# on a private X server and a private sound server.
#   selftest  a self-test of 20 s (or --seconds); its sound line must show the card found at 48000 Hz, the measured
#             rate within 3 % of it, nothing starved, the queue within one block (512 frames) of
#             its target from 3 s on, no silence added and nothing dropped from then on, and at
#             most one frame added: the one a single raise of the target asks for when the card
#             runs nearly dry while it starts.
#   record    Linux: a normal run recorded from the sink's monitor: the tone at its pitch, without
#             a gap or a repeated block after its first second (judged by corvane_tone_check).
#   no-device a short self-test with no sound server and no sound card to be found: the sound line
#             says so.
#
#   run_sound.sh [options] selftest|record PROGRAM
#     --game NAME          the synthetic game to play: tone (the default) or, for selftest, music,
#                          whose sound changes as a game's does
#     --seconds N          the self-test's length (20 unless told)
#     --judge PATH         corvane_tone_check, for record
#     --wine-run PATH      run PROGRAM through this Wine wrapper (Wine plays into the same sink)
#     --wineprefix DIR     the wrapper's prefix, and
#     --wineserver PATH    its wineserver: stopped before the run and after it
#
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

scenario="" program="" judge="" wine_run="" wineprefix="" wineserver="" game=tone seconds=20
while [ $# -gt 0 ]; do
    case "$1" in
        --game) game="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --judge) judge="$2"; shift 2 ;;
        --wine-run) wine_run="$2"; shift 2 ;;
        --wineprefix) wineprefix="$2"; shift 2 ;;
        --wineserver) wineserver="$2"; shift 2 ;;
        -*) echo "run_sound: unknown option $1" >&2; exit 1 ;;
        *)
            if [ -z "$scenario" ]; then scenario="$1"; elif [ -z "$program" ]; then program="$1"; else
                echo "run_sound: too many arguments" >&2; exit 1
            fi
            shift ;;
    esac
done
case "$scenario" in
    selftest | record | no-device) ;;
    *) echo "usage: run_sound.sh [options] selftest|record|no-device PROGRAM" >&2; exit 1 ;;
esac
[ -f "$program" ] || { echo "run_sound: no program at '$program'" >&2; exit 1; }
if [ "$scenario" = record ] && [ ! -x "$judge" ]; then
    echo "run_sound: record needs --judge" >&2
    exit 1
fi
for tool in Xvfb pulseaudio pactl parec; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found (scripts/deps.sh installs xvfb, pulseaudio and pulseaudio-utils)"
        exit 77
    fi
done

wine=0
[ -n "$wine_run" ] && wine=1
period=93.75  # frames of the stand-in's 512 Hz tone at 48000 Hz

# The recording run's program leads a process group of its own (setsid).
program_group=1
# shellcheck source=tests/e2e/e2e_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_session.sh"
parec_pid="" pulse_up=0
# shellcheck disable=SC2317  # called through the trap
e2e_before_cleanup() {
    [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null
    [ "$pulse_up" -eq 1 ] && pulseaudio --kill >/dev/null 2>&1
}
e2e_begin sound

fail() {
    echo "FAIL: $*"
    e2e_program_report
    echo "--- sound server:"
    tail -n 20 "$work/pulse.log" 2>/dev/null
    exit 1
}

# --- the X server
# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_display.sh"
start_private_display
log "Xvfb on $DISPLAY"

# --- the sound server: private folders, so that neither a user's server nor another run is reached
mkdir -p "$work/runtime" "$work/home" && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
unset PULSE_SERVER PULSE_SINK
if [ "$scenario" = no-device ]; then
    # No server in the private folder, none started on demand, and ALSA's default a card that is
    # not there.
    printf 'autospawn = no\n' >"$work/client.conf"
    export PULSE_CLIENTCONFIG="$work/client.conf"
    if [ -f /usr/share/alsa/alsa.conf ]; then
        printf '</usr/share/alsa/alsa.conf>\npcm.!default { type hw card 63 }\n' >"$work/alsa.conf"
        export ALSA_CONFIG_PATH="$work/alsa.conf"
    fi
fi
if [ "$scenario" != no-device ]; then
    # A rate of its own of 48000 Hz, so that the recording is what the program played, not resampled.
    # The listener below is a client all along; without clients the server ends by itself, also when
    # this script was killed before its clean-up.
    pulseaudio -n --daemonize=yes --exit-idle-time=10 --log-target="file:$work/pulse.log" \
        --load="module-null-sink sink_name=null rate=48000" --load=module-native-protocol-unix \
        </dev/null >/dev/null 2>&1 || fail "PulseAudio did not start"
    pulse_up=1
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    pactl info >/dev/null 2>&1 || fail "PulseAudio does not answer"
    # Listening on the monitor from the start: an idle null sink wakes up with a latency of up to two
    # seconds, which no card has; a listener keeps it running at a small one. It is also the recording.
    parec -d null.monitor --latency-msec=20 --format=s16le --rate=48000 --channels=2 --raw \
        >"$work/recording.raw" 2>"$work/parec.log" &
    parec_pid=$!
    sleep 0.5
    kill -0 "$parec_pid" 2>/dev/null || { cat "$work/parec.log"; fail "parec did not start"; }
    log "PulseAudio with a null sink in $XDG_RUNTIME_DIR"
fi

# --- a fresh program folder and the stand-in ROM
mkdir -p "$work/program"
cp "$program" "$work/program/" || exit 1
program_copy="$work/program/$(basename "$program")"
chmod +x "$program_copy"
# The look-ahead frames as CORVANE_SOUND_LOOKAHEAD says (the sanitized builds turn them off), else
# the default.
[ -n "${CORVANE_SOUND_LOOKAHEAD:-}" ] && printf 'lookahead=%d\r\n' "$CORVANE_SOUND_LOOKAHEAD" >"$work/program/corvane.ini"
if [ "$wine" -eq 1 ]; then
    # One run at a time per prefix, also across test runners side by side; the session started here
    # must be the program's own, with this X server and this sound server.
    exec 8>"$wineprefix.e2e-lock"
    flock -w 400 8 || fail "another end-to-end run kept the Wine prefix for 400 s"
    stop_wine
    launch=("$wine_run" "$program_copy")
    export WINEDEBUG="${WINEDEBUG:-err+all,fixme-all}"
else
    launch=("$program_copy")
fi
cd "$work" || exit 1
timeout 300 "${launch[@]}" --make-rom "$game" game.gbc </dev/null >"$work/stdout" 2>"$work/stderr" 8>&- ||
    fail "the stand-in ROM was not written"

if [ "$scenario" = no-device ]; then
    log "self-test of 4 s without a sound device"
    timeout 300 "${launch[@]}" -selftest 4 game.gbc report.txt </dev/null >"$work/stdout" 2>"$work/stderr" 8>&-
    rc=$?
    [ "$rc" -eq 0 ] || fail "the self-test ended with $rc"
    tr -d '\r' <report.txt
    line="$(tr -d '\r' <report.txt | grep '^sound: ')" || fail "no sound line"
    [ "$line" = "sound: no output device, nothing played" ] || fail "the sound line is: $line"
    echo "PASS: no-device: $line"
    exit 0
fi

if [ "$scenario" = selftest ]; then
    log "self-test of $seconds s playing $game"
    timeout 300 "${launch[@]}" -selftest "$seconds" game.gbc report.txt </dev/null \
        >"$work/stdout" 2>"$work/stderr" 8>&-
    rc=$?
    [ "$rc" -eq 0 ] || fail "the self-test ended with $rc"
    [ -s report.txt ] || fail "no report"
    tr -d '\r' <report.txt
    line="$(tr -d '\r' <report.txt | grep '^sound: ')" || fail "no sound line"
    # sound: waiting A..B  starving S  silences added N  dropped D  frames added F  target T  card C Hz (measured M)
    read -r wmin wmax starving silences dropped added target card measured < <(
        sed -nE 's/^sound: waiting ([0-9]+)\.\.([0-9]+)  starving ([0-9]+)  silences added ([0-9]+)  dropped ([0-9]+)  frames added ([0-9]+)  target ([0-9]+)  card ([0-9.]+) Hz \(measured ([0-9.]+)\)$/\1 \2 \3 \4 \5 \6 \7 \8 \9/p' <<<"$line")
    [ -n "${measured:-}" ] || fail "the sound line is not the expected one: $line"
    problems=()
    [ "$card" = 48000.0 ] || problems+=("card $card Hz, not 48000.0")
    awk -v m="$measured" 'BEGIN { exit !(m >= 48000 * 0.97 && m <= 48000 * 1.03) }' ||
        problems+=("measured $measured Hz, more than 3 % from 48000")
    [ "$starving" -eq 0 ] || problems+=("starving $starving")
    [ "$wmin" -ge $((target - 512)) ] && [ "$wmax" -le $((target + 512)) ] ||
        problems+=("waiting $wmin..$wmax, not within $((target - 512))..$((target + 512))")
    [ "$silences" -eq 0 ] || problems+=("silences added $silences")
    [ "$dropped" -eq 0 ] || problems+=("dropped $dropped")
    [ "$added" -le 1 ] || problems+=("frames added $added")
    [ "${#problems[@]}" -eq 0 ] || fail "$(printf '%s; ' "${problems[@]}")"
    echo "PASS: selftest: $line"
    exit 0
fi

# --- record: a normal run, its window on the X server, ended like a user closing it
log "playing for 12 s"
setsid "${launch[@]}" game.gbc </dev/null >"$work/stdout" 2>"$work/stderr" 8>&- &
program_pid=$!
sleep 12
kill -0 "$program_pid" 2>/dev/null || { wait "$program_pid"; fail "the program ended early ($?)"; }
# The recording ends while the program still plays, so that its last part is no closing gap.
kill "$parec_pid" 2>/dev/null
wait "$parec_pid" 2>/dev/null
parec_pid=""
kill -TERM -- "-$program_pid" 2>/dev/null
e2e_wait_end SIGTERM 10
verdict="$("$judge" "$work/recording.raw" "$period")"
judged=$?
echo "$verdict"
[ "$judged" -eq 0 ] || fail "the recording: $verdict"
echo "PASS: record: $verdict"
exit 0
