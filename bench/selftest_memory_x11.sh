#!/bin/bash
# Resident memory of the real program over its self-test, on the real window layer under Xvfb: the
# synthetic program plays its view-switching game (a battery save and a whole-table view change every
# 1024 frames). Prints the resident size after the first minute, the largest after it, the growth and
# the steps (rises of 64 kB or more above the largest before), from VmRSS sampled once a second.
#
#   bench/selftest_memory_x11.sh CORVANE_SYNTHETIC [SECONDS [SETTINGS_LINE...]]
#   e.g. bench/selftest_memory_x11.sh build/release/corvane_synthetic 600 filter=1
set -u
program=${1:?the corvane_synthetic program}
seconds=${2:-600}
shift $(($# < 2 ? $# : 2))
command -v Xvfb >/dev/null || { echo "Xvfb not found (scripts/deps.sh installs it)"; exit 2; }

work=$(mktemp -d)
xvfb_pid="" program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The settings file sits beside the program.
cp "$program" "$work/corvane_synthetic"
for line in "$@"; do printf '%s\r\n' "$line" >>"$work/corvane.ini"; done
"$work/corvane_synthetic" --make-rom views "$work/views.gbc" || exit 1

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
display=$(cat "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start"; exit 2; }

DISPLAY=":$display" "$work/corvane_synthetic" -selftest "$seconds" "$work/views.gbc" "$work/report.txt" \
    >"$work/output.txt" 2>&1 &
program_pid=$!
t=0
while kill -0 "$program_pid" 2>/dev/null; do
    kb=$(awk '/^VmRSS/ {print $2}' "/proc/$program_pid/status" 2>/dev/null)
    [ -n "$kb" ] && echo "$t $kb" >>"$work/rss.txt"
    sleep 1
    t=$((t + 1))
done
wait "$program_pid"
code=$?
program_pid=""
[ "$code" -eq 0 ] || { echo "the self-test failed ($code)"; cat "$work/output.txt"; exit 1; }

saves=$(( ($(od -An -tu1 -N1 "$work/views.sav") + 1) & 255 ))
# The last two samples may fall in the program's shutdown.
awk -v saves="$saves" -v end="$((t - 3))" '
    $1 > end { next }
    $1 >= 60 && first == "" { first = $2; largest = $2 }
    first != "" && $2 > largest {
        if ($2 - largest >= 64) { steps++; printf "step at %d s: %d -> %d kB\n", $1, largest, $2 }
        largest = $2
    }
    END { printf "battery saves %d  rss after 1 min %d kB  largest after %d kB  growth %d kB  steps %d\n",
                 saves, first, largest, largest - first, steps }' "$work/rss.txt"
