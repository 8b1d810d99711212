/*
 * Checks how TamoApi turns song, take and file records into a name under the Music/TAMO folder,
 * fetches that file from a FakeService, places it on disk and answers the caller. The Download
 * fixture gives each test a fresh TestHome pointed at a fresh FakeService with the token "tok"
 * stored. Most tests set a reply for GET /api/desktop/file and call prepareAndWait, which records
 * the single callback while the message loop is pumped. Results are judged by the service's
 * request log, the target's bytes, the sources record in the song folder and any leftover part
 * files. Some tests call the static helpers fileNameFor, localFileFor, presentFileFor and
 * saveDownload directly, with no request.
 */
#include <gtest/gtest.h>

#include "client/AnswerBody.h"
#include "client/TamoApi.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include "FakeService.h"
#include "JsonObject.h"
#include "MessagePump.h"
#include "TestHome.h"

#include <atomic>
#include <csignal>
#include <map>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    // The two error texts prepare reports and the tests compare exactly: saveFailed where the file
    // can't be placed on disk, downloadFailed where an answer is refused or incomplete.
    const juce::String saveFailed = "Couldn't save the file in Music/TAMO.";
    const juce::String downloadFailed = "Download failed.";

    // Builds a String from raw UTF-8 bytes, so tests can spell non-ASCII characters by their byte
    // sequences.
    juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }
    // For example, repeated ("ab", 50) gives the 100 letters used in the name table below.
    juce::String repeated (const juce::String& s, int n) { return juce::String::repeatedString (s, n); }

    // The fixed seed makes the body the same on every run, so a failing comparison can be
    // repeated. Each byte takes a value from 0 to 255, zeros included, so a body bent by text
    // handling would not compare equal.
    std::string randomBytes (size_t n, juce::int64 seed)
    {
        juce::Random random (seed);
        std::string bytes (n, '\0');

        for (auto& b : bytes)
            b = (char) random.nextInt (256);

        return bytes;
    }

    // Reads the whole file as bytes. A missing file and an empty one both give an empty string, so
    // tests that must tell them apart check exists() as well.
    std::string contentsOf (const juce::File& f)
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        // An empty block becomes an empty string without its data pointer being read.
        return data.isEmpty() ? std::string() : std::string ((const char*) data.getData(), data.getSize());
    }

    // A successful answer in the Reply's default status, with the body labelled as plain bytes, so
    // no test depends on an audio content type.
    FakeService::Reply fileReply (const std::string& body)
    {
        FakeService::Reply r;
        r.body = body;
        r.contentType = "application/octet-stream";
        return r;
    }

    // What one prepare callback reported. synchronous is true when the callback ran before prepare
    // returned, onMessageThread records whether it ran on the JUCE message thread, and calls
    // counts how many times it ran, so a second answer would show.
    struct Outcome
    {
        bool called = false;
        bool synchronous = false;
        bool onMessageThread = false;
        int calls = 0;
        juce::File file;
        juce::String error;
    };

    /** Runs prepare and waits for its one answer. */
    Outcome prepareAndWait (TamoApi& api, const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
    {
        // The callback gets a copy of the shared pointer and writes the results through it.
        auto outcome = std::make_shared<Outcome>();
        // Stays false while prepare runs, so a callback that runs inside prepare, for example for
        // a file already on disk, marks itself synchronous.
        bool returned = false;

        api.prepare (song, take, file, wav, [outcome, &returned] (juce::File f, juce::String e)
        {
            outcome->called = true;
            outcome->synchronous = ! returned;
            outcome->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            ++outcome->calls;
            outcome->file = f;
            outcome->error = e;
        });

        returned = true;
        // Pumps the message loop until the callback has run, within the limit of 20000 given to
        // MessagePump::until. If the limit is reached, the expectation fails and the returned
        // Outcome still has called set to false.
        EXPECT_TRUE (MessagePump::until ([&] { return outcome->called; }, 20000));
        return *outcome;
    }

    /** Every file under `root`, outside the app folder. */
    juce::Array<juce::File> filesUnder (const juce::File& root)
    {
        juce::Array<juce::File> found;

        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
            found.add (entry.getFile());

        return found;
    }

    // Fixture shared by the Download tests. Its constructor points the home at this test's service
    // and stores the token, which requests must then carry as "Bearer tok".
    struct Download : ::testing::Test
    {
        TestHome home;
        FakeService service;

        // The song id and the file path contain a space, '&', '?' and '=', which have meaning in a
        // query string. The first fetch test checks that they arrive unchanged as parameters.
        juce::var song = object ({ { "id", "song 1&x" }, { "title", "Summer Rain" } });
        // The take's number, BPM and key, together with the file's name and the WAV format, make
        // up the name target() expects.
        juce::var take = object ({ { "id", "t2" }, { "number", 2 }, { "bpm", 128 }, { "key", "F# minor" } });
        juce::var file = object ({ { "kind", "vocal" }, { "name", "Lead Vocal" }, { "file", "files/abc?d=1" } });

        Download()
        {
            home.useService (service.origin());
            home.storeToken ("tok");
        }

        // The song's folder: its title, directly under Music/TAMO in the test home.
        juce::File songFolder() const { return home.home().getChildFile ("Music/TAMO/Summer Rain"); }
        // Title, take number, file name, BPM and key, joined by " - ", with the extension of the
        // format asked for.
        juce::File target() const     { return songFolder().getChildFile ("Summer Rain - Take 2 - Lead Vocal - 128 BPM - F# minor.wav"); }

        /** Every file in the song folder but the target and the folder's record of where its
            files came from, hidden ones included: part files left behind. */
        juce::Array<juce::File> leftovers() const
        {
            // Not recursive. removeFirstMatchingValue leaves the list as it is when the target or
            // the record is absent, so only extra files remain.
            auto files = songFolder().findChildFiles (juce::File::findFiles, false, "*");
            files.removeFirstMatchingValue (target());
            files.removeFirstMatchingValue (songFolder().getChildFile (TamoApi::sourcesFileName));
            return files;
        }
    };
}

