#!/bin/sh
# TAMO.vst3 in Ardour 7: scan it, put it on a track, roll, save, reopen; then on each kind of
# track Ardour offers, the audio it passes and the takes it records (see ardour-smoke.lua).
#
#   ardour-smoke.sh <path to TAMO.vst3> <path to tamo_daw_hooks.so>
#
# The bundle must be built with TAMO_TEST_HOOKS; tamo_daw_hooks.so (hook-bridge.c) is preloaded
# into Ardour so that the Lua script can arm TAMO's recorder through them.
#
# Exits 77 (skipped) when Ardour's Lua session tool is not installed.
set -eu

bundle=${1:?usage: ardour-smoke.sh <path to TAMO.vst3> <path to tamo_daw_hooks.so>}
hooks=${2:?usage: ardour-smoke.sh <path to TAMO.vst3> <path to tamo_daw_hooks.so>}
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
. "$here/crash-stack.sh"

if [ ! -f "$bundle/Contents/x86_64-linux/TAMO.so" ]; then
    echo "no built plug-in at $bundle" >&2
    exit 1
fi

if [ ! -f "$hooks" ]; then
    echo "no built hook bridge at $hooks" >&2
    exit 1
fi

# Preloaded from another working folder: its full path.
hooks=$(cd "$(dirname "$hooks")" && pwd)/$(basename "$hooks")

# A fresh home for every run: Ardour's configuration and plug-in cache, TAMO's app
# folder and the session all live in it and go with it.
root=$(mktemp -d "${TMPDIR:-/tmp}/tamo-ardour.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share"
export TMPDIR="$root/tmp"
mkdir -p "$HOME/.vst3" "$TMPDIR" "$HOME/.config/TAMO" "$root/hooks"

# TAMO's service is a port where nothing listens: a take's upload is refused at once and the
# take stays in the temp folder, where the script reads it. Nothing leaves the machine.
printf 'http://127.0.0.1:1\n' > "$HOME/.config/TAMO/server.txt"

# The Lua script asks TAMO's test hooks through files in this folder (see hook-bridge.c).
export TAMO_HOOK_FOLDER="$root/hooks"
export TAMO_HOOK_MODULE="$HOME/.vst3/TAMO.vst3/Contents/x86_64-linux/TAMO.so"

# Ardour's headless session needs no display, but JUCE opens ":0.0" when DISPLAY is unset:
# a display that cannot exist keeps TAMO off whatever X server runs there (another test's
# Xvfb), whose end would take Ardour down with it.
export DISPLAY=:65535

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

# Runs one phase of the Lua script. A failed check fails the test. A crash prints every
# thread's stack from the core dump; a crash whose thread ran none of TAMO's code (Ardour 7's
# headless session now and then dies in its own threads) is run once more from the phase's
# start, one that ran TAMO's code, or that left no stack to read, fails the test.
phase() {
    name=$1
    session=$2
    attempt=1

    while :; do
        case "$name" in create|layouts) rm -rf "$session" ;; esac
        rm -rf "$root/hooks"/* "$TMPDIR"/TAMO\ vocal*
        rm -rf "$root/crash"
        mkdir -p "$root/crash"

        status=0
        (cd "$root/crash" && ulimit -c unlimited 2>/dev/null; LD_PRELOAD="$hooks" exec ardour7-lua "$here/ardour-smoke.lua" "$name" "$session") || status=$?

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

        if crash_ran_tamo "$root/crash/stack" "$project"; then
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
phase create "$root/session"

echo "== reopening the session"
phase reopen "$root/session"

echo "== mono and stereo tracks, with and without strict I/O: the audio TAMO passes and the takes it records"
phase layouts "$root/layouts"

echo "== reopening that session: TAMO on the strict mono track"
phase layouts-reopen "$root/layouts"

echo "TAMO passed the Ardour smoke test"
