/*
 * Tests the lyrics text functions: parseLyricsSections turning editor text into a list of
 * id/name/text sections (with an error message when a limit is broken), sectionsToLyricsText
 * joining such a list back into text, sameLyricsText comparing texts regardless of line-end form,
 * and lyricsVersion/isLyricsDocument reading the service's document. A table of cases drives most
 * of the parse checks, and each parsed list is first checked for its shape by expectWellFormed
 * before names, texts, errors and ids are compared. Id reuse from an earlier list is tested on its
 * own table. A seeded random round trip checks that join then parse gives back the same sections.
 */
#include <gtest/gtest.h>

#include "editor/LyricsSections.h"

#include <set>
#include <tuple>
#include <vector>

namespace
{
    // Expected name and text of one parsed section; ids are left out because new ones are random
    // and are checked only for form and uniqueness.
    struct Section
    {
        juce::String name, text;
    };

    // One row of the parse table; an empty error means no limit is broken, and since the test
    // starts with an empty error string it is compared exactly.
    struct Case
    {
        const char* label;
        juce::String text;
        std::vector<Section> sections;
        juce::String error;
    };

    // juce::String's const char* constructor expects ASCII, so the non-ASCII cases go through
    // fromUTF8 to be read as characters.
    juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }
    juce::String repeat (const juce::String& s, int n) { return juce::String::repeatedString (s, n); }

    /** The editor text for sections written the way a user would type them. */
    juce::String textOf (const std::vector<Section>& sections, const juce::String& separator = "\n")
    {
        // Writes each section as a bracketed heading, the separator and its text, with a blank
        // line between sections: {A,"x"},{B,"y"} with "\n" gives "[A]\nx\n\n[B]\ny", and with
        // "\r\n" every break becomes CR LF.
        juce::StringArray pieces;
        for (const auto& s : sections)
            pieces.add ("[" + s.name + "]" + separator + s.text);
        return pieces.joinIntoString (separator + separator);
    }

    std::vector<Section> numbered (int count)
    {
        std::vector<Section> sections;
        for (int i = 0; i < count; ++i)
            sections.push_back ({ "Part " + juce::String (i + 1), "line " + juce::String (i + 1) });
        return sections;
    }

    // The text-length message is "[" plus the section's name plus this suffix, e.g. "[A] is too
    // long: ...".
    const juce::String tooLongText = "] is too long: 4000 characters at most.";

    // The worked example must stay first: JoinsTheWorkedExample reads cases().front().
    std::vector<Case> cases()
    {
        // In the worked example, text before any heading becomes a section named Verse, a heading
        // with a blank name becomes Section, "[]" stays text, blank lines at the ends of the whole
        // text and of each section go, and trailing spaces are cut while leading ones stay.
        std::vector<Case> c;

        // Worked examples and the shape of texts.
        c.push_back ({ "worked example",
                       "\n  \nNo heading yet\n[Verse 1]\n\nI walk the line  \n  at night\n\n\n[ ]\nhum\n[]\n [Chorus] \nOh oh\n\n",
                       { { "Verse", "No heading yet" },
                         { "Verse 1", "I walk the line\n  at night" },
                         { "Section", "hum\n[]" },
                         { "Chorus", "Oh oh" } }, {} });
        c.push_back ({ "empty text", "", {}, {} });
        // Whitespace-only lines give no section at all, not an empty Verse.
        c.push_back ({ "blank and whitespace lines only", "\n  \n\t\r\n \r\r\n", {}, {} });
        c.push_back ({ "no heading at all", "one\ntwo", { { "Verse", "one\ntwo" } }, {} });
        c.push_back ({ "CR LF line ends", "[A]\r\nx  \r\n\r\ny\r\n", { { "A", "x\n\ny" } }, {} });
        c.push_back ({ "lone CR line ends", "[A]\rx\r\ry\r[B]\rz", { { "A", "x\n\ny" }, { "B", "z" } }, {} });
        c.push_back ({ "mixed line ends", "[A]\r\nx\ry\nz\r\n", { { "A", "x\ny\nz" } }, {} });
        c.push_back ({ "bracketed heading inside brackets", "[[Bridge]]\nx", { { "[Bridge]", "x" } }, {} });
        c.push_back ({ "brackets inside a name", "[Ab]c]\nx", { { "Ab]c", "x" } }, {} });
        // A heading is a line holding only a bracketed name once trimmed; "[Chorus] yeah" and the
        // unclosed "[x" are text lines of the default Verse.
        c.push_back ({ "heading followed by more text is a text line", "[Chorus] yeah\n[x", { { "Verse", "[Chorus] yeah\n[x" } }, {} });
        c.push_back ({ "heading with tabs and spaces around", "\t[Chorus]  \nla", { { "Chorus", "la" } }, {} });
        c.push_back ({ "name trimmed, inner spaces kept", "[  Pre  Chorus\t]\nla", { { "Pre  Chorus", "la" } }, {} });
        c.push_back ({ "heading without text stays", "[Intro]\n[Verse]\nx\n[Outro]\n\n  \n",
                       { { "Intro", "" }, { "Verse", "x" }, { "Outro", "" } }, {} });
        c.push_back ({ "blank lines after a heading vanish, inner ones stay", "[A]\n\n \t\n  x\n   \n\ny \n\n",
                       { { "A", "  x\n\n\ny" } }, {} });
        // "[]" has no name, so it is a text line and, coming first, lands in a Verse; "[A]" with
        // nothing after still gives a section with empty text.
        c.push_back ({ "two brackets only is a text line", "[]\n[A]", { { "Verse", "[]" }, { "A", "" } }, {} });
        c.push_back ({ "non-ASCII names and texts", utf8 ("[Refr\xc3\xa4n]\n\xe2\x99\xaa s\xc3\xb6ng"),
                       { { utf8 ("Refr\xc3\xa4n"), utf8 ("\xe2\x99\xaa s\xc3\xb6ng") } }, {} });

        // Limits, counted in characters.
        c.push_back ({ "30 sections are valid", textOf (numbered (30)), numbered (30), {} });
        // A broken limit still returns every section; only the error is set.
        c.push_back ({ "31 sections", textOf (numbered (31)), numbered (31), "A song can have 30 sections at most." });
        c.push_back ({ "a 60-character name is valid", textOf ({ { repeat ("n", 60), "x" } }), { { repeat ("n", 60), "x" } }, {} });
        c.push_back ({ "a 61-character name", textOf ({ { repeat ("n", 61), "x" } }), { { repeat ("n", 61), "x" } },
                       "Section names can be 60 characters at most." });
        // Sixty é are 120 bytes in UTF-8, so this passes only if the limit counts characters.
        c.push_back ({ "a 60-character non-ASCII name is valid", textOf ({ { repeat (utf8 ("\xc3\xa9"), 60), "x" } }),
                       { { repeat (utf8 ("\xc3\xa9"), 60), "x" } }, {} });
        c.push_back ({ "a 4000-character text is valid", textOf ({ { "A", repeat ("t", 4000) } }), { { "A", repeat ("t", 4000) } }, {} });
        c.push_back ({ "a 4001-character text", textOf ({ { "A", repeat ("t", 4001) } }), { { "A", repeat ("t", 4001) } },
                       "[A" + tooLongText });
        // 1999 + 2 line feeds + 1999 makes exactly 4000, so line feeds inside a text count toward
        // the limit.
        c.push_back ({ "line feeds count inside a text", textOf ({ { "A", repeat ("t", 1999) + "\n\n" + repeat ("t", 1999) } }),
                       { { "A", repeat ("t", 1999) + "\n\n" + repeat ("t", 1999) } }, {} });
        // Trimming comes before measuring: the raw text would be over 4000 with its trailing blank
        // lines.
        c.push_back ({ "trailing blank lines are not measured", "[A]\n" + repeat ("t", 4000) + "\n\n  \n\n",
                       { { "A", repeat ("t", 4000) } }, {} });
        c.push_back ({ "trailing spaces are not measured", "[A]\n" + repeat ("t", 4000) + "   ", { { "A", repeat ("t", 4000) } }, {} });
        c.push_back ({ "4000 non-ASCII characters are valid", textOf ({ { "A", repeat (utf8 ("\xc3\xbc"), 4000) } }),
                       { { "A", repeat (utf8 ("\xc3\xbc"), 4000) } }, {} });
        c.push_back ({ "4001 non-ASCII characters", textOf ({ { "A", repeat (utf8 ("\xc3\xbc"), 4001) } }),
                       { { "A", repeat (utf8 ("\xc3\xbc"), 4001) } }, "[A" + tooLongText });

        // Which message wins.
        {
            // The first section's text and the third section's name are both too long; the message
            // names the first broken section, "Long".
            std::vector<Section> s { { "Long", repeat ("t", 4001) }, { "B", "x" }, { repeat ("n", 61), "x" } };
            c.push_back ({ "first broken section decides: its text", textOf (s), s, "[Long" + tooLongText });
        }
        {
            // Section 2 breaks both limits and section 3 its text; the name message of section 2
            // wins.
            std::vector<Section> s { { "B", "x" }, { repeat ("n", 61), repeat ("t", 4001) }, { "Long", repeat ("t", 4001) } };
            c.push_back ({ "within a section the name comes first", textOf (s), s, "Section names can be 60 characters at most." });
        }
        {
            auto s = numbered (31);
            s[0] = { repeat ("n", 61), repeat ("t", 4001) };
            // With 31 sections the count message is given even though section 1 breaks both other
            // limits.
            c.push_back ({ "31 sections win over everything", textOf (s), s, "A song can have 30 sections at most." });
        }
        {
            auto s = numbered (3);
            s[1].text = repeat ("t", 5000);
            // CR LF separators throughout; Part 2 holds 5000 characters, so the message quotes
            // "Part 2".
            c.push_back ({ "text message quotes the section name", textOf (s, "\r\n"), s, "[Part 2" + tooLongText });
        }

        return c;
    }

    // Accepts only lowercase 8-4-4-4-12 hex with dashes at 8, 13, 18 and 23, version digit 4 at
    // index 14 and a variant digit of 8, 9, a or b at index 19, as in a random RFC 4122 UUID.
    bool isDashedUuid (const juce::String& id)
    {
        if (id.length() != 36 || id != id.toLowerCase())
            return false;

        for (int i = 0; i < 36; ++i)
        {
            const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
            if (dash ? id[i] != '-' : juce::CharacterFunctions::getHexDigitValue (id[i]) < 0)
                return false;
        }

        return id[14] == '4' && juce::String ("89ab").containsChar (id[19]);
    }

    /** Every element holds exactly id, name and text, in that order, all strings. */
    void expectWellFormed (const juce::var& list)
    {
        // ASSERT_ in a void helper returns only from the helper; the calling test goes on with its
        // own checks.
        ASSERT_TRUE (list.isArray());

        for (const auto& item : *list.getArray())
        {
            auto* object = item.getDynamicObject();
            ASSERT_NE (object, nullptr);
            // Property order is read by index, so this checks that id, name and text were set in
            // that order.
            const auto& props = object->getProperties();
            ASSERT_EQ (props.size(), 3);
            EXPECT_EQ (props.getName (0).toString(), "id");
            EXPECT_EQ (props.getName (1).toString(), "name");
            EXPECT_EQ (props.getName (2).toString(), "text");
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE (props.getValueAt (i).isString());

            // Whatever the input's line ends, stored texts hold no CR and start and end without a
            // line feed.
            const auto text = item["text"].toString();
            EXPECT_FALSE (text.containsChar ('\r'));
            EXPECT_FALSE (text.startsWithChar ('\n'));
            EXPECT_FALSE (text.endsWithChar ('\n'));
            EXPECT_TRUE (item["name"].toString().isNotEmpty());
        }
    }

    std::vector<juce::String> idsOf (const juce::var& list)
    {
        std::vector<juce::String> ids;
        for (const auto& item : *list.getArray())
            ids.push_back (item["id"].toString());
        return ids;
    }
}

