#include <gtest/gtest.h>

#include "client/SongFolder.h"
#include "editor/FileRow.h"
#include "editor/TamoLook.h"
#include "processor/TamoProcessor.h"
#include "FakeService.h"
#include "JsonObject.h"
#include "MessagePump.h"
#include "TestHome.h"

namespace
{
    const std::string fileBytes = "RIFF....WAVEfmt the take's vocal";

    FakeService::Reply fileReply (int delayMs = 0)
    {
        FakeService::Reply r;
        r.body = fileBytes;
        r.contentType = "application/octet-stream";
        r.delayMs = delayMs;
        return r;
    }

    const juce::String clickToGetWav = "Click to get WAV";
    const juce::String getting = juce::String::fromUTF8 ("Getting it\xe2\x80\xa6");
    const juce::String dragIntoDaw = "Drag into your DAW";

    /** A mouse event on the row: pressed at `down`, now at `at`. */
    juce::MouseEvent mouse (FileRow& row, juce::Point<float> down, juce::Point<float> at, bool dragged,
                            juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, buttons,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &row, &row, now, down, now, 1, dragged);
    }

    void click (FileRow& row)
    {
        row.mouseUp (mouse (row, { 50, 20 }, { 50, 20 }, false));
    }

    /** The status dot's colour as painted on a 220 x 56 card. */
    juce::Colour paintedDot (FileRow& row)
    {
        juce::Image image (juce::Image::ARGB, 220, 56, true);
        juce::Graphics g (image);
        row.paint (g);
        return image.getPixelAt (19, 28);
    }

    struct FileRows : ::testing::Test
    {
        TestHome home;
        FakeService service;
        std::unique_ptr<TamoProcessor> processor;

        juce::var song = object ({ { "id", "s1" }, { "title", "Summer Rain" } });
        juce::var take = object ({ { "id", "t2" }, { "number", 2 }, { "bpm", 0 }, { "key", "" } });
        juce::var file = object ({ { "kind", "vocal" }, { "name", "Lead Vocal" }, { "file", "files/lead" } });

        int changes = 0;

        FileRows()
        {
            home.useService (service.origin());
            home.storeToken ("tok");
            processor = std::make_unique<TamoProcessor>();
        }

        std::unique_ptr<FileRow> makeRow()
        {
            auto row = std::make_unique<FileRow> (song, take, file, processor.get(), [this] { ++changes; });
            row->setBounds (0, 0, 220, 56);
            return row;
        }

        juce::File target (bool wav = true) const { return TamoApi::localFileFor (song, take, file, wav); }

        size_t downloads() const { return service.count ("GET", "/api/desktop/file"); }
    };
}

