#pragma once

#include <juce_core/juce_core.h>

#include "client/TamoApi.h"
#include "processor/Lifeline.h"
#include "processor/LyricsDrafts.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

/** The lyrics saves of each song, one chain per song, owned by the processor so that
    they outlive the window.

    A song has at most one PUT on its way. A text handed in meanwhile waits and goes
    next, against the version that PUT made (a newer text replaces a waiting one: only
    the latest is owed). The chain runs as one write on the client's pool, so a window
    closed as the plug-in goes still has its last text saved (TamoApi::teardownWaitMs).
    A 409 or a 401 ends the chain: what waited stays a draft only.

    save(), isSaving() and lastSaved() are called on the message thread. Each PUT's
    answer is delivered there, through the processor's Lifeline, so that none touches a
    processor the host is releasing: a success first keeps the drafts (keepDraftAfterSave),
    then the listener hears it. */
class LyricsSaves
{
public:
    /** What a successful save left at the service. */
    struct Saved
    {
        juce::String text;
        juce::var sections;
        juce::int64 version = 0;   // 0: none known (no save of this chain succeeded yet)
    };

    /** One PUT's answer, as the window hears it. */
    struct Answer
    {
        juce::String songId;
        juce::String text;        // the text the PUT carried
        TamoApi::Result result;
        Saved saved;              // on success: what it left
    };

    using Listener = std::function<void (const Answer&)>;

    LyricsSaves (TamoApi& client, LyricsDrafts& drafts, std::shared_ptr<Lifeline> lifeline);

    /** Hands a text to the song's chain: sent at once, or next once the PUT on its way
        has answered. `base` is the version the text was edited against (0: none; then
        the client first checks that none appeared, see TamoApi::putUnversionedLyrics);
        `keepMine` sends it with no version, over whatever the service holds. */
    void save (const juce::String& songId, const juce::String& text, const juce::var& sections,
               juce::int64 base, bool keepMine);

    /** True while a PUT of the song is on its way or a text waits for one. */
    bool isSaving (const juce::String& songId) const;

    Saved lastSaved (const juce::String& songId) const;

    /** The one listener of the answers (the window while it is open); empty: none. */
    void setListener (Listener newListener)   { listener = std::move (newListener); }

    /** A save's success as the drafts see it: the draft goes when it is what was sent; a
        draft typed on top of the sent text (same base version) now builds on the version
        the save made. */
    static void keepDraftAfterSave (LyricsDrafts& drafts, const juce::String& songId, const juce::String& sentText,
                                    juce::int64 sentBase, const juce::var& answer);

private:
    struct Text
    {
        juce::String text;
        juce::var sections;
        juce::int64 base = 0;
        bool keepMine = false;
    };

    struct Chain
    {
        bool running = false;        // a job is sending this song's texts
        std::optional<juce::String> sending;   // the text of the PUT on its way; none while none is out
        std::optional<Text> next;    // the text that goes once it has answered
        Saved saved;
    };

    /** What the pool's jobs share with the owner; they hold it, so it outlives the owner. */
    struct Shared
    {
        mutable std::mutex lock;
        std::map<juce::String, Chain> chains;   // by song id, lower-cased
    };

    static juce::String keyFor (const juce::String& songId)   { return songId.toLowerCase(); }

    /** The song's chain on a pool thread: sends what waits until nothing does. */
    static void run (std::shared_ptr<Shared> shared, TamoApi& client, LyricsDrafts* drafts,
                     std::shared_ptr<Lifeline> lifeline, LyricsSaves* owner, juce::String songId);

    TamoApi& client;
    LyricsDrafts& drafts;
    std::shared_ptr<Lifeline> lifeline;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    Listener listener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LyricsSaves)
};
