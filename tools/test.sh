#!/usr/bin/env bash
# Builds and runs every test: the unit and window tests (the host window tests among them)
# under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a bounded time,
# the recorder tests under ThreadSanitizer, then, without sanitizers, what only a plain build
# can run: the VST3 host tests, the Ardour session test and the real-time tests' system-call
# check; the benchmarks are built there too. Each build compiles JUCE once per set of settings.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# The sanitizer runtimes of gcc 12 and clang 14 take a dynamic TLS block that malloc happens
# to place at a certain page offset for an old glibc header, and LeakSanitizer's exit scan
# then dies on it ("Tracer caught signal 11") after the test passed. Which binary it hits
# depends only on its layout; not intercepting __tls_get_addr avoids it.
export ASAN_OPTIONS="intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"

# Sanitizer builds of the unit tests and the window's tests (the host window tests
# among them, which open the sanitized bundle); the screenshots tool is built with them.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMO_SANITIZE=address,undefined
cmake --build build/asan --target tamo_unit_tests tamo_gui_tests tamo_host_tests tamo_screenshots
(cd build/asan && export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/../../tools/ubsan.supp && \
    ctest -L unit -j"$jobs" --output-on-failure && \
    xvfb-run -a ctest -L gui -j"$jobs" --output-on-failure)

# Releasing instances on a host's own thread while their takes finish, under the same sanitizers.
(cd build/asan && export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/../../tools/ubsan.supp && \
    xvfb-run -a ctest -R HostedTeardown --output-on-failure)

# Every reader of outside input under libFuzzer (clang, ASan, UBSan), about 30 s a target.
tools/fuzz.sh

if [ -x tools/sanitize-thread.sh ]; then
    tools/sanitize-thread.sh
fi

# Without sanitizers: the host tests on the plain bundle, the Ardour session test (a sanitized
# bundle cannot load in Ardour), and the real-time tests, whose check that a recording's
# blocks make no system call is skipped under the sanitizers' runtimes. The unit and window
# tests ran above. Benchmarks are built too (they are run by hand, see bench/README.md).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMO_BENCH=ON
cmake --build build/test --target TAMO_VST3 tamo_host_tests tamo_processor_tests tamo_benchmarks
cd build/test
xvfb-run -a ctest -L '^(host|daw)$' -LE '^gui$' -j"$jobs" --output-on-failure
ctest -R '^RealTime\.' -j"$jobs" --output-on-failure
