#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build/fuzz and runs each one for a bounded time, starting from its seed corpus in
# tests/fuzz/corpus/<name> (which also keeps every input that once crashed).
# Any crash, hang, sanitizer report or broken property fails the run.
#
# Usage: tools/fuzz.sh [target names...]        e.g. tools/fuzz.sh state names
#   targets: state names answers lyrics offset body urls files
#   FUZZ_SECONDS  time per target (default 30)
#   FUZZ_RUNS     stop a target after this many inputs instead (0: use the time only)
#   FUZZ_JOBS     parallel fuzzing processes per target (default 1)
#   FUZZ_AT_ONCE  targets run side by side (default: cores / FUZZ_JOBS)
#   FUZZ_MERGE=1  after a clean run, merge what it found into the seed corpus: libFuzzer's
#                 -merge=1 keeps only the inputs that add coverage to the seeds. Commit the
#                 new files in tests/fuzz/corpus/<target> so CI starts where the run ended.
#                 A long run to keep: FUZZ_SECONDS=600 FUZZ_MERGE=1 tools/fuzz.sh answers
#   JOBS          build jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
runs="${FUZZ_RUNS:-0}"
fuzz_jobs="${FUZZ_JOBS:-1}"
build_dir="${BUILD_DIR:-build/fuzz}"
merge="${FUZZ_MERGE:-0}"
all_targets=(state names answers lyrics offset body urls files)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ not found (tools/install.sh installs it)" >&2
    exit 1
fi

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMO_FUZZ=ON -DTAMO_TESTS=OFF "${launcher[@]}"
cmake --build "$build_dir" --target tamo_fuzz -- -j "${JOBS:-$(nproc)}"

# Each sanitizer report ends the run with a stack; leaks are checked per input by libFuzzer.
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

# Limits per target: the largest single allocation an input may cause, in MB.
malloc_limit_for() {
    case "$1" in
        state) echo 4 ;;     # a blob never makes the reader allocate from the counts inside it
        *)     echo 256 ;;
    esac
}

# The longest input tried: lyrics need room for a section over its 4000-character limit.
max_len_for() {
    case "$1" in
        lyrics)     echo 8192 ;;
        body|files) echo 1024 ;;
        *)          echo 4096 ;;
    esac
}

# One target: fuzzed for its time, then (FUZZ_MERGE=1) merged into its seeds. Non-zero when
# it failed.
fuzz_one() {
    local name="$1"
    binary="$build_dir/tests/fuzz/tamo_fuzz_$name"
    seeds="tests/fuzz/corpus/$name"
    work="$build_dir/corpus/$name"
    artifacts="$build_dir/artifacts/$name"

    if [ ! -x "$binary" ] || [ ! -d "$seeds" ]; then
        echo "fuzz.sh: no target or seed corpus for '$name'" >&2
        return 1
    fi

    mkdir -p "$work" "$artifacts"
    log="$build_dir/fuzz-$name.log"
    echo "== fuzzing $name for ${seconds}s"

    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
             -malloc_limit_mb="$(malloc_limit_for "$name")" -max_len="$(max_len_for "$name")"
             -artifact_prefix="$(realpath "$artifacts")/" -print_final_stats=1)
    [ "$runs" -gt 0 ] && options+=(-runs="$runs")

    # Parallel processes write their logs into the current folder: give them their own.
    logs=("$log")
    if [ "$fuzz_jobs" -gt 1 ]; then
        options+=(-jobs="$fuzz_jobs" -workers="$fuzz_jobs")
        mkdir -p "$build_dir/logs/$name"
        rm -f "$build_dir/logs/$name"/*.log
        logs=("$log" "$build_dir/logs/$name")
    fi

    # New inputs go to the work corpus; the seeds are read only.
    command=("$(realpath "$binary")" "$(realpath "$work")" "$(realpath "$seeds")" "${options[@]}")

    if ! (cd "${logs[-1]}" 2>/dev/null || true
          exec nice "${command[@]}") \
            > "$log" 2>&1; then
        echo "fuzz.sh: $name FAILED; log: $log, input: $(ls -t "$artifacts" | head -1)" >&2
        grep -a -m 5 -E "ERROR|runtime error|property failed|SUMMARY" -r "${logs[@]}" >&2 2>/dev/null || true
        return 1
    else
        grep -a -E "stat::number_of_executed_units|Done [0-9]+ runs" -r -h "${logs[@]}" 2>/dev/null | tail -2 || true

        if [ "$merge" = 1 ]; then
            before=$(ls "$seeds" | wc -l)
            merge_command=("$(realpath "$binary")" -merge=1 -timeout=10 -rss_limit_mb=2048
                           -malloc_limit_mb="$(malloc_limit_for "$name")" -max_len="$(max_len_for "$name")"
                           "$(realpath "$seeds")" "$(realpath "$work")")
            if (cd "$build_dir" && exec nice "${merge_command[@]}") >> "$log" 2>&1; then
                echo "merged into $seeds: $before -> $(ls "$seeds" | wc -l) inputs, $(du -sh "$seeds" | cut -f1)"
            else
                echo "fuzz.sh: merging $name FAILED; log: $log" >&2
                return 1
            fi
        fi
    fi
}

# Targets run side by side, as many at once as there are cores for their processes: each still
# gets its whole time on a core of its own. Each one's lines are printed when it ends.
at_once="${FUZZ_AT_ONCE:-$(( $(nproc) / fuzz_jobs ))}"
[ "$at_once" -ge 1 ] || at_once=1
failed=()

for (( first = 0; first < ${#targets[@]}; first += at_once )); do
    group=("${targets[@]:first:at_once}")
    pids=()

    for name in "${group[@]}"; do
        fuzz_one "$name" > "$build_dir/fuzz-$name.summary" 2>&1 &
        pids+=($!)
    done

    for i in "${!group[@]}"; do
        wait "${pids[$i]}" || failed+=("${group[$i]}")
        cat "$build_dir/fuzz-${group[$i]}.summary"
    done
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: failed: ${failed[*]}" >&2
    exit 1
fi

echo "fuzz.sh: every target ran clean"