TEST (LyricsSections, ParsesTheTable)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.label);

        juce::String error;
        // No previous list is given, so every id must be newly made.
        const auto list = parseLyricsSections (c.text, {}, error);
        expectWellFormed (list);

        EXPECT_EQ (error, c.error);
        ASSERT_EQ (list.size(), (int) c.sections.size());

        std::set<juce::String> ids;
        for (int i = 0; i < list.size(); ++i)
        {
            EXPECT_EQ (list[i]["name"].toString(), c.sections[(size_t) i].name) << "section " << i;
            EXPECT_EQ (list[i]["text"].toString(), c.sections[(size_t) i].text) << "section " << i;
            EXPECT_TRUE (isDashedUuid (list[i]["id"].toString())) << list[i]["id"].toString();
            ids.insert (list[i]["id"].toString());
        }
        // The set drops duplicates, so a size below the section count means two ids were equal.
        EXPECT_EQ (ids.size(), c.sections.size()) << "new ids must all differ";
    }
}

// The error is written only when a limit is broken, so a message already in it survives a valid
// parse.
TEST (LyricsSections, ErrorTextIsLeftAloneWhenNoLimitIsBroken)
{
    juce::String error ("kept");
    parseLyricsSections ("[A]\nx", {}, error);
    EXPECT_EQ (error, "kept");
}

