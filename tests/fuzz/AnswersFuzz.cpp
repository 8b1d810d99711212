// The service's answers, as raw body bytes with a status, through the functions the
// client's calls use on every answer (resultFromAnswer, linkStartFrom, tokenFromPoll,
// refusalText, uploadResultFromAnswer), then through the window's own readers of each
// route: the account line (EditorTexts::quota), the song list (SongListTexts, the take
// files' local names), the lyrics document, a save's answer and a 409's document
// (LyricsAnswers, lyricsVersion, isLyricsDocument), the score (the status line, the
// score card's ScoreReading and ScorePanel measured and painted) and the rewrite menu
// with the text a choice gives.
//
// Properties: the Result follows the error rules (a 2xx upload answer that is a web page
// is a failure, one that is JSON or empty a success); nothing nested deeper than AnswerBody::maxDepth gets through; every text
// the window shows is well-formed UTF-8 of a length bounded by the body's; two readers of
// one field agree (lyricsVersion and Records::integer64, the score's status line and its
// card, the menu and the choice); the card measures the height it paints; a save's answer
// never loses the known version.
#include "FuzzSupport.h"
#include "client/AnswerBody.h"
#include "client/AnswerContent.h"
#include "client/Records.h"
#include "client/TamoApi.h"
#include "editor/EditorTexts.h"
#include "editor/LyricsAnswers.h"
#include "editor/LyricsSections.h"
#include "editor/ScorePanel.h"
#include "editor/ScoreReading.h"
#include "editor/SongListTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

namespace
{
    enum Route { account, songs, lyrics, saveAnswer, score, rewrite, newTake, linkStart, poll, downloadRefusal, upload, numRoutes };

    const char* const routeNames[] = { "account", "songs", "lyrics", "save answer", "score", "rewrite",
                                       "new take", "link start", "poll", "download refusal", "upload" };

    Route route = account;
    int status = 0;
    size_t textLimit = 0;   // the most bytes a text read from this body may have
    size_t bodyBytes = 0;

    int statusFrom (uint8_t selector)
    {
        static const int common[] = { 200, 200, 200, 200, 201, 202, 204, 400, 401, 403, 404, 409, 413, 429, 500, 503 };

        if (selector < 128)
            return common[selector % (sizeof (common) / sizeof (common[0]))];

        return 100 + (selector * 7) % 500;
    }

    [[noreturn]] void fail (const std::string& what)
    {
        FuzzSupport::fail (std::string (routeNames[route]) + " answer " + std::to_string (status) + ": " + what);
    }

    void checkText (const juce::String& text, const std::string& what)
    {
        FuzzSupport::checkText (text, textLimit, std::string (routeNames[route]) + " answer: " + what);
    }

    /** Depth of arrays and objects, counted no further than `limit` + 1. */
    int depthOf (const juce::var& v, int limit)
    {
        if (limit < 0)
            return 1;

        int deepest = 0;

        if (auto* array = v.getArray())
        {
            for (auto& element : *array)
                deepest = juce::jmax (deepest, depthOf (element, limit - 1));

            return deepest + 1;
        }

        if (auto* object = v.getDynamicObject())
        {
            for (auto& property : object->getProperties())
                deepest = juce::jmax (deepest, depthOf (property.value, limit - 1));

            return deepest + 1;
        }

        return 0;
    }

    /** Every text value in the parsed answer is well-formed UTF-8. */
    void checkTexts (const juce::var& v)
    {
        if (v.isString())
            checkText (v.toString(), "a text in the parsed answer");
        else if (auto* array = v.getArray())
            for (auto& element : *array)
                checkTexts (element);
        else if (auto* object = v.getDynamicObject())
            for (auto& property : object->getProperties())
                checkTexts (property.value);
    }

    juce::Array<juce::var> elements (const juce::var& record, const char* key)
    {
        if (auto* array = record.getProperty (key, {}).getArray())
            return *array;

        return {};
    }

