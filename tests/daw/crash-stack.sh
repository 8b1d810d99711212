# Sourced by ardour-smoke.sh and crash-stack-test.sh.
#
#   crash_ran_tamo <stack file> <project folder>
#
# Whether a crash, from the crashed thread's frames as gdb printed them (the lines beginning
# with "#"), may have run through TAMO's code: a frame in TAMO.so, or one named by a file of
# TAMO's sources or JUCE's (both built into TAMO.so with debug information); or a stack gdb
# could not read (no frames, or a frame in no known library or function), which may have.
# Succeeds (0) for such a crash; fails (1) for one that ran Ardour's own code alone.
crash_ran_tamo() {
    if grep -q -F -e 'TAMO.so' -e " at $2/" -e ' at /usr/share/juce/' "$1"; then
        echo "the crash ran through TAMO's code" >&2
        return 0
    fi

    if ! grep -q '^#' "$1" || grep -q -E '^#[0-9]+ +(0x[0-9a-f]+ in )?\?\? \(\)$' "$1"; then
        echo "gdb could not read the crashed thread's stack: taken for a crash through TAMO's code" >&2
        return 0
    fi

    return 1
}
