#include "Catalogue.h"
#include "Contrast.h"
#include "EditorRig.h"
#include "PaintedText.h"
#include "editor/EditorTexts.h"
#include "editor/FileGridLayout.h"
#include "editor/SongListTexts.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

// The song list, the takes and the file grid of the connected window, against the fake
// service: what the user picks, what is fetched and where it lands, what is dragged out.

namespace
{
    const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    const juce::String sep = juce::String::fromUTF8 ("  \xc2\xb7  ");
    const juce::String getting = juce::String::fromUTF8 ("Getting it\xe2\x80\xa6");

    // Summer Rain: take 1 has a mix and three channels, take 2 a mix and one channel.
    const std::string library = R"([
        {"id": "s1", "title": "Summer Rain", "genre": "Pop", "access": "owner", "takes": [
            {"id": "t1", "number": 1, "bpm": 128, "key": "F# minor", "files": [
                {"kind": "mix", "name": "Mix", "file": "f-mix"},
                {"kind": "vocal", "name": "Lead Vocal", "file": "f-vocal"},
                {"kind": "drums", "name": "Drums", "file": "f-drums"},
                {"kind": "bass", "name": "Bass", "file": "f-bass"}]},
            {"id": "t2", "number": 2, "bpm": 99.5, "files": [
                {"kind": "mix", "name": "Mix", "file": "f2-mix"},
                {"kind": "vocal", "name": "Lead Vocal", "file": "f2-vocal"}]}]},
        {"id": "s2", "title": "Paper Moon", "genre": "Folk", "access": "view", "takes": [
            {"id": "u1", "number": 1, "files": []}]},
        {"id": "s3", "title": "Empty Room", "genre": "Ambient", "access": "owner"}])";

    /** A mouse event on `component`: pressed at `down`, now at `at`. */
    juce::MouseEvent mouse (juce::Component& component, juce::Point<float> down, juce::Point<float> at, bool dragged,
                            juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier,
                            juce::Time pressed = juce::Time (1000))
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, buttons,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &component, &component, juce::Time::getCurrentTime(),
                                 down, pressed, 1, dragged);
    }

    void clickCard (FileRow& row)
    {
        row.mouseUp (mouse (row, { 50, 20 }, { 50, 20 }, false));
    }

    FakeService::Reply fileBytes (const std::string& name, int delayMs)
    {
        FakeService::Reply r;
        r.body = "RIFF " + name;
        r.contentType = "application/octet-stream";
        r.delayMs = delayMs;
        return r;
    }

    struct Songs : ::testing::Test
    {
        EditorRig rig { "tok" };

        /** Opens the window on the given song list and waits until it is connected. */
        TamoEditor& openWith (const std::string& body, int fileDelayMs = 0)
        {
            rig.serveAccount();
            rig.service.on ("GET", "/api/desktop/songs", FakeService::json (200, body));
            rig.service.on ("GET", "/api/desktop/file", [fileDelayMs] (const FakeService::Request& r)
            {
                return fileBytes (r.param ("file"), fileDelayMs);
            });
            auto& editor = rig.open();
            EXPECT_TRUE (rig.waitFor (EditorState::connected));
            return editor;
        }

        juce::StringArray cardNames() const
        {
            juce::StringArray names;
            for (auto* row : rig.editor->fileRows)
                names.add (row->getFile()["name"].toString());
            return names;
        }

        juce::StringArray takeItems() const
        {
            juce::StringArray items;
            for (int i = 0; i < rig.editor->takeBox.getNumItems(); ++i)
                items.add (rig.editor->takeBox.getItemText (i));
            return items;
        }

        size_t downloads() const { return rig.service.count ("GET", "/api/desktop/file"); }

        juce::File songFolder (const juce::String& title) const
        {
            return rig.home.home().getChildFile ("Music/TAMO").getChildFile (title);
        }

        bool waitForIdleCards (int timeoutMs = 10000)
        {
            return MessagePump::until ([&]
            {
                for (auto* row : rig.editor->fileRows)
                    if (row->isBusy())
                        return false;
                return true;
            }, timeoutMs);
        }
    };
}

//==============================================================================
TEST (SongListTexts, TakeItemsAndSongSubtitles)
{
    struct Case { const char* take; juce::String item; };
    const Case takes[] {
        { R"({"number": 3, "bpm": 92, "key": "F minor"})", "Take 3" + sep + "92 BPM" + sep + "F minor" },
        { R"({"number": 1, "bpm": 0, "key": ""})",         "Take 1" },
        { R"({"number": 2, "key": "A"})",                  "Take 2" + sep + "A" },
        { R"({"number": 4, "bpm": 99.5})",                 "Take 4" + sep + "100 BPM" },
        { R"({"number": 5, "bpm": 120.5})",                "Take 5" + sep + "120 BPM" },
        { R"({"number": 6, "bpm": -80, "key": null})",     "Take 6" },
        { R"({"number": "7b", "bpm": "110"})",             "Take 7b" + sep + "110 BPM" },
        { R"({"number": 8, "bpm": "1e99999999999"})",      "Take 8" },
        { R"({})",                                         "Take " },
        { R"("not a take")",                               "Take " },
    };
    for (const auto& c : takes)
        EXPECT_EQ (SongListTexts::takeItem (juce::JSON::parse (c.take)), c.item) << c.take;

    struct SongCase { const char* song; juce::String subtitle; };
    const SongCase songs[] {
        { R"({"genre": "Pop", "access": "owner", "takes": [{}]})",              "Pop" + dot + "1 take" },
        { R"({"genre": "Hip-hop", "access": "view", "takes": [{}, {}, {}, {}]})", "Hip-hop" + dot + "4 takes" + dot + "shared" },
        { R"({"access": "owner", "takes": []})",                                dot + "0 takes" },
        { R"({"genre": "Folk", "takes": "none"})",                              "Folk" + dot + "0 takes" + dot + "shared" },
        { R"({"genre": "Rock", "access": "Owner", "takes": [{}, {}]})",         "Rock" + dot + "2 takes" + dot + "shared" },
        { R"(42)",                                                              dot + "0 takes" + dot + "shared" },
    };
    for (const auto& c : songs)
        EXPECT_EQ (SongListTexts::songSubtitle (juce::JSON::parse (c.song)), c.subtitle) << c.song;
}

// The song's page: its id stays one path segment, whatever characters it has.
TEST (SongListTexts, StudioPathEscapesTheId)
{
    const std::pair<juce::String, juce::String> cases[] {
        { "s1",                         "/song/s1" },
        { "a b#c",                      "/song/a%20b%23c" },
        { "../admin?x=1",               "/song/..%2Fadmin%3Fx%3D1" },
        { "id;rm -rf ~",                "/song/id%3Brm%20-rf%20~" },
        { juce::String::fromUTF8 ("caf\xc3\xa9"), "/song/caf%C3%A9" },
        { "",                           "/song/" },
    };
    for (const auto& [id, path] : cases)
        EXPECT_EQ (SongListTexts::studioPath (id), path) << id;
}

