/*
 * Converts between lyrics text with bracketed headings and a var array of section objects, and
 * offers helpers to compare two lyrics texts and to read a document's version. parseLyricsSections
 * works in two passes. The first pass groups the lines into Drafts. The second pass trims each
 * draft, lends it an id through takeId and checks the limits. takeId shares one used-flag vector
 * across every call of a parse, so a previous entry lends its id only once. sectionsToLyricsText
 * joins the sections back into text in the form the parser reads.
 */
#include "editor/LyricsSections.h"

#include <cmath>
#include <vector>

namespace
{
    struct Draft
    {
        juce::String name;
        juce::StringArray lines;   // the section's lines; the first one is never empty
    };

    bool isHeading (const juce::String& trimmed)
    {
        // Requiring a length above 2 rules out "[]", but "[ ]" still counts as a heading and is
        // later named "Section".
        return trimmed.length() > 2
            && trimmed[0] == '['
            && trimmed.getLastCharacter() == ']';
    }

    /** The id a new section takes over from the previous list, or an empty string. */
    juce::String takeId (const juce::var& previous, std::vector<bool>& used, const juce::String& name, int index)
    {
        const auto* entries = previous.getArray();

        if (entries == nullptr)
            return {};

        // Name pass: a matching unused entry is marked used even when its id is empty, and the
        // search then moves on to the next match.
        for (int i = 0; i < entries->size(); ++i)
        {
            if (used[(size_t) i])
                continue;

            const auto& entry = entries->getReference (i);

            if (entry["name"].toString() != name)
                continue;

            used[(size_t) i] = true;
            auto id = entry["id"].toString();

            if (id.isNotEmpty())
                return id;
        }

        // Position fallback. For example, with previous [Verse a, Chorus b] and new [Bridge,
        // Chorus], Bridge finds no name and takes a by index 0, while Chorus takes b by name. The
        // id taken here may be empty, and the caller then makes a new one.
        if (index < entries->size() && ! used[(size_t) index])
        {
            used[(size_t) index] = true;
            return entries->getReference (index)["id"].toString();
        }

        return {};
    }
}

juce::var parseLyricsSections (const juce::String& text, const juce::var& previous, juce::String& error)
{
    juce::StringArray lines;
    lines.addLines (text);

    std::vector<Draft> drafts;

    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();

        if (isHeading (trimmed))
        {
            auto name = trimmed.substring (1, trimmed.length() - 1).trim();
            drafts.push_back ({ name.isEmpty() ? juce::String ("Section") : name, {} });
            continue;
        }

        // Text before any heading opens an implicit "Verse" section, and blank lines there are
        // skipped, so leading blank lines create no section.
        if (drafts.empty())
        {
            if (trimmed.isEmpty())
                continue;

            drafts.push_back ({ "Verse", {} });
        }

        auto& current = drafts.back().lines;
        // Only trailing whitespace is removed, so indentation inside a line is kept.
        auto kept = line.trimEnd();

        // Blank lines before a section's first text line add nothing.
        if (current.isEmpty() && kept.isEmpty())
            continue;

        current.add (std::move (kept));
    }

    const auto* previousEntries = previous.getArray();
    std::vector<bool> used (previousEntries != nullptr ? (size_t) previousEntries->size() : 0, false);

    juce::Array<juce::var> result;
    result.ensureStorageAllocated ((int) drafts.size());

    for (size_t i = 0; i < drafts.size(); ++i)
    {
        auto& draft = drafts[i];

        // Trailing blank lines can only be dropped once the whole section is known; with the skip
        // above, a section's text never starts or ends with a blank line.
        while (! draft.lines.isEmpty() && draft.lines[draft.lines.size() - 1].isEmpty())
            draft.lines.remove (draft.lines.size() - 1);

        const auto sectionText = draft.lines.joinIntoString ("\n");

        auto id = takeId (previous, used, draft.name, (int) i);

        if (id.isEmpty())
            id = juce::Uuid().toDashedString();

        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("name", draft.name);
        object->setProperty ("text", sectionText);
        result.add (juce::var (object));

        // Only the first name or text error, in section order, is kept; the section-count check
        // below overwrites it.
        if (error.isEmpty() && draft.name.length() > LyricsLimits::maxNameLength)
            error = "Section names can be 60 characters at most.";

        if (error.isEmpty() && sectionText.length() > LyricsLimits::maxTextLength)
            error = "[" + draft.name + "] is too long: 4000 characters at most.";
    }

    // This is assigned unconditionally after the loop, so too many sections wins over any other
    // message.
    if (result.size() > LyricsLimits::maxSections)
        error = "A song can have 30 sections at most.";

    return juce::var (result);
}

juce::String sectionsToLyricsText (const juce::var& sections)
{
    const auto* entries = sections.getArray();

    if (entries == nullptr)
        return {};

    juce::MemoryOutputStream out;

    for (int i = 0; i < entries->size(); ++i)
    {
        const auto& entry = entries->getReference (i);

        // This separator, together with the "]\n" after each heading, leaves one blank line
        // between sections, and parsing the result gives back the same names and texts.
        if (i > 0)
            out << "\n\n";

        out << "[" << entry["name"].toString() << "]\n" << entry["text"].toString();
    }

    return out.toUTF8();
}

bool sameLyricsText (const juce::String& a, const juce::String& b)
{
    if (a == b)
        return true;

    // Byte by byte: in UTF-8 a CR or LF byte is always that character, never part of
    // another. The next byte, a line end of any form read as one line feed; 0 at the end.
    const auto next = [] (const char*& p)
    {
        const auto c = *p;

        // The pointer stops at the terminator, so a finished string keeps yielding 0 while the
        // other is still being read.
        if (c != 0)
            ++p;

        if (c != '\r')
            return c;

        // CR LF collapses to one LF and a lone CR also becomes LF, so "a\r\nb", "a\rb" and "a\nb"
        // compare equal.
        if (*p == '\n')
            ++p;

        return '\n';
    };

    auto* p = a.toRawUTF8();
    auto* q = b.toRawUTF8();

    for (;;)
    {
        const auto c = next (p);

        if (c != next (q))
            return false;

        if (c == 0)
            return true;
    }
}

juce::int64 lyricsVersion (const juce::var& document)
{
    if (! document.isObject())
        return 0;

    const auto value = document.getProperty ("updatedAt", {});
    juce::int64 version = 0;

    if (value.isInt() || value.isInt64())
    {
        version = (juce::int64) value;
    }
    else if (value.isDouble())
    {
        const auto d = (double) value;
        // Only whole doubles below 9e18 fit an int64; fractions, NaN and infinity fail this test
        // and leave 0.
        if (d == std::floor (d) && std::abs (d) < 9.0e18)
            version = (juce::int64) d;
    }
    else if (value.isString())
    {
        const auto text = value.toString();
        // At most 18 digits stays below the int64 maximum, so the conversion cannot overflow; a
        // sign or a space fails containsOnly.
        if (text.isNotEmpty() && text.length() <= 18 && text.containsOnly ("0123456789"))
            version = text.getLargeIntValue();
    }

    // Negative whole numbers are clamped here to 0.
    return juce::jmax ((juce::int64) 0, version);
}

bool isLyricsDocument (const juce::var& document)
{
    return document.isObject() && document.getProperty ("sections", {}).isArray();
}