    void checkResult (const TamoApi::Result& r, const juce::String& defaultError)
    {
        if (r.status != status)
            fail ("the Result carries another status");

        if (depthOf (r.json, AnswerBody::maxDepth) > AnswerBody::maxDepth)
            fail ("JSON nested deeper than the limit got through");

        if (status >= 200 && status <= 299)
        {
            // A 2xx fails only when its body can't be read, and then hands no data; an
            // object or an array, or no body at all, is never such a failure.
            if (r.error.isNotEmpty() && r.error != TamoApi::answerUnreadableText)
                fail ("an error on a 2xx: " + r.error.toStdString());

            if (r.error.isNotEmpty() && ! r.json.isVoid())
                fail ("a 2xx that can't be read hands data");

            if (r.error.isNotEmpty() && bodyBytes == 0)
                fail ("a 2xx without a body can't be read");
        }
        else
        {
            auto* object = r.json.getDynamicObject();
            const auto expected = object != nullptr && object->hasProperty ("error") ? object->getProperty ("error").toString()
                                                                                      : defaultError;
            if (r.error != expected)
                fail ("error '" + r.error.toStdString() + "', not '" + expected.toStdString() + "'");
        }

        if (r.ok() != (status >= 200 && status <= 299 && r.error.isEmpty()))
            fail ("ok() disagrees with status and error");

        checkText (r.error, "the error");
        checkTexts (r.json);
    }

    //==============================================================================
    void readSongs (const juce::var& list)
    {
        const auto music = TamoApi::musicFolder();
        const auto* songList = list.getArray();

        if (songList == nullptr)
            return;

        for (int i = 0; i < songList->size(); ++i)
        {
            const auto& song = songList->getReference (i);
            const auto id = song.getProperty ("id", {}).toString();

            // Selecting a song by its id finds that song or a later one with the same id.
            const auto found = SongListTexts::lastIndexWithId (list, id);

            if (found < i || list[found].getProperty ("id", {}).toString() != id)
                fail ("the song list looks up song " + std::to_string (i) + " at " + std::to_string (found));

            const auto subtitle = SongListTexts::songSubtitle (song);
            checkText (subtitle, "a song's subtitle");

            const auto takes = elements (song, "takes");

            if (SongListTexts::takeCount (song) != takes.size())
                fail ("the take count is not the number of takes");

            if (! subtitle.contains (juce::String::fromUTF8 (" \xc2\xb7 ") + juce::String (takes.size()) + " take"))
                fail ("the subtitle shows another number of takes: " + subtitle.toStdString());

            for (auto& take : takes)
            {
                const auto item = SongListTexts::takeItem (take);
                checkText (item, "a take item");

                if (! item.startsWith ("Take " + take.getProperty ("number", {}).toString()))
                    fail ("a take item that does not begin with its number: " + item.toStdString());

                for (auto& file : elements (take, "files"))
                {
                    const auto name = TamoApi::fileNameFor (song, take, file, true);
                    const auto target = TamoApi::localFileFor (song, take, file, false);

                    if (TamoApi::fileNameFor (song, take, file, true) != name)
                        fail ("the same records gave two names");

                    checkText (name, "a file name");

                    if (target != juce::File())
                    {
                        if (target.getParentDirectory().getParentDirectory() != music)
                            fail ("path outside Music/TAMO/<song>: " + target.getFullPathName().toStdString());

                        FuzzSupport::checkText (target.getFileName(), 255, "file name");
                        FuzzSupport::checkText (target.getParentDirectory().getFileName(), 255, "song folder");
                    }
                }
            }
        }
    }

    //==============================================================================
    void readScore (const juce::var& json)
    {
        const auto line = LyricsAnswers::scoreStatus (json);
        checkText (line, "the score's status line");

        // The status line and the card read the same two fields.
        if (line != "Hit score " + ScoreReading::potential (json) + ": " + ScoreReading::band (json))
            fail ("the status line and the score card disagree: " + line.toStdString());

        checkText (ScoreReading::hookLine (json), "the hook line");

        for (const auto& bar : ScoreReading::bars)
        {
            const auto value = ScoreReading::rating (json, bar.key);
            const auto sent = json[bar.key];

            // A whole number within the scale is shown as sent.
            if ((sent.isInt() || sent.isInt64()) && (juce::int64) sent >= 0 && (juce::int64) sent <= 100
                && value != (int) (juce::int64) sent)
                fail (std::string ("the bar ") + bar.key + " shows " + std::to_string (value));
        }

        for (auto& strength : ScoreReading::strengths (json))
            checkText (strength, "a strength");

        for (auto& tip : ScoreReading::tips (json))
        {
            checkText (tip.title, "a tip's title");
            checkText (tip.body, "a tip's body");
        }

        // The card is measured with the height it paints.
        if (! json.isObject())
            return;

        static ScorePanel* panel = new ScorePanel();   // kept for the whole run
        constexpr int width = 320;
        panel->setBounds (0, 0, width, 600);
        panel->setScore (json, (textLimit & 1) != 0);

        const auto measured = panel->paintOrMeasure (nullptr, width);

        if (measured < 14 + 64 + 5 * 31 + 6 + 14)
            fail ("the score card measures " + std::to_string (measured) + " px");

        juce::Image image (juce::Image::ARGB, width, 600, false);
        juce::Graphics g (image);

        if (panel->paintOrMeasure (&g, width) != measured)
            fail ("the score card paints another height than it measures");
    }