//==============================================================================
// On every load the list selects the song the processor remembers (the last row that
// has its id), else the first; the takes box does the same for the take.
TEST (SongSelection, RestoredFromTheProcessor)
{
    struct Case
    {
        const char* label;
        std::string body;
        const char* songId;
        const char* takeId;
        int row;                 // selected row, -1 none
        const char* songAfter;   // the processor's song id afterwards
        const char* takeAfter;   // and its take id
        juce::StringArray items;
        int item;                // the take box's selected index
    };

    const juce::StringArray summerRainTakes { "Take 1" + sep + "128 BPM" + sep + "F# minor", "Take 2" + sep + "100 BPM" };
    const Case cases[] {
        { "song and take present", library, "s1", "t2", 0, "s1", "t2", summerRainTakes, 1 },
        { "another song present",  library, "s2", "u1", 1, "s2", "u1", { "Take 1" }, 0 },
        { "take gone",             library, "s1", "t9", 0, "s1", "t1", summerRainTakes, 0 },
        { "song gone",             library, "gone", "t2", 0, "s1", "t2", summerRainTakes, 1 },
        { "song without takes",    library, "s3", "t2", 2, "s3", "", {}, -1 },
        { "empty list",            "[]", "s1", "t1", -1, "", "", {}, -1 },
        { "the last of two rows with the id",
          R"([{"id": "d", "title": "First", "takes": [{"id": "x1", "number": 1}]},
              {"id": "d", "title": "Second", "takes": [{"id": "x2", "number": 2}, {"id": "x1", "number": 3}]}])",
          "d", "x1", 1, "d", "x1", { "Take 2", "Take 3" }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EditorRig rig ("tok");
        rig.serveAccount();
        rig.service.on ("GET", "/api/desktop/songs", FakeService::json (200, c.body));
        rig.processor->songId.set (c.songId);
        rig.processor->takeId.set (c.takeId);

        auto& editor = rig.open();
        ASSERT_TRUE (rig.waitFor (EditorState::connected));

        EXPECT_EQ (editor.selectedSong, c.row);
        EXPECT_EQ (editor.songList.getSelectedRow(), c.row);
        EXPECT_EQ (rig.processor->songId.get(), c.songAfter);
        EXPECT_EQ (rig.processor->takeId.get(), c.takeAfter);
        EXPECT_EQ (editor.takeBox.getSelectedItemIndex(), c.item);
        juce::StringArray items;
        for (int i = 0; i < editor.takeBox.getNumItems(); ++i)
            items.add (editor.takeBox.getItemText (i));
        EXPECT_EQ (items, c.items);
        EXPECT_EQ (editor.currentSong().isObject(), c.row >= 0);
        EXPECT_EQ (editor.currentTake().isObject(), c.item >= 0);
    }
}