TEST (LyricsSections, JoinsTheWorkedExample)
{
    juce::String error;
    // Joining shows the headingless text under an explicit [Verse] heading and puts one blank line
    // between sections.
    const auto list = parseLyricsSections (cases().front().text, {}, error);
    EXPECT_EQ (sectionsToLyricsText (list),
               "[Verse]\nNo heading yet\n\n[Verse 1]\nI walk the line\n  at night\n\n[Section]\nhum\n[]\n\n[Chorus]\nOh oh");
}

TEST (LyricsSections, JoinsAnyList)
{
    auto object = [] (juce::var name, juce::var text)
    {
        auto* o = new juce::DynamicObject();
        if (! name.isVoid()) o->setProperty ("name", name);
        if (! text.isVoid()) o->setProperty ("text", text);
        return juce::var (o);
    };

    // Anything that is not an array of objects joins to an empty string.
    EXPECT_EQ (sectionsToLyricsText ({}), "");
    EXPECT_EQ (sectionsToLyricsText (juce::Array<juce::var>()), "");
    EXPECT_EQ (sectionsToLyricsText ("[A]\nx"), "");
    EXPECT_EQ (sectionsToLyricsText (object ("A", "x")), "");
    EXPECT_EQ (sectionsToLyricsText (juce::Array<juce::var> { object ("Intro", "") }), "[Intro]\n");
    // Missing name and text join as empty and a number as its digits: "[A]\nx\ny", "\n\n", "[]\n",
    // "\n\n", "[7]\nz" concatenate to the expected string.
    EXPECT_EQ (sectionsToLyricsText (juce::Array<juce::var> { object ("A", "x\ny"), object ({}, {}), object (7, "z") }),
               "[A]\nx\ny\n\n[]\n\n\n[7]\nz");
}

