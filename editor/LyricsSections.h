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

/** True when two lyrics texts read the same once every line end is a line feed: CR LF
    and a lone CR end a line as LF does. Lyrics stored with CR LF (as a browser's form
    sends them) come back from the editor with LF, and a lone CR stays in it as a line
    break; neither is an edit. Compares without copying: it runs on every keystroke. */
bool sameLyricsText (const juce::String& a, const juce::String& b);

/** A lyrics document's version, its "updatedAt": a whole number above 0, or 0 when
    the document is not an object or its value is absent, not a whole number (a
    number or a text of digits) or not above 0. */
juce::int64 lyricsVersion (const juce::var& document);

/** True for an object whose "sections" is an array: an answer that can stand in
    for the lyrics shown. */
bool isLyricsDocument (const juce::var& document);

namespace LyricsLimits
{
    constexpr int maxSections = 30;
    constexpr int maxNameLength = 60;
    constexpr int maxTextLength = 4000;
}
