#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What the lyrics tab makes of the service's answers, as pure functions of the records:
    the lyrics document it shows, what a save's answer leaves, the status line of a
    score, and the rewrite menu with the text a choice from it gives. */
namespace LyricsAnswers
{
    /** What the tab shows for a lyrics document. */
    struct Shown
    {
        juce::var sections;        // the document's "sections" as it came
        juce::int64 version = 0;   // lyricsVersion() of the document
        juce::String access;       // "access" as text
        juce::String text;         // the editor's text: the sections joined
        juce::var score;           // "score" when it is an object, else void
    };

    Shown fromDocument (const juce::var& document);

    /** What a successful save leaves: the answer's sections and version when it is a
        lyrics document with a version, else the sections sent and the version known
        before (an answer cut off or without its fields is no document to go by). */
    struct Saved
    {
        juce::var sections;
        juce::int64 version = 0;
    };

    Saved afterSave (const juce::var& answer, const juce::var& sentSections, juce::int64 knownVersion);

    /** The status line once a score arrived: "Hit score ", the text of "hitPotential",
        ": " and the text of the "label" of "band". */
    juce::String scoreStatus (const juce::var& score);

    /** One entry of the rewrite menu, in order. */
    struct MenuEntry
    {
        enum class Kind { header, separator, item };

        Kind kind = Kind::item;
        juce::String text;   // empty for a separator
        int id = 0;          // an item's option index + 1; 0 for the others
    };

    /** The rewrite menu for a section's name and the answer's "options": a header, then
        for each option a separator, its "label" as a header and one item per line of
        its "text" that is not blank, trimmed. */
    juce::Array<MenuEntry> rewriteMenu (const juce::String& sectionName, const juce::var& options);

    /** The editor's text once `option` (an element of "options") replaces the text of the
        section with `sectionId`: the current text parsed with `sections` as the previous
        list, the option's "text" trimmed put in place, joined again. Nothing when no
        section of the current text has that id. */
    std::optional<juce::String> withRewrite (const juce::String& editorText, const juce::var& sections,
                                             const juce::String& sectionId, const juce::var& option);
}
