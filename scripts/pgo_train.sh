#!/usr/bin/env bash
# The training run of a profile-guided build (cmake/CorvaneOptimise.cmake runs it as pgo-train):
# every shared test ROM played for 1200 frames with picture and sound, the fast and the precise
# interpreter, and the game's own frame step on a synthetic game where the benchmark is built.
#   pgo_train.sh RUNNER CLI TESTROMS [BENCH_GAME]   (RUNNER: empty, or e.g. the Wine wrapper)
set -uo pipefail
runner=$1 cli=$2 roms=$3 bench_game=${4:-}
run() { if [ -n "$runner" ]; then "$runner" "$@"; else "$@"; fi; }

if [ ! -f "$roms/MANIFEST.tsv" ]; then
    echo "pgo_train.sh: no test ROMs in $roms; the profile covers nothing" >&2
    exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count=0
while IFS=$'\t' read -r path _; do
    rom="$roms/$path"
    [ -f "$rom" ] || continue
    run "$cli" run "$rom" --frames 1200 --bare --wav "$out/t.wav" >/dev/null 2>&1
    run "$cli" bench "$rom" --frames 600 --bare >/dev/null 2>&1
    count=$((count + 1))
done < <(tail -n +2 "$roms/MANIFEST.tsv")
run "$cli" bench "$roms/$(sed -n 2p "$roms/MANIFEST.tsv" | cut -f1)" --frames 300 --bare --precise \
    >/dev/null 2>&1
if [ -n "$bench_game" ] && [ -x "$bench_game" ]; then
    "$bench_game" --benchmark_min_time=0.2 >/dev/null 2>&1
fi
echo "pgo_train.sh: trained on $count ROMs"
