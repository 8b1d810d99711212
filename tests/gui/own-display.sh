#!/bin/sh
# Runs a command on an X server of its own: a fresh Xvfb (1920x1280, 24 bits), no
# window manager. Tests that send real input through XTest move the one pointer of
# their server, so tests running side by side must never share a display.
# Xvfb picks a free display number itself (-displayfd), so parallel runs cannot race.
set -eu

dir=$(mktemp -d "${TMPDIR:-/tmp}/tamo-xvfb-XXXXXX")
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT INT TERM

mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1920x1280x24 -nolisten tcp -noreset 3>"$dir/fd" 2>"$dir/log" &
xvfb=$!

read -r number <"$dir/fd" || { cat "$dir/log" >&2; exit 1; }

status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