TEST (LyricsSections, KeepsIds)
{
    struct Entry { juce::var id, name; };
    struct IdCase
    {
        const char* label;
        std::vector<Entry> previous;
        juce::String text;
        std::vector<const char*> ids;   // "*" marks a new UUID
    };

    // In the empty-id row the first [A] meets an entry whose empty id is used up without lending,
    // so it takes beta and the second [A] gets a new id.
    const std::vector<IdCase> idCases {
        { "by name, then by position, each entry once",
          { { "alpha", "Verse 1" }, { "beta", "Chorus" } }, "[Verse 1]\na\n[Verse 2]\nb\n[Chorus]\nc", { "alpha", "beta", "*" } },
        { "repeated names in order",
          { { "alpha", "Verse" }, { "beta", "Verse" } }, "[Verse]\na\n[Verse]\nb\n[Verse]\nc", { "alpha", "beta", "*" } },
        { "moved sections follow their names",
          { { "alpha", "Verse 1" }, { "beta", "Chorus" }, { "gamma", "Verse 2" } }, "[Chorus]\na\n[Verse 1]\nb", { "beta", "alpha" } },
        { "names match case-sensitively",
          { { "alpha", "Verse" }, { "beta", "chorus" } }, "[Chorus]\na\n[Verse]\nb", { "alpha", "beta" } },
        { "an empty id is used up and the search goes on",
          { { "", "A" }, { "beta", "A" } }, "[A]\na\n[A]\nb", { "beta", "*" } },
        { "an empty id by position gives a new one",
          { { "", "X" } }, "[A]\na", { "*" } },
        { "entries without keys lend nothing",
          { { {}, {} }, { {}, "A" } }, "[A]\na\n[B]\nb", { "*", "*" } },
        { "position lends an id before a later section can match it by name",
          { { "alpha", "Intro" } }, "text before\n[Intro]\nb", { "alpha", "*" } },
        { "more sections than before",
          { { "alpha", "A" } }, "[A]\na\n[B]\nb\n[C]\nc", { "alpha", "*", "*" } },
    };

    for (const auto& c : idCases)
    {
        SCOPED_TRACE (c.label);

        juce::Array<juce::var> previous;
        for (const auto& e : c.previous)
        {
            auto* o = new juce::DynamicObject();
            // Void fields are left out so the entry lacks the key entirely, which differs from
            // holding an empty string.
            if (! e.id.isVoid()) o->setProperty ("id", e.id);
            if (! e.name.isVoid()) o->setProperty ("name", e.name);
            previous.add (juce::var (o));
        }

        juce::String error;
        const auto ids = idsOf (parseLyricsSections (c.text, previous, error));
        ASSERT_EQ (ids.size(), c.ids.size());
        // None of these texts breaks a limit.
        EXPECT_TRUE (error.isEmpty());

        for (size_t i = 0; i < ids.size(); ++i)
        {
            if (juce::String (c.ids[i]) == "*")
                EXPECT_TRUE (isDashedUuid (ids[i])) << "section " << i << ": " << ids[i];
            else
                EXPECT_EQ (ids[i], c.ids[i]) << "section " << i;
        }
    }
}