// The host restores a project while the window is open: the list, the takes and the
// cards move to the restored song and take, and the next click on a take stays in that
// song. A song or a take the list does not have is looked for as at the window's
// opening: the list is loaded again, the restored selection stays the processor's while
// it loads, and the first row or take is taken only when the new list lacks it too.
TEST (SongSelection, FollowsAStateRestoredWhileTheWindowIsOpen)
{
    struct Case
    {
        const char* label;
        const char* song;        // restored
        const char* take;
        int row;                 // selected row afterwards
        int item;                // the take box's selected index, -1 none
        const char* songAfter;   // the processor's selection afterwards
        const char* takeAfter;
        juce::StringArray cards;
        size_t songLoads;        // song lists asked for in all
    };

    // The list as the service gives it from the second load on: Summer Rain has a take 3,
    // made in the browser after the window had loaded the list.
    auto reloaded = juce::JSON::parse (library);
    juce::DynamicObject::Ptr take3 = new juce::DynamicObject();
    take3->setProperty ("id", "t3");
    take3->setProperty ("number", 3);
    take3->setProperty ("files", juce::JSON::parse (R"([{"kind": "mix", "name": "Mix", "file": "f3-mix"}])"));
    reloaded[0]["takes"].getArray()->add (juce::var (take3.get()));
    const auto reloadedBody = juce::JSON::toString (reloaded, true).toStdString();

    const juce::StringArray take1 { "Mix", "Lead Vocal", "Drums", "Bass" }, take2 { "Mix", "Lead Vocal" };
    const Case cases[] {
        { "another song and its take",      "s2",   "u1", 1, 0,  "s2", "u1", {},    1 },
        { "another take of the song shown", "s1",   "t2", 0, 1,  "s1", "t2", take2, 1 },
        { "a song without takes",           "s3",   "",   2, -1, "s3", "",   {},    1 },
        { "the song and take shown",        "s1",   "t1", 0, 0,  "s1", "t1", take1, 1 },
        { "a song the list does not have",  "gone", "u1", 0, 0,  "s1", "t1", take1, 2 },
        { "a take the list has not seen",   "s1",   "t3", 0, 2,  "s1", "t3", { "Mix" }, 2 },
        { "a take of a song without takes", "s3",   "t2", 2, -1, "s3", "",   {},    2 },
        { "a take that is gone",            "s1",   "t9", 0, 0,  "s1", "t1", take1, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EditorRig rig ("tok");
        rig.serveAccount();
        std::atomic<int> loads { 0 };
        rig.service.on ("GET", "/api/desktop/songs", [&] (const FakeService::Request&)
        {
            if (loads++ == 0)
                return FakeService::json (200, library);
            auto reply = FakeService::json (200, reloadedBody);
            reply.delayMs = 300;
            return reply;
        });
        auto& editor = rig.open();
        ASSERT_TRUE (rig.waitFor (EditorState::connected));
        ASSERT_EQ (rig.processor->takeId.get(), "t1");

        juce::ValueTree project ("TAMO");
        project.setProperty ("song", c.song, nullptr);
        project.setProperty ("track", c.take, nullptr);
        project.setProperty ("takeStart", 3.25, nullptr);
        project.setProperty ("wav", true, nullptr);
        juce::MemoryOutputStream blob;
        project.writeToStream (blob);
        rig.processor->setStateInformation (blob.getData(), (int) blob.getDataSize());

        // The offset field shows that the window has seen the restore.
        ASSERT_TRUE (MessagePump::until ([&] { return editor.offsetLabel.getText() == "3.25"; }, 2000));

        // While the list loads again, nothing replaces what the host restored.
        if (c.songLoads > 1)
        {
            EXPECT_EQ (rig.processor->songId.get(), c.song);
            EXPECT_EQ (rig.processor->takeId.get(), c.take);
        }

        MessagePump::until ([&]
        {
            return rig.service.count ("GET", "/api/desktop/songs") == c.songLoads
                && editor.selectedSong == c.row && rig.processor->songId.get() == c.songAfter
                && rig.processor->takeId.get() == c.takeAfter && editor.takeBox.getSelectedItemIndex() == c.item;
        }, 3000);

        EXPECT_EQ (rig.service.count ("GET", "/api/desktop/songs"), c.songLoads);
        EXPECT_EQ (editor.selectedSong, c.row);
        EXPECT_EQ (editor.songList.getSelectedRow(), c.row);
        EXPECT_EQ (editor.takeBox.getSelectedItemIndex(), c.item);
        EXPECT_EQ (rig.processor->songId.get(), c.songAfter);
        EXPECT_EQ (rig.processor->takeId.get(), c.takeAfter);
        juce::StringArray cards;
        for (auto* row : editor.fileRows)
            cards.add (row->getFile()["name"].toString());
        EXPECT_EQ (cards, c.cards);

        if (editor.takeBox.getNumItems() > 1)
        {
            const auto other = (editor.takeBox.getSelectedItemIndex() + 1) % editor.takeBox.getNumItems();
            editor.takeBox.setSelectedItemIndex (other, juce::sendNotificationSync);
            EXPECT_EQ (rig.processor->songId.get(), c.songAfter) << "a click on a take keeps the song shown";
        }
    }
}

// Clicks on rows and on the takes box: the processor follows, the cards are rebuilt, a
// song selection fires no onChange, and Refresh keeps what the user last chose.
TEST_F (Songs, ChoosingSongsAndTakes)
{
    auto& editor = openWith (library);
    EXPECT_EQ (cardNames(), juce::StringArray ({ "Mix", "Lead Vocal", "Drums", "Bass" }));

    int changes = 0;
    auto onChange = editor.takeBox.onChange;
    editor.takeBox.onChange = [&] { ++changes; onChange(); };

    editor.takeBox.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (editor.selectedTake, 1);
    EXPECT_EQ (rig.processor->takeId.get(), "t2");
    EXPECT_EQ (cardNames(), juce::StringArray ({ "Mix", "Lead Vocal" }));

    editor.songList.selectRow (1);
    EXPECT_EQ (changes, 1) << "a song selection fires no onChange";
    EXPECT_EQ (editor.currentSong()["title"].toString(), "Paper Moon");
    EXPECT_EQ (rig.processor->songId.get(), "s2");
    EXPECT_EQ (rig.processor->takeId.get(), "u1");
    EXPECT_TRUE (editor.fileRows.isEmpty());

    editor.songList.selectRow (2);   // no takes: no take of another song stays with it, no cards
    EXPECT_EQ (rig.processor->songId.get(), "s3");
    EXPECT_EQ (rig.processor->takeId.get(), "");
    EXPECT_EQ (editor.takeBox.getNumItems(), 0);
    EXPECT_FALSE (editor.currentTake().isObject());

    editor.songList.deselectAllRows();   // a cleared selection keeps the song
    EXPECT_EQ (editor.selectedSong, 2);

    editor.songList.selectRow (1);
    rig.click (editor.refreshButton);
    ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/songs") == 2; }));
    MessagePump::run (300);
    EXPECT_EQ (editor.selectedSong, 1);
    EXPECT_EQ (editor.songList.getSelectedRow(), 1);
    EXPECT_EQ (rig.processor->takeId.get(), "u1");
}

// Another song lets go of the lyrics that were loaded; the same song keeps them.
TEST_F (Songs, AnotherSongForgetsTheLoadedLyrics)
{
    auto& editor = openWith (library);

    auto loadLyricsOf = [&] (const char* id)
    {
        editor.lyricsVisit.begin().songId = id;
        editor.savedLyricsText = "[Verse]\nold";
        editor.scoredLyricsText = "[Verse]\nold";
        editor.lyricsStatus = "Saved";
        editor.sections = juce::JSON::parse (R"([{"id": "v1"}])");
        editor.score = juce::JSON::parse (R"({"score": 80})");
        editor.lyricsUpdatedAt = 17;
        editor.lyricsVisit->scoring = editor.lyricsStatusWarning = true;
        editor.access = "owner";
    };

    loadLyricsOf ("s1");
    editor.selectSong ("s1");
    EXPECT_EQ (editor.lyricsVisit->songId, "s1");
    EXPECT_EQ (editor.lyricsUpdatedAt, 17);

    editor.songList.selectRow (1);
    EXPECT_EQ (editor.lyricsVisit->songId, "");
    EXPECT_EQ (editor.savedLyricsText, "");
    EXPECT_EQ (editor.scoredLyricsText, "");
    EXPECT_EQ (editor.lyricsStatus, "");
    EXPECT_TRUE (editor.sections.isVoid());
    EXPECT_TRUE (editor.score.isVoid());
    EXPECT_EQ (editor.lyricsUpdatedAt, 0);
    EXPECT_FALSE (editor.lyricsVisit->scoring);
    EXPECT_FALSE (editor.lyricsStatusWarning);
    EXPECT_EQ (editor.access, "owner");
}

TEST_F (Songs, OpenInStudioGoesThroughTheLauncher)
{
    auto& editor = openWith (R"([{"id": "a b#c/../x", "title": "T", "takes": []}])");
    {
        const juce::ScopedLock sl (rig.openedLock);
        rig.opened.clear();
    }

    rig.click (editor.studioButton);
    const auto opened = rig.openedOnce (1);
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], juce::StringArray ("xdg-open", juce::String (rig.service.origin())
                                                               + "/song/a%20b%23c%2F..%2Fx"));

    editor.selectSong ("nobody");
    rig.click (editor.studioButton);
    MessagePump::run (300);
    EXPECT_EQ (rig.openedOnce (1).size(), 1u) << "no song, no page";
}

// With no browser to open the song's page, the tab row says so beside the button, for that
// song only, at every size; a click that opens it takes the text away.
TEST_F (Songs, OpenInStudioSaysWhenTheBrowserCouldNotBeOpened)
{
    auto& editor = openWith (R"([{"id": "s1", "title": "One", "takes": []}, {"id": "s2", "title": "Two", "takes": []}])");
    const auto text = PaintedText::withoutWhitespace ("Your browser didn't open");

    auto besideTheButton = [&]
    {
        const auto studio = editor.studioButton.getBounds();
        const int left = editor.lyricsTab.getRight();
        return juce::Rectangle<int> (left, studio.getY(), studio.getX() - left, studio.getHeight());
    };
    auto saysSo = [&] { return PaintedText::withoutWhitespace (PaintedText::in (editor, besideTheButton())).contains (text); };

    rig.browserOpens = false;
    rig.click (editor.studioButton);
    ASSERT_EQ (rig.openedOnce (1).size(), 1u);
    ASSERT_TRUE (MessagePump::until (saysSo, 5000));

    for (auto size : { juce::Point<int> (720, 560), juce::Point<int> (1600, 1200) })
    {
        SCOPED_TRACE (size.toString());
        editor.setSize (size.x, size.y);
        MessagePump::run (20);
        EXPECT_TRUE (saysSo());
        EXPECT_GE (Contrast::ofTextIn (rig.snapshot(), besideTheButton()), 4.5);
    }
    editor.setSize (920, 620);

    editor.setTab (1);
    EXPECT_TRUE (saysSo()) << "the button is on both tabs";
    editor.setTab (0);

    editor.songList.selectRow (1);
    MessagePump::run (100);
    EXPECT_FALSE (saysSo()) << "another song's page was never asked for";
    editor.songList.selectRow (0);
    MessagePump::run (100);
    EXPECT_TRUE (saysSo());

    rig.browserOpens = true;
    rig.click (editor.studioButton);
    ASSERT_EQ (rig.openedOnce (2).size(), 2u);
    MessagePump::run (300);
    EXPECT_FALSE (saysSo());
}

