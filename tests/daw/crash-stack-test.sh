#!/bin/sh
# How ardour-smoke.sh tells a crash of Ardour's own (run once more) from one that may have
# run through TAMO's code (the test fails), from the crashed thread's stack as gdb prints it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/crash-stack.sh"

project=/work/tamo
stack=$(mktemp "${TMPDIR:-/tmp}/tamo-stack.XXXXXX")
trap 'rm -f "$stack"' EXIT INT TERM
failures=0

# expect <"tamo" or "ardour"> <case> <frames>
expect() {
    printf '%s' "$3" > "$stack"

    if crash_ran_tamo "$stack" "$project" 2>/dev/null; then verdict=tamo; else verdict=ardour; fi

    if [ "$verdict" != "$1" ]; then
        echo "FAIL: $2: taken for $verdict's, expected $1's" >&2
        failures=$((failures + 1))
    fi
}

ardour='#0  0x00007f48c88e1d07 in g_rw_lock_reader_lock () from /lib/x86_64-linux-gnu/libglib-2.0.so.0
#1  0x00007f48c9410dfd in ARDOUR::Route::nth_plugin(unsigned int) const () from /usr/lib/ardour7/libardour.so.3
#2  0x000055f2d5ae2978 in lua_pcallk ()
#3  0x000055f2d5aaf6fc in main ()
'

expect ardour "frames in Ardour's and the system's libraries" "$ardour"
expect tamo "a frame in TAMO.so" "$ardour#4  0x00007f00 in ?? () from /tmp/home/.vst3/TAMO.vst3/Contents/x86_64-linux/TAMO.so
"
expect tamo "a frame in TAMO's sources" "#0  TamoProcessor::recordBlock (this=0x1) at $project/processor/Recorder.cpp:250
$ardour"
expect tamo "a frame in JUCE's sources" "#0  juce::Thread::threadEntryPoint () at /usr/share/juce/modules/juce_core/threads/juce_Thread.cpp:90
"
expect tamo "no frames" ""
expect tamo "frames in no known library" "#0  0x00007f1234567890 in ?? ()
#1  0x00007f1234567000 in ?? ()
"
expect tamo "an unknown frame among Ardour's" "#0  0x00007f1234567890 in ?? ()
$ardour"
expect tamo "an unknown frame without its address" "#0  ?? ()
"

[ "$failures" -eq 0 ] && echo "every stack classified as expected"
exit "$failures"
