#pragma once

#include <juce_core/juce_core.h>

/** Conversion between the lyrics editor's text, where a line such as "[Chorus]"
    opens a section, and the list of sections the service stores: an array of
    objects with the string properties "id", "name" and "text", in that order.

    Both functions are pure and run on the message thread only. */

/** Parses the editor text into a section list (always an array, possibly empty).

    Ids are carried over from `previous` (anything that is not an array counts as
    an empty list): first by an exact name match with an entry not used yet, then
    by position, else a new random UUID. Every previous entry lends its id once.

    When a limit is broken (more than 30 sections, a name over 60 characters, a
    text over 4000 characters) `error` is set to the message the user sees;
    otherwise it is left as it was. The complete list is returned either way. */
juce::var parseLyricsSections (const juce::String& text, const juce::var& previous, juce::String& error);

/** Joins a section list into editor text: "[name]", a line feed and the text for
    each section, sections separated by one blank line, nothing added at the end.
    Anything that is not an array gives the empty string. */
juce::String sectionsToLyricsText (const juce::var& sections);

namespace LyricsLimits
{
    constexpr int maxSections = 30;
    constexpr int maxNameLength = 60;
    constexpr int maxTextLength = 4000;
}