TEST (LyricsSections, PreviousValueThatIsNoListGivesNewIds)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", "alpha");
    object->setProperty ("name", "A");

    // A previous value that is not an array is ignored, even an object with a matching name and
    // id.
    for (const auto& previous : { juce::var(), juce::var ("alpha"), juce::var (object), juce::var (3) })
    {
        juce::String error;
        const auto list = parseLyricsSections ("[A]\nx\n[B]\ny", previous, error);
        ASSERT_EQ (list.size(), 2);
        for (const auto& id : idsOf (list))
            EXPECT_TRUE (isDashedUuid (id)) << id;
    }
}

// Random texts in the shapes users type: headings with odd spacing, blank and
// whitespace-only lines, all three line ends, brackets and non-ASCII text.
TEST (LyricsSections, JoinThenParseGivesTheSameSections)
{
    // A fixed seed makes the 400 texts repeat on every run, so a failure traced below can be
    // replayed.
    juce::Random random (20261212);
    const juce::StringArray pieces { "la", "oh", " ", "\t", "[", "]", "[x]", "Verse", utf8 ("\xc3\xa9t\xc3\xa9"),
                                     utf8 ("\xe2\x99\xaa"), "  ", "a b", "!" };
    const juce::StringArray breaks { "\n", "\r\n", "\r" };

    auto randomLine = [&]
    {
        switch (random.nextInt (6))
        {
            case 0:  return juce::String();
            case 1:  return repeat (" ", random.nextInt (3)) + "[" + pieces[random.nextInt (pieces.size())]
                              + pieces[random.nextInt (pieces.size())] + "]" + repeat ("\t", random.nextInt (2));
            case 2:  return juce::String (random.nextBool() ? "[ ]" : "  \t ");
            default:
            {
                juce::String line;
                // Between zero and seven pieces per line.
                for (int n = random.nextInt (8); --n >= 0;)
                    line << pieces[random.nextInt (pieces.size())];
                return line;
            }
        }
    };

    for (int round = 0; round < 400; ++round)
    {
        juce::String text;
        for (int n = random.nextInt (40); --n >= 0;)
            text << randomLine() << breaks[random.nextInt (breaks.size())];
        if (random.nextBool())
            text << randomLine();

        // CR and LF are escaped so the failing text reads on one trace line.
        SCOPED_TRACE (text.replace ("\r", "\\r").replace ("\n", "\\n").toStdString());

        juce::String error;
        const auto first = parseLyricsSections (text, {}, error);
        expectWellFormed (first);

        const auto joined = sectionsToLyricsText (first);
        juce::String secondError;
        // The first list is passed as the previous one, so every id must come back unchanged along
        // with names, texts and the error, and joining again must give the same text.
        const auto second = parseLyricsSections (joined, first, secondError);

        ASSERT_EQ (second.size(), first.size());
        for (int i = 0; i < first.size(); ++i)
        {
            EXPECT_EQ (second[i]["id"].toString(), first[i]["id"].toString());
            EXPECT_EQ (second[i]["name"].toString(), first[i]["name"].toString());
            EXPECT_EQ (second[i]["text"].toString(), first[i]["text"].toString());
        }
        EXPECT_EQ (secondError, error);
        EXPECT_EQ (sectionsToLyricsText (second), joined);
    }
}