// JSON answers that are not a list of songs show an empty or partial list; nothing crashes,
// whatever the user then clicks and whatever gets painted.
TEST (SongListAnswers, MalformedListsNeverCrash)
{
    struct Case { const char* label; std::string body; int rows; juce::StringArray cardsOfFirstTake; };
    const Case cases[] {
        { "an object",        R"({"songs": [{"id": "s1"}]})", 0, {} },
        { "a text",           R"("songs")", 0, {} },
        { "null",             "null", 0, {} },
        { "elements of every type",
          R"([1, "two", null, [3], {"id": 5, "title": 6, "takes": "none"},
              {"id": {"x": 1}, "title": "Odd", "takes": [7, {"id": 8, "number": [1], "files": "none"},
                                                          {"id": true, "files": [null, 3, {"kind": 4, "name": "Stem"}]}]}])",
          6, {} },
        { "takes without files",
          R"([{"id": "a", "title": "A", "takes": [{"id": "t", "number": 1}, {"id": "u", "number": 2, "files": {"kind": "mix"}}]}])",
          1, {} },
        { "files that are not objects are left out",
          R"([{"id": "a", "title": "A", "takes": [{"id": "t", "number": 1, "files": ["f", {"name": "Keys", "file": "k"}]}]}])",
          1, { "Keys" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EditorRig rig ("tok");
        rig.serveAccount();
        rig.service.on ("GET", "/api/desktop/songs", FakeService::json (200, c.body));
        auto& editor = rig.open();
        ASSERT_TRUE (rig.waitFor (EditorState::connected));

        EXPECT_EQ (editor.getNumRows(), c.rows);
        juce::StringArray cards;
        for (auto* row : editor.fileRows)
            cards.add (row->getFile()["name"].toString());
        EXPECT_EQ (cards, c.cardsOfFirstTake);

        for (int row = 0; row < editor.getNumRows() + 2; ++row)
        {
            editor.songList.selectRow (row);
            for (int take = -1; take < editor.takeBox.getNumItems() + 1; ++take)
                editor.selectTake (take);
            rig.snapshot();
            for (auto* card : editor.fileRows)
                card->setBounds (0, 0, 220, 56);
        }

        editor.selectSong ("nobody");
        EXPECT_EQ (editor.selectedSong, -1);
        EXPECT_FALSE (editor.currentSong().isObject());
        EXPECT_FALSE (editor.currentTake().isObject());
        rig.click (editor.studioButton);
        rig.snapshot();
    }
}

// A failed load leaves the list as it was: a 500 shows the unreachable screen with the
// error, a 401 (the client drops its token) the signed-out screen.
TEST_F (Songs, FailedLoads)
{
    auto& editor = openWith (library);
    editor.songList.selectRow (1);

    rig.service.on ("GET", "/api/desktop/songs", FakeService::json (500, R"({"error": "The song shelf is down."})"));
    editor.loadSongs();
    ASSERT_TRUE (rig.waitFor (EditorState::unreachable));
    EXPECT_EQ (editor.message, "The song shelf is down.");
    EXPECT_EQ (editor.getNumRows(), 3);
    EXPECT_EQ (editor.selectedSong, 1);
    EXPECT_EQ (rig.processor->songId.get(), "s2");
    EXPECT_TRUE (rig.visible().contains ("refresh"));
    EXPECT_FALSE (rig.visible().contains ("songList"));

    rig.service.on ("GET", "/api/desktop/songs", FakeService::json (500, "not json"));
    editor.loadSongs();
    ASSERT_TRUE (MessagePump::until ([&] { return editor.message != "The song shelf is down."; }));
    EXPECT_EQ (editor.message, "TAMO answered 500");

    rig.service.on ("GET", "/api/desktop/songs", FakeService::json (401, R"({"error": "Token revoked."})"));
    editor.loadSongs();
    ASSERT_TRUE (rig.waitFor (EditorState::signedOut));
    EXPECT_EQ (editor.message, EditorTexts::disconnected());
    EXPECT_FALSE (rig.processor->api.hasToken());
    EXPECT_EQ (editor.getNumRows(), 3);
}

// An answer that can't be read (a sign-in page after a redirect, a list cut short that
// still came whole) is no empty list: the window says so, and the list, the song and take
// it showed and what the project saves stay as they were.
TEST_F (Songs, AnAnswerThatCantBeReadKeepsTheListAndTheProjectsSongAndTake)
{
    auto& editor = openWith (library);
    editor.takeBox.setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (rig.processor->takeId.get(), "t2");

    juce::MemoryBlock savedState;
    rig.processor->getStateInformation (savedState);

    FakeService::Reply page = FakeService::json (200, "<!DOCTYPE html><html><body>Sign in to continue</body></html>");
    page.contentType = "text/html";
    rig.service.on ("GET", "/signin", page);

    FakeService::Reply redirect = FakeService::json (302, "");
    redirect.headers = { { "Location", "/signin" } };

    struct Case { const char* name; FakeService::Reply reply; };
    const Case cases[] = {
        { "redirected to a sign-in page", redirect },
        { "cut short",                    FakeService::json (200, library.substr (0, library.size() / 2)) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.service.on ("GET", "/api/desktop/songs", c.reply);
        editor.loadSongs();
        ASSERT_TRUE (rig.waitFor (EditorState::unreachable));
        EXPECT_EQ (editor.message, TamoApi::answerUnreadableText);

        EXPECT_EQ (editor.getNumRows(), 3);
        EXPECT_EQ (editor.selectedSong, 0);
        EXPECT_EQ (editor.takeBox.getSelectedId(), 2);
        EXPECT_EQ (rig.processor->songId.get(), "s1");
        EXPECT_EQ (rig.processor->takeId.get(), "t2");

        juce::MemoryBlock state;
        rig.processor->getStateInformation (state);
        EXPECT_EQ (state, savedState);

        // The retry reads the list again and lands on the same song and take.
        rig.service.on ("GET", "/api/desktop/songs", FakeService::json (200, library));
        rig.click (editor.refreshButton);
        ASSERT_TRUE (rig.waitFor (EditorState::connected));
        EXPECT_EQ (editor.selectedSong, 0);
        EXPECT_EQ (rig.processor->takeId.get(), "t2");
    }
}

// A large catalogue (1 800 songs of six takes with six files each, about 8.8 MB) is listed
// whole, on the song and take the project remembers.
TEST (SongListAnswers, ALargeCatalogueIsListedOnTheProjectsSongAndTake)
{
    EditorRig rig ("tok");
    rig.serveAccount();
    rig.service.on ("GET", "/api/desktop/songs", FakeService::json (200, catalogueJson (1800)));
    rig.processor->setSelection ("song-1700", "take-1700-4");

    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected, 120000));   // megabytes parsed in a sanitized build

    EXPECT_EQ (editor.message, "");
    EXPECT_EQ (editor.getNumRows(), 1800);
    EXPECT_EQ (editor.selectedSong, 1700);
    EXPECT_EQ (editor.takeBox.getSelectedId(), 5);
    EXPECT_EQ (rig.processor->songId.get(), "song-1700");
    EXPECT_EQ (rig.processor->takeId.get(), "take-1700-4");
    EXPECT_EQ (editor.fileRows.size(), 6);
}