TEST (FileRowLook, StatusDotAndOutline)
{
    const juce::Colour accent (Palette::accent), muted (Palette::muted), warning (Palette::warning), outline (Palette::outline);

    struct Case
    {
        const char* label;
        bool local, busy, over;
        const char* error;
        bool wav;
        juce::String status;
        juce::Colour statusColour, dot, edge;
    };

    const Case cases[] {
        { "fetchable, WAV",        false, false, false, "", true,  clickToGetWav,  muted,   juce::Colour (0xff3a322a), outline },
        { "fetchable, MP3",        false, false, true,  "", false, "Click to get MP3", muted, juce::Colour (0xff3a322a), outline },
        { "busy",                  false, true,  false, "", true,  getting,        muted,   juce::Colour (0xffffd23f), outline },
        { "failed",                false, false, false, "Can't reach TAMO.", true, "Can't reach TAMO.", warning, juce::Colour (0xff3a322a), outline },
        { "local",                 true,  false, false, "", true,  dragIntoDaw,    muted,   accent, juce::Colour (0xff4a3b2e) },
        { "local under the mouse", true,  false, true,  "", true,  dragIntoDaw,    muted,   accent, accent },
        { "error wins over local", true,  false, false, "Download failed.", true, "Download failed.", warning, accent, juce::Colour (0xff4a3b2e) },
        { "local wins over busy",  true,  true,  false, "", false, dragIntoDaw,    muted,   accent, juce::Colour (0xff4a3b2e) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto look = fileRowLook (c.local, c.busy, c.over, c.error, c.wav);
        EXPECT_EQ (look.status, c.status);
        EXPECT_EQ (look.statusColour, c.statusColour);
        EXPECT_EQ (look.dot, c.dot);
        EXPECT_EQ (look.outline, c.edge);
    }
}

TEST (FileRowLook, DropUris)
{
    const struct { const char* path; const char* uri; } cases[] {
        { "/home/u/Music/TAMO/Rain/Rain - Take 2 - Lead - 128 BPM - F# minor.wav",
          "file:///home/u/Music/TAMO/Rain/Rain%20-%20Take%202%20-%20Lead%20-%20128%20BPM%20-%20F%23%20minor.wav" },
        { "/m/Caf\xc3\xa9 100%?.mp3", "file:///m/Caf%C3%A9%20100%25%3F.mp3" },
        { "/m/a_b.c~d(1)&e=f,g;h:i@j!k$l'm+n*o", "file:///m/a_b.c~d(1)&e=f,g;h:i@j!k$l'm+n*o" },
        { "/m/tab\there\\\"q\"<>[]{}|^`", "file:///m/tab%09here%5C%22q%22%3C%3E%5B%5D%7B%7D%7C%5E%60" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fileDropUri (juce::String::fromUTF8 (c.path)), c.uri);
}

// Fetchable, getting, local: one download, the file where the download names it,
// the status, dot and cursor following; a second click on the local card sends nothing.
TEST_F (FileRows, ClickGetsTheFileOnce)
{
    service.on ("GET", "/api/desktop/file", fileReply (300));
    auto row = makeRow();

    EXPECT_FALSE (row->isLocal());
    EXPECT_EQ (row->currentLook().status, clickToGetWav);
    EXPECT_EQ (paintedDot (*row), juce::Colour (0xff3a322a));

    click (*row);
    EXPECT_TRUE (row->isBusy());
    EXPECT_EQ (row->currentLook().status, getting);
    EXPECT_EQ (paintedDot (*row), juce::Colour (0xffffd23f));

    click (*row);   // a click on a busy card does nothing
    ASSERT_TRUE (MessagePump::until ([&] { return changes > 0; }));

    EXPECT_EQ (changes, 1);
    EXPECT_EQ (downloads(), 1u);
    EXPECT_EQ (service.requests().front().param ("format"), "wav");
    EXPECT_FALSE (row->isBusy());
    EXPECT_TRUE (row->isLocal());
    EXPECT_EQ (row->getLocalPath(), target().getFullPathName());
    EXPECT_EQ (target().loadFileAsString().toStdString(), fileBytes);
    EXPECT_EQ (row->currentLook().status, dragIntoDaw);
    EXPECT_EQ (paintedDot (*row), juce::Colour (Palette::accent));
    EXPECT_EQ (row->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    click (*row);
    row->get();
    MessagePump::run (200);
    EXPECT_EQ (downloads(), 1u);
    EXPECT_EQ (changes, 1);
}

TEST_F (FileRows, FetchesInTheChosenFormat)
{
    service.on ("GET", "/api/desktop/file", fileReply());
    processor->preferWav.set (false);
    auto row = makeRow();
    EXPECT_EQ (row->currentLook().status, "Click to get MP3");

    click (*row);
    ASSERT_TRUE (MessagePump::until ([&] { return changes > 0; }));
    EXPECT_EQ (service.requests().front().param ("format"), "mp3");
    EXPECT_EQ (row->getLocalPath(), target (false).getFullPathName());
    EXPECT_TRUE (target (false).existsAsFile());
}

// A failed get shows its error in the warning colour; the card stays fetchable and a
// click starts a new get, which clears the error while it runs.
TEST_F (FileRows, FailedGetShowsItsError)
{
    struct Case { const char* label; FakeService::Reply reply; juce::String error; };
    const Case cases[] {
        { "refusal with a text", FakeService::json (500, R"({"error":"This take is still being made."})"), "This take is still being made." },
        { "refusal without one", FakeService::json (404, "{}"), "Download failed." },
        { "no bytes",            [] { auto r = fileReply(); r.body.clear(); return r; }(), "Download failed." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        service.on ("GET", "/api/desktop/file", c.reply);
        changes = 0;
        const auto before = downloads();
        auto row = makeRow();

        click (*row);
        ASSERT_TRUE (MessagePump::until ([&] { return changes > 0; }));
        EXPECT_FALSE (row->isLocal());
        EXPECT_FALSE (target().exists());
        EXPECT_EQ (row->getError(), c.error);
        EXPECT_EQ (row->currentLook().status, c.error);
        EXPECT_EQ (row->currentLook().statusColour, juce::Colour (Palette::warning));
        EXPECT_EQ (paintedDot (*row), juce::Colour (0xff3a322a));
        EXPECT_EQ (row->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

        service.on ("GET", "/api/desktop/file", fileReply (300));
        click (*row);
        EXPECT_TRUE (row->isBusy());
        EXPECT_TRUE (row->getError().isEmpty());
        ASSERT_TRUE (MessagePump::until ([&] { return changes > 1; }));
        EXPECT_TRUE (row->isLocal());
        EXPECT_EQ (downloads(), before + 2);
        target().deleteFile();
    }
}

TEST_F (FileRows, UnreachableService)
{
    home.useService (FakeService::deadOrigin());
    processor = std::make_unique<TamoProcessor>();
    auto row = makeRow();

    click (*row);
    ASSERT_TRUE (MessagePump::until ([&] { return changes > 0; }, 20000));
    EXPECT_EQ (row->getError(), "Can't reach TAMO.");
    EXPECT_FALSE (row->isLocal());
}

// A card whose file is already there starts local; deleting the file makes it
// fetchable again, and a click that ends a drag never fetches.
TEST_F (FileRows, LocalStateFollowsTheDisk)
{
    service.on ("GET", "/api/desktop/file", fileReply());
    ASSERT_TRUE (target().create().wasOk());
    ASSERT_TRUE (target().replaceWithText ("already here"));

    auto row = makeRow();
    EXPECT_TRUE (row->isLocal());
    EXPECT_EQ (row->currentLook().status, dragIntoDaw);
    EXPECT_EQ (row->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    click (*row);
    MessagePump::run (200);
    EXPECT_EQ (downloads(), 0u);

    ASSERT_TRUE (target().deleteFile());
    EXPECT_FALSE (row->isLocal());
    EXPECT_EQ (row->currentLook().status, clickToGetWav);

    row->mouseUp (mouse (*row, { 50, 20 }, { 90, 20 }, true));   // the end of a drag
    MessagePump::run (200);
    EXPECT_EQ (downloads(), 0u);
    EXPECT_FALSE (row->isBusy());

    click (*row);
    ASSERT_TRUE (MessagePump::until ([&] { return changes > 0; }));
    EXPECT_EQ (downloads(), 1u);
    EXPECT_EQ (target().loadFileAsString().toStdString(), fileBytes);
}

// An empty file under the card's name (an earlier build kept an answer with no bytes) is
// no take file: the card offers to get it, and the click fetches it anew.
TEST_F (FileRows, AnEmptyFileUnderItsNameIsFetchedAnew)
{
    service.on ("GET", "/api/desktop/file", fileReply());
    ASSERT_TRUE (target().create().wasOk());

    auto row = makeRow();
    EXPECT_FALSE (row->isLocal());
    EXPECT_EQ (row->currentLook().status, clickToGetWav);

    click (*row);
    ASSERT_TRUE (MessagePump::until ([&] { return changes > 0; }));
    EXPECT_EQ (downloads(), 1u);
    EXPECT_TRUE (row->isLocal());
    EXPECT_EQ (row->getLocalPath(), target().getFullPathName());
    EXPECT_EQ (target().loadFileAsString().toStdString(), fileBytes);
    EXPECT_EQ (row->currentLook().status, dragIntoDaw);
}

TEST_F (FileRows, AnotherSongOfTheSameTitleHasFilesOfItsOwn)
{
    service.on ("GET", "/api/desktop/file", [] (const FakeService::Request& r)
    {
        FakeService::Reply reply;
        reply.contentType = "audio/wav";
        reply.body = "audio of " + r.param ("song");
        return reply;
    });

    auto first = makeRow();
    click (*first);
    ASSERT_TRUE (MessagePump::until ([&] { return changes == 1; }));
    ASSERT_EQ (first->getLocalPath(), target().getFullPathName());

    // The same title, take and file name: the card does not take the first song's file.
    song = object ({ { "id", "s2" }, { "title", "Summer Rain" } });
    auto second = makeRow();
    EXPECT_FALSE (second->isLocal());
    EXPECT_EQ (second->currentLook().status, clickToGetWav);

    click (*second);
    ASSERT_TRUE (MessagePump::until ([&] { return changes == 2; }));
    EXPECT_EQ (downloads(), 2u);
    ASSERT_TRUE (second->isLocal());
    EXPECT_NE (second->getLocalPath(), first->getLocalPath());
    EXPECT_EQ (juce::File (second->getLocalPath()).loadFileAsString(), "audio of s2");
    EXPECT_EQ (target().loadFileAsString(), "audio of s1");

    // A card built again finds each song's own file.
    EXPECT_EQ (makeRow()->getLocalPath(), second->getLocalPath());
}

// A drag starts once the press has moved 4 px, once per press, only from a local
// card, with any button; it hands over exactly the card's file.
TEST_F (FileRows, DragSeam)
{
    std::vector<juce::StringArray> drags;
    auto seam = [&drags] (const juce::StringArray& paths, juce::Component&) { drags.push_back (paths); };

    auto fetchable = makeRow();
    fetchable->startDrag = seam;
    fetchable->mouseDrag (mouse (*fetchable, { 10, 10 }, { 60, 10 }, true));
    fetchable->mouseUp (mouse (*fetchable, { 10, 10 }, { 60, 10 }, true));
    EXPECT_TRUE (drags.empty()) << "a card that is not local cannot be dragged";

    ASSERT_TRUE (target().create().wasOk());
    ASSERT_TRUE (target().replaceWithText ("a take"));
    auto row = makeRow();
    row->startDrag = seam;

    const juce::Point<float> down { 20, 20 };
    row->mouseDrag (mouse (*row, down, down + juce::Point<float> (3, 0), true));
    row->mouseDrag (mouse (*row, down, down + juce::Point<float> (2, 2), true));   // 2.83 px
    EXPECT_TRUE (drags.empty());

    row->mouseDrag (mouse (*row, down, down + juce::Point<float> (0, 4), true));
    ASSERT_EQ (drags.size(), 1u);
    EXPECT_EQ (drags[0], juce::StringArray (target().getFullPathName()));

    row->mouseDrag (mouse (*row, down, down + juce::Point<float> (40, 4), true));
    row->mouseDrag (mouse (*row, down, down + juce::Point<float> (80, 9), true));
    EXPECT_EQ (drags.size(), 1u) << "one drag per press";

    row->mouseUp (mouse (*row, down, down + juce::Point<float> (80, 9), true));
    row->mouseDrag (mouse (*row, down, down + juce::Point<float> (3, 3), true, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (drags.size(), 2u) << "a new press drags again, with any button";

    row->mouseUp (mouse (*row, down, down + juce::Point<float> (3, 3), true));
    EXPECT_EQ (downloads(), 0u);
}

// A row deleted while its download runs (format switch, other take, closed window)
// is never touched by the answer, and the file still lands on disk.
TEST_F (FileRows, LateAnswerAfterTheRowIsGone)
{
    service.on ("GET", "/api/desktop/file", fileReply (400));
    auto row = makeRow();
    click (*row);
    ASSERT_TRUE (service.waitForRequests (1, 5000));
    row.reset();

    // The download is done once the song folder's record names the file: until then it
    // holds the folder's lock, and a card built meanwhile would find the file unclaimed.
    const auto record = target().getSiblingFile (SongFolder::sourcesFileName);
    ASSERT_TRUE (MessagePump::until ([&] { return target().existsAsFile()
                                                  && record.loadFileAsString().contains (target().getFileName()); }));
    MessagePump::run (300);
    EXPECT_EQ (target().loadFileAsString().toStdString(), fileBytes);
    EXPECT_EQ (changes, 0);

    // The card built anew finds the file and is local at once, with no second download.
    auto again = makeRow();
    EXPECT_TRUE (again->isLocal());
    click (*again);
    MessagePump::run (200);
    EXPECT_EQ (downloads(), 1u);
}

//==============================================================================
// A card's file stops being its own in many ways: each time the card offers to get it
// again and hands the DAW nothing, and the click that follows fetches the card's own
// bytes, leaving what the user or another source put there untouched. A file replaced
// by the user is told by its size, which the song folder's record keeps. The other
// sources: another channel of the take whose name cleans to the same ("Lead: Vocal"),
// and another song of the same title shown in a second instance.
TEST_F (FileRows, AFileThatIsNoLongerTheCardsOwnIsNeverDragged)
{
    service.on ("GET", "/api/desktop/file", [] (const FakeService::Request& r)
    {
        FakeService::Reply reply;
        reply.contentType = "audio/wav";
        reply.body = "audio of " + r.param ("song") + " " + r.param ("file");
        return reply;
    });

    const juce::String ownBytes = "audio of s1 files/lead";
    const auto otherChannel = object ({ { "kind", "vocal" }, { "name", "Lead: Vocal" }, { "file", "files/lead2" } });
    const auto otherSong = object ({ { "id", "s9" }, { "title", "Summer Rain" } });

    /** Fetches `what` of `whose` as a card of its own would, on `through`'s client. */
    const auto fetchAnother = [this] (TamoProcessor& through, const juce::var& whose, const juce::var& what)
    {
        int done = 0;
        FileRow other (whose, take, what, &through, [&done] { ++done; });
        click (other);
        EXPECT_TRUE (MessagePump::until ([&] { return done > 0; }));
        return juce::File (other.getLocalPath());
    };

    const auto moveAway = [this] { return target().moveFileTo (target().getSiblingFile ("mine.wav")); };

    struct Case
    {
        const char* label;
        std::function<bool()> change;   // what happens to the fetched file; false when it could not be done
        const char* intruder;           // the bytes then under the card's name, if any
    };

    const Case cases[] {
        { "renamed by the user", moveAway, nullptr },
        { "deleted", [this] { return target().deleteFile(); }, nullptr },
        { "emptied", [this] { return target().replaceWithText (""); }, nullptr },
        { "replaced by the user", [this] { return target().replaceWithText ("the user's own take, edited"); },
          "the user's own take, edited" },
        { "renamed, then another channel fetched into the freed name",
          [&] { return moveAway() && fetchAnother (*processor, song, otherChannel) == target(); },
          "audio of s1 files/lead2" },
        { "renamed, then another song of the same title fetched into it by a second instance",
          [&] { TamoProcessor second; return moveAway() && fetchAnother (second, otherSong, file) == target(); },
          "audio of s9 files/lead" },
        { "deleted, then another channel fetched into the freed name",
          [&] { return target().deleteFile() && fetchAnother (*processor, song, otherChannel) == target(); },
          "audio of s1 files/lead2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        target().getParentDirectory().deleteRecursively();
        changes = 0;

        std::vector<juce::StringArray> drags;
        auto row = makeRow();
        row->startDrag = [&drags] (const juce::StringArray& paths, juce::Component&) { drags.push_back (paths); };
        click (*row);
        ASSERT_TRUE (MessagePump::until ([&] { return changes > 0; }));
        ASSERT_TRUE (row->isLocal());
        ASSERT_EQ (target().loadFileAsString(), ownBytes);

        ASSERT_TRUE (c.change());

        // Built anew or asked again, shown or pressed: no longer local, nothing to drag.
        EXPECT_FALSE (makeRow()->isLocal());
        EXPECT_FALSE (row->isLocal());
        EXPECT_EQ (row->currentLook().status, clickToGetWav);
        EXPECT_TRUE (row->getLocalPath().isEmpty());

        const juce::Point<float> down { 20, 20 };
        row->mouseDrag (mouse (*row, down, down + juce::Point<float> (30, 0), true));
        row->mouseUp (mouse (*row, down, down + juce::Point<float> (30, 0), true));
        EXPECT_TRUE (drags.empty()) << drags.front().joinIntoString (" ");

        // A click gets the card's own file again, wherever its name is free.
        const auto before = changes;
        const auto fetches = downloads();
        click (*row);
        ASSERT_TRUE (MessagePump::until ([&] { return changes > before && ! row->isBusy(); }));
        EXPECT_EQ (downloads(), fetches + 1);
        ASSERT_TRUE (row->isLocal());
        EXPECT_EQ (juce::File (row->getLocalPath()).loadFileAsString(), ownBytes);

        if (c.intruder != nullptr)
        {
            EXPECT_NE (row->getLocalPath(), target().getFullPathName());
            EXPECT_EQ (target().loadFileAsString(), c.intruder) << "what another source or the user put there stays";
        }

        row->mouseDrag (mouse (*row, down, down + juce::Point<float> (0, 30), true));
        ASSERT_EQ (drags.size(), 1u);
        EXPECT_EQ (drags[0], juce::StringArray (row->getLocalPath()));
        EXPECT_EQ (makeRow()->getLocalPath(), row->getLocalPath()) << "a card built anew finds the same file";
    }
}
