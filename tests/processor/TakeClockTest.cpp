#include <gtest/gtest.h>

#include "processor/TakeClock.h"

#include <vector>

namespace
{
    // 375 samples at 48 kHz last 2^-7 s: the times below add up without rounding.
    constexpr double rate = 48000.0;
    constexpr int block = 375;
    constexpr double blockSeconds = block / rate;

    struct Step
    {
        bool hasTime;
        double time;
        juce::int64 counted;   // samples the take counted before this block
        bool inStep;           // what follow answers
    };

    std::vector<Step> heldFor (int blocks)
    {
        std::vector<Step> steps;

        for (int b = 0; b < blocks; ++b)
            steps.push_back ({ true, 0.0, (juce::int64) b * block, true });

        return steps;
    }

    std::vector<Step> operator+ (std::vector<Step> a, const std::vector<Step>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }
}

TEST (TakeClock, FollowsTheDawsTimeAndTellsAJumpFromAPreRollsEnd)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        int place;
        double start;
    };

    const auto tol = TakeClock::tolerance;

    const Case cases[] = {
        { "placed by its first time", { { true, 2.0, 0, true }, { true, 2.0 + blockSeconds, block, true } },
          TakeClock::placed, 2.0 },
        { "a host's rounding is no jump", { { true, 2.0, 0, true }, { true, 2.0 + blockSeconds + tol, block, true } },
          TakeClock::placed, 2.0 },
        { "more than the tolerance off is a jump", { { true, 2.0, 0, true }, { true, 2.0 + blockSeconds + 0.0021, block, false } },
          TakeClock::placed, 2.0 },
        { "no time at all", { { false, 0.0, 0, true }, { false, 0.0, block, true } }, TakeClock::noTimeYet, 0.0 },
        { "no time, then a time places what came before it", { { false, 0.0, 0, true }, { true, 5.0, block, true } },
          TakeClock::placed, 5.0 - blockSeconds },
        { "a time held at 0 throughout", heldFor (4), TakeClock::heldAtZero, 0.0 },

        // A second of pre-roll that ends on a block's boundary: the block at 0 is the last held
        // one, and the first moving time lies exactly one block past 0.
        { "a pre-roll ending on a block boundary", heldFor (129) + std::vector<Step> { { true, blockSeconds, 129 * block, true } },
          TakeClock::placed, blockSeconds - 129 * blockSeconds },
        { "a pre-roll ending inside its last block", heldFor (3) + std::vector<Step> { { true, 0.001, 3 * block, true } },
          TakeClock::placed, 0.001 - 3 * blockSeconds },
        { "one block and the tolerance past 0", heldFor (3) + std::vector<Step> { { true, blockSeconds + tol, 3 * block, true } },
          TakeClock::placed, blockSeconds + tol - 3 * blockSeconds },
        { "a seek during the pre-roll", heldFor (3) + std::vector<Step> { { true, 10.0, 3 * block, false } },
          TakeClock::heldAtZero, 0.0 },
        { "just beyond one block and the tolerance", heldFor (3) + std::vector<Step> { { true, blockSeconds + tol + 0.0001, 3 * block, false } },
          TakeClock::heldAtZero, 0.0 },
        { "back before 0 after a held 0", heldFor (3) + std::vector<Step> { { true, -0.5, 3 * block, false } },
          TakeClock::heldAtZero, 0.0 },
        // Blocks with no time after the held ones were played too: the first time may lie that much further.
        { "no time for a block after the held ones", heldFor (2) + std::vector<Step> { { false, 0.0, 2 * block, true },
                                                                                       { true, 2 * blockSeconds, 3 * block, true } },
          TakeClock::placed, 2 * blockSeconds - 3 * blockSeconds },
        // Once placed, 0 is a time like any other: a loop back to the project's start.
        { "a loop back to 0 once placed", heldFor (1) + std::vector<Step> { { true, blockSeconds, block, true },
                                                                            { true, 0.0, 2 * block, false } },
          TakeClock::placed, 0.0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TakeClock clock;

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& s = c.steps[i];
            EXPECT_EQ (clock.follow (s.hasTime, s.time, s.counted, rate), s.inStep) << "step " << i;
        }

        EXPECT_EQ (clock.place, c.place);
        EXPECT_DOUBLE_EQ (clock.startSeconds, c.start);
    }
}
