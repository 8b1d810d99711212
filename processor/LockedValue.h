#pragma once

#include <juce_core/juce_core.h>

/** A value the window writes on the message thread while the host reads or replaces
    it from a thread of its own (state save and restore). Every read and write takes
    the lock it was given; several values sharing one lock can be read or written
    together under a ScopedLock of that lock. Never touched by the audio thread. */
template <typename T>
class LockedValue
{
public:
    LockedValue (juce::CriticalSection& lockToUse, T initial)
        : lock (lockToUse), value (std::move (initial)) {}

    T get() const
    {
        const juce::ScopedLock sl (lock);
        return value;
    }

    void set (T newValue)
    {
        const juce::ScopedLock sl (lock);
        value = std::move (newValue);
    }

private:
    juce::CriticalSection& lock;
    T value;

    JUCE_DECLARE_NON_COPYABLE (LockedValue)
};
