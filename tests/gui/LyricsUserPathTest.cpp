#include <gtest/gtest.h>

#include "FakeService.h"
#include "HostedEditorWindow.h"
#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"
#include "XScreenshot.h"
#include "XTestDriver.h"
#include "editor/WindowLayout.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// Lyrics written and saved with real keys through the host's window: the bundle's view
// opened by the host, clicks and keys sent through the X server, the saved sections read
// at the fake service, and the conflict dialog answered with its keys.

namespace
{
    juce::File screens()
    {
        const juce::File dir (TAMO_GUI_OUTPUT_DIR);
        dir.createDirectory();
        return dir;
    }

    /** One song's lyrics at the service: GET answers them; PUT stores them, or answers
        409 with them when its base version is not the stored one. */
    struct ServiceLyrics
    {
        std::mutex lock;
        juce::String sections = R"([{"id": "v1", "name": "Verse 1", "text": "Old line"}])";
        long long version = 3000000000000LL;
        std::vector<juce::var> puts;
        std::atomic<bool> holdPuts { false };   // a PUT waits (up to 10 s) while this holds

        std::string document()
        {
            return (R"({"sections": )" + sections + R"(, "updatedAt": )" + juce::String (version)
                    + R"(, "access": "owner"})").toStdString();
        }

        void serve (FakeService& service)
        {
            const std::string path = "/api/desktop/songs/s1/lyrics";
            service.on ("GET", path, [this] (const FakeService::Request&)
            {
                std::lock_guard<std::mutex> g (lock);
                return FakeService::json (200, document());
            });
            service.on ("PUT", path, [this] (const FakeService::Request& r)
            {
                for (int i = 0; i < 2000 && holdPuts.load(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));

                std::lock_guard<std::mutex> g (lock);
                const auto body = juce::JSON::parse (juce::String (r.body));
                puts.push_back (body);
                if (body.hasProperty ("baseUpdatedAt") && (juce::int64) body["baseUpdatedAt"] != version)
                    return FakeService::json (409, document());
                sections = juce::JSON::toString (body["sections"], true);
                version += 1000;
                return FakeService::json (200, document());
            });
        }

        /** Someone edits the lyrics in the browser. */
        void changeElsewhere (const juce::String& newSections)
        {
            std::lock_guard<std::mutex> g (lock);
            sections = newSections;
            version += 1000;
        }

        /** The stored sections as "name: text" lines, ids left out. */
        juce::StringArray stored()
        {
            std::lock_guard<std::mutex> g (lock);
            juce::StringArray out;
            const auto list = juce::JSON::parse (sections);
            for (int i = 0; i < list.size(); ++i)
                out.add (list[i]["name"].toString() + ": " + list[i]["text"].toString());
            return out;
        }

        size_t putCount()               { std::lock_guard<std::mutex> g (lock); return puts.size(); }
        juce::var lastPut()             { std::lock_guard<std::mutex> g (lock); return puts.empty() ? juce::var() : puts.back(); }
        long long currentVersion()      { std::lock_guard<std::mutex> g (lock); return version; }
    };

    juce::Rectangle<int> slot (int w, int h, int tab, WindowLayout::Slot s)
    {
        return layoutWindow (w, h, EditorState::connected, tab).bounds[(size_t) s];
    }

    /** A user signed in with one song, the service holding its lyrics, and the host with
        the bundle loaded. */
    struct LyricsSession
    {
        TestHome home;
        FakeService service;
        ServiceLyrics lyrics;
        XTestDriver x;
        std::unique_ptr<juce::AudioPluginInstance> plugin;

        ::testing::AssertionResult start()
        {
            if (! x.isReady())
                return ::testing::AssertionFailure() << "no X test driver";

            home.useService (service.origin());
            home.storeToken ("lyrics-token");
            service.on ("GET", "/api/desktop/me", FakeService::json (200, R"({"name":"Mara","tracksLeft":7,"tracksPerMonth":20})"));
            service.on ("GET", "/api/desktop/songs", FakeService::json (200,
                R"([{"id":"s1","title":"First Light","genre":"Indie","access":"owner","takes":[]}])"));
            lyrics.serve (service);

            juce::String error;
            plugin = TamoBundle::load (48000.0, 512, error);
            return plugin != nullptr ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << error;
        }