//==============================================================================
TEST (LocalNames, WorkedNamesAndTheirFolders)
{
    // TestHome supplies an empty home folder. With no desktop setting, musicFolder resolves to
    // Music/TAMO inside it.
    TestHome home;
    const auto music = home.home().getChildFile ("Music/TAMO");
    EXPECT_EQ (TamoApi::musicFolder(), music);
    EXPECT_FALSE (music.exists());   // only named, never created here

    const juce::var absent;
    const auto letters = repeated ("ab", 50);                      // 100 letters
    const auto blankAt80 = repeated ("x", 79) + "  " + "tail";     // the pair collapses; the 80th is the blank

    // One row per naming rule: the record values, the format, and the expected folder and file
    // names. A void number or bpm means the property is left out of the take entirely.
    struct Case { juce::String title; juce::var number, bpm; juce::String key, name; bool wav; juce::String folder, file; };
    // Worked rows: "  Love / Hate: Part 2?  " is trimmed, loses '/', ':' and '?', and its doubled
    // blank collapses, giving "Love Hate Part 2". BPM 100.5 gives 100, 101.5 gives 102 and 120.6
    // gives 121. A BPM of exactly 0, a negative one or a non-number adds no BPM part, while 0.4
    // shows as "0 BPM". A missing number leaves "Take " empty, and an empty name reads as
    // "Untitled".
    const Case cases[] = {
        { "Summer Rain", 2, 128, "F# minor", "Lead Vocal", true,
          "Summer Rain", "Summer Rain - Take 2 - Lead Vocal - 128 BPM - F# minor.wav" },
        { "  Love / Hate: Part 2?  ", 1, absent, "", "Mix", false,
          "Love Hate Part 2", "Love Hate Part 2 - Take 1 - Mix.mp3" },
        { "???", absent, 0, "Eb/D#", "", false,
          "Untitled", "Untitled - Take  - Untitled - EbD#.mp3" },
        { "A", 1, 100.5, "", "Mix", true, "A", "A - Take 1 - Mix - 100 BPM.wav" },
        { "A", 1, 101.5, "", "Mix", true, "A", "A - Take 1 - Mix - 102 BPM.wav" },
        { "A", 1, 120.6, "", "Mix", true, "A", "A - Take 1 - Mix - 121 BPM.wav" },
        { "A", 1, 0.4,   "", "Mix", true, "A", "A - Take 1 - Mix - 0 BPM.wav" },
        { "A", 1, -90,   "", "Mix", true, "A", "A - Take 1 - Mix.wav" },
        { "A", 1, "fast", "", "Mix", true, "A", "A - Take 1 - Mix.wav" },
        { "A", "7b", absent, "  C  ", "Mix", true, "A", "A - Take 7b - Mix - C.wav" },
        { "Two\r\nWords", 3, absent, "", "Bass\tLine  DI", true,
          "Two Words", "Two Words - Take 3 - Bass Line DI.wav" },
        { letters, 1, absent, "", "Mix", true, letters.substring (0, 80), letters.substring (0, 80) + " - Take 1 - Mix.wav" },
        { blankAt80, 1, absent, "", "Mix", true, repeated ("x", 79) + " ", repeated ("x", 79) + "  - Take 1 - Mix.wav" },
        { utf8 ("D\xc3\xa9j\xc3\xa0 vu... (live)"), 1, absent, "", "Mix", true,
          utf8 ("D\xc3\xa9j\xc3\xa0 vu... (live)"), utf8 ("D\xc3\xa9j\xc3\xa0 vu... (live) - Take 1 - Mix.wav") },
    };

    // For each row, fileNameFor gives the bare name, and localFileFor must give exactly
    // musicFolder/folder/name with that same name.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.file.toStdString());
        // The song record has only a title here: naming needs no id.
        const auto song = object ({ { "title", c.title } });
        auto take = object ({ { "key", c.key } });
        // The property is set only when the row gives one, so absent rows test a missing key
        // rather than a key holding a void value.
        if (! c.number.isVoid()) take.getDynamicObject()->setProperty ("number", c.number);
        if (! c.bpm.isVoid())    take.getDynamicObject()->setProperty ("bpm", c.bpm);
        const auto file = object ({ { "name", c.name } });

        EXPECT_EQ (TamoApi::fileNameFor (song, take, file, c.wav), c.file);
        EXPECT_EQ (TamoApi::localFileFor (song, take, file, c.wav).getFullPathName(),
                   music.getFullPathName() + "/" + c.folder + "/" + c.file);
    }

    // Records that are not objects read as empty values.
    EXPECT_EQ (TamoApi::fileNameFor ({}, "x", 5, false), "Untitled - Take  - Untitled.mp3");

    // The Music folder is the one the desktop names, when it exists.
    home.home().getChildFile ("Tunes").createDirectory();
    // user-dirs.dirs under home/.config sets XDG_MUSIC_DIR to $HOME/Tunes. Tunes is created first
    // because the desktop's folder is used only when it exists.
    home.home().getChildFile (".config").createDirectory();
    home.home().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    // With that setting, the TAMO folder moves under Tunes instead of Music.
    EXPECT_EQ (TamoApi::musicFolder(), home.home().getChildFile ("Tunes/TAMO"));
}

// Escapes beyond U+FFFF reach the namer as surrogate halves. A proper pair becomes one character,
// and each lone or reversed half becomes one U+FFFD. Every name must also be valid UTF-8 byte by
// byte.
TEST (LocalNames, NamesAreValidUtf8AndBuiltInOnePassWhateverTheRecordsHold)
{
    TestHome home;

    // Parsed as the pool parses answers: JUCE's parser reads an escaped character beyond
    // U+FFFF as two UTF-16 halves, which as they stand are no UTF-8 a file name can take.
    auto take = [] (const char* json) { return juce::JSON::parse (juce::String (json)); };
    const auto note = utf8 ("\xf0\x9f\x8e\xb5");       // U+1F3B5
    const auto replacement = utf8 ("\xef\xbf\xbd");    // U+FFFD

    // Each row gives the song and take as JSON text, parsed by the take lambda, and the exact name
    // expected for a WAV with an empty file record.
    struct Case { const char* song; const char* take; juce::String file; };
    const Case cases[] = {
        { R"({"title": "\ud83c\udfb5 Song"})", R"({"number": 1})", note + " Song - Take 1 - Untitled.wav" },
        { R"({"title": "A\ud83cB"})",          R"({"number": 1})", "A" + replacement + "B - Take 1 - Untitled.wav" },
        { R"({"title": "\udfb5\ud83c"})",      R"({"number": "\udfb5"})",
          replacement + replacement + " - Take " + replacement + " - Untitled.wav" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.song);
        // An empty file record gives the name part "Untitled"; true asks for the .wav extension.
        const auto name = TamoApi::fileNameFor (take (c.song), take (c.take), {}, true);
        EXPECT_EQ (name, c.file);
        // isValidString walks the raw bytes, so a stray surrogate encoded on its own would fail
        // here even if the String compared equal.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (name.toRawUTF8(), (int) name.getNumBytesAsUTF8()));
        EXPECT_EQ (TamoApi::localFileFor (take (c.song), take (c.take), {}, true).getFileName(), c.file);
    }

    // JUCE keeps an overlong UTF-8 form from a body as its bytes; the name holds the character's shortest form.
    const std::string overlong = "{\"number\": \"A\xe0\x92\x96\"}";   // U+0496 in three bytes instead of two
    // Parsed through AnswerBody from raw bytes, as answer bodies are, not from a String.
    const auto overlongTake = AnswerBody::parseJson (overlong.data(), overlong.size());
    EXPECT_EQ (TamoApi::fileNameFor ({}, overlongTake, {}, true), "Untitled - Take A" + utf8 ("\xd2\x96") + " - Untitled.wav");

    // A take number of a million digits: cut to fit in one pass. Cut one character per
    // round, it held the calling (message) thread for a time that grows with its square.
    const auto longNumber = object ({ { "number", repeated ("7", 1000000) } });
    // The limit is 255 bytes of UTF-8. "Untitled - Take " takes 16 bytes and " - Untitled.mp3" 15,
    // which leaves 255 − 16 − 15 = 224 bytes for the number, so both ends of the name survive the
    // cut.
    const auto name = TamoApi::fileNameFor ({}, longNumber, {}, false);
    EXPECT_EQ (name.getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE (name.startsWith ("Untitled - Take 777"));
    EXPECT_TRUE (name.endsWith ("7 - Untitled.mp3"));
}

// Names built from service records must stay directly inside one song folder under Music/TAMO.
// Each row gives a title, number, name and key and the folder expected. An empty folder means
// localFileFor gives an empty File and prepare refuses.
TEST (LocalNames, NamesFromTheServiceNeverLeaveTheTamoFolder)
{
    TestHome home;
    FakeService service;
    service.on ("GET", "/api/desktop/file", fileReply ("data"));
    home.useService (service.origin());

    const auto music = home.home().getChildFile ("Music/TAMO");

    // Worked rows: titles ".." and "." become "Untitled", and "a/../../b" loses its slashes to
    // give "a....b". A number holding '/' or '\' refuses the whole name, while the same characters
    // in a title or name are dropped.
    struct Case { juce::String title, number, name, key; juce::String folder; };   // folder empty: refused
    const Case cases[] = {
        { "..",             "1",               "Mix",       "",    "Untitled" },
        { ".",              "1",               "Mix",       "",    "Untitled" },
        { "/..",            "1",               "..",        "/..", "Untitled" },
        { "a/../../b",      "1",               "../../etc", "",    "a....b" },
        { "~",              "1",               "Mix",       "",    "~" },
        { "~root",          "1",               "Mix",       "",    "~root" },
        { "~/x",            "1",               "Mix",       "",    "~x" },
        { "..\\..\\win",    "1",               "Mix",       "",    "....win" },
        { "Song",           "x/../../evil",    "Mix",       "",    "" },
        { "Song",           "/../../../../tmp/evil", "Mix", "",    "" },
        { "Song",           "1/sub",           "Mix",       "",    "" },
        { "Song",           "..\\..\\evil",    "Mix",       "",    "" },
        { "..",             "../..",           "Mix",       "",    "" },
    };

    // One client serves every row. Each prepare is awaited before the next starts, so no two
    // downloads run at once.
    TamoApi api;

    for (auto& c : cases)
    {
        SCOPED_TRACE ((c.title + " | " + c.number + " | " + c.name).toStdString());
        const auto song = object ({ { "id", "s" }, { "title", c.title } });
        const auto take = object ({ { "number", c.number }, { "key", c.key } });
        const auto file = object ({ { "name", c.name }, { "file", "f" } });

        const auto local = TamoApi::localFileFor (song, take, file, true);
        // The count is taken before prepare, so refused rows can show that no request went out.
        const auto requestsBefore = service.count ("GET", "/api/desktop/file");
        const auto outcome = prepareAndWait (api, song, take, file, true);

        if (c.folder.isEmpty())
        {
            EXPECT_EQ (local, juce::File());
            EXPECT_EQ (outcome.error, saveFailed);
            EXPECT_EQ (outcome.file, juce::File());
            // A refused name is still answered after prepare returns, never inside it.
            EXPECT_FALSE (outcome.synchronous);
            EXPECT_EQ (service.count ("GET", "/api/desktop/file"), requestsBefore);
        }
        else
        {
            // The file's parent is the expected folder and its grandparent is the music folder, so
            // the file lies exactly one level below Music/TAMO.
            EXPECT_EQ (local.getParentDirectory().getFullPathName(), music.getFullPathName() + "/" + c.folder);
            EXPECT_EQ (local.getParentDirectory().getParentDirectory(), music);
            EXPECT_EQ (outcome.error, "");
            EXPECT_EQ (outcome.file, local);
            EXPECT_EQ (contentsOf (local), "data");
        }
    }

    // Nothing was written anywhere but directly inside a song folder.
    for (auto& f : filesUnder (home.home()))
        EXPECT_EQ (f.getParentDirectory().getParentDirectory(), music) << f.getFullPathName();

    // The path the "/../../../../tmp/evil" number would reach if its slashes were followed.
    EXPECT_FALSE (juce::File ("/tmp/evil - Mix.wav").exists());
}

//==============================================================================
TEST_F (Download, FetchesTheFileWithItsQueryAndBearerAndKeepsIt)
{
    // 300000 random bytes from seed 1: large enough to span many reads and holding every byte
    // value.
    const auto body = randomBytes (300000, 1);
    service.on ("GET", "/api/desktop/file", fileReply (body));

    TamoApi api;
    // No file is on disk yet, so this call must send a request.
    const auto outcome = prepareAndWait (api, song, take, file, true);

    EXPECT_EQ (outcome.error, "");
    EXPECT_EQ (outcome.file, target());
    // The answer comes after prepare returns, on the message thread, so callers can touch UI state
    // in it.
    EXPECT_FALSE (outcome.synchronous);
    EXPECT_TRUE (outcome.onMessageThread);
    EXPECT_EQ (contentsOf (target()), body);
    EXPECT_TRUE (leftovers().isEmpty());
    // The target is the only visible file in the song folder: no second copy and no part file.
    EXPECT_EQ (filesUnder (songFolder()).size(), 1);

    const auto log = service.requests();
    // ASSERT rather than EXPECT, because the checks below index the first entry of the log.
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].method, "GET");
    // The fake service decodes the parameters, so these compare the raw id and path: encoding has
    // to be undone exactly. The format is "wav" because true was asked for.
    EXPECT_EQ (log[0].param ("song"), "song 1&x");
    EXPECT_EQ (log[0].param ("file"), "files/abc?d=1");
    EXPECT_EQ (log[0].param ("format"), "wav");
    EXPECT_EQ (log[0].header ("Authorization"), "Bearer tok");

    // From now on the file on disk is the answer, at once and without a request.
    const auto again = prepareAndWait (api, song, take, file, true);
    EXPECT_TRUE (again.synchronous);
    EXPECT_EQ (again.file, target());
    EXPECT_EQ (again.error, "");
    EXPECT_EQ (service.requests().size(), 1u);

    // The other format is another file, fetched as MP3; the header goes out even without a token.
    api.setToken ({});
    // false asks for MP3: a separate file with its own extension, which is not on disk yet and so
    // is fetched.
    const auto mp3 = prepareAndWait (api, song, take, file, false);
    EXPECT_EQ (mp3.file, target().withFileExtension ("mp3"));
    ASSERT_EQ (service.requests().size(), 2u);
    EXPECT_EQ (service.requests()[1].param ("format"), "mp3");
    // With the token cleared, the header still starts with "Bearer".
    EXPECT_TRUE (juce::String (service.requests()[1].header ("Authorization")).startsWith ("Bearer"));
}

