#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** Unsaved lyrics per song, kept while the window is closed and reopened.

    Song ids are compared ignoring case. Beside each text the draft keeps the
    version of the lyrics (`updatedAt`) it was edited against, 0 when unknown.
    Safe to use from any thread; never touched by the audio thread. */
class LyricsDrafts
{
public:
    struct Draft
    {
        juce::String text;
        juce::int64 baseUpdatedAt = 0;
    };

    /** The draft's text, or an empty text when the song has none. */
    juce::String get (const juce::String& songId) const;

    /** The whole draft, or an empty one when the song has none. */
    Draft getDraft (const juce::String& songId) const;

    bool contains (const juce::String& songId) const;

    /** Adds the song's draft or replaces it. */
    void set (const juce::String& songId, const juce::String& text, juce::int64 baseUpdatedAt = 0);

    /** Removes the song's draft; nothing happens when there is none. */
    void remove (const juce::String& songId);

    /** Removes the song's draft only while its text is still `text`: a save removes
        what it saved, never newer edits made meanwhile. True when it removed one. */
    bool removeIfText (const juce::String& songId, const juce::String& text);

    int size() const;

private:
    static juce::String keyFor (const juce::String& songId) { return songId.toLowerCase(); }

    mutable juce::CriticalSection lock;
    std::map<juce::String, Draft> drafts;
};