        /** Shows the window, opens the Lyrics tab with real clicks and clicks into the text
            once the song's lyrics are loaded. */
        ::testing::AssertionResult openLyrics (HostedEditorWindow& window)
        {
            if (! window.waitUntilShown (x.getDisplay()))
                return ::testing::AssertionFailure() << "the window never showed";

            x.setTarget (window.findPluginWindow (x.getDisplay()));
            const int w = window.getBounds().getWidth(), h = window.getBounds().getHeight();

            if (! MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs") == 1; }, 10000))
                return ::testing::AssertionFailure() << "the songs were never asked for";

            MessagePump::run (400);
            x.click (slot (w, h, 0, WindowLayout::lyricsTab).getCentre());

            if (! MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs/s1/lyrics") == 1; }, 5000))
                return ::testing::AssertionFailure() << "the lyrics were never asked for";

            MessagePump::run (400);
            x.click (slot (w, h, 1, WindowLayout::lyricsEditor).getCentre());
            return ::testing::AssertionSuccess();
        }
    };
}

TEST (LyricsUserPath, TypeSaveAndAnswerAConflictBothWaysWithRealKeys)
{
    LyricsSession session;
    ASSERT_TRUE (session.start());
    auto& [home, service, lyrics, x, plugin] = session;

    {
        HostedEditorWindow window (*plugin);
        ASSERT_TRUE (session.openLyrics (window));
        const int w = window.getBounds().getWidth(), h = window.getBounds().getHeight();

        // Replace the text with typed lines and save with Ctrl+S.
        x.keyCombo ("ctrl+a");
        x.type ("[Verse 1]\nCity lights fading out\nDrive all night\n\n[Chorus]\nWe run again");
        MessagePump::run (200);
        XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), x.getTarget()), screens().getChildFile ("lyrics-1-typed.png"));
        x.keyCombo ("ctrl+s");

        ASSERT_TRUE (MessagePump::until ([&] { return lyrics.putCount() == 1; }, 5000));
        MessagePump::run (300);
        EXPECT_EQ (lyrics.stored(), juce::StringArray ({ "Verse 1: City lights fading out\nDrive all night", "Chorus: We run again" }));
        EXPECT_EQ ((juce::int64) lyrics.lastPut()["baseUpdatedAt"], 3000000000000LL);
        EXPECT_EQ (lyrics.lastPut()["sections"][0]["id"].toString(), "v1");   // the kept id
        XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), x.getTarget()), screens().getChildFile ("lyrics-2-saved.png"));

        // Edited in the browser meanwhile; the next save meets the conflict. Return
        // answers the dialog with its first button, "Keep mine": sent again with no base.
        lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "From the browser"}])");
        x.type ("\nand on");
        x.keyCombo ("ctrl+s");
        ASSERT_TRUE (MessagePump::until ([&] { return lyrics.putCount() == 2; }, 5000));
        MessagePump::run (600);
        XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), x.getTarget()), screens().getChildFile ("lyrics-3-conflict.png"));
        EXPECT_TRUE (lyrics.stored() == juce::StringArray ({ "Verse 1: From the browser" }));

        x.keyCombo ("Return");
        ASSERT_TRUE (MessagePump::until ([&] { return lyrics.putCount() == 3; }, 5000));
        MessagePump::run (300);
        EXPECT_FALSE (lyrics.lastPut().hasProperty ("baseUpdatedAt"));
        EXPECT_EQ (lyrics.stored(), juce::StringArray ({ "Verse 1: City lights fading out\nDrive all night",
                                                         "Chorus: We run again\nand on" }));

        // Again, now answered "Load from TAMO" (its L key): the browser's version replaces
        // the text, so the next typed line is saved on top of it, against its version.
        lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "Browser wins"}])");
        x.type ("\nmine again");
        x.keyCombo ("ctrl+s");
        ASSERT_TRUE (MessagePump::until ([&] { return lyrics.putCount() == 4; }, 5000));
        MessagePump::run (600);
        x.keyCombo ("l");
        MessagePump::run (400);
        EXPECT_EQ (lyrics.putCount(), 4u);
        EXPECT_EQ (lyrics.stored(), juce::StringArray ({ "Verse 1: Browser wins" }));

        x.click (slot (w, h, 1, WindowLayout::lyricsEditor).getCentre());
        x.keyCombo ("ctrl+End");
        x.type ("\nthen mine");
        x.keyCombo ("ctrl+s");
        ASSERT_TRUE (MessagePump::until ([&] { return lyrics.putCount() == 5; }, 5000));
        MessagePump::run (300);
        EXPECT_EQ ((juce::int64) lyrics.lastPut()["baseUpdatedAt"], lyrics.currentVersion() - 1000);
        EXPECT_EQ (lyrics.stored(), juce::StringArray ({ "Verse 1: Browser wins\nthen mine" }));
        XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), x.getTarget()), screens().getChildFile ("lyrics-4-loaded-then-saved.png"));

        // Escape only closes the box: the typed text stays unsaved, so saving again
        // meets the same conflict, and keeping it then stores it.
        lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "Browser again"}])");
        x.type ("\nkept through Escape");
        x.keyCombo ("ctrl+s");
        ASSERT_TRUE (MessagePump::until ([&] { return lyrics.putCount() == 6; }, 5000));
        MessagePump::run (600);
        x.keyCombo ("Escape");
        MessagePump::run (400);
        EXPECT_EQ (lyrics.putCount(), 6u);
        x.keyCombo ("ctrl+s");
        ASSERT_TRUE (MessagePump::until ([&] { return lyrics.putCount() == 7; }, 5000));
        MessagePump::run (600);
        x.keyCombo ("Return");
        ASSERT_TRUE (MessagePump::until ([&] { return lyrics.putCount() == 8; }, 5000));
        MessagePump::run (300);
        EXPECT_EQ (lyrics.stored(), juce::StringArray ({ "Verse 1: Browser wins\nthen mine\nkept through Escape" }));
    }

    plugin.reset();
    MessagePump::run (20);
}