    //==============================================================================
    void readLyricsDocument (const juce::var& json)
    {
        const auto shown = LyricsAnswers::fromDocument (json);
        checkText (shown.text, "the lyrics text shown");
        checkText (shown.access, "the access");

        // Two readers of "updatedAt": the window's version and the records' integer.
        if (shown.version < 0)
            fail ("a negative version");

        if (shown.version > 0 && shown.version != Records::integer64 (json.getProperty ("updatedAt", {})))
            fail ("lyricsVersion " + std::to_string (shown.version) + " is not the value sent");

        // A 409's document is shown instead of the lyrics exactly when it has sections.
        if (isLyricsDocument (json) != (json.isObject() && shown.sections.isArray()))
            fail ("isLyricsDocument disagrees with the sections read");

        // A save's answer leaves sections to go by and never loses the version known before.
        juce::String ignored;
        const auto sent = parseLyricsSections ("[Verse]\nla la", {}, ignored);
        const auto saved = LyricsAnswers::afterSave (json, sent, 42);

        if (! saved.sections.isArray())
            fail ("a save's answer leaves no section list");

        if (saved.version <= 0)
            fail ("a save's answer lost the known version");

        if (saved.version != 42 && saved.version != shown.version)
            fail ("a save's answer gave a version that is neither the known one nor the answer's");

        if (shown.score.isObject())
            readScore (shown.score);
    }

