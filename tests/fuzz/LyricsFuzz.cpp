// Lyrics text as typed or pasted into the editor (any characters, written in UTF-8's
// shortest forms as the editor holds typed characters, and as JSON strings arrive): parseLyricsSections and
// sectionsToLyricsText. Nothing crashes; joining the parsed sections and parsing that
// again gives the same text and keeps every id (a fixed point); the error is set
// exactly when a limit is broken, and then it is one of the documented texts; and the
// sections saved, once the service answers with them as a lyrics document, are shown
// (LyricsAnswers::fromDocument) as a text that parses to the same sections again. The
// text with other line ends counts as the same lyrics (sameLyricsText) and parses alike.
#include "FuzzSupport.h"
#include "editor/LyricsAnswers.h"
#include "editor/LyricsSections.h"

namespace
{
    const juce::String tooManySections ("A song can have 30 sections at most.");
    const juce::String nameTooLong ("Section names can be 60 characters at most.");
    const juce::String textTooLongEnd ("] is too long: 4000 characters at most.");

    void checkLimits (const juce::var& list, const juce::String& error)
    {
        auto* sections = list.getArray();

        if (sections == nullptr)
            FuzzSupport::fail ("the parsed sections are no list");

        bool broken = sections->size() > LyricsLimits::maxSections;
        juce::StringArray longTexts;

        for (auto& s : *sections)
        {
            broken = broken || s["name"].toString().length() > LyricsLimits::maxNameLength;

            if (s["text"].toString().length() > LyricsLimits::maxTextLength)
                longTexts.add ("[" + s["name"].toString() + textTooLongEnd);

            if (s["id"].toString().isEmpty())
                FuzzSupport::fail ("a section without an id");
        }

        broken = broken || ! longTexts.isEmpty();

        if (broken != error.isNotEmpty())
            FuzzSupport::fail ("limit broken: " + std::to_string (broken) + ", error: '" + error.toStdString() + "'");

        if (error.isNotEmpty() && error != tooManySections && error != nameTooLong && ! longTexts.contains (error))
            FuzzSupport::fail ("an error that is none of the documented texts: '" + error.toStdString() + "'");
    }

    juce::StringArray idsOf (const juce::var& list)
    {
        juce::StringArray ids;

        for (auto& s : *list.getArray())
            ids.add (s["id"].toString());

        return ids;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The text before the first 0 byte gives the list loaded before; the rest is the edited text.
    FuzzSupport::Bytes in (data, size);
    const auto before = FuzzSupport::typedText (in.text());
    const auto text = FuzzSupport::typedText (FuzzSupport::textFromBytes (in.rest()));

    juce::String ignored;
    const auto previous = parseLyricsSections (before, {}, ignored);

    juce::String error;
    const auto list = parseLyricsSections (text, previous, error);
    checkLimits (list, error);

    const auto joined = sectionsToLyricsText (list);

    juce::String errorAgain;
    const auto again = parseLyricsSections (joined, list, errorAgain);

    const auto joinedAgain = sectionsToLyricsText (again);

    if (joinedAgain != joined)
        FuzzSupport::fail ("join, parse and join again changed the text: "
                           + juce::String::toHexString (joined.toRawUTF8(), (int) joined.getNumBytesAsUTF8()).toStdString()
                           + " became "
                           + juce::String::toHexString (joinedAgain.toRawUTF8(), (int) joinedAgain.getNumBytesAsUTF8()).toStdString());

    if (idsOf (again) != idsOf (list))
        FuzzSupport::fail ("parsing the joined text lost a section's id");

    if (errorAgain != error)
        FuzzSupport::fail ("the joined text breaks other limits: '" + errorAgain.toStdString() + "'");

    // The same text with its line ends written otherwise (all LF, as the editor keeps CR LF;
    // all CR LF, as a browser's form sends them) is no edit, and rightly: it parses to the
    // same sections and limits. A character more is an edit; a line feed more is one too,
    // except after a CR, where it only makes that line end a CR LF.
    const auto lineFeeds = text.replace ("\r\n", "\n").replaceCharacter ('\r', '\n');

    for (const auto& other : { lineFeeds, lineFeeds.replace ("\n", "\r\n") })
    {
        if (! sameLyricsText (text, other) || ! sameLyricsText (other, text))
            FuzzSupport::fail ("the text with other line ends reads as edited");

        juce::String otherError;
        const auto otherList = parseLyricsSections (other, previous, otherError);

        if (sectionsToLyricsText (otherList) != joined || otherError != error)
            FuzzSupport::fail ("the text with other line ends parses to other sections");
    }

    if (sameLyricsText (text, text + "x") || sameLyricsText ("\n" + text, text))
        FuzzSupport::fail ("a character more reads as no edit");

    // Saved, answered back as the song's lyrics, shown and parsed: the same sections.
    juce::DynamicObject::Ptr document = new juce::DynamicObject();
    document->setProperty ("sections", list);
    document->setProperty ("updatedAt", (juce::int64) 1700000000000);

    const auto shown = LyricsAnswers::fromDocument (juce::var (document.get()));
    FuzzSupport::checkText (shown.text, 64 + 2 * text.getNumBytesAsUTF8() + 4 * (size_t) list.size() + 64, "the text shown");

    juce::String ignoredError;
    const auto reloaded = parseLyricsSections (shown.text, shown.sections, ignoredError);

    if (reloaded.size() != list.size())
        FuzzSupport::fail ("the text shown parses to " + std::to_string (reloaded.size()) + " sections, not "
                           + std::to_string (list.size()));

    for (int i = 0; i < list.size(); ++i)
        for (auto* key : { "id", "name", "text" })
            if (reloaded[i][key].toString() != list[i][key].toString())
                FuzzSupport::fail (std::string ("the text shown changes the ") + key + " of section " + std::to_string (i));

    return 0;
}
