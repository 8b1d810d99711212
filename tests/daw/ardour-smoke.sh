#!/bin/sh
# TAMO.vst3 in Ardour 7: scan it, put it on a track, roll, save, reopen.
#
#   ardour-smoke.sh <path to TAMO.vst3>
#
# Exits 77 (skipped) when Ardour's Lua session tool is not installed.
set -eu

bundle=${1:?usage: ardour-smoke.sh <path to TAMO.vst3>}
scanner=/usr/lib/ardour7/ardour-vst3-scanner

if ! command -v ardour7-lua >/dev/null 2>&1; then
    echo "Ardour 7 (ardour7-lua) is not installed: skipped"
    exit 77
fi

if [ ! -x "$scanner" ]; then
    echo "ardour7-lua is installed but $scanner is missing" >&2
    exit 1
fi

here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)

if [ ! -f "$bundle/Contents/x86_64-linux/TAMO.so" ]; then
    echo "no built plug-in at $bundle" >&2
    exit 1
fi

# A fresh home for every run: Ardour's configuration and plug-in cache, TAMO's app
# folder and the session all live in it and go with it.
root=$(mktemp -d "${TMPDIR:-/tmp}/tamo-ardour.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share"
export TMPDIR="$root/tmp"
mkdir -p "$HOME/.vst3" "$TMPDIR"

# glibc fills every freed block with a pattern: a read of freed memory while Ardour
# and TAMO tear a session down then finds that pattern instead of still-plausible
# data, and fails on every run rather than once in a while under load.
export MALLOC_PERTURB_=165

cp -R "$bundle" "$HOME/.vst3/TAMO.vst3"

# Ardour takes its cached scan only when the cache is newer than the module, and it
# compares whole seconds: date the copy a minute back so that a scan in the same
# second as the copy still counts.
find "$HOME/.vst3/TAMO.vst3" -exec touch -d "@$(( $(date +%s) - 60 ))" {} +

echo "== scanning $HOME/.vst3/TAMO.vst3"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/TAMO.vst3"

cache=$(find "$XDG_CACHE_HOME/ardour7" -name '*.v3i' 2>/dev/null | head -n 1)

if [ -z "$cache" ] || ! grep -q 'uid="ABCDEF019182FAEB486C626B54616D6F" name="TAMO" vendor="Hollowbrook" category="Fx|Tools" version="0.2.0"' "$cache"; then
    echo "the scanner did not record TAMO" >&2
    [ -n "$cache" ] && cat "$cache" >&2
    exit 1
fi

session="$root/session"

# Runs one phase of the Lua script. A failed check fails the test. A crash prints every
# thread's stack from the core dump; a crash whose thread ran none of TAMO's code (Ardour 7's
# headless session now and then dies in its own threads) is run once more from the phase's
# start, one that ran TAMO's code, or that left no stack to read, fails the test.
phase() {
    name=$1
    attempt=1

    while :; do
        [ "$name" = create ] && rm -rf "$session"
        rm -rf "$root/crash"
        mkdir -p "$root/crash"

        status=0
        (cd "$root/crash" && ulimit -c unlimited 2>/dev/null; exec ardour7-lua "$here/ardour-smoke.lua" "$name" "$session") || status=$?

        [ "$status" -eq 0 ] && return 0
        [ "$status" -le 128 ] && return "$status"

        echo "ardour7-lua ($name) died of signal $((status - 128))" >&2
        core=$(find "$root/crash" -maxdepth 1 -name 'core*' -type f | head -n 1)

        if [ -z "$core" ] || ! command -v gdb >/dev/null 2>&1; then
            echo "no core dump to read the crash from" >&2
            return "$status"
        fi

        gdb -q -batch -ex 'thread apply all bt 25' /usr/lib/ardour7/luasession "$core" 2>&1 | grep '^#\|^Thread' >&2 || true
        gdb -q -batch -ex 'bt 40' /usr/lib/ardour7/luasession "$core" 2>&1 | grep '^#' > "$root/crash/stack" || true
        echo "-- the thread that crashed:" >&2
        cat "$root/crash/stack" >&2

        # A frame in TAMO.so, or one named by a file of TAMO's sources or JUCE's (both built
        # into TAMO.so with debug information), ran TAMO's code.
        if grep -q -F -e 'TAMO.so' -e " at $project/" -e ' at /usr/share/juce/' "$root/crash/stack"; then
            echo "the crash ran through TAMO's code" >&2
            return "$status"
        fi

        if [ "$attempt" -ge 2 ]; then
            echo "Ardour crashed in its own code again" >&2
            return "$status"
        fi

        echo "== the crash is Ardour's own, not TAMO's: $name once more" >&2
        attempt=$((attempt + 1))
    done
}

echo "== new session with TAMO on a stereo track"
phase create

echo "== reopening the session"
phase reopen

echo "TAMO passed the Ardour smoke test"
