#include <gtest/gtest.h>

#include "processor/TamoProcessor.h"
#include "AllocationCounter.h"
#include "TestHome.h"

namespace
{
    struct MovingPlayHead : juce::AudioPlayHead
    {
        double time = 0.0;
        bool playing = true;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setTimeInSeconds (time);
            info.setBpm (120.0);
            return info;
        }
    };
}

TEST (RealTime, ProcessBlockAllocatesNothing)
{
    TestHome home;
    TamoProcessor processor;
    MovingPlayHead playHead;
    processor.prepareToPlay (48000.0, 4096);

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    juce::Random rng (1);

    // Warm up outside the counted region: first calls may touch lazily made statics.
    processor.processBlock (buffer, midi);
    processor.setPlayHead (&playHead);

    size_t allocations = 0;
    {
        AllocationCounter::Scope scope;

        for (int i = 0; i < 5000; ++i)
        {
            const int n = 1 + rng.nextInt (4096);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);   // no allocation: refers to buffer
            playHead.playing = (i / 500) % 2 == 0;
            playHead.time += n / 48000.0;
            processor.setPlayHead (i % 7 == 0 ? nullptr : &playHead);
            processor.processBlock (view, midi);
        }

        allocations = scope.count();
    }

    processor.setPlayHead (nullptr);
    EXPECT_EQ (allocations, 0u);
}

TEST (RealTime, TheCounterSeesAllocations)
{
    AllocationCounter::Scope scope;
    auto p = std::make_unique<std::vector<int>> (100);
    EXPECT_GE (scope.count(), 2u);
}
