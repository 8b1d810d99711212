#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The network exchanges that are running right now, so that they can be cut off
    when the client goes away instead of running on to their time-outs. Reads can be
    cut off alone, so that writes (the user's own work on its way to the service) may
    still end on their own. Once cancelled, a kind stays cancelled: an exchange of it
    registered later is cut off at once. */
class ActiveRequests
{
public:
    enum class Kind
    {
        read,    // fetches something: its answer is of no use once nobody waits for it
        write    // carries the user's work to the service: a lyrics save, a vocal
    };

    /** Registers an exchange for as long as the scope lives. */
    class Scope
    {
    public:
        /** A JUCE stream: cut off with WebInputStream::cancel. */
        Scope (ActiveRequests& owner, juce::WebInputStream& stream, Kind kind = Kind::read);

        /** Any other exchange: `cancel` cuts it off, from any thread, and is never
            called once the scope is gone. */
        Scope (ActiveRequests& owner, std::function<void()> cancel, Kind kind = Kind::read);

        ~Scope();

    private:
        friend class ActiveRequests;

        ActiveRequests& owner;
        std::function<void()> cancel;
        Kind kind;

        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

    /** Cuts off every running read and every one registered from now on. */
    void cancelReads();

    /** Cuts off every running exchange and every one registered from now on. */
    void cancelAll();

private:
    juce::CriticalSection lock;
    juce::Array<Scope*> scopes;
    bool readsCancelled = false, allCancelled = false;
};