    //==============================================================================
    void readRewrite (const juce::var& json)
    {
        using Kind = LyricsAnswers::MenuEntry::Kind;

        const auto options = json.getProperty ("options", {});

        if (! options.isArray() || options.size() == 0)
            return;

        const auto menu = LyricsAnswers::rewriteMenu ("Verse", options);
        int headers = 0, separators = 0;
        juce::Array<int> offered;

        for (const auto& entry : menu)
        {
            checkText (entry.text, "a menu entry");

            if (entry.kind == Kind::header)
                ++headers;
            else if (entry.kind == Kind::separator)
                ++separators;
            else
            {
                if (entry.id < 1 || entry.id > options.size())
                    fail ("a menu item with id " + std::to_string (entry.id));

                if (entry.text.isEmpty() || entry.text != entry.text.trim())
                    fail ("a blank or untrimmed menu item");

                offered.addIfNotAlreadyThere (entry.id);
            }
        }

        if (headers != options.size() + 1 || separators != options.size())
            fail ("the menu has another shape than its options");

        juce::String ignored;
        const auto text = juce::String ("[Verse]\nold line\n\n[Chorus]\nstays");
        const auto sections = parseLyricsSections (text, {}, ignored);
        const auto verseId = sections[0].getProperty ("id", {}).toString();
        const auto chorusId = sections[1].getProperty ("id", {}).toString();

        if (LyricsAnswers::withRewrite (text, sections, "no such section", options[0]).has_value())
            fail ("a choice for a section that is gone changed the text");

        for (int i = 0; i < options.size(); ++i)
        {
            const auto optionText = options[i].getProperty ("text", {}).toString().trim();

            // Every option with words is offered, and only those.
            if (offered.contains (i + 1) != optionText.isNotEmpty())
                fail ("option " + std::to_string (i) + " is offered: " + std::to_string (offered.contains (i + 1)));

            const auto chosen = LyricsAnswers::withRewrite (text, sections, verseId, options[i]);

            if (! chosen.has_value())
                fail ("a choice lost the section it was for");

            checkText (*chosen, "the text after a choice");

            if (! chosen->contains (optionText) || ! chosen->startsWith ("[Verse]\n"))
                fail ("the chosen text is not in place: " + chosen->toStdString());

            // The other section keeps its id and its text, unless the option brings
            // headings of its own (a line such as "[Chorus]" opens a section).
            juce::StringArray optionLines;
            optionLines.addLines (optionText);
            bool headings = false;

            for (auto& line : optionLines)
                headings = headings || (line.trim().length() > 2 && line.trim().startsWithChar ('[') && line.trim().endsWithChar (']'));

            if (headings)
                continue;

            const auto after = parseLyricsSections (*chosen, sections, ignored);
            bool chorusKept = false;

            for (auto& s : *after.getArray())
                chorusKept = chorusKept || (s["id"].toString() == chorusId && s["text"].toString() == "stays");

            if (! chorusKept)
                fail ("a choice changed another section: " + chosen->toStdString());
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    route = (Route) (data[0] % numRoutes);
    status = statusFrom (data[1]);
    const juce::MemoryBlock body (data + 2, size - 2);

    // A text shown is made of the body's own texts and numbers, a few words around them.
    textLimit = 16 * body.getSize() + 256;
    bodyBytes = body.getSize();

    if (route == downloadRefusal)
    {
        const auto text = TamoApi::refusalText (body);

        if (text.isEmpty())
            fail ("a refusal with no text, which reads as success");

        checkText (text, "the refusal");
        return 0;
    }

    if (route == upload)
    {
        const auto r = TamoApi::uploadResultFromAnswer (status, body);

        // A web page is never the service's word that it took the take.
        if (status >= 200 && status <= 299 && AnswerContent::isWebPage (body.getData(), body.getSize()))
        {
            if (r.ok() || r.error != "Upload failed." || r.status != status)
                fail ("a web page taken for the service's answer");

            checkTexts (r.json);
        }
        else
        {
            checkResult (r, "Upload failed.");
        }

        // No body, or a JSON one, is the service's own word that it took the take.
        juce::var json;

        if (status >= 200 && status <= 299 && AnswerBody::parseJson (body.getData(), body.getSize(), json) && ! r.ok())
            fail ("the service's JSON, or no body, taken for a failed upload");

        return 0;
    }

    const auto r = TamoApi::resultFromAnswer (status, body);
    checkResult (r, "TAMO answered " + juce::String (status));

    const auto& json = r.json;

    switch (route)
    {
        case account:
        {
            const auto quota = EditorTexts::quota (json);
            checkText (quota, "the account line");

            if (! quota.endsWith (" tracks left"))
                fail ("the account line lost its end: " + quota.toStdString());
            break;
        }

        case songs:       readSongs (json); break;
        case lyrics:
        case saveAnswer:  readLyricsDocument (json); break;
        case score:       readScore (json); break;
        case rewrite:     readRewrite (json); break;

        case newTake:
            checkText (json.getProperty ("id", {}).toString(), "the new take's id");
            break;

        case linkStart:
        {
            const auto link = TamoApi::linkStartFrom (r);

            if (link.code != json.getProperty ("code", {}).toString() || link.poll != json.getProperty ("poll", {}).toString()
                || link.path != json.getProperty ("path", {}).toString())
                fail ("the link's texts are not the answer's");

            if (! (link.expiresInSeconds >= 0.0 && link.expiresInSeconds <= 86400.0)
                || link.expiresInSeconds != std::trunc (link.expiresInSeconds))
                fail ("a code lifetime that is no whole number of seconds up to a day");
            break;
        }

        case poll:
        {
            const auto token = TamoApi::tokenFromPoll (r);

            if (status != 200 && token.isNotEmpty())
                fail ("a token from an answer that is no 200");

            // The token held after a link is the one plugin.token gives back.
            if (token != TamoApi::tokenFrom (token))
                fail ("a token that plugin.token would give back changed");

            if (status == 200 && token.isEmpty()
                && TamoApi::tokenFrom (json.getProperty ("token", {}).toString()).isNotEmpty())
                fail ("a 200 with a token gave none");
            break;
        }

        case downloadRefusal:
        case upload:
        case numRoutes:
            break;
    }

    return 0;
}
