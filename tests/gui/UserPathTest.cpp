#include <gtest/gtest.h>

#include "FakeBrowser.h"
#include "FakeService.h"
#include "HostedEditorWindow.h"
#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"
#include "XScreenshot.h"
#include "XTestDriver.h"
#include "editor/WindowLayout.h"

// A user's first session, with real input only: the window opened through the host, a
// click on Connect sent through the X server, the browser's approval played by the fake
// service, and the songs on screen. Where to click comes from the window's layout rules
// for the window's size; what is on screen is read back from the X server.

namespace
{
    juce::File screens()
    {
        const juce::File dir (TAMO_GUI_OUTPUT_DIR);
        dir.createDirectory();
        return dir;
    }

    /** Pixels clearly brighter than the window's dark background: text and light marks. */
    int brightPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > 0.6f)
                    ++n;

        return n;
    }

    juce::Rectangle<int> slot (int w, int h, EditorState state, WindowLayout::Slot s)
    {
        return layoutWindow (w, h, state, 0).bounds[(size_t) s];
    }

    /** The plug-in's own tree inside the state a host saves (<VST3PluginState><IComponent>,
        base64 of the component's bytes: the tree, then JUCE's private block). */
    juce::ValueTree savedTree (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        juce::MemoryBlock bytes;

        if (xml != nullptr)
            if (auto* component = xml->getChildByName ("IComponent"))
                bytes.fromBase64Encoding (component->getAllSubText());

        juce::MemoryInputStream in (bytes, false);
        return juce::ValueTree::readFromStream (in);
    }

    const char* const songsJson = R"([
        {"id":"s1","title":"First Light","genre":"Indie","access":"owner","takes":[{"id":"t1","number":1,"bpm":92,"key":"A minor"}]},
        {"id":"s2","title":"Harbour Road","genre":"Folk","access":"owner","takes":[]},
        {"id":"s3","title":"Neon Rain","genre":"Synth","access":"view","takes":[]}
    ])";
}

