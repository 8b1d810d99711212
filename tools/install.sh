#!/usr/bin/env bash
# Installs every package TAMO needs (Debian 12), builds TAMO.vst3 in release
# form and installs it into ~/.vst3, where Linux DAWs look for VST3 plug-ins.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    cmake ninja-build g++ pkg-config curl xdg-utils \
    juce-modules-source libcurl4-openssl-dev \
    libgtest-dev libbenchmark-dev libcpp-httplib-dev \
    xvfb xauth fonts-dejavu-core libx11-dev libxtst-dev ardour \
    clang libclang-rt-14-dev ccache gdb

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMO_TESTS=OFF
cmake --build build/release --target TAMO_VST3

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/TAMO.vst3"
cp -R build/release/TAMO_artefacts/Release/VST3/TAMO.vst3 "$HOME/.vst3/"
echo "Installed $HOME/.vst3/TAMO.vst3"
