#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The network exchanges that are running right now, so that they can all be
    cut off at once when the client goes away instead of running on to their
    time-outs. Once cancelled, the set stays cancelled: an exchange registered
    later is cut off at once. */
class ActiveRequests
{
public:
    /** Registers an exchange for as long as the scope lives. */
    class Scope
    {
    public:
        /** A JUCE stream: cut off with WebInputStream::cancel. */
        Scope (ActiveRequests& owner, juce::WebInputStream& stream);

        /** Any other exchange: `cancel` cuts it off, from any thread, and is never
            called once the scope is gone. */
        Scope (ActiveRequests& owner, std::function<void()> cancel);

        ~Scope();

    private:
        friend class ActiveRequests;

        ActiveRequests& owner;
        std::function<void()> cancel;

        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

    /** Cuts off every running exchange and every one registered from now on. */
    void cancelAll();

private:
    juce::CriticalSection lock;
    juce::Array<Scope*> scopes;
    bool cancelled = false;
};
