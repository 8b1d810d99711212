#pragma once

#include <juce_core/juce_core.h>

/** The network exchanges that are running right now, so that they can all be
    cut off at once when the client goes away instead of running on to their
    time-outs. Once cancelled, the set stays cancelled: a stream registered later
    is cut off at once. */
class ActiveRequests
{
public:
    /** Registers a stream for as long as the scope lives. */
    class Scope
    {
    public:
        Scope (ActiveRequests& owner, juce::WebInputStream& stream);
        ~Scope();

    private:
        ActiveRequests& owner;
        juce::WebInputStream& stream;

        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

    /** Cuts off every running exchange and every one registered from now on. */
    void cancelAll();

private:
    juce::CriticalSection lock;
    juce::Array<juce::WebInputStream*> streams;
    std::atomic<bool> cancelled { false };
};