//==============================================================================
TEST (FileGridMaths, CellsAndContainer)
{
    struct Case { int viewport, cards, width, columns, cellWidth, height; std::vector<int> xs, ys; };
    const Case cases[] {
        { 700, 5, 690, 3, 224, 128, { 0, 232, 464, 0, 232 }, { 0, 0, 0, 64, 64 } },
        { 150, 2, 200, 1, 200, 128, { 0, 0 }, { 0, 64 } },
        { 230, 1, 220, 1, 220, 64, { 0 }, { 0 } },
        { 450, 3, 440, 2, 216, 128, { 0, 224, 0 }, { 0, 0, 64 } },
        { 0, 0, 200, 1, 200, 0, {}, {} },
        { 1200, 6, 1190, 5, 231, 128, { 0, 239, 478, 717, 956, 0 }, { 0, 0, 0, 0, 0, 64 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.viewport);
        const auto grid = fileGridLayout (c.viewport, c.cards);
        EXPECT_EQ (grid.width, c.width);
        EXPECT_EQ (grid.columns, c.columns);
        EXPECT_EQ (grid.cellWidth, c.cellWidth);
        EXPECT_EQ (grid.height, c.height);
        for (int i = 0; i < c.cards; ++i)
            EXPECT_EQ (grid.cell (i), juce::Rectangle<int> (c.xs[(size_t) i], c.ys[(size_t) i], c.cellWidth, 56)) << i;
    }

    using A = AllChannelsControl;
    struct Shown { bool connected, takesTab; int channels, local; A control; };
    const Shown shown[] {
        { true, true, 1, 0, A::none },      // a mix and one channel
        { true, true, 0, 0, A::none },
        { true, true, 3, 2, A::getAll },
        { true, true, 3, 0, A::getAll },
        { true, true, 3, 3, A::dragAll },
        { true, false, 3, 2, A::none },     // the Lyrics tab
        { true, false, 3, 3, A::none },
        { false, true, 3, 3, A::none },
    };
    for (const auto& s : shown)
        EXPECT_EQ (allChannelsControl (s.connected, s.takesTab, s.channels, s.local), s.control)
            << s.connected << s.takesTab << s.channels << s.local;
}

// The editor places its cards by the grid maths, at every viewport width it is given.
TEST_F (Songs, CardsFollowTheViewport)
{
    auto& editor = openWith (library);
    for (int width : { 700, 450, 150 })
    {
        editor.filesViewport.setSize (width, 300);
        editor.layoutFiles();
        const auto grid = fileGridLayout (width, 4);
        EXPECT_EQ (editor.filesContainer.getBounds().getWidth(), grid.width);
        EXPECT_EQ (editor.filesContainer.getHeight(), grid.height);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (editor.fileRows[i]->getBounds(), grid.cell (i)) << width << " " << i;
            EXPECT_EQ (editor.fileRows[i]->getParentComponent(), &editor.filesContainer);
        }
    }
}

//==============================================================================
// One card from fetchable to local through the editor; the file lands in the song's
// folder under its download name and a second click sends nothing.
TEST_F (Songs, ACardThroughItsStates)
{
    auto& editor = openWith (library, 300);
    auto* vocal = editor.fileRows[1];
    EXPECT_EQ (vocal->currentLook().status, "Click to get WAV");
    EXPECT_TRUE (editor.getAllButton.isVisible());

    clickCard (*vocal);
    EXPECT_TRUE (vocal->isBusy());
    EXPECT_EQ (vocal->currentLook().status, getting);
    ASSERT_TRUE (waitForIdleCards());

    const auto expected = songFolder ("Summer Rain").getChildFile ("Summer Rain - Take 1 - Lead Vocal - 128 BPM - F# minor.wav");
    EXPECT_EQ (vocal->getLocalPath(), expected.getFullPathName());
    EXPECT_EQ (expected.loadFileAsString(), "RIFF f-vocal");
    EXPECT_EQ (vocal->currentLook().status, "Drag into your DAW");
    EXPECT_EQ (rig.service.requests().back().param ("song"), "s1");
    EXPECT_EQ (rig.service.requests().back().param ("format"), "wav");

    clickCard (*vocal);
    MessagePump::run (300);
    EXPECT_EQ (downloads(), 1u);

    // A failed get shows the service's text; the next click tries again.
    rig.service.on ("GET", "/api/desktop/file", FakeService::json (404, R"({"error": "No such stem."})"));
    auto* drums = editor.fileRows[2];
    clickCard (*drums);
    ASSERT_TRUE (waitForIdleCards());
    EXPECT_EQ (drums->currentLook().status, "No such stem.");
    EXPECT_FALSE (drums->isLocal());
    clickCard (*drums);
    ASSERT_TRUE (waitForIdleCards());
    EXPECT_EQ (downloads(), 3u);
}

