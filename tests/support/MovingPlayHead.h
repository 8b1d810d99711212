#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A host transport at 120 BPM whose playing flag and time the caller moves. */
struct MovingPlayHead : juce::AudioPlayHead
{
    bool playing = true;
    double time = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSeconds (time);
        info.setBpm (120.0);
        return info;
    }
};
