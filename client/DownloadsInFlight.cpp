#include "client/DownloadsInFlight.h"

bool DownloadsInFlight::join (const juce::File& target, Callback callback)
{
    const juce::ScopedLock sl (lock);
    auto& waiters = running[target.getFullPathName()];
    waiters.push_back (std::move (callback));
    return waiters.size() == 1;
}

bool DownloadsInFlight::contains (const juce::File& target) const
{
    const juce::ScopedLock sl (lock);
    return running.find (target.getFullPathName()) != running.end();
}

std::vector<DownloadsInFlight::Callback> DownloadsInFlight::finish (const juce::File& target)
{
    const juce::ScopedLock sl (lock);
    std::vector<Callback> waiters;
    const auto it = running.find (target.getFullPathName());

    if (it != running.end())
    {
        waiters = std::move (it->second);
        running.erase (it);
    }

    return waiters;
}
