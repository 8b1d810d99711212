/*
 * Editing needs a song, a finished load and access other than "view"; scoring and rewriting also
 * need their own request idle.
 */
#include "editor/LyricsVisit.h"

bool LyricsVisit::isEditable (const juce::String& access) const
{
    return songId.isNotEmpty() && ! loading && access != "view";
}

bool LyricsVisit::mayScore (const juce::String& access) const
{
    return isEditable (access) && ! scoring;
}

bool LyricsVisit::mayRewrite (const juce::String& access) const
{
    return isEditable (access) && ! rewriting;
}
