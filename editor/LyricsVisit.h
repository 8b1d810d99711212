#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/** One visit to a song's lyrics in the window: from a load of that song's lyrics until
    the next load, a switch to another song or the end of the account session. Held by
    the window in a Lifetime, so that the requests of the visit (load, save, score,
    rewrite, the conflict dialog, the rewrite menu) end with it. */
struct LyricsVisit
{
    /** The song whose lyrics this visit loads and shows. */
    juce::String songId;

    bool loading = false;     // the lyrics GET of this visit runs
    bool saving = false;      // the song's save chain is sending (this visit's save or an earlier one)
    bool scoring = false;     // a score request runs
    bool rewriting = false;   // a rewrite request runs

    /** The newest version of the song's lyrics this visit has seen at the service (loaded
        or saved): a save's answer that is older shows nothing of itself. */
    juce::int64 knownVersion = 0;

    /** The text of this visit's own save (none before it saved: an empty text handed in
        by an earlier visit is not its own), and what runs once it has succeeded. */
    std::optional<juce::String> sentText;
    std::function<void()> afterSave;

    /** Lyrics loaded, and the document's `access` lets the user edit them. */
    bool isEditable (const juce::String& access) const;

    /** Score or Rewrite may start: lyrics editable and no request of that kind running. */
    bool mayScore (const juce::String& access) const;
    bool mayRewrite (const juce::String& access) const;
};