TEST_F (Download, AFileAlreadyPresentIsAnsweredAtOnce)
{
    // The file is put in place before any prepare and without a sources record.
    songFolder().createDirectory();
    ASSERT_TRUE (target().replaceWithText ("fetched earlier"));

    TamoApi api;
    int calls = 0;
    juce::File got;
    // The callback captures locals by reference. It runs before prepare returns, as the first
    // check below shows.
    api.prepare (song, take, file, true, [&] (juce::File f, juce::String e) { ++calls; got = f; EXPECT_EQ (e, ""); });

    EXPECT_EQ (calls, 1);   // before prepare returned
    EXPECT_EQ (got, target());
    // Pumping afterwards shows that no second, late answer follows the synchronous one.
    MessagePump::run (200);
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (service.requests().empty());
}

// The service may answer 200 with no bytes (the file of that format is not rendered yet).
// That is no take file: nothing is kept or recorded, whatever the answer is labelled, and
// the next request fetches it again. An empty file that an earlier build kept under the
// name, with or without a record of its source, is fetched anew, never handed out.
TEST_F (Download, AnAnswerWithNoBytesIsNoTakeFileAndIsFetchedAgain)
{
    // Loading a missing file as a string gives an empty string, so the contains checks below hold
    // before any record exists.
    const auto record = songFolder().getChildFile (TamoApi::sourcesFileName);
    TamoApi api;

    // Four labels, including none, on an answer whose body is left at the Reply's default. The
    // outcome must not depend on the label.
    for (const auto* label : { "", "application/octet-stream", "audio/wav", "text/html; charset=utf-8" })
    {
        SCOPED_TRACE (label);
        FakeService::Reply nothing;
        nothing.contentType = label;
        service.on ("GET", "/api/desktop/file", nothing);
        // Each empty answer costs one request: nothing is remembered that would stop the next
        // attempt.
        const auto before = service.count ("GET", "/api/desktop/file");

        const auto outcome = prepareAndWait (api, song, take, file, true);
        EXPECT_EQ (outcome.error, downloadFailed);
        EXPECT_EQ (outcome.file, juce::File());
        EXPECT_FALSE (target().exists());
        EXPECT_FALSE (record.loadFileAsString().contains (target().getFileName()));
        EXPECT_TRUE (leftovers().isEmpty());
        // presentFileFor reports what is usable on disk now. It finds nothing after an empty
        // answer.
        EXPECT_EQ (TamoApi::presentFileFor (song, take, file, true), juce::File());
        EXPECT_EQ (service.count ("GET", "/api/desktop/file"), before + 1);
    }

    // Once rendered, the file comes with the next request.
    const auto body = randomBytes (5000, 3);
    service.on ("GET", "/api/desktop/file", fileReply (body));
    const auto fetched = prepareAndWait (api, song, take, file, true);
    EXPECT_EQ (fetched.error, "");
    EXPECT_EQ (fetched.file, target());
    EXPECT_EQ (contentsOf (target()), body);
    EXPECT_TRUE (record.loadFileAsString().contains (target().getFileName()));

    // Empty files left under the name: recorded as this source's, and with no record.
    for (const bool recorded : { true, false })
    {
        SCOPED_TRACE (recorded ? "recorded" : "not recorded");
        // deleteFile followed by create leaves an empty file of zero bytes at the target path.
        ASSERT_TRUE (target().deleteFile() && target().create().wasOk());

        if (! recorded)
        {
            ASSERT_TRUE (record.deleteFile());
        }

        ASSERT_TRUE (target().existsAsFile());
        ASSERT_EQ (target().getSize(), 0);
        EXPECT_EQ (TamoApi::presentFileFor (song, take, file, true), juce::File());

        const auto before = service.count ("GET", "/api/desktop/file");
        // The empty file is not handed out. The take is fetched again over it, and the record
        // names the target once more.
        const auto again = prepareAndWait (api, song, take, file, true);
        EXPECT_FALSE (again.synchronous);
        EXPECT_EQ (again.error, "");
        EXPECT_EQ (again.file, target());
        EXPECT_EQ (contentsOf (target()), body);
        EXPECT_EQ (service.count ("GET", "/api/desktop/file"), before + 1);
        EXPECT_TRUE (record.loadFileAsString().contains (target().getFileName()));
        EXPECT_TRUE (leftovers().isEmpty());
        EXPECT_EQ (TamoApi::presentFileFor (song, take, file, true), target());
    }

    // Another song's empty file of the same name stays its own: this song's file gets a
    // name of its own, and the other's empty file is left for its own song to fetch anew.
    const auto sameTitle = object ({ { "id", "another song" }, { "title", "Summer Rain" } });
    const auto othersFile = TamoApi::localFileFor (sameTitle, take, file, true);
    ASSERT_EQ (othersFile, target());
    ASSERT_TRUE (target().deleteFile() && target().create().wasOk());
    EXPECT_EQ (TamoApi::presentFileFor (sameTitle, take, file, true), juce::File());
    // This song's file goes under another name, and the other song's empty file is left as it was.
    const auto others = prepareAndWait (api, sameTitle, take, file, true);
    EXPECT_EQ (others.error, "");
    EXPECT_NE (others.file, target());
    EXPECT_EQ (contentsOf (others.file), body);
    EXPECT_TRUE (target().existsAsFile());
    EXPECT_EQ (target().getSize(), 0);
    // The first song also finds nothing usable, because the file at its name is now empty.
    EXPECT_EQ (TamoApi::presentFileFor (song, take, file, true), juce::File());
}

