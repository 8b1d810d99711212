#include "processor/TakeClock.h"

#include <cmath>

bool TakeClock::follow (bool hasTime, double blockTime, juce::int64 counted, double rate) noexcept
{
    // With no time from the DAW there is nothing to go by: the take goes on by its count.
    if (! hasTime)
        return true;

    const auto seconds = [rate] (juce::int64 samples) { return rate > 0.0 ? (double) samples / rate : 0.0; };

    if (place == placed)
        return std::abs (blockTime - (startSeconds + seconds (counted))) <= tolerance;

    // Still before the project's start, or playing from 0: the place is not yet known. A host
    // that reports 0 throughout never places the take.
    if (blockTime == 0.0)
    {
        place = heldAtZero;
        countedAtZero = counted;
        return true;
    }

    // The latest block reported at 0 began at 0 or before it: an unbroken pre-roll's first other
    // time lies at most what was played since then past 0. A later time, or one before 0, is a
    // jump, and what was counted while the time was held has no place that anything tells.
    if (place == heldAtZero && (blockTime < 0.0 || blockTime > seconds (counted - countedAtZero) + tolerance))
        return false;

    startSeconds = blockTime - seconds (counted);
    place = placed;
    return true;
}
