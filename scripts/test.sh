#!/usr/bin/env bash
# Builds and runs every test: native debug, native with sanitizers, and the Windows
# build under Wine with its zip package; also builds the release benchmarks without running
# them, and installs the release build into a temporary prefix and tests what it installed.
# Keeps going after a failed stage, prints a summary, and exits non-zero on any failure.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 1
jobs="$(nproc)"
logdir="$root/build/logs"
mkdir -p "$logdir"

# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"

# Wine maps file names through the Unix locale, and without a UTF-8 one the tests cannot make
# non-ASCII names: a bare system (no LANG) runs them under C.UTF-8, which Debian always has.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    echo "test: no UTF-8 locale in the environment; running under C.UTF-8" >&2
    export LC_ALL=C.UTF-8
    unset LANGUAGE
fi

if [ ! -d "$root/../shared" ]; then
    echo "test: note: $root/../shared is missing; tests that read shared test data will fail" >&2
fi

stage_names=()
stage_results=()
stage_times=()
tests_passed=0
tests_failed=0
failed=0
again=()

# run_stage NAME COMMAND...: runs one step, logs it and records its result and wall time.
run_stage() {
    local name="$1"
    shift
    local log="$logdir/$name.log" start end rc
    echo "==> $name: $*"
    start="$(date +%s)"
    "$@" 2>&1 | tee "$log"
    rc="${PIPESTATUS[0]}"
    end="$(date +%s)"
    stage_names+=("$name")
    stage_times+=("$((end - start))")
    if [ "$rc" -eq 0 ]; then
        stage_results+=("ok")
    else
        stage_results+=("FAILED ($rc)")
        failed=1
    fi
    return "$rc"
}

# count_tests LOG: adds ctest's totals from a log to the overall counts.
count_tests() {
    local line total bad
    line="$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)"
    if [ -z "$line" ]; then
        return
    fi
    bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
    total="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")"
    tests_failed=$((tests_failed + bad))
    tests_passed=$((tests_passed + total - bad))
    # The presets run a failed test up to twice more: a test that failed and then passed is named in
    # the summary, so that a fault that comes and goes is seen, not hidden.
    local name finals
    finals="$(sed -n '/The following tests FAILED:/,$p' "$1" | sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) .*/\1/p')"
    while IFS= read -r name; do
        [ -n "$name" ] && ! grep -qxF "$name" <<<"$finals" && again+=("$(basename "$1" .log): $name")
    done < <(grep -oE 'Test +#[0-9]+: [^ ]+ [^*]*\*\*\*(Failed|Exception|Timeout)' "$1" |
        sed -E 's/Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u)
}

# preset_tests PRESET: configure, build and run the tests of one preset. The windows preset also
# makes its package, which one of its tests checks.
preset_tests() {
    local preset="$1"
    run_stage "$preset-configure" cmake --preset "$preset" || return
    run_stage "$preset-build" cmake --build --preset "$preset" --parallel "$jobs" || return
    if [ "$preset" = windows ]; then
        run_stage "$preset-package" cmake --build --preset "$preset" --target package || return
    fi
    run_stage "$preset-test" ctest --preset "$preset" --parallel "$jobs" </dev/null
    count_tests "$logdir/$preset-test.log"
}

total_start="$(date +%s)"
run_stage deps corvane_install_deps
if [ "$failed" -eq 0 ]; then
    preset_tests dev
    preset_tests asan
    preset_tests windows
    if run_stage release-configure cmake --preset release &&
        run_stage release-build cmake --build --preset release --parallel "$jobs"; then
        # The install tree of the release build, as a player's cmake --install makes it.
        run_stage release-install-test ctest --preset release -L package </dev/null
        count_tests "$logdir/release-install-test.log"
    fi
fi
total_end="$(date +%s)"

echo
echo "==================== summary ===================="
for i in "${!stage_names[@]}"; do
    printf '  %-20s %-12s %5ss\n' "${stage_names[$i]}" "${stage_results[$i]}" "${stage_times[$i]}"
done
printf '  %-20s %-12s %5ss\n' "total" "" "$((total_end - total_start))"
echo "  logs: $logdir"
if [ "$failed" -ne 0 ]; then
    echo "  RESULT: FAILED"
else
    echo "  RESULT: all stages passed"
fi
echo "tests: $tests_passed passed, $tests_failed failed"
for line in "${again[@]}"; do
    echo "  failed, then passed when run again: $line"
done
exit "$failed"