TEST_F (Download, RefusalsReportTheirErrorOrDownloadFailed)
{
    // Status, body, label, and the error the caller should hear. Only a JSON object with a
    // non-empty string "error" supplies its own text; any other shape gives downloadFailed.
    struct Case { int status; std::string body, contentType; juce::String error; };
    const Case cases[] = {
        { 404, R"({"error": "That file is gone."})", "application/json", "That file is gone." },
        { 404, R"({"message": "nope"})",             "application/json", downloadFailed },
        { 404, R"({"error": ""})",                   "application/json", downloadFailed },
        { 410, R"({"error": null})",                 "application/json", downloadFailed },
        { 401, R"({"error": "Signed out."})",        "application/json", "Signed out." },
        { 500, "<html>Internal error</html>",        "text/html",        downloadFailed },
        { 204, "",                                   "text/plain",       downloadFailed },
        { 206, "partial",                            "text/plain",       downloadFailed },

        // Too deep or too large to parse: never parsed, read no further than the cap.
        { 403, std::string (200000, '['),            "application/json", downloadFailed },
        { 403, R"({"error": "deep", "x": )" + std::string (300, '[') + std::string (300, ']') + "}",
                                                     "application/json", downloadFailed },
        { 403, R"({"error": "big", "x": ")" + std::string (9 << 20, 'a') + "\"}",
                                                     "application/json", downloadFailed },
    };

    TamoApi api;

    for (auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.status) + " " + c.body.substr (0, 60));
        FakeService::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.contentType = c.contentType;
        service.on ("GET", "/api/desktop/file", reply);

        const auto outcome = prepareAndWait (api, song, take, file, true);
        EXPECT_EQ (outcome.error, c.error);
        EXPECT_EQ (outcome.file, juce::File());
        // The song folder exists even after a refusal: it is made before the answer is judged.
        EXPECT_TRUE (songFolder().isDirectory());
        EXPECT_FALSE (target().exists());
        EXPECT_TRUE (leftovers().isEmpty());
    }

    // A refused download is no reason to sign out.
    EXPECT_EQ (api.getToken(), "tok");
    EXPECT_TRUE (home.appFolder().getChildFile ("plugin.token").existsAsFile());
}

namespace
{
    /** A short WAV as JUCE writes one: what the service hands out. */
    std::string realWav()
    {
        juce::MemoryBlock bytes;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
                new juce::MemoryOutputStream (bytes, false), 48000.0, 2, 24, {}, 0));
            juce::AudioBuffer<float> audio (2, 4800);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    audio.setSample (ch, i, (float) std::sin (i * 0.05 + ch) * 0.5f);
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return std::string ((const char*) bytes.getData(), bytes.getSize());
    }

    /** An MPEG-1 Layer III frame header (128 kbit/s, 44.1 kHz) and its frame's bytes. */
    std::string mp3Frame()
    {
        // 4 header bytes plus 413 random ones make 417 bytes, which is floor(144 × 128000 /
        // 44100), the length of an unpadded frame at that rate.
        return std::string ("\xff\xfb\x90\x64", 4) + randomBytes (413, 9);
    }

    std::string mp3WithTag()
    {
        // A 10-byte tag header beginning "ID3", then 10 bytes beginning "TIT2", then one frame, so
        // the audio does not begin at the first byte.
        return std::string ("ID3\x04\x00\x00\x00\x00\x00\x0a", 10) + std::string ("TIT2\x00\x00\x00\x00\x00\x00", 10) + mp3Frame();
    }

    FakeService::Reply typed (int status, const std::string& body, const std::string& contentType)
    {
        FakeService::Reply r;
        r.status = status;
        r.body = body;
        r.contentType = contentType;
        return r;
    }

    // An HTML body carrying a Location header. The rows below expect the client to follow it and
    // to judge whatever is found there.
    FakeService::Reply redirectTo (int status, const std::string& location)
    {
        auto r = typed (status, "<html><body>Moved</body></html>", "text/html");
        r.headers = { { "Location", location } };
        return r;
    }
}

// Whether an answer is kept depends on its bytes, not on its status or label. A drums file is
// fetched first, so the folder has a record whose text must not change when an answer is refused.
TEST_F (Download, AnAnswerThatIsNoAudioFileIsNeitherSavedNorRecorded)
{
    const std::string signInPage = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Sign in to TAMO</body></html>";
    service.on ("GET", "/sign-in", typed (200, signInPage, "text/html; charset=utf-8"));
    service.on ("GET", "/cdn/take.wav", typed (200, realWav(), "audio/wav"));

    // An earlier file of the folder, recorded: the record must not change for an answer refused.
    const auto drums = object ({ { "kind", "drums" }, { "name", "Drums" }, { "file", "files/drums" } });
    // This route is set again for every row below. Here it answers the drums fetch with a real
    // WAV.
    service.on ("GET", "/api/desktop/file", typed (200, realWav(), "audio/wav"));
    TamoApi api;
    ASSERT_EQ (prepareAndWait (api, song, take, drums, true).error, "");

    const auto record = songFolder().getChildFile (TamoApi::sourcesFileName);
    const auto wavTarget = target(), mp3Target = target().withFileExtension ("mp3");

    struct Case { const char* label; FakeService::Reply reply; bool wav; std::string saved; };
    // Rows give a label, the reply, the format asked for, and the bytes expected on disk; an empty
    // string means refused. The 302 and 303 rows follow their redirect to the sign-in page, which
    // is HTML and is refused.
    const Case cases[] = {
        // Refused: nothing of these is a take file.
        { "redirect to a sign-in page",     redirectTo (302, service.origin() + "/sign-in"),          true,  "" },
        { "see other, to a sign-in page",   redirectTo (303, service.origin() + "/sign-in"),          false, "" },
        { "a web page",                     typed (200, signInPage, "text/html"),                     true,  "" },
        { "JSON",                           typed (200, R"({"error": "Sign in first."})", "application/json"), true, "" },
        { "JSON of another kind",           typed (200, R"([{"id": 1}])", "application/vnd.api+json"), false, "" },
        { "text",                           typed (200, "Please sign in.", "text/plain"),             true,  "" },
        { "a page given as bytes",          typed (200, "\xef\xbb\xbf\r\n  " + signInPage, "application/octet-stream"), false, "" },

        // Taken: audio of the format asked for, however it is labelled, and from wherever.
        { "WAV",                            typed (200, realWav(), "audio/wav"),                      true,  realWav() },
        { "WAV as bytes",                   typed (200, realWav(), "application/octet-stream"),       true,  realWav() },
        { "WAV labelled as text",           typed (200, realWav(), "text/plain"),                     true,  realWav() },
        { "WAV handed out from elsewhere",  redirectTo (302, service.origin() + "/cdn/take.wav"),      true,  realWav() },
        { "MP3 with a tag",                 typed (200, mp3WithTag(), "audio/mpeg"),                  false, mp3WithTag() },
        { "MP3 from its first frame",       typed (200, mp3Frame(), "application/octet-stream"),      false, mp3Frame() },
        { "MP3 labelled as HTML",           typed (200, mp3WithTag(), "text/html"),                   false, mp3WithTag() },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        service.on ("GET", "/api/desktop/file", c.reply);
        const auto recordBefore = record.loadFileAsString();
        const auto outcome = prepareAndWait (api, song, take, file, c.wav);
        // The expected path depends on the format each row asks for.
        const auto fileTarget = c.wav ? wavTarget : mp3Target;

        if (c.saved.empty())
        {
            EXPECT_EQ (outcome.error, downloadFailed);
            EXPECT_EQ (outcome.file, juce::File());
            EXPECT_FALSE (fileTarget.exists());
            EXPECT_EQ (record.loadFileAsString(), recordBefore);
            EXPECT_EQ (TamoApi::presentFileFor (song, take, file, c.wav), juce::File());
        }
        else
        {
            EXPECT_EQ (outcome.error, "");
            EXPECT_EQ (outcome.file, fileTarget);
            EXPECT_TRUE (contentsOf (fileTarget) == c.saved);
            EXPECT_TRUE (record.loadFileAsString().contains (fileTarget.getFileName()));
            // Removed so that the next row asking for the same format finds nothing on disk and
            // has to fetch.
            fileTarget.deleteFile();
        }

        // No part file left, and nothing but the earlier file and the record.
        auto files = songFolder().findChildFiles (juce::File::findFiles, false, "*");
        files.removeFirstMatchingValue (record);
        ASSERT_EQ (files.size(), 1);
        EXPECT_TRUE (files[0].getFileName().contains ("Drums"));
    }

    // The count 2 comes from the 302 and 303 rows: each redirect was followed once.
    EXPECT_EQ (service.count ("GET", "/sign-in"), 2u);   // followed, and refused
}

