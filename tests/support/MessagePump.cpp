#include "MessagePump.h"

#include <juce_events/juce_events.h>

// JUCE's own dispatch step on Linux, the one its message loop runs. The tests pump the loop
// through it, so the plug-in's code is built without modal loops (a plug-in never runs one).
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
    /** Delivers what is pending, or sleeps a millisecond when nothing is. */
    void dispatchOnce()
    {
        jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

bool MessagePump::until (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        dispatchOnce();
    }

    return true;
}

void MessagePump::run (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    do
        dispatchOnce();
    while (juce::Time::getMillisecondCounterHiRes() < end);
}
