#!/bin/sh
# Builds the recorder, real-time and selection-lock tests with ThreadSanitizer in build/tsan and runs them
# (the selection-lock tests drive a window: they run on a display of their own).
# Usage: tools/sanitize-thread.sh [extra gtest arguments]
set -eu

cd "$(dirname "$0")/.."

JOBS="${JOBS:-$(nproc)}"
BUILD_DIR="${BUILD_DIR:-build/tsan}"

launcher=""
if command -v ccache >/dev/null; then
    launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi

# shellcheck disable=SC2086 # the launcher is two words or none
cmake -S . -B "$BUILD_DIR" -G Ninja $launcher \
    -DCMAKE_BUILD_TYPE=Debug \
    -DTAMO_SANITIZE=thread \
    -DTAMO_TESTS=ON

ninja -C "$BUILD_DIR" -j "$JOBS" tamo_recorder_tests tamo_processor_tests tamo_selection_tests

# halt_on_error: the first data race fails the run.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export NO_PROXY=127.0.0.1,localhost
export no_proxy=127.0.0.1,localhost

"$BUILD_DIR/tests/tamo_recorder_tests" "$@"
"$BUILD_DIR/tests/tamo_processor_tests" --gtest_filter='RealTime.*' "$@"
xvfb-run -a "$BUILD_DIR/tests/tamo_selection_tests" "$@"
