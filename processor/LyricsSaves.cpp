#include "processor/LyricsSaves.h"
#include "editor/LyricsAnswers.h"
#include "editor/LyricsSections.h"

namespace
{
    /** Lyrics that were never saved have no version to send, and a save without one
        would overwrite whatever was saved elsewhere meanwhile: such a save goes only while
        the service's lyrics still have no version. */
    bool stillUnsaved (const juce::var& current)
    {
        return current.isObject() && lyricsVersion (current) == 0;
    }
}

LyricsSaves::LyricsSaves (TamoApi& clientToUse, LyricsDrafts& draftsToKeep, std::shared_ptr<Lifeline> processorLife)
    : client (clientToUse), drafts (draftsToKeep), lifeline (std::move (processorLife))
{
}

void LyricsSaves::save (const juce::String& songId, const juce::String& text, const juce::var& sections,
                        juce::int64 base, bool keepMine)
{
    {
        const std::lock_guard<std::mutex> sl (shared->lock);
        auto& chain = shared->chains[keyFor (songId)];

        if (chain.running)
        {
            // The text on its way is already the latest: nothing more is owed. Only a PUT
            // really out counts: while the job waits for a connection, and between two
            // PUTs, none is, and the latest text (an empty one too) waits to go.
            if (chain.sending.has_value() && text == *chain.sending && ! keepMine)
                chain.next.reset();
            else
                chain.next = Text { text, sections, base, keepMine };

            return;
        }

        chain.running = true;
        chain.next = Text { text, sections, base, keepMine };
    }

    client.runWrite ([shared = shared, &client = client, drafts = &drafts, lifeline = lifeline, owner = this, songId]
    {
        run (shared, client, drafts, lifeline, owner, songId);
    });
}

bool LyricsSaves::isSaving (const juce::String& songId) const
{
    const std::lock_guard<std::mutex> sl (shared->lock);
    const auto it = shared->chains.find (keyFor (songId));
    return it != shared->chains.end() && it->second.running;
}

LyricsSaves::Saved LyricsSaves::lastSaved (const juce::String& songId) const
{
    const std::lock_guard<std::mutex> sl (shared->lock);
    const auto it = shared->chains.find (keyFor (songId));
    return it != shared->chains.end() ? it->second.saved : Saved {};
}

void LyricsSaves::run (std::shared_ptr<Shared> shared, TamoApi& client, LyricsDrafts* drafts,
                       std::shared_ptr<Lifeline> lifeline, LyricsSaves* owner, juce::String songId)
{
    const auto key = keyFor (songId);

    for (;;)
    {
        Text sent;
        {
            const std::lock_guard<std::mutex> sl (shared->lock);
            auto& chain = shared->chains[key];

            if (! chain.next.has_value())
            {
                chain.running = false;
                return;
            }

            sent = std::move (*chain.next);
            chain.next.reset();
            chain.sending = sent.text;
        }

        const auto base = sent.keepMine ? 0 : sent.base;
        const std::function<bool (const juce::var&)> checkFirst = (base > 0 || sent.keepMine) ? nullptr : stillUnsaved;
        auto result = client.saveLyricsNow (songId, sent.sections, base, checkFirst);

        bool more = false;
        Saved saved;
        {
            const std::lock_guard<std::mutex> sl (shared->lock);
            auto& chain = shared->chains[key];
            chain.sending.reset();

            if (result.ok())
            {
                // An answer cut off or without its fields still saved the text; the
                // version known before stays, so a change made elsewhere is still caught.
                const auto left = LyricsAnswers::afterSave (result.json, sent.sections, sent.base);
                saved = Saved { sent.text, left.sections, left.version };
                chain.saved = saved;

                if (chain.next.has_value())
                    chain.next->base = saved.version;
            }
            else if (result.status == 409 || result.status == 401)
            {
                // Changed elsewhere, or signed out: what waited is kept as a draft only.
                chain.next.reset();
            }

            more = chain.next.has_value();

            // Decided before the answer is posted: the window reads isSaving when it arrives.
            if (! more)
                chain.running = false;
        }

        // On the message thread, in the order of the answers: the drafts, then the window.
        juce::MessageManager::callAsync ([lifeline, owner, drafts, sentBase = sent.base,
                                          answer = Answer { songId, sent.text, result, saved }]
        {
            lifeline->call ([&]
            {
                if (answer.result.ok())
                    keepDraftAfterSave (*drafts, answer.songId, answer.text, sentBase, answer.result.json);

                if (owner->listener)
                    owner->listener (answer);
            });
        });

        if (! more)
            return;
    }
}

void LyricsSaves::keepDraftAfterSave (LyricsDrafts& drafts, const juce::String& songId, const juce::String& sentText,
                                      juce::int64 sentBase, const juce::var& answer)
{
    if (drafts.removeIfText (songId, sentText))
        return;

    const auto newVersion = lyricsVersion (answer);
    const auto draft = drafts.getDraft (songId);

    if (newVersion > 0 && drafts.contains (songId) && draft.baseUpdatedAt == sentBase)
        drafts.set (songId, draft.text, newVersion);
}