TEST_F (Download, NoServiceIsCantReach)
{
    // deadOrigin is an address with nothing listening. That gives its own message, distinct from
    // downloadFailed.
    home.useService (FakeService::deadOrigin());

    TamoApi api;
    const auto outcome = prepareAndWait (api, song, take, file, true);
    EXPECT_EQ (outcome.error, "Can't reach TAMO.");
    EXPECT_EQ (outcome.file, juce::File());
    // The song folder is made before the connection fails.
    EXPECT_TRUE (songFolder().isDirectory());
    EXPECT_FALSE (target().exists());
}

TEST_F (Download, ATransferCutShortLeavesNothingAndIsFetchedAgain)
{
    const auto body = randomBytes (400000, 2);

    auto cut = fileReply (body);
    // The service sends 150000 of the 400000 bytes and then stops.
    cut.cutAfter = 150000;
    service.on ("GET", "/api/desktop/file", cut);

    TamoApi api;
    const auto failed = prepareAndWait (api, song, take, file, true);
    EXPECT_EQ (failed.error, downloadFailed);
    EXPECT_EQ (failed.file, juce::File());
    EXPECT_FALSE (target().exists());
    EXPECT_TRUE (leftovers().isEmpty());

    service.on ("GET", "/api/desktop/file", fileReply (body));
    // A complete reply now: the cut attempt left nothing that counts as present, so this is a real
    // second request.
    const auto retried = prepareAndWait (api, song, take, file, true);
    EXPECT_EQ (retried.error, "");
    EXPECT_FALSE (retried.synchronous);
    EXPECT_EQ (contentsOf (target()), body);
    EXPECT_EQ (service.count ("GET", "/api/desktop/file"), 2u);
}

TEST_F (Download, AnAnswerShorterThanAnnouncedIsRefusedEvenWithoutATransportError)
{
    // curl reports a connection closed before the announced end as an error of its own
    // (above). The byte count is checked against the announced length too, and that check
    // alone refuses a short answer whose transfer reported no error.
    struct Announced : juce::MemoryInputStream
    {
        Announced (const std::string& bytes, juce::int64 length)
            : juce::MemoryInputStream (bytes.data(), bytes.size(), true), announced (length) {}

        juce::int64 getTotalLength() override { return announced; }
        juce::int64 announced;
    };

    const auto body = randomBytes (100000, 7);
    const auto size = (juce::int64) body.size();

    struct Case { juce::int64 announced; bool transportFailed; juce::String text; };
    // A length of −1 means none was announced, and whatever arrives is accepted. size + 1 is
    // 100001 announced against 100000 read, one byte short. size − 1 means more arrived than
    // announced. The last row matches the length but reports a transport failure.
    const Case cases[] = {
        { size,     false, "" },
        { -1,       false, "" },               // no length announced: what came is the file
        { size + 1, false, downloadFailed },   // one byte short
        { size * 2, false, downloadFailed },
        { size - 1, false, downloadFailed },   // more than announced
        { size,     true,  downloadFailed },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.announced) + (c.transportFailed ? " broken" : ""));
        // The part file is created empty beforehand, so its removal on failure can be seen.
        const auto part = home.tempFolder().getChildFile ("take.part");
        ASSERT_TRUE (part.replaceWithText (""));

        Announced stream (body, c.announced);
        // saveDownload writes the stream into part and returns an empty string on success or the
        // error text otherwise. The lambda is its way of asking whether the transfer failed.
        EXPECT_EQ (TamoApi::saveDownload (stream, [&] { return c.transportFailed; }, part), c.text);

        if (c.text.isEmpty())
            EXPECT_EQ (contentsOf (part), body);
        else
            EXPECT_FALSE (part.exists());

        part.deleteFile();
    }
}

TEST_F (Download, PartFilesLeftByOthersNeitherDisturbNorAreTouched)
{
    // A part file of an older build (the target's name and ".part") and hidden files
    // beside the target: this download writes a file of its own.
    songFolder().createDirectory();
    // Both files are fresh here, so the age-based cleanup of the next test does not remove them.
    const juce::File others[] = { target().withFileExtension ("wav.part"), songFolder().getChildFile (".TAMO-0-1.part") };

    for (auto& f : others)
        ASSERT_TRUE (f.replaceWithText (repeated ("junk", 20000)));   // longer than the new file

    const auto body = randomBytes (1000, 4);
    service.on ("GET", "/api/desktop/file", fileReply (body));

    TamoApi api;
    const auto outcome = prepareAndWait (api, song, take, file, true);
    EXPECT_EQ (outcome.error, "");
    EXPECT_EQ (contentsOf (target()), body);

    for (auto& f : others)
        EXPECT_EQ (f.getSize(), 80000);

    // The two foreign files are the leftovers: nothing was added and nothing removed.
    EXPECT_EQ (leftovers().size(), 2);
}

// Part files are removed when the name has the shape ".TAMO-<id>-<number>.part" and they are older
// than 24 hours. The table accepts lowercase hex such as "1a2b" and "ffffffffffffffff" (16 digits)
// and refuses "1A2B", "xyz" and 17 digits. It accepts "4294967295" (ten digits) and refuses
// "12345678901" (eleven). 24.5 hours is removed; 23 is not.
TEST_F (Download, PartFilesOfDownloadsThatNeverEndedGoOnceADayOld)
{
    songFolder().createDirectory();
    const auto now = juce::Time::getCurrentTime();
    auto hoursAgo = [now] (double h) { return now - juce::RelativeTime::hours (h); };

    struct Case { juce::String name; double ageHours; bool removed; };
    const Case cases[] = {
        { ".TAMO-1a2b3c4d5e6f7081-3.part",           48,  true  },
        { ".TAMO-ffffffffffffffff-4294967295.part",  25,  true  },
        { ".TAMO-0-1.part",                          24.5, true },
        { ".TAMO-1a2b-7.part",                       1,   false },   // fresh: may be another download's, running now
        { ".TAMO-1a2b-8.part",                       23,  false },
        { "Summer Rain - Take 2 - Lead Vocal - 128 BPM - F# minor.wav.part", 72, false },   // not of this pattern
        { "TAMO-1a2b-1.part",                        72,  false },
        { ".TAMO-1A2B-1.part",                       72,  false },
        { ".TAMO-xyz-1.part",                        72,  false },
        { ".TAMO-1a2b-.part",                        72,  false },
        { ".TAMO--1.part",                           72,  false },
        { ".TAMO-1a2b-1-2.part",                     72,  false },
        { ".TAMO-1a2b-1.part.bak",                   72,  false },
        { ".TAMO-12345678901234567-1.part",          72,  false },   // more digits than the pattern has
        { ".TAMO-1a2b-12345678901.part",             72,  false },
        { "notes.txt",                               72,  false },
    };

    for (auto& c : cases)
    {
        const auto f = songFolder().getChildFile (c.name);
        ASSERT_TRUE (f.replaceWithText ("left over"));
        // Backdated after writing, because writing sets the modification time to now.
        ASSERT_TRUE (f.setLastModificationTime (hoursAgo (c.ageHours)));
    }

    // Names of the pattern that are no plain file of this folder: a folder, a link to a
    // file elsewhere, and an old part file in another song's folder.
    const auto folderNamedLikeOne = songFolder().getChildFile (".TAMO-abc-9.part");
    ASSERT_TRUE (folderNamedLikeOne.createDirectory());
    ASSERT_TRUE (folderNamedLikeOne.setLastModificationTime (hoursAgo (72)));

    const auto elsewhere = home.home().getChildFile ("keep.part");
    ASSERT_TRUE (elsewhere.replaceWithText ("mine"));
    ASSERT_TRUE (elsewhere.setLastModificationTime (hoursAgo (72)));
    const auto link = songFolder().getChildFile (".TAMO-abc-10.part");
    // The link is made at songFolder/.TAMO-abc-10.part and points at keep.part in the home; false
    // means an existing entry is not replaced.
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, false));

    // A named pipe and a socket, old as well: entries of other programs, never files of ours.
    const auto pipe = songFolder().getChildFile (".TAMO-abc-12.part");
    const auto socketEntry = songFolder().getChildFile (".TAMO-abc-13.part");
    // A named pipe with owner read and write permission only.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    {
        const int s = ::socket (AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE (s, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = socketEntry.getFullPathName();
        // The path must fit sun_path together with its terminating zero, hence the strict
        // less-than before strcpy.
        ASSERT_LT ((size_t) path.getNumBytesAsUTF8(), sizeof (address.sun_path));
        std::strcpy (address.sun_path, path.toRawUTF8());
        // bind creates the socket's entry on disk. Closing the descriptor leaves that entry in
        // place.
        ASSERT_EQ (::bind (s, (const sockaddr*) &address, sizeof (address)), 0);
        ::close (s);
    }
    for (auto& entry : { pipe, socketEntry })
    {
        // Whole seconds 72 hours back. lutimes sets both access and modification times on the
        // entry itself.
        const auto seconds = (long) (hoursAgo (72).toMilliseconds() / 1000);
        const timeval times[2] = { { seconds, 0 }, { seconds, 0 } };
        ASSERT_EQ (::lutimes (entry.getFullPathName().toRawUTF8(), times), 0);
    }

    const auto otherSong = home.home().getChildFile ("Music/TAMO/Other Song/.TAMO-abc-11.part");
    // create() also makes the missing Other Song folder.
    ASSERT_TRUE (otherSong.create().wasOk());
    ASSERT_TRUE (otherSong.setLastModificationTime (hoursAgo (72)));

    const auto body = randomBytes (1000, 5);
    service.on ("GET", "/api/desktop/file", fileReply (body));

    TamoApi api;
    // The cleanup runs as part of this download: nothing else in the test calls for it.
    const auto outcome = prepareAndWait (api, song, take, file, true);
    EXPECT_EQ (outcome.error, "");
    EXPECT_EQ (contentsOf (target()), body);

    for (auto& c : cases)
        EXPECT_EQ (songFolder().getChildFile (c.name).existsAsFile(), ! c.removed) << c.name;

    EXPECT_TRUE (folderNamedLikeOne.isDirectory());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (elsewhere.existsAsFile());
    EXPECT_TRUE (pipe.exists()) << "a named pipe was removed";
    EXPECT_TRUE (socketEntry.exists()) << "a socket was removed";
    EXPECT_TRUE (otherSong.existsAsFile());
}