TEST (UserPath, ConnectWithRealClicksAndSeeTheSongs)
{
    TestHome home;
    FakeService service;
    FakeBrowser browser (home.home());
    XTestDriver x;
    ASSERT_TRUE (x.isReady());
    home.useService (service.origin());

    service.on ("POST", "/api/desktop/link",
                FakeService::json (200, R"({"code":"WXYZ-4821","poll":"poll-1","path":"/link/approve?c=WXYZ-4821","expiresIn":600})"));
    service.on ("POST", "/api/desktop/poll", FakeService::json (200, R"({"token":"user-path-token"})"));
    service.on ("GET", "/api/desktop/me", FakeService::json (200, R"({"name":"Mara","tracksLeft":7,"tracksPerMonth":20})"));
    service.on ("GET", "/api/desktop/songs", FakeService::json (200, songsJson));

    juce::String error;
    auto plugin = TamoBundle::load (48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    {
        HostedEditorWindow window (*plugin);
        ASSERT_TRUE (window.waitUntilShown (x.getDisplay()));
        const auto view = window.findPluginWindow (x.getDisplay());
        x.setTarget (view);

        const int w = window.getBounds().getWidth(), h = window.getBounds().getHeight();
        ASSERT_EQ (w, 920);
        ASSERT_EQ (h, 620);

        // Signed out: nothing asked yet. Connect is where the layout puts it, and a
        // button is painted there (its fill differs from the background beside it).
        MessagePump::run (300);
        const auto signedOut = XScreenshot::grab (x.getDisplay(), view);
        XScreenshot::savePng (signedOut, screens().getChildFile ("user-path-1-signed-out.png"));
        EXPECT_TRUE (service.requests().empty());

        const auto connect = slot (w, h, EditorState::signedOut, WindowLayout::connectButton);
        ASSERT_FALSE (connect.isEmpty());
        EXPECT_NE (signedOut.getPixelAt (connect.getCentreX(), connect.getY() + 6),
                   signedOut.getPixelAt (connect.getCentreX(), connect.getY() - 6));

        // A real click on Connect starts the link; the browser opener gets the page.
        x.click (connect.getCentre());
        ASSERT_TRUE (MessagePump::until ([&] { return ! browser.calls().isEmpty(); }, 5000))
            << service.count ("POST", "/api/desktop/link") << " link requests";
        EXPECT_EQ (service.count ("POST", "/api/desktop/link"), 1u);
        EXPECT_EQ (browser.calls(), juce::StringArray ("'" + juce::String (service.origin()) + "/link/approve?c=WXYZ-4821'"));

        MessagePump::run (200);
        const auto awaiting = XScreenshot::grab (x.getDisplay(), view);
        XScreenshot::savePng (awaiting, screens().getChildFile ("user-path-2-awaiting-approval.png"));

        // Cancel replaced Connect, in its own place on the screen.
        const auto cancel = slot (w, h, EditorState::awaitingApproval, WindowLayout::cancelButton);
        EXPECT_NE (awaiting.getPixelAt (cancel.getCentreX(), cancel.getY() + 6),
                   awaiting.getPixelAt (cancel.getCentreX(), cancel.getY() - 6));

        // The service approves at the first poll; the window checks the account and lists the songs.
        ASSERT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs") == 1; }, 10000));
        MessagePump::run (400);

        for (auto& r : service.requests())
        {
            if (r.path == "/api/desktop/me" || r.path == "/api/desktop/songs")
            {
                EXPECT_EQ (r.header ("authorization"), "Bearer user-path-token") << r.path;
            }
        }

        EXPECT_EQ (home.appFolder().getChildFile ("plugin.token").loadFileAsString(), "user-path-token");

        const auto connected = XScreenshot::grab (x.getDisplay(), view);
        XScreenshot::savePng (connected, screens().getChildFile ("user-path-3-connected.png"));

        // One painted row per song, nothing below them; the list was empty before.
        const auto list = slot (w, h, EditorState::connected, WindowLayout::songList);
        ASSERT_FALSE (list.isEmpty());

        for (int row = 0; row < 5; ++row)
        {
            SCOPED_TRACE (row);
            const auto rowArea = list.withHeight (52).translated (0, row * 52);

            if (row < 3)
                EXPECT_GT (brightPixels (connected, rowArea), 40);
            else
                EXPECT_EQ (brightPixels (connected, rowArea), 0);

            EXPECT_EQ (brightPixels (signedOut, rowArea.withX (list.getX()).withWidth (40)), 0);
        }

        // A real click on the second song selects it: its row takes the highlight the
        // first row had.
        const auto row0 = list.withHeight (52), row1 = row0.translated (0, 52);
        const auto highlight = connected.getPixelAt (row0.getX() + 6, row0.getBottom() - 6);
        const auto plain = connected.getPixelAt (row1.getX() + 6, row1.getBottom() - 6);
        ASSERT_NE (highlight, plain);

        x.click (row1.getCentre());
        MessagePump::run (400);
        const auto second = XScreenshot::grab (x.getDisplay(), view);
        XScreenshot::savePng (second, screens().getChildFile ("user-path-4-second-song.png"));
        EXPECT_EQ (second.getPixelAt (row1.getX() + 6, row1.getBottom() - 6), highlight);
        EXPECT_EQ (second.getPixelAt (row0.getX() + 6, row0.getBottom() - 6), plain);

        // Keys reach the plug-in's own window too: a click into the notes field and typing.
        const auto notes = slot (w, h, EditorState::connected, WindowLayout::notesEditor);
        const auto before = brightPixels (second, notes.reduced (4));
        x.click (notes.getCentre());
        x.type ("warm close vocals");
        MessagePump::run (300);
        const auto typed = XScreenshot::grab (x.getDisplay(), view);
        XScreenshot::savePng (typed, screens().getChildFile ("user-path-5-notes-typed.png"));
        EXPECT_GT (brightPixels (typed, notes.reduced (4)), before + 50);
    }

    plugin.reset();
    MessagePump::run (20);
}

// The host restores a project while the window is open (a DAW's undo, or a project
// reopened in a running host): the song list moves to the restored song, and the
// project's next save holds what the window shows.
TEST (UserPath, AProjectRestoredWhileTheWindowIsOpenMovesTheSongList)
{
    TestHome home;
    FakeService service;
    XTestDriver x;
    ASSERT_TRUE (x.isReady());
    home.useService (service.origin());
    home.storeToken ("tok");
    service.on ("GET", "/api/desktop/me", FakeService::json (200, R"({"name":"Mara","tracksLeft":7,"tracksPerMonth":20})"));
    service.on ("GET", "/api/desktop/songs", FakeService::json (200, songsJson));

    juce::String error;
    auto plugin = TamoBundle::load (48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    {
        HostedEditorWindow window (*plugin);
        ASSERT_TRUE (window.waitUntilShown (x.getDisplay()));
        const auto view = window.findPluginWindow (x.getDisplay());
        x.setTarget (view);
        const int w = window.getBounds().getWidth(), h = window.getBounds().getHeight();

        const auto list = slot (w, h, EditorState::connected, WindowLayout::songList);
        const auto row0 = list.withHeight (52), row2 = row0.translated (0, 104);
        auto marginOf = [&] (const juce::Image& image, juce::Rectangle<int> row) { return image.getPixelAt (row.getX() + 6, row.getBottom() - 6); };

        ASSERT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs") == 1; }, 10000));
        MessagePump::run (400);
        const auto opened = XScreenshot::grab (x.getDisplay(), view);
        const auto highlight = marginOf (opened, row0), plain = marginOf (opened, row2);
        ASSERT_NE (highlight, plain);

        // The project is saved on the third song, chosen with a real click; then the
        // user goes back to the first.
        x.click (row2.getCentre());
        ASSERT_TRUE (MessagePump::until ([&] { return savedTree (*plugin)["song"].toString() == "s3"; }, 5000));
        juce::MemoryBlock project;
        plugin->getStateInformation (project);
        x.click (row0.getCentre());
        ASSERT_TRUE (MessagePump::until ([&] { return savedTree (*plugin)["song"].toString() == "s1"; }, 5000));
        MessagePump::run (300);
        ASSERT_EQ (marginOf (XScreenshot::grab (x.getDisplay(), view), row0), highlight);

        // The host restores the project while the window is open.
        plugin->setStateInformation (project.getData(), (int) project.getSize());
        const bool moved = MessagePump::until ([&]
        {
            const auto shot = XScreenshot::grab (x.getDisplay(), view);
            return marginOf (shot, row2) == highlight && marginOf (shot, row0) == plain;
        }, 5000);
        XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view), screens().getChildFile ("user-path-restored-project.png"));
        EXPECT_TRUE (moved) << "the song list still shows the song it had";

        const auto saved = savedTree (*plugin);
        EXPECT_EQ (saved["song"].toString(), "s3");
        EXPECT_EQ (saved["track"].toString(), "");

        window.close();
    }

    plugin.reset();
    MessagePump::run (20);
}