// The lyrics shown against the lyrics saved: line ends of any form are no edit, any other
// character is, and so is a line break more or less.
TEST (LyricsSections, TextsWithOtherLineEndsAreTheSameLyrics)
{
    // Each pair is checked both ways round; "x\r\r\ny" holds a lone CR then a CR LF, so it equals
    // "x\n\ny" and not "x\ny".
    const std::tuple<const char*, juce::String, juce::String, bool> cases[] = {
        { "equal",                           "[A]\nx\ny", "[A]\nx\ny", true },
        { "CR LF as the editor shows it",    "[A]\r\nx\r\ny", "[A]\nx\ny", true },
        { "lone CR",                         "[A]\rx\ry", "[A]\nx\ny", true },
        { "all three mixed",                 "[A]\r\nx\ry\n", "[A]\rx\r\ny\r\n", true },
        { "CR LF at the very end",           "x\r\n", "x\n", true },
        { "both empty",                      "", "", true },
        { "CR CR LF is two breaks",          "x\r\r\ny", "x\n\ny", true },
        { "CR CR LF is not one break",       "x\r\r\ny", "x\ny", false },
        { "LF CR is two breaks",             "x\n\ry", "x\ny", false },
        { "a break more at the end",         "x\r\n", "x", false },
        { "a character changed",             "[A]\r\nx", "[A]\ny", false },
        { "one is a prefix of the other",    "[A]\r\nx", "[A]\nxy", false },
        { "empty against a break",           "", "\r", false },
        { "non-ASCII with CR LF",            utf8 ("\xc3\xa9t\xc3\xa9\r\n\xe2\x99\xaa"), utf8 ("\xc3\xa9t\xc3\xa9\n\xe2\x99\xaa"), true },
        { "non-ASCII changed",               utf8 ("\xc3\xa9t\xc3\xa9\r\n"), utf8 ("\xc3\xa9t\xc3\xa8\n"), false },
    };

    for (const auto& [label, a, b, same] : cases)
    {
        EXPECT_EQ (sameLyricsText (a, b), same) << label;
        EXPECT_EQ (sameLyricsText (b, a), same) << label << " (turned round)";

        // The same lyrics parse to the same sections.
        if (same)
        {
            juce::String error;
            const auto left = parseLyricsSections (a, {}, error);
            const auto right = parseLyricsSections (b, left, error);
            EXPECT_EQ (sectionsToLyricsText (left), sectionsToLyricsText (right)) << label;
        }
    }
}

TEST (LyricsDocument, TheVersionIsAWholeNumberAboveZeroOrUnknown)
{
    // Zero stands for an unknown version; 5000000000123 lies above the 32-bit range, so a whole
    // 64-bit value must be kept, and a digit string counts as a number.
    const std::pair<const char*, juce::int64> cases[] = {
        { R"({"updatedAt": 5000000000123})", 5000000000123LL },   // above 2^31, kept whole
        { R"({"updatedAt": 7})", 7 },
        { R"({"updatedAt": "5000000000123"})", 5000000000123LL },
        { R"({"updatedAt": 12.5})", 0 },
        { R"({"updatedAt": "soon"})", 0 },
        { R"({"updatedAt": -4})", 0 },
        { R"({"updatedAt": null})", 0 },
        { R"({})", 0 },
        { R"([1, 2])", 0 },
        { "", 0 },
    };

    for (const auto& [json, expected] : cases)
        EXPECT_EQ (lyricsVersion (juce::JSON::parse (json)), expected) << json;

    // A document needs a sections array; a string there or an error object alone does not qualify.
    EXPECT_TRUE (isLyricsDocument (juce::JSON::parse (R"({"sections": []})")));
    EXPECT_FALSE (isLyricsDocument (juce::JSON::parse (R"({"sections": "none"})")));
    EXPECT_FALSE (isLyricsDocument (juce::JSON::parse (R"({"error": "changed"})")));
    EXPECT_FALSE (isLyricsDocument ({}));
}