// "Get all channels" asks once per missing channel (never the mix); when the last one
// arrives it gives way to "Drag all channels".
TEST_F (Songs, GetAllChannelsFetchesEachMissingChannelOnce)
{
    auto& editor = openWith (library, 200);
    ASSERT_TRUE (songFolder ("Summer Rain").createDirectory().wasOk());
    ASSERT_TRUE (songFolder ("Summer Rain").getChildFile ("Summer Rain - Take 1 - Drums - 128 BPM - F# minor.wav").replaceWithText ("d"));
    editor.rebuildFiles();

    EXPECT_TRUE (editor.getAllButton.isVisible());
    EXPECT_FALSE (editor.dragAllLabel.isVisible());

    rig.click (editor.getAllButton);
    rig.click (editor.getAllButton);   // busy cards ignore a second click
    ASSERT_TRUE (waitForIdleCards());
    MessagePump::run (200);

    juce::StringArray fetched;
    for (auto& r : rig.service.requests())
        if (r.path == "/api/desktop/file")
            fetched.add (r.param ("file"));
    fetched.sort (false);
    EXPECT_EQ (fetched, juce::StringArray ({ "f-bass", "f-vocal" }));
    EXPECT_FALSE (editor.fileRows[0]->isLocal()) << "the mix is not a channel";
    EXPECT_FALSE (editor.getAllButton.isVisible());
    EXPECT_TRUE (editor.dragAllLabel.isVisible());

    // A channel file deleted outside: the next layout offers the get again.
    ASSERT_TRUE (songFolder ("Summer Rain").getChildFile ("Summer Rain - Take 1 - Bass - 128 BPM - F# minor.wav").deleteFile());
    editor.resized();
    EXPECT_TRUE (editor.getAllButton.isVisible());
    EXPECT_FALSE (editor.dragAllLabel.isVisible());

    // A take with a mix and one channel shows neither.
    editor.takeBox.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_FALSE (editor.getAllButton.isVisible());
    EXPECT_FALSE (editor.dragAllLabel.isVisible());
}

// Downloads that finish while the Lyrics tab shows never bring the two controls up there.
TEST_F (Songs, AllChannelsControlsStayOffTheLyricsTab)
{
    auto& editor = openWith (library, 400);
    rig.click (editor.getAllButton);
    editor.setTab (1);
    EXPECT_FALSE (editor.getAllButton.isVisible());

    ASSERT_TRUE (waitForIdleCards());
    MessagePump::run (100);
    EXPECT_FALSE (editor.getAllButton.isVisible());
    EXPECT_FALSE (editor.dragAllLabel.isVisible());

    editor.selectTake (0);   // a take chosen while the Lyrics tab shows
    EXPECT_FALSE (editor.dragAllLabel.isVisible());

    editor.setTab (0);
    EXPECT_TRUE (editor.dragAllLabel.isVisible());
    EXPECT_FALSE (editor.getAllButton.isVisible());
}

// Switching the format, the take, the song or closing the window while cards download:
// the late answers touch nothing, and every file still lands on disk.
TEST_F (Songs, LateAnswersAfterTheCardsAreGone)
{
    auto& editor = openWith (library, 500);
    const auto folder = songFolder ("Summer Rain");

    clickCard (*editor.fileRows[1]);
    rig.click (editor.mp3Button);            // the format
    EXPECT_FALSE (rig.processor->preferWav.get());
    EXPECT_TRUE (editor.mp3Button.getToggleState());
    EXPECT_FALSE (editor.wavButton.getToggleState());
    EXPECT_EQ (editor.fileRows[1]->currentLook().status, "Click to get MP3");

    clickCard (*editor.fileRows[2]);
    editor.takeBox.setSelectedItemIndex (1, juce::sendNotificationSync);   // the take

    clickCard (*editor.fileRows[1]);
    editor.songList.selectRow (1);           // the song

    const auto vocalWav = folder.getChildFile ("Summer Rain - Take 1 - Lead Vocal - 128 BPM - F# minor.wav");
    const auto drumsMp3 = folder.getChildFile ("Summer Rain - Take 1 - Drums - 128 BPM - F# minor.mp3");
    const auto take2Mp3 = folder.getChildFile ("Summer Rain - Take 2 - Lead Vocal - 100 BPM.mp3");
    ASSERT_TRUE (MessagePump::until ([&] { return vocalWav.existsAsFile() && drumsMp3.existsAsFile() && take2Mp3.existsAsFile(); }));
    MessagePump::run (300);
    EXPECT_EQ (downloads(), 3u);
    EXPECT_TRUE (editor.fileRows.isEmpty());

    // Back on take 1 in WAV: the vocal is local at once; a click sends nothing.
    editor.songList.selectRow (0);
    editor.takeBox.setSelectedItemIndex (0, juce::sendNotificationSync);
    rig.click (editor.wavButton);
    EXPECT_TRUE (editor.fileRows[1]->isLocal());
    clickCard (*editor.fileRows[1]);
    MessagePump::run (200);
    EXPECT_EQ (downloads(), 3u);

    // A click on "WAV" while WAV is chosen rebuilds every card, also a downloading one:
    // the new card shows the download that runs for its file.
    clickCard (*editor.fileRows[3]);
    juce::Component::SafePointer<FileRow> before (editor.fileRows[3]);
    EXPECT_TRUE (before->isBusy());
    rig.click (editor.wavButton);
    EXPECT_EQ (before.getComponent(), nullptr);
    EXPECT_TRUE (editor.fileRows[3]->isBusy());

    // The window closes while the bass downloads: the file still arrives.
    rig.editor.reset();
    const auto bassWav = folder.getChildFile ("Summer Rain - Take 1 - Bass - 128 BPM - F# minor.wav");
    EXPECT_TRUE (MessagePump::until ([&] { return bassWav.existsAsFile(); }));
    MessagePump::run (300);
}

// A card built while its file downloads for a card that is gone (a Refresh, the window
// closed and opened again) shows the download and hears its end: once the file lands
// the card is local and "Drag all channels" counts it. Nothing is fetched twice.
TEST_F (Songs, ACardBuiltWhileItsFileDownloadsHearsItLand)
{
    auto& editor = openWith (library);

    // The service holds every file until the test lets it go.
    auto held = std::make_shared<std::atomic<bool>> (true);
    rig.service.on ("GET", "/api/desktop/file", [held] (const FakeService::Request& r)
    {
        while (held->load())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return fileBytes (r.param ("file"), 0);
    });
    struct LetGo { std::shared_ptr<std::atomic<bool>> flag; ~LetGo() { flag->store (false); } } letGoAtEnd { held };

    rig.click (editor.getAllButton);
    ASSERT_TRUE (MessagePump::until ([&] { return downloads() == 3; }));

    juce::Component::SafePointer<FileRow> asked (editor.fileRows[1]);
    rig.click (editor.refreshButton);
    ASSERT_TRUE (MessagePump::until ([&] { return asked == nullptr; })) << "Refresh builds the cards anew";
    ASSERT_EQ (cardNames(), juce::StringArray ({ "Mix", "Lead Vocal", "Drums", "Bass" }));

    EXPECT_FALSE (editor.fileRows[0]->isBusy()) << "nobody asked for the mix";
    for (int i = 1; i < 4; ++i)
    {
        EXPECT_TRUE (editor.fileRows[i]->isBusy()) << i;
        EXPECT_EQ (editor.fileRows[i]->currentLook().status, getting) << i;
    }

    held->store (false);
    EXPECT_TRUE (MessagePump::until ([&] { return editor.dragAllLabel.isVisible(); }, 5000));
    EXPECT_FALSE (editor.getAllButton.isVisible());
    for (int i = 1; i < 4; ++i)
    {
        EXPECT_TRUE (editor.fileRows[i]->isLocal()) << i;
        EXPECT_EQ (editor.fileRows[i]->currentLook().status, "Drag into your DAW") << i;
    }
    EXPECT_EQ (downloads(), 3u);

    // The window closes while take 2's vocal downloads; the window opened next shows it.
    held->store (true);
    editor.takeBox.setSelectedItemIndex (1, juce::sendNotificationSync);
    clickCard (*editor.fileRows[1]);
    ASSERT_TRUE (MessagePump::until ([&] { return downloads() == 4; }));
    rig.editor.reset();

    auto& reopened = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    ASSERT_EQ (cardNames(), juce::StringArray ({ "Mix", "Lead Vocal" }));
    EXPECT_TRUE (reopened.fileRows[1]->isBusy());
    EXPECT_EQ (reopened.fileRows[1]->currentLook().status, getting);

    held->store (false);
    EXPECT_TRUE (MessagePump::until ([&] { return ! reopened.fileRows[1]->isBusy(); }, 5000));
    EXPECT_TRUE (reopened.fileRows[1]->isLocal());
    EXPECT_EQ (reopened.fileRows[1]->currentLook().status, "Drag into your DAW");
    EXPECT_EQ (downloads(), 4u);
}

