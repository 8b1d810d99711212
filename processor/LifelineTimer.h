#pragma once

#include <juce_events/juce_events.h>

#include "processor/Lifeline.h"

#include <functional>
#include <memory>

/** A message-thread timer for an owner that may be destroyed on any thread.

    Its ticks run through the owner's Lifeline, so none runs once the owner has begun to
    go. The timer object itself is deleted on the message thread (dispose): JUCE may be
    about to call a timer that another thread has just stopped, and that call must still
    find the object. */
class LifelineTimer : private juce::Timer
{
public:
    LifelineTimer (std::shared_ptr<Lifeline> lifeline, std::function<void()> onTick);
    ~LifelineTimer() override;

    /** Starts ticking at this interval, unless already running. Any thread. */
    void start (int intervalMs);

    /** Stops the timer and deletes it on the message thread (at once when called there,
        or when no message loop is left to run a tick). Never waits. */
    static void dispose (std::unique_ptr<LifelineTimer> timer);

private:
    void timerCallback() override;

    std::shared_ptr<Lifeline> lifeline;
    std::function<void()> onTick;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LifelineTimer)
};
