/*
 * Turns the lyrics service's records into what the lyrics tab shows, through LyricsSections'
 * lyricsVersion, isLyricsDocument, parseLyricsSections and sectionsToLyricsText. Nothing is stored
 * between calls. withRewrite reparses the editor's current text, so edits made since the document
 * arrived are kept around the replaced section.
 */
#include "editor/LyricsAnswers.h"
#include "editor/LyricsSections.h"

namespace LyricsAnswers
{
    Shown fromDocument (const juce::var& document)
    {
        Shown shown;
        shown.sections = document.getProperty ("sections", {});
        shown.version = lyricsVersion (document);
        shown.access = document.getProperty ("access", {}).toString();
        shown.text = sectionsToLyricsText (shown.sections);

        const auto score = document.getProperty ("score", {});
        shown.score = score.isObject() ? score : juce::var();
        return shown;
    }

    Saved afterSave (const juce::var& answer, const juce::var& sentSections, juce::int64 knownVersion)
    {
        const auto version = lyricsVersion (answer);

        // A version of 0 or an answer that is no lyrics document falls back to what was sent and
        // the version known before, so an incomplete answer never resets the tab.
        if (isLyricsDocument (answer) && version > 0)
            return { answer.getProperty ("sections", {}), version };

        return { sentSections, knownVersion };
    }

    juce::String scoreStatus (const juce::var& score)
    {
        // Missing fields become empty text, giving e.g. "Hit score : ".
        return "Hit score " + score.getProperty ("hitPotential", {}).toString() + ": "
             + score.getProperty ("band", {}).getProperty ("label", {}).toString();
    }

    juce::Array<MenuEntry> rewriteMenu (const juce::String& sectionName, const juce::var& options)
    {
        using Kind = MenuEntry::Kind;

        juce::Array<MenuEntry> entries;
        // Only items carry a nonzero id, so 0 marks headers and separators. Two options whose text
        // is "a\n\nb" give: header, separator, label, a(1), b(1), separator, label, a(2), b(2);
        // the blank line adds nothing.
        entries.add ({ Kind::header, "New takes on [" + sectionName + "]: click one to use it", 0 });

        for (int i = 0; i < options.size(); ++i)
        {
            entries.add ({ Kind::separator, {}, 0 });
            entries.add ({ Kind::header, options[i].getProperty ("label", {}).toString(), 0 });

            juce::StringArray lines;
            lines.addLines (options[i].getProperty ("text", {}).toString());

            for (const auto& line : lines)
                if (line.trim().isNotEmpty())
                    entries.add ({ Kind::item, line.trim(), i + 1 });
        }

        return entries;
    }

    std::optional<juce::String> withRewrite (const juce::String& editorText, const juce::var& sections,
                                             const juce::String& sectionId, const juce::var& option)
    {
        juce::String ignored;
        // The parser's message is dropped; only the resulting sections are used.
        auto parsed = parseLyricsSections (editorText, sections, ignored);
        const auto newText = option.getProperty ("text", {}).toString().trim();

        bool matched = false;

        // Every section with the matching id is replaced, not just the first.
        for (auto& section : *parsed.getArray())
        {
            if (section.getProperty ("id", {}).toString() == sectionId)
            {
                section.getDynamicObject()->setProperty ("text", newText);
                matched = true;
            }
        }

        // The edited text no longer has that section, so there is nothing to put the rewrite into.
        if (! matched)
            return std::nullopt;

        return sectionsToLyricsText (parsed);
    }
}