// The drag seams: "Drag all channels" hands every local channel over at once, after
// 4 px, once per press, never with the right button; a card drags only when local.
TEST_F (Songs, DragAllChannelsSeam)
{
    auto& editor = openWith (library);
    std::vector<juce::StringArray> drags;
    editor.dragAllStarter = [&] (const juce::StringArray& paths, juce::Component& from)
    {
        EXPECT_EQ (&from, &editor.dragAllLabel);
        drags.push_back (paths);
    };

    auto& label = editor.dragAllLabel;
    const juce::Point<float> down { 30, 10 };
    editor.mouseDrag (mouse (label, down, down + juce::Point<float> (0, 10), true));
    EXPECT_TRUE (drags.empty()) << "no local channel, no drag";

    rig.click (editor.getAllButton);
    ASSERT_TRUE (waitForIdleCards());
    ASSERT_TRUE (editor.dragAllLabel.isVisible());

    editor.mouseDrag (mouse (label, down, down + juce::Point<float> (3, 0), true));
    editor.mouseDrag (mouse (label, down, down + juce::Point<float> (10, 0), true, juce::ModifierKeys::rightButtonModifier));
    editor.mouseDrag (mouse (editor.refreshButton, down, down + juce::Point<float> (10, 0), true));
    EXPECT_TRUE (drags.empty());

    editor.mouseDrag (mouse (label, down, down + juce::Point<float> (4, 0), true));
    ASSERT_EQ (drags.size(), 1u);
    juce::StringArray channels;
    for (auto* name : { "Lead Vocal", "Drums", "Bass" })
        channels.add (songFolder ("Summer Rain").getChildFile (juce::String ("Summer Rain - Take 1 - ") + name + " - 128 BPM - F# minor.wav").getFullPathName());
    EXPECT_EQ (drags[0], channels);

    editor.mouseDrag (mouse (label, down, down + juce::Point<float> (50, 20), true));
    EXPECT_EQ (drags.size(), 1u) << "one drag per press";

    editor.mouseDrag (mouse (label, down, down + juce::Point<float> (6, 0), true, juce::ModifierKeys::leftButtonModifier,
                             juce::Time (2000)));
    EXPECT_EQ (drags.size(), 2u) << "the next press drags again";

    // A card: only local ones drag, one drag per press.
    std::vector<juce::StringArray> cardDrags;
    for (auto* row : editor.fileRows)
        row->startDrag = [&] (const juce::StringArray& paths, juce::Component&) { cardDrags.push_back (paths); };
    auto* mix = editor.fileRows[0];
    auto* bass = editor.fileRows[3];
    mix->mouseDrag (mouse (*mix, down, down + juce::Point<float> (20, 0), true));
    EXPECT_TRUE (cardDrags.empty());
    bass->mouseDrag (mouse (*bass, down, down + juce::Point<float> (20, 0), true));
    bass->mouseDrag (mouse (*bass, down, down + juce::Point<float> (40, 0), true));
    ASSERT_EQ (cardDrags.size(), 1u);
    EXPECT_EQ (cardDrags[0], juce::StringArray (channels[2]));
}

// Two channels whose names clean to one file name: the first is fetched, the user renames
// its file, the second is fetched into the freed name. The first card is no longer local,
// "Drag all channels" gives way to "Get all channels" and hands over nothing (never one
// path twice, never the second channel's file for the first); getting it again puts the
// first channel's own bytes beside the second's, and the drag offers each once.
TEST_F (Songs, DragAllChannelsOffersEachChannelsOwnFile)
{
    auto& editor = openWith (R"([{"id": "s1", "title": "Summer Rain", "access": "owner", "takes": [
        {"id": "t1", "number": 1, "files": [
            {"kind": "mix", "name": "Mix", "file": "f-mix"},
            {"kind": "vocal", "name": "Lead Vocal", "file": "f-a"},
            {"kind": "vocal", "name": "Lead: Vocal", "file": "f-b"}]}]}])");
    ASSERT_EQ (cardNames(), juce::StringArray ({ "Mix", "Lead Vocal", "Lead: Vocal" }));

    std::vector<juce::StringArray> drags, cardDrags;
    editor.dragAllStarter = [&] (const juce::StringArray& paths, juce::Component&) { drags.push_back (paths); };
    for (auto* row : editor.fileRows)
        row->startDrag = [&] (const juce::StringArray& paths, juce::Component&) { cardDrags.push_back (paths); };

    auto* first = editor.fileRows[1];
    auto* second = editor.fileRows[2];
    const auto shared = songFolder ("Summer Rain").getChildFile ("Summer Rain - Take 1 - Lead Vocal.wav");
    const auto copy = songFolder ("Summer Rain").getChildFile ("Summer Rain - Take 1 - Lead Vocal (2).wav");

    clickCard (*first);
    ASSERT_TRUE (waitForIdleCards());
    ASSERT_EQ (first->getLocalPath(), shared.getFullPathName());
    ASSERT_TRUE (shared.moveFileTo (songFolder ("Summer Rain").getChildFile ("my take.wav")));

    clickCard (*second);
    ASSERT_TRUE (waitForIdleCards());
    ASSERT_EQ (second->getLocalPath(), shared.getFullPathName());
    ASSERT_EQ (shared.loadFileAsString(), "RIFF f-b");

    editor.resized();
    EXPECT_FALSE (first->isLocal());
    EXPECT_EQ (first->currentLook().status, "Click to get WAV");
    EXPECT_TRUE (second->isLocal());
    EXPECT_TRUE (editor.getAllButton.isVisible());
    EXPECT_FALSE (editor.dragAllLabel.isVisible());

    // Kept in the build's screens folder to be looked at.
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile ("screens/files-one-channel-lost-its-file.png");
    out.getParentDirectory().createDirectory();
    out.deleteFile();
    {
        juce::FileOutputStream stream (out);
        ASSERT_TRUE (stream.openedOk());
        juce::PNGImageFormat().writeImageToStream (rig.snapshot(), stream);
    }

    const juce::Point<float> down { 30, 10 };
    editor.mouseDrag (mouse (editor.dragAllLabel, down, down + juce::Point<float> (20, 0), true));
    EXPECT_TRUE (drags.empty()) << drags.front().joinIntoString (" | ");
    first->mouseDrag (mouse (*first, down, down + juce::Point<float> (20, 0), true));
    first->mouseUp (mouse (*first, down, down + juce::Point<float> (20, 0), true));
    EXPECT_TRUE (cardDrags.empty()) << cardDrags.front().joinIntoString (" | ");

    rig.click (editor.getAllButton);
    ASSERT_TRUE (waitForIdleCards());
    EXPECT_EQ (downloads(), 3u);
    EXPECT_EQ (first->getLocalPath(), copy.getFullPathName());
    EXPECT_EQ (copy.loadFileAsString(), "RIFF f-a");
    EXPECT_EQ (shared.loadFileAsString(), "RIFF f-b");
    EXPECT_EQ (songFolder ("Summer Rain").getChildFile ("my take.wav").loadFileAsString(), "RIFF f-a") << "the user's file stays";
    EXPECT_TRUE (editor.dragAllLabel.isVisible());

    editor.mouseDrag (mouse (editor.dragAllLabel, down, down + juce::Point<float> (20, 0), true, juce::ModifierKeys::leftButtonModifier,
                             juce::Time (3000)));
    ASSERT_EQ (drags.size(), 1u);
    EXPECT_EQ (drags[0], juce::StringArray (copy.getFullPathName(), shared.getFullPathName()));

    // A channel's file renamed while the handle shows: the press finds it gone, hands
    // over no part of the set, and the grid offers the get again.
    ASSERT_TRUE (shared.moveFileTo (songFolder ("Summer Rain").getChildFile ("their take.wav")));
    ASSERT_TRUE (editor.dragAllLabel.isVisible());
    editor.mouseDrag (mouse (editor.dragAllLabel, down, down + juce::Point<float> (20, 0), true, juce::ModifierKeys::leftButtonModifier,
                             juce::Time (5000)));
    EXPECT_EQ (drags.size(), 1u) << drags.back().joinIntoString (" | ");
    EXPECT_FALSE (editor.dragAllLabel.isVisible());
    EXPECT_TRUE (editor.getAllButton.isVisible());
    EXPECT_EQ (second->currentLook().status, "Click to get WAV");
}

