// The service's answers, as raw body bytes with a status, through the functions the
// client's calls use on every answer (resultFromAnswer, linkStartFrom, tokenFromPoll,
// refusalText, uploadResultFromAnswer), then read the way the plug-in reads each route's records.
// Nothing crashes or hangs; the Result follows the error rules; nothing nested deeper
// than AnswerBody::maxDepth gets through; every key read gives a value of its kind
// (or the empty value when the record or key is missing); and every take file named
// from a songs answer gets a path directly inside Music/TAMO/<song>/.
#include "FuzzSupport.h"
#include "client/AnswerBody.h"
#include "client/Records.h"
#include "client/TamoApi.h"

#include <cmath>
#include <cstring>

namespace
{
    enum Route { account, songs, lyrics, saveAnswer, score, rewrite, newTake, linkStart, poll, downloadRefusal, upload, numRoutes };

    const char* const routeNames[] = { "account", "songs", "lyrics", "save answer", "score", "rewrite",
                                       "new take", "link start", "poll", "download refusal", "upload" };

    int statusFrom (uint8_t selector)
    {
        static const int common[] = { 200, 200, 200, 200, 201, 202, 204, 400, 401, 403, 404, 409, 413, 429, 500, 503 };

        if (selector < 128)
            return common[selector % (sizeof (common) / sizeof (common[0]))];

        return 100 + (selector * 7) % 500;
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

    [[noreturn]] void fail (Route route, int status, const std::string& what)
    {
        FuzzSupport::fail (std::string (routeNames[route]) + " answer " + std::to_string (status) + ": " + what);
    }

    // Readers of one key, with the kind the plug-in reads it as.
    juce::String text (const juce::var& record, const char* key)
    {
        const auto value = record.getProperty (key, {}).toString();

        if (record.getDynamicObject() == nullptr && value.isNotEmpty())
            FuzzSupport::fail (std::string ("a key of a record that is no object read as '") + value.toStdString() + "'");

        return value;
    }

    double number (const juce::var& record, const char* key)
    {
        const auto value = Records::number (record.getProperty (key, {}));

        if (! std::isfinite (value))
            FuzzSupport::fail (std::string ("'") + key + "' read as a number that is not finite");

        return value;
    }

    juce::int64 integer64 (const juce::var& record, const char* key)
    {
        return Records::integer64 (record.getProperty (key, {}));
    }

    int rating (const juce::var& record, const char* key)
    {
        const auto value = juce::jlimit (0, 100, Records::integer (record.getProperty (key, {})));

        if (value < 0 || value > 100)
            FuzzSupport::fail ("a rating outside 0 to 100");

        return value;
    }

    /** The elements of an array under `key`; none when it is no array. */
    juce::Array<juce::var> elements (const juce::var& record, const char* key)
    {
        const auto value = record.getProperty (key, {});

        if (auto* array = value.getArray())
            return *array;

        return {};
    }

    void checkName (const juce::String& name, const char* what)
    {
        const auto* utf8 = name.toRawUTF8();
        const auto bytes = std::strlen (utf8);

        if (! FuzzSupport::isValidUtf8 (utf8, bytes) || bytes == 0 || bytes > 255
            || name == "." || name == ".." || name.containsChar ('/'))
            FuzzSupport::fail (std::string (what) + " is no name a file system takes: " + utf8);
    }

    void readSongs (const juce::var& json)
    {
        const auto music = TamoApi::musicFolder();

        for (auto& song : (json.isArray() ? *json.getArray() : juce::Array<juce::var>()))
        {
            text (song, "id"); text (song, "title"); text (song, "genre"); text (song, "access");

            for (auto& take : elements (song, "takes"))
            {
                text (take, "id"); text (take, "number"); text (take, "key");
                Records::integer (take.getProperty ("number", {}));   // the take number when a recording is armed
                number (take, "bpm");

                for (auto& file : elements (take, "files"))
                {
                    text (file, "kind"); text (file, "name"); text (file, "file");

                    const auto name = TamoApi::fileNameFor (song, take, file, true);
                    const auto target = TamoApi::localFileFor (song, take, file, false);

                    if (TamoApi::fileNameFor (song, take, file, true) != name)
                        FuzzSupport::fail ("the same records gave two names");

                    if (target != juce::File())
                    {
                        if (target.getParentDirectory().getParentDirectory() != music)
                            FuzzSupport::fail ("path outside Music/TAMO/<song>: " + target.getFullPathName().toStdString());

                        checkName (target.getFileName(), "file name");
                        checkName (target.getParentDirectory().getFileName(), "song folder");
                    }
                }
            }
        }
    }

    void readScore (const juce::var& scoreRecord)
    {
        text (scoreRecord, "hitPotential");
        text (scoreRecord.getProperty ("band", {}), "label");
        text (scoreRecord, "hookLine");

        for (auto* key : { "hookStrength", "replayValue", "virality", "humanFeel", "originality" })
            rating (scoreRecord, key);

        for (auto& strength : elements (scoreRecord, "strengths"))
            strength.toString();

        for (auto& tip : elements (scoreRecord, "tips"))
            for (auto* key : { "severity", "label", "message", "section", "instruction" })
                text (tip, key);
    }

    void readLyricsDocument (const juce::var& json)
    {
        for (auto& section : elements (json, "sections"))
            for (auto* key : { "id", "name", "text" })
                text (section, key);

        integer64 (json, "updatedAt");
        text (json, "access");

        const auto scoreRecord = json.getProperty ("score", {});

        if (scoreRecord.isObject())
            readScore (scoreRecord);
    }

    void checkResult (Route route, int status, const TamoApi::Result& r, const char* defaultError)
    {
        if (r.status != status)
            fail (route, status, "the Result carries another status");

        if (depthOf (r.json, AnswerBody::maxDepth) > AnswerBody::maxDepth)
            fail (route, status, "JSON nested deeper than the limit got through");

        if (status >= 200 && status <= 299)
        {
            if (r.error.isNotEmpty())
                fail (route, status, "an error on a 2xx");
        }
        else
        {
            auto* object = r.json.getDynamicObject();
            const auto expected = object != nullptr && object->hasProperty ("error") ? object->getProperty ("error").toString()
                                                                                      : juce::String (defaultError);
            if (r.error != expected)
                fail (route, status, "error '" + r.error.toStdString() + "', not '" + expected.toStdString() + "'");
        }

        if (r.ok() != (status >= 200 && status <= 299 && r.error.isEmpty()))
            fail (route, status, "ok() disagrees with status and error");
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

    const auto route = (Route) (data[0] % numRoutes);
    const auto status = statusFrom (data[1]);
    const juce::MemoryBlock body (data + 2, size - 2);

    if (route == downloadRefusal)
    {
        if (TamoApi::refusalText (body).isEmpty())
            fail (route, status, "a refusal with no text, which reads as success");

        return 0;
    }

    if (route == upload)
    {
        const auto r = TamoApi::uploadResultFromAnswer (status, body);
        checkResult (route, status, r, "Upload failed.");
        return 0;
    }

    const auto defaultError = "TAMO answered " + juce::String (status);
    const auto r = TamoApi::resultFromAnswer (status, body);
    checkResult (route, status, r, defaultError.toRawUTF8());

    const auto& json = r.json;

    switch (route)
    {
        case account:
            text (json, "name"); text (json, "tracksLeft"); text (json, "tracksPerMonth");
            break;

        case songs:
            readSongs (json);
            break;

        case lyrics:
        case saveAnswer:
            readLyricsDocument (json);
            break;

        case score:
            readScore (json);
            break;

        case rewrite:
            for (auto& option : elements (json, "options"))
                text (option, "label"), text (option, "text");
            break;

        case newTake:
            text (json, "id");
            break;

        case linkStart:
        {
            const auto link = TamoApi::linkStartFrom (r);

            if (link.code != text (json, "code") || link.poll != text (json, "poll") || link.path != text (json, "path"))
                fail (route, status, "the link's texts are not the answer's");

            if (! (link.expiresInSeconds >= 0.0 && link.expiresInSeconds <= 86400.0))
                fail (route, status, "a code lifetime outside 0 to a day");
            break;
        }

        case poll:
        {
            const auto token = TamoApi::tokenFromPoll (r);

            if (status != 200 && token.isNotEmpty())
                fail (route, status, "a token from an answer that is no 200");

            if (status == 200 && token != json.getProperty ("token", {}).toString())
                fail (route, status, "the token is not the answer's");
            break;
        }

        case downloadRefusal:
        case upload:
        case numRoutes:
            break;
    }

    return 0;
}