// Two separate clients fetch the same target at once. The first answer sends 1000000 of its
// 3000000 bytes and then pauses 2000 ms. The second starts after 300 ms and runs straight through,
// so both part files exist together.
TEST_F (Download, TwoInstancesFetchingOneFileBothSucceed)
{
    const auto body = randomBytes (3000000, 6);

    // The first answer stalls halfway, while the second instance's download runs from start
    // to end: each has begun writing its part before the other is done.
    service.on ("GET", "/api/desktop/file", [&, n = std::make_shared<std::atomic<int>> (0)] (const FakeService::Request&)
    {
        auto reply = fileReply (body);

        if ((*n)++ == 0)
        {
            reply.pauseAfter = 1000000;
            reply.pauseMs = 2000;
        }
        else
        {
            reply.delayMs = 300;
        }

        return reply;
    });

    TamoApi first, second;
    std::vector<Outcome> outcomes;

    // Collects answers in arrival order. Both clients deliver through the pumped message loop.
    auto collect = [&outcomes] (juce::File f, juce::String e)
    {
        Outcome o;
        o.file = f;
        o.error = e;
        outcomes.push_back (o);
    };

    first.prepare (song, take, file, true, collect);
    // Waiting for the first request to reach the service makes sure the first client receives the
    // paused reply.
    ASSERT_TRUE (service.waitForRequests (1, 5000));
    second.prepare (song, take, file, true, collect);

    ASSERT_TRUE (MessagePump::until ([&] { return outcomes.size() == 2; }, 20000));

    for (auto& o : outcomes)
    {
        EXPECT_EQ (o.error, "");
        EXPECT_EQ (o.file, target());
    }

    EXPECT_EQ (contentsOf (target()), body);
    // Whichever finishes first lands the file. The other still succeeds with the same target, and
    // no part file remains.
    EXPECT_TRUE (leftovers().isEmpty());
}

// Within one client a file is fetched once at a time: asking for it while its download
// runs joins that download, every asker hears its end in the order they asked, and only
// then can a failed file be asked for anew. Another format is another file.
TEST_F (Download, AskingForAFileWhoseDownloadRunsJoinsIt)
{
    struct Case { const char* label; int status; juce::String error; };
    // One run where the download succeeds with a 4-byte "RIFF" body and one where it is refused
    // with a 404 carrying its own error text.
    const Case cases[] { { "fetched", 200, "" }, { "refused", 404, "No such stem." } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Removes the file the successful run left, so that the refused run is not answered from
        // disk.
        target().deleteFile();
        // The handler waits on the service's thread while this flag is true, which keeps the first
        // download running for as long as the test needs.
        auto held = std::make_shared<std::atomic<bool>> (true);
        service.on ("GET", "/api/desktop/file", [held, status = c.status] (const FakeService::Request&)
        {
            while (held->load())
                juce::Thread::sleep (5);
            return status == 200 ? fileReply ("RIFF") : FakeService::json (status, R"({"error": "No such stem."})");
        });
        // Clears the flag when the scope ends, including an early return from a failed ASSERT, so
        // the handler does not keep waiting.
        struct LetGo { std::shared_ptr<std::atomic<bool>> flag; ~LetGo() { flag->store (false); } } letGoAtEnd { held };

        TamoApi api;
        const auto before = service.count ("GET", "/api/desktop/file");
        // isDownloading is asked by song, file and format; the take is not part of the question.
        EXPECT_FALSE (api.isDownloading (song, file, true));

        std::vector<juce::String> answers;
        auto answer = [&answers] (const char* who)
        {
            return [&answers, who] (juce::File f, juce::String e) { answers.push_back (juce::String (who) + " " + f.getFileName() + e); };
        };

        api.prepare (song, take, file, true, answer ("first"));
        // Waits until the first request is at the service, so the second prepare is made while a
        // download is running.
        ASSERT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/file") == before + 1; }));
        EXPECT_TRUE (api.isDownloading (song, file, true));
        // The MP3 of the same file counts as another download.
        EXPECT_FALSE (api.isDownloading (song, file, false));

        api.prepare (song, take, file, true, answer ("second"));
        held->store (false);
        ASSERT_TRUE (MessagePump::until ([&] { return answers.size() == 2; }));
        MessagePump::run (100);

        const auto got = c.error.isEmpty() ? target().getFileName() : c.error;
        // Both askers hear the same result, in the order they asked, and only one request was
        // sent.
        EXPECT_EQ (answers, (std::vector<juce::String> { "first " + got, "second " + got }));
        EXPECT_EQ (service.count ("GET", "/api/desktop/file"), before + 1);
        EXPECT_FALSE (api.isDownloading (song, file, true));

        if (c.error.isNotEmpty())
        {
            // After a refusal, asking again sends a new request rather than repeating the old
            // answer.
            const auto again = prepareAndWait (api, song, take, file, true);
            EXPECT_EQ (again.error, c.error);
            EXPECT_EQ (service.count ("GET", "/api/desktop/file"), before + 2);
        }
    }
}

TEST_F (Download, ATargetThatAppearsWhileDownloadingCountsAsSuccess)
{
    // Another instance lands the file while this one's answer is still on its way.
    service.on ("GET", "/api/desktop/file", [this] (const FakeService::Request&)
    {
        target().replaceWithText ("landed by the other instance");
        return fileReply ("fetched here");
    });

    TamoApi api;
    const auto outcome = prepareAndWait (api, song, take, file, true);
    EXPECT_EQ (outcome.error, "");
    EXPECT_EQ (outcome.file, target());
    // The file already present is kept, and the answer received is dropped without leaving a part
    // file.
    EXPECT_EQ (contentsOf (target()), "landed by the other instance");
    EXPECT_TRUE (leftovers().isEmpty());
}