TEST_F (Songs, OpenTamoFolderGoesThroughTheOpener)
{
    auto& editor = openWith (library);
    std::vector<juce::StringArray> runs;
    editor.folderOpener = [&] (const juce::StringArray& a) { runs.push_back (a); return true; };

    const auto folder = rig.home.home().getChildFile ("Music/TAMO");
    EXPECT_FALSE (folder.exists());
    rig.click (editor.folderButton);
    EXPECT_TRUE (folder.isDirectory());
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_EQ (runs[0], juce::StringArray ("xdg-open", folder.getFullPathName()));
}

// A local card's outline follows the mouse: entering and leaving repaint the card.
TEST_F (Songs, HoverOutlineRepaints)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });   // no window manager under Xvfb

    auto& editor = openWith (library);
    editor.addToDesktop (0);
    editor.setVisible (true);
    MessagePump::run (200);
    ASSERT_NE (editor.getPeer(), nullptr);

    rig.click (editor.getAllButton);
    ASSERT_TRUE (waitForIdleCards());

    struct PaintCount : juce::Component
    {
        int paints = 0;
        void paint (juce::Graphics&) override { ++paints; }
    };

    auto* vocal = editor.fileRows[1];
    PaintCount probe;   // an overlay that never takes the mouse: it is painted whenever the card is
    probe.setInterceptsMouseClicks (false, false);
    probe.setBounds (vocal->getLocalBounds());
    vocal->addAndMakeVisible (probe);
    MessagePump::run (200);

    const int before = probe.paints;
    vocal->mouseEnter (mouse (*vocal, { 30, 20 }, { 30, 20 }, false));
    MessagePump::run (200);
    EXPECT_GT (probe.paints, before);

    const int entered = probe.paints;
    vocal->mouseExit (mouse (*vocal, { 30, 20 }, { 300, 20 }, false));
    MessagePump::run (200);
    EXPECT_GT (probe.paints, entered);

    vocal->removeChildComponent (&probe);
    editor.removeFromDesktop();
}

// The connected screen with songs and cards in every state, drawn to a PNG (kept in
// the build's screens folder to be looked at) and checked where it matters: the
// selected row's highlight and each card's status dot.
TEST_F (Songs, ConnectedScreenPainted)
{
    rig.processor->songId.set ("s1");
    auto& editor = openWith (library, 1500);
    const auto folder = songFolder ("Summer Rain");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("Summer Rain - Take 1 - Lead Vocal - 128 BPM - F# minor.wav").replaceWithText ("v"));
    editor.rebuildFiles();

    rig.service.on ("GET", "/api/desktop/file", [] (const FakeService::Request& r)
    {
        if (r.param ("file") == "f-drums")
            return FakeService::json (404, R"({"error": "This stem is still being made."})");
        return fileBytes (r.param ("file"), 1500);
    });
    clickCard (*editor.fileRows[2]);
    ASSERT_TRUE (MessagePump::until ([&] { return ! editor.fileRows[2]->isBusy(); }));
    clickCard (*editor.fileRows[3]);
    MessagePump::run (50);

    const auto image = rig.snapshot();
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile ("screens/songs-and-files.png");
    out.getParentDirectory().createDirectory();
    out.deleteFile();
    {
        juce::FileOutputStream stream (out);
        ASSERT_TRUE (stream.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }

    // The selected first row is highlighted; the second is not.
    const auto list = editor.songList.getBounds();
    EXPECT_EQ (image.getPixelAt (list.getX() + 6, list.getY() + 26), juce::Colour (Palette::selection));
    EXPECT_NE (image.getPixelAt (list.getX() + 6, list.getY() + 52 + 26), juce::Colour (Palette::selection));

    // Dots: mix fetchable, vocal local, drums failed, bass getting.
    const juce::Colour dots[] { juce::Colour (0xff3a322a), juce::Colour (Palette::accent), juce::Colour (0xff3a322a),
                                juce::Colour (0xffffd23f) };
    for (int i = 0; i < 4; ++i)
    {
        const auto card = editor.fileRows[i]->getScreenBounds() - editor.getScreenPosition();
        EXPECT_EQ (image.getPixelAt (card.getX() + 19, card.getY() + 28), dots[i]) << i;
    }
    EXPECT_EQ (editor.fileRows[2]->currentLook().status, "This stem is still being made.");
    EXPECT_TRUE (editor.getAllButton.isVisible());
}
