/*
 * Tracks, under one lock, the callbacks waiting on each source's running download: the first join
 * starts it, later joins only queue, and finish hands the whole queue back.
 */
#include "client/DownloadsInFlight.h"

bool DownloadsInFlight::join (const juce::String& source, Callback callback)
{
    const juce::ScopedLock sl (lock);
    auto& waiters = running[source];
    waiters.push_back (std::move (callback));
    // A size of one means this call created the entry, so no download of this source was running.
    return waiters.size() == 1;
}

bool DownloadsInFlight::contains (const juce::String& source) const
{
    const juce::ScopedLock sl (lock);
    return running.find (source) != running.end();
}

std::vector<DownloadsInFlight::Callback> DownloadsInFlight::finish (const juce::String& source)
{
    const juce::ScopedLock sl (lock);
    std::vector<Callback> waiters;
    const auto it = running.find (source);

    if (it != running.end())
    {
        waiters = std::move (it->second);
        // Erased under the same lock, so a later join finds no entry and starts a new download.
        running.erase (it);
    }

    return waiters;
}