TEST_F (Download, TwoSongsWithOneTitleAndTwoFilesCutToOneNameEachGetTheirOwnFile)
{
    // The service answers each song's file with bytes of its own.
    service.on ("GET", "/api/desktop/file", [] (const FakeService::Request& r)
    {
        return fileReply ("audio of " + r.param ("song") + "/" + r.param ("file") + "/" + r.param ("format"));
    });

    const auto untitled = [] (const char* id) { return object ({ { "id", id }, { "title", "Untitled" } }); };
    const auto one = untitled ("s1"), two = untitled ("s2");
    const auto take1 = object ({ { "id", "t1" }, { "number", 1 }, { "bpm", 120 }, { "key", "A" } });
    const auto mix = object ({ { "name", "Mix" }, { "file", "mix" } });

    // Two files of one take whose names differ only past the 255-byte cut.
    const auto longName = repeated (utf8 ("\xe9\x9b\xa8"), 79);   // 237 bytes
    const auto leadA = object ({ { "name", longName + "A" }, { "file", "la" } });
    const auto leadB = object ({ { "name", longName + "B" }, { "file", "lb" } });
    ASSERT_EQ (TamoApi::fileNameFor (one, take1, leadA, true), TamoApi::fileNameFor (one, take1, leadB, true));

    TamoApi api;
    const auto base = TamoApi::localFileFor (one, take1, mix, true);
    // Two songs titled "Untitled" share the same local path for the same take and file.
    ASSERT_EQ (base, TamoApi::localFileFor (two, take1, mix, true));

    struct Fetch { juce::var song, file; bool wav; std::string body; };
    // In order: song one takes the plain name, song two's WAV needs a name of its own, its MP3
    // differs by extension, and the two leads that cut to one name must also be kept apart.
    const Fetch fetches[] = {
        { one, mix, true,  "audio of s1/mix/wav" },
        { two, mix, true,  "audio of s2/mix/wav" },
        { two, mix, false, "audio of s2/mix/mp3" },
        { one, leadA, true, "audio of s1/la/wav" },
        { one, leadB, true, "audio of s1/lb/wav" },
    };

    juce::Array<juce::File> files;

    for (const auto& f : fetches)
    {
        SCOPED_TRACE (f.body);
        const auto outcome = prepareAndWait (api, f.song, take1, f.file, f.wav);
        EXPECT_EQ (outcome.error, "");
        EXPECT_FALSE (outcome.synchronous) << "handed out another source's file";
        EXPECT_EQ (contentsOf (outcome.file), f.body);
        EXPECT_LE (outcome.file.getFileName().getNumBytesAsUTF8(), 255);
        EXPECT_FALSE (files.contains (outcome.file));
        files.add (outcome.file);
    }

    // The first of a name keeps it exactly; the second gets one of its own beside it.
    EXPECT_EQ (files[0], base);
    // The second claimant gets " (2)" before the extension, in the same folder.
    EXPECT_EQ (files[1].getFileName(), "Untitled - Take 1 - Mix - 120 BPM - A (2).wav");
    EXPECT_EQ (files[3], TamoApi::localFileFor (one, take1, leadA, true));
    EXPECT_EQ (service.count ("GET", "/api/desktop/file"), 5u);

    // Each is found again at once, by this instance and by another one, with nothing fetched.
    TamoApi other;
    for (auto* client : { &api, &other })
        for (int i = 0; i < (int) std::size (fetches); ++i)
        {
            const auto again = prepareAndWait (*client, fetches[i].song, take1, fetches[i].file, fetches[i].wav);
            EXPECT_TRUE (again.synchronous);
            EXPECT_EQ (again.file, files[i]);
            // presentFileFor agrees with prepare for each source.
            EXPECT_EQ (TamoApi::presentFileFor (fetches[i].song, take1, fetches[i].file, fetches[i].wav), files[i]);
        }

    EXPECT_EQ (service.count ("GET", "/api/desktop/file"), 5u);
}

// Two songs of one title asked for at once: each download is its own, though both would
// land under one name; neither asker is handed the other song's file.
TEST_F (Download, TwoSongsOfOneTitleFetchedAtOnceDoNotShareADownload)
{
    // Both handlers wait on the service's threads until released.
    auto held = std::make_shared<std::atomic<bool>> (true);
    service.on ("GET", "/api/desktop/file", [held] (const FakeService::Request& r)
    {
        while (held->load())
            juce::Thread::sleep (5);
        return fileReply ("audio of " + r.param ("song"));
    });
    struct LetGo { std::shared_ptr<std::atomic<bool>> flag; ~LetGo() { flag->store (false); } } letGoAtEnd { held };

    const auto one = object ({ { "id", "s1" }, { "title", "Untitled" } });
    const auto two = object ({ { "id", "s2" }, { "title", "Untitled" } });
    // Both songs map to the same path, so sharing one download would hand one song the other's
    // audio.
    ASSERT_EQ (TamoApi::localFileFor (one, take, file, true), TamoApi::localFileFor (two, take, file, true));

    TamoApi api;
    std::map<std::string, juce::File> got;
    api.prepare (one, take, file, true, [&got] (juce::File f, juce::String) { got["s1"] = f; });
    api.prepare (two, take, file, true, [&got] (juce::File f, juce::String) { got["s2"] = f; });
    EXPECT_TRUE (api.isDownloading (one, file, true));
    EXPECT_TRUE (api.isDownloading (two, file, true));

    // Both requests reach the service before either is released, which proves two separate
    // downloads.
    ASSERT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/file") == 2; }));
    held->store (false);
    ASSERT_TRUE (MessagePump::until ([&] { return got.size() == 2; }));

    EXPECT_EQ (contentsOf (got["s1"]), "audio of s1");
    EXPECT_EQ (contentsOf (got["s2"]), "audio of s2");
    // The two songs end with different files, each holding its own song's audio.
    EXPECT_NE (got["s1"], got["s2"]);
}

TEST_F (Download, AFileFetchedBeforeSourcesWereRecordedGoesToItsFirstClaimant)
{
    service.on ("GET", "/api/desktop/file", [] (const FakeService::Request& r) { return fileReply ("from " + r.param ("song")); });

    // Fetched by an older build: no record says where it came from.
    ASSERT_TRUE (songFolder().createDirectory());
    // A file at the target with no sources record beside it.
    ASSERT_TRUE (target().replaceWithText ("fetched earlier"));

    const auto sameTitle = object ({ { "id", "another song" }, { "title", "Summer Rain" } });
    TamoApi api;

    // Without a record, the file is offered to the first song that asks.
    EXPECT_EQ (TamoApi::presentFileFor (song, take, file, true), target());
    const auto first = prepareAndWait (api, song, take, file, true);
    EXPECT_TRUE (first.synchronous);
    EXPECT_EQ (first.file, target());

    // Once claimed it is that song's alone.
    EXPECT_EQ (TamoApi::presentFileFor (sameTitle, take, file, true), juce::File());
    const auto second = prepareAndWait (api, sameTitle, take, file, true);
    EXPECT_FALSE (second.synchronous);
    EXPECT_NE (second.file, target());
    EXPECT_EQ (contentsOf (second.file), "from another song");
    EXPECT_EQ (contentsOf (target()), "fetched earlier");
    // The first song still gets the claimed file, unchanged.
    EXPECT_EQ (prepareAndWait (api, song, take, file, true).file, target());
}

