#pragma once

#include <juce_core/juce_core.h>

/** Where a running take sits on the DAW's timeline, followed block by block from the times
    the DAW reports. Plain values kept by the audio thread: following a block allocates
    nothing, takes no lock and makes no system call.

    JUCE's VST3 client reports a time before the project's start (a pre-roll, a count-in) as
    0: while the time stays there the take's place is not yet known. The first other time
    places it, at that time less what was counted before it, which may lie before 0, so every
    sample counted stays where it was sung. From then on each block's time must agree with
    the start plus what was counted. */
struct TakeClock
{
    enum Place
    {
        noTimeYet = 0,    // no time from the DAW so far: the take goes on by its count
        heldAtZero = 1,   // the DAW reported 0 and nothing else: the place is not yet known
        placed = 2        // a time other than 0 placed the take
    };

    /** How far the DAW's time may stray from where a take has got to before it counts as a
        jump: hosts round their position to whole samples or milliseconds, never by this much. */
    static constexpr double tolerance = 0.002;

    int place = noTimeYet;

    /** Where the take's first sample sits on the timeline, in seconds; 0 until placed. */
    double startSeconds = 0.0;

    /** The samples counted before the latest block the DAW reported at 0. */
    juce::int64 countedAtZero = 0;

    /** Follows one block: the time the DAW reported for it (when it gave one), the samples the
        take counted before it and the take's rate. False when the DAW jumped away from where
        the take has got to: a seek, a loop, a stretch played without calling us, or a time
        after a held 0 that an unbroken pre-roll cannot reach. */
    bool follow (bool hasTime, double blockTime, juce::int64 counted, double rate) noexcept;
};
