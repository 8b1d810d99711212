#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

/** The take-file downloads a client runs now, by the file each one lands in, with
    everyone waiting for its end: whoever asks for a file while its download runs
    waits for that download instead of starting another. Each waiter's answer still
    checks its own owner; the list only hands it the end. Any thread. */
class DownloadsInFlight
{
public:
    using Callback = std::function<void (juce::File, juce::String)>;

    /** Adds `callback` to the waiters for `target`. True when no download of it ran:
        the caller starts one, and ends it with `finish`. */
    bool join (const juce::File& target, Callback callback);

    /** True while a download lands in `target`. */
    bool contains (const juce::File& target) const;

    /** Ends the download of `target`: its waiters, in the order they joined. */
    std::vector<Callback> finish (const juce::File& target);

private:
    mutable juce::CriticalSection lock;
    std::map<juce::String, std::vector<Callback>> running;
};
