#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

/** The take-file downloads a client runs now, by the source each one fetches, with
    everyone waiting for its end: whoever asks for a file while its download runs
    waits for that download instead of starting another. Each waiter's answer still
    checks its own owner; the list only hands it the end. Any thread. */
class DownloadsInFlight
{
public:
    using Callback = std::function<void (juce::File, juce::String)>;

    /** Adds `callback` to the waiters for `source`. True when no download of it ran:
        the caller starts one, and ends it with `finish`. */
    bool join (const juce::String& source, Callback callback);

    /** True while a download of `source` runs. */
    bool contains (const juce::String& source) const;

    /** Ends the download of `source`: its waiters, in the order they joined. */
    std::vector<Callback> finish (const juce::String& source);

private:
    mutable juce::CriticalSection lock;
    std::map<juce::String, std::vector<Callback>> running;
};
