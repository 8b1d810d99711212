#pragma once

#include <juce_core/juce_core.h>

/** One visit to a song's lyrics in the window: from a load of that song's lyrics until
    the next load, a switch to another song or the end of the account session. Held by
    the window in a Lifetime, so that the requests of the visit (load, save, score,
    rewrite, the conflict dialog, the rewrite menu) end with it. */
struct LyricsVisit
{
    /** The song whose lyrics this visit loads and shows. */
    juce::String songId;

    bool loading = false;     // the lyrics GET of this visit runs
    bool saving = false;      // a save started from the window runs (with its version check)
    bool scoring = false;     // a score request runs
    bool rewriting = false;   // a rewrite request runs

    /** Lyrics loaded, and the document's `access` lets the user edit them. */
    bool isEditable (const juce::String& access) const;

    /** Score or Rewrite may start: lyrics editable and no request of that kind running. */
    bool mayScore (const juce::String& access) const;
    bool mayRewrite (const juce::String& access) const;
};
