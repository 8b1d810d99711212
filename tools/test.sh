#!/usr/bin/env bash
# Builds and runs every test: the unit, window and VST3 host tests (the host window tests
# among them) under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a
# bounded time, the recorder tests under ThreadSanitizer, then, without sanitizers, what only a
# plain build can run: the Ardour session test and the real-time tests' system-call check. The
# benchmarks are built with the sanitizer build. Each build compiles JUCE once per set of settings.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# ccache (installed by tools/install.sh) keeps JUCE's modules from compiling again in every
# build folder and checkout; a fresh machine's empty cache only costs its look-ups.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The sanitizer runtimes of gcc 12 and clang 14 take a dynamic TLS block that malloc happens
# to place at a certain page offset for an old glibc header, and LeakSanitizer's exit scan
# then dies on it ("Tracer caught signal 11") after the test passed. Which binary it hits
# depends only on its layout; not intercepting __tls_get_addr avoids it.
export ASAN_OPTIONS="intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"

# Sanitizer builds of the unit tests, the window's tests and the VST3 host tests (which open
# the sanitized bundle, in a host window too); the screenshots tool and the benchmarks are built
# with them (the benchmarks are run by hand, see bench/README.md).
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMO_SANITIZE=address,undefined -DTAMO_BENCH=ON "${launcher[@]}"
cmake --build build/asan --target tamo_unit_tests tamo_gui_tests tamo_host_tests tamo_screenshots tamo_benchmarks
# The unit tests mostly wait on sockets and timers: two of them run at a time per core. The
# host tests release instances on a host's own thread while their takes finish.
(cd build/asan && export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/../../tools/ubsan.supp && \
    ctest -L unit -j"$(( jobs * 2 ))" --output-on-failure && \
    xvfb-run -a ctest -L gui -j"$jobs" --output-on-failure && \
    xvfb-run -a ctest -L host -LE gui -j"$jobs" --output-on-failure)

# Every reader of outside input under libFuzzer (clang, ASan, UBSan), about 30 s a target.
tools/fuzz.sh

if [ -x tools/sanitize-thread.sh ]; then
    tools/sanitize-thread.sh
fi

# Without sanitizers: the Ardour session test (a sanitized bundle cannot load in Ardour) and
# the real-time tests, whose check that a recording's blocks make no system call is skipped
# under the sanitizers' runtimes. Everything else ran above.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMO_LINE_TABLES=ON "${launcher[@]}"
cmake --build build/test --target TAMO_VST3 tamo_daw_hooks tamo_processor_tests
cd build/test
ctest -L '^daw$' --output-on-failure
ctest -R '^RealTime\.' -j"$jobs" --output-on-failure