// A file replaced or edited by the user after it was put in place (its size no longer the
// one recorded) is no longer its source's: it stays as the user's, and the source's file
// is fetched again beside it. Records without sizes (written, or rewritten, by an earlier
// build) are trusted as they stand.
TEST_F (Download, AFileReplacedByTheUserIsTheirsAndTheTakeIsFetchedBesideIt)
{
    // The body is 20 bytes, the size the record stores, as checked in the loop below.
    service.on ("GET", "/api/desktop/file", fileReply ("the take's own audio"));
    const auto record = songFolder().getChildFile (TamoApi::sourcesFileName);
    const auto copy = target().getSiblingFile ("Summer Rain - Take 2 - Lead Vocal - 128 BPM - F# minor (2).wav");
    TamoApi api;

    ASSERT_EQ (prepareAndWait (api, song, take, file, true).file, target());
    // The 25-byte edit no longer matches the recorded 20 bytes.
    ASSERT_TRUE (target().replaceWithText ("the user's own edit of it"));

    EXPECT_EQ (TamoApi::presentFileFor (song, take, file, true), juce::File());
    const auto again = prepareAndWait (api, song, take, file, true);
    EXPECT_FALSE (again.synchronous);
    // The take is fetched again under " (2)", and the edited file is left as it is.
    EXPECT_EQ (again.file, copy);
    EXPECT_EQ (contentsOf (copy), "the take's own audio");
    EXPECT_EQ (contentsOf (target()), "the user's own edit of it");
    EXPECT_EQ (TamoApi::presentFileFor (song, take, file, true), copy);
    EXPECT_EQ (prepareAndWait (api, song, take, file, true).file, copy);
    // One request for the first fetch and one for the copy. Asking once more returns the copy from
    // disk.
    EXPECT_EQ (service.count ("GET", "/api/desktop/file"), 2u);

    // A record without sizes, as an earlier build writes it (or rewrites one of this
    // build's), or with sizes that can't be read: the recorded name counts whatever the
    // file holds.
    struct Case { const char* label; juce::var bytes; };
    // The record is JSON whose "/bytes" property maps file names to sizes. Each row removes that
    // property, sets a size that is not a number, or replaces the map with a number.
    const Case cases[] {
        { "an earlier build's record: names only", juce::var() },
        { "a size that is no number", object ({ { "Summer Rain - Take 2 - Lead Vocal - 128 BPM - F# minor.wav", "many" } }) },
        { "sizes that are no object", juce::var (20) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Deletes the whole folder, copy and record included, so each row starts with a fresh
        // fetch to the plain target.
        ASSERT_TRUE (songFolder().deleteRecursively());
        const auto before = service.count ("GET", "/api/desktop/file");
        ASSERT_EQ (prepareAndWait (api, song, take, file, true).file, target());

        auto earlier = juce::JSON::parse (record.loadFileAsString());
        // The fresh record gives the target's size as 20, the body's length.
        ASSERT_EQ ((int) earlier.getProperty ("/bytes", {}).getProperty (target().getFileName(), {}), 20);
        earlier.getDynamicObject()->removeProperty ("/bytes");
        if (! c.bytes.isVoid())
            earlier.getDynamicObject()->setProperty ("/bytes", c.bytes);
        ASSERT_TRUE (record.replaceWithText (juce::JSON::toString (earlier, true)));

        // The 27-byte edit differs from 20, but with no readable size the recorded name is enough.
        ASSERT_TRUE (target().replaceWithText ("edited in place by the user"));
        EXPECT_EQ (TamoApi::presentFileFor (song, take, file, true), target());
        EXPECT_TRUE (prepareAndWait (api, song, take, file, true).synchronous);
        // Only the fetch at the start of the row went out.
        EXPECT_EQ (service.count ("GET", "/api/desktop/file"), before + 1);
    }
}

TEST_F (Download, WhereNoRecordCanBeKeptTheFileIsStillFetchedAndUsed)
{
    // Something that is no record stands where the record would go.
    ASSERT_TRUE (songFolder().getChildFile (TamoApi::sourcesFileName).createDirectory());
    service.on ("GET", "/api/desktop/file", fileReply ("data"));

    TamoApi api;
    const auto outcome = prepareAndWait (api, song, take, file, true);
    EXPECT_EQ (outcome.error, "");
    EXPECT_EQ (outcome.file, target());
    EXPECT_EQ (contentsOf (target()), "data");
    // The file is still found again, without a record, and the directory is left as it was.
    EXPECT_TRUE (prepareAndWait (api, song, take, file, true).synchronous);
    EXPECT_TRUE (songFolder().getChildFile (TamoApi::sourcesFileName).isDirectory());
}

TEST_F (Download, ATargetTakenByAFolderIsNotOverwritten)
{
    // A folder holding a file sits at the target path.
    ASSERT_TRUE (target().createDirectory());
    ASSERT_TRUE (target().getChildFile ("keep.txt").replaceWithText ("mine"));
    service.on ("GET", "/api/desktop/file", fileReply ("data"));

    TamoApi api;
    const auto outcome = prepareAndWait (api, song, take, file, true);
    // The folder is not replaced: the answer is saveFailed and the file inside it is kept.
    EXPECT_EQ (outcome.error, saveFailed);
    EXPECT_EQ (outcome.file, juce::File());
    EXPECT_EQ (target().getChildFile ("keep.txt").loadFileAsString(), "mine");
}

TEST_F (Download, LongNonAsciiNamesAreShortenedToFitAndFoundAgain)
{
    service.on ("GET", "/api/desktop/file", fileReply ("data"));
    // Four-byte characters: 80 of them are 320 bytes, over the 255-byte limit on their own.
    const auto wide = repeated (utf8 ("\xf0\x9f\x8e\xb5"), 80);   // 80 characters, 320 bytes
    const auto cjk = repeated (utf8 ("\xe9\x9b\xa8"), 70);         // 70 characters, 210 bytes

    struct Case { juce::String title, name, key; };
    // In turn: a name that is too long, a folder (title) that is too long, a CJK title that only
    // just fits, and everything too long at once.
    const Case cases[] = {
        { "Short", wide, "" },   // the file's name alone is too long
        { wide, "Mix", "" },     // so is the song's folder
        { cjk, "Lead Vocal", "F# minor" },
        { wide, wide, wide },
    };

    TamoApi api;

    for (auto& c : cases)
    {
        SCOPED_TRACE ((c.title + " | " + c.name).toStdString());
        const auto s = object ({ { "id", "s" }, { "title", c.title } });
        const auto t = object ({ { "number", 2 }, { "bpm", 128 }, { "key", c.key } });
        const auto f = object ({ { "name", c.name }, { "file", "f" } });

        const auto outcome = prepareAndWait (api, s, t, f, true);
        EXPECT_EQ (outcome.error, "");
        ASSERT_NE (outcome.file, juce::File());
        EXPECT_EQ (contentsOf (outcome.file), "data");

        const auto name = outcome.file.getFileName();
        // Both the file's name and its folder's name keep within 255 bytes while keeping the
        // format extension and the take part.
        EXPECT_LE (name.getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (name.endsWith (".wav"));
        EXPECT_TRUE (name.contains (" - Take 2 - "));
        EXPECT_LE (outcome.file.getParentDirectory().getFileName().getNumBytesAsUTF8(), 255u);

        // Whole characters only: the name reads back as the same text.
        EXPECT_EQ (juce::String::fromUTF8 (name.toRawUTF8(), (int) name.getNumBytesAsUTF8()), name);

        // The same inputs name the same file: it is found again without a request.
        const auto requests = service.requests().size();
        // Cutting gives the same result each time, so the file is found again synchronously and
        // without a request.
        const auto again = prepareAndWait (api, s, t, f, true);
        EXPECT_TRUE (again.synchronous);
        EXPECT_EQ (again.file, outcome.file);
        EXPECT_EQ (service.requests().size(), requests);
    }

    // A 70-character CJK title is two bytes too many here: it alone loses one character.
    EXPECT_EQ (TamoApi::fileNameFor (object ({ { "title", cjk } }),
                                     object ({ { "number", 2 }, { "bpm", 128 }, { "key", "F# minor" } }),
                                     object ({ { "name", "Lead Vocal" } }), true),
               cjk.dropLastCharacters (1) + " - Take 2 - Lead Vocal - 128 BPM - F# minor.wav");
}

TEST_F (Download, AWriteThatFailsIsASaveErrorAndLeavesNothing)
{
    const auto body = randomBytes (300000, 5);
    service.on ("GET", "/api/desktop/file", fileReply (body));

    // Let no file of this process grow beyond 64 KB while the download runs.
    rlimit old {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 65536;
    // The soft limit is lowered and the hard limit is kept, so the old values can be put back
    // below.
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    Outcome outcome;
    {
        // The client is destroyed inside this scope, before the limit is lifted.
        TamoApi api;
        outcome = prepareAndWait (api, song, take, file, true);
    }

    ::setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (outcome.error, saveFailed);
    EXPECT_EQ (outcome.file, juce::File());
    // The failed write leaves neither the target nor a part file.
    EXPECT_FALSE (target().exists());
    EXPECT_TRUE (leftovers().isEmpty());
}

TEST_F (Download, DestroyingTheClientCutsOffADownloadAndDeliversNothing)
{
    auto slow = fileReply ("data");
    // The reply waits 5000 ms, so the download is still running when the client is destroyed.
    slow.delayMs = 5000;
    service.on ("GET", "/api/desktop/file", slow);

    int called = 0;
    auto api = std::make_unique<TamoApi>();
    api->prepare (song, take, file, true, [&] (juce::File, juce::String) { ++called; });
    // Waits until the request has reached the service, so the destruction cuts off a download in
    // progress.
    ASSERT_TRUE (service.waitForRequests (1, 5000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    api.reset();
    // Destruction must return within 3000 ms, well before the 5000 ms reply.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3000.0);

    // Pumping afterwards shows that no callback reaches the destroyed client's caller and that no
    // file lands.
    MessagePump::run (300);
    EXPECT_EQ (called, 0);
    EXPECT_FALSE (target().exists());
}
