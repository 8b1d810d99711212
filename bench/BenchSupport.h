#pragma once

// What the transfer benchmarks share: wall-clock seconds, this process's resident memory
// and a scratch home that points the client at a loopback server.

#include <juce_core/juce_core.h>

#include <chrono>
#include <string>

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start);

/** A line of /proc/self/status in kB (VmRSS, VmHWM), or -1. */
long statusKb (const char* key);

/** Resets the peak resident size (VmHWM) to the current one. */
void resetPeak();

/** Makes a fresh folder under /tmp the home (HOME), lets loopback addresses bypass any
    proxy, and writes the app folder's server.txt so the client talks to origin.
    Returns the folder, or a default File (with the reason on stderr) when it cannot. */
juce::File makeBenchHome (const std::string& origin);