TEST (LyricsUserPath, TextTypedJustBeforeTheWindowAndTheProjectCloseReachesTheService)
{
    // The user types, closes the window and closes the project (the host releases the
    // plug-in) at once or a moment later: the typed text still reaches the service.
    for (const int gapMs : { 0, 20 })
    {
        SCOPED_TRACE (gapMs);
        LyricsSession session;
        ASSERT_TRUE (session.start());
        auto& [home, service, lyrics, x, plugin] = session;

        {
            HostedEditorWindow window (*plugin);
            ASSERT_TRUE (session.openLyrics (window));
            x.keyCombo ("ctrl+End");
            x.type ("\nlast line " + juce::String (gapMs));
            MessagePump::run (200);

            window.close();
        }

        if (gapMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (gapMs));

        plugin.reset();

        EXPECT_EQ (lyrics.putCount(), 1u);
        EXPECT_EQ (lyrics.stored(), juce::StringArray ({ "Verse 1: Old line\nlast line " + juce::String (gapMs) }));
        MessagePump::run (20);
    }
}

TEST (LyricsUserPath, ALineTypedWhileASaveIsOnItsWayReachesTheServiceWhenTheProjectCloses)
{
    // Saved with Ctrl+S, one more line typed while the save is still on its way, the
    // window closed and the plug-in released right after: the service ends up with the
    // last line, saved on the version the first save made.
    LyricsSession session;
    ASSERT_TRUE (session.start());
    auto& [home, service, lyrics, x, plugin] = session;
    const auto loaded = lyrics.currentVersion();

    {
        HostedEditorWindow window (*plugin);
        ASSERT_TRUE (session.openLyrics (window));
        lyrics.holdPuts = true;
        x.keyCombo ("ctrl+End");
        x.type ("\nsaved line");
        x.keyCombo ("ctrl+s");
        ASSERT_TRUE (MessagePump::until ([&] { return service.count ("PUT", "/api/desktop/songs/s1/lyrics") == 1; }, 5000));
        x.type ("\nlast line");
        MessagePump::run (200);

        window.close();
    }

    lyrics.holdPuts = false;
    plugin.reset();

    EXPECT_EQ (lyrics.putCount(), 2u);
    EXPECT_EQ (lyrics.stored(), juce::StringArray ({ "Verse 1: Old line\nsaved line\nlast line" }));
    EXPECT_EQ ((juce::int64) lyrics.lastPut()["baseUpdatedAt"], loaded + 1000);
    MessagePump::run (20);
}
