#!/bin/sh
# Writes a PNG of every screen of the window at 920x620, 720x560 and 1600x1200
# into <build folder>/screenshots. Usage: tools/screenshots.sh [build folder]
set -eu
cd "$(dirname "$0")/.."

BUILD_DIR="${1:-build/dev}"
[ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug
ninja -C "$BUILD_DIR" tamo_screenshots

export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
cd "$BUILD_DIR"
xvfb-run -a tests/tamo_screenshots screenshots
