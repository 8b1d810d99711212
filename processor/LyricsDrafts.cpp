/*
 * Keeps each song's unsaved lyrics draft in a map keyed by the lower-cased song id, and takes the
 * one lock for every read and write.
 */
#include "processor/LyricsDrafts.h"

juce::String LyricsDrafts::get (const juce::String& songId) const
{
    // Goes through getDraft, so a song with no draft gives an empty text.
    return getDraft (songId).text;
}

LyricsDrafts::Draft LyricsDrafts::getDraft (const juce::String& songId) const
{
    const juce::ScopedLock sl (lock);
    const auto it = drafts.find (keyFor (songId));
    // A song with no draft gives a default Draft: empty text and baseUpdatedAt 0.
    return it != drafts.end() ? it->second : Draft {};
}

bool LyricsDrafts::contains (const juce::String& songId) const
{
    const juce::ScopedLock sl (lock);
    return drafts.count (keyFor (songId)) > 0;
}

void LyricsDrafts::set (const juce::String& songId, const juce::String& text, juce::int64 baseUpdatedAt)
{
    const juce::ScopedLock sl (lock);
    drafts[keyFor (songId)] = Draft { text, baseUpdatedAt };
}

void LyricsDrafts::remove (const juce::String& songId)
{
    const juce::ScopedLock sl (lock);
    drafts.erase (keyFor (songId));
}

bool LyricsDrafts::removeIfText (const juce::String& songId, const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    const auto it = drafts.find (keyFor (songId));
    // The check and the erase happen under one lock, so text set between them is never removed.
    if (it == drafts.end() || it->second.text != text)
        return false;
    drafts.erase (it);
    return true;
}

int LyricsDrafts::size() const
{
    const juce::ScopedLock sl (lock);
    return (int) drafts.size();
}
