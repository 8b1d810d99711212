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

#include <X11/Xlib.h>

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

    /** Where the link screen paints the code's box and the instructions under it: a
        column 360 high centred in the room under the header, as the window paints it. */
    struct LinkScreenAreas
    {
        juce::Rectangle<int> code, instructions;
    };

    LinkScreenAreas linkScreenAreas (int w, int h)
    {
        const int headerBottom = layoutWindow (w, h, EditorState::awaitingApproval, 0).header.getBottom();
        const int below = juce::jmax (0, h - headerBottom - 48);
        const int room = juce::jmax (0, w - 48);
        const int columnWidth = juce::jmin (room, 520);
        const int x = 24 + (room - columnWidth) / 2;
        const int top = headerBottom + 24 + (below - 360) / 2;
        return { { x, top + 76, 260, 64 }, { x, top + 152, columnWidth, 52 } };
    }

    /** The device code as the window paints it: 28 px bold monospaced, centred on a
        rounded panel. */
    juce::Image renderCode (const juce::String& code)
    {
        juce::Image image (juce::Image::RGB, 260, 64, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff0b0908));
        g.setColour (juce::Colour (0xff16120f));
        g.fillRoundedRectangle (image.getBounds().toFloat(), 12.0f);
        g.setColour (juce::Colour (0xfff2ede6));
        g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 28.0f, juce::Font::bold));
        g.drawText (code, image.getBounds(), juce::Justification::centred, true);
        return image;
    }

    /** The link screen's instructions as the window paints them when the browser did not
        open: 14 px in the warning colour, at most three lines. */
    juce::Image renderInstructions (const juce::String& text, juce::Rectangle<int> area)
    {
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff0b0908));
        g.setColour (juce::Colour (0xffff7a3d));
        g.setFont (juce::Font (14.0f));
        g.drawFittedText (text, image.getBounds(), juce::Justification::topLeft, 3, 1.0f);
        return image;
    }

    /** The text the owner of the CLIPBOARD selection hands over, asked for as a program
        the user pastes into asks (UTF8_STRING); empty when nobody owns it or no answer
        comes in time. */
    juce::String clipboardText (Display* display, int timeoutMs = 3000)
    {
        const auto clipboard = XInternAtom (display, "CLIPBOARD", False);
        const auto utf8 = XInternAtom (display, "UTF8_STRING", False);
        const auto property = XInternAtom (display, "TAMO_TEST_PASTE", False);

        if (XGetSelectionOwner (display, clipboard) == None)
            return {};

        const auto requestor = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection (display, clipboard, utf8, property, requestor, CurrentTime);
        XFlush (display);

        XEvent event {};
        const bool answered = MessagePump::until ([&]
        {
            return XCheckTypedWindowEvent (display, requestor, SelectionNotify, &event) == True;
        }, timeoutMs);

        juce::String text;

        if (answered && event.xselection.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, remaining = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty (display, requestor, property, 0, 1 << 16, True, AnyPropertyType,
                                &type, &format, &items, &remaining, &data);

            if (data != nullptr)
            {
                text = juce::String::fromUTF8 ((const char*) data, (int) items);
                XFree (data);
            }
        }

        XDestroyWindow (display, requestor);
        XFlush (display);
        return text;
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


// The same first session on a desktop where no browser can be opened: the opener fails,
// or there is none. The link screen says so and shows the approval address beside the
// code, in a field the user can copy it from; once the page is approved by hand, the
// window goes on to the songs.
class UserPathWithoutABrowser : public ::testing::TestWithParam<FakeBrowser::Opener>
{
};

TEST_P (UserPathWithoutABrowser, TheLinkScreenShowsTheAddressToOpenByHand)
{
    TestHome home;
    FakeService service;
    FakeBrowser browser (home.home(), GetParam());
    XTestDriver x;
    ASSERT_TRUE (x.isReady());
    home.useService (service.origin());

    service.on ("POST", "/api/desktop/link",
                FakeService::json (200, R"({"code":"WXYZ-4821","poll":"poll-1","path":"/link/approve?c=WXYZ-4821","expiresIn":600})"));
    service.on ("POST", "/api/desktop/poll", FakeService::json (202, "{}"));   // not approved yet
    service.on ("GET", "/api/desktop/me", FakeService::json (200, R"({"name":"Mara","tracksLeft":7,"tracksPerMonth":20})"));
    service.on ("GET", "/api/desktop/songs", FakeService::json (200, songsJson));

    const auto address = juce::String (service.origin()) + "/link/approve?c=WXYZ-4821";
    const auto suffix = GetParam() == FakeBrowser::Opener::fails ? "opener-fails" : "no-opener";

    juce::String error;
    auto plugin = TamoBundle::load (48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    {
        HostedEditorWindow window (*plugin);
        ASSERT_TRUE (window.waitUntilShown (x.getDisplay()));
        const auto view = window.findPluginWindow (x.getDisplay());
        x.setTarget (view);

        const int w = window.getBounds().getWidth(), h = window.getBounds().getHeight();
        const auto field = layoutWindow (w, h, EditorState::awaitingApproval, 0, true).bounds[(size_t) WindowLayout::linkAddress];
        const auto areas = linkScreenAreas (w, h);
        ASSERT_FALSE (field.isEmpty());

        MessagePump::run (300);
        const auto signedOut = XScreenshot::grab (x.getDisplay(), view);
        ASSERT_EQ (brightPixels (signedOut, field), 0);

        // A real click on Connect: the link starts, the browser doesn't open, and the
        // address appears under the instructions.
        x.click (slot (w, h, EditorState::signedOut, WindowLayout::connectButton).getCentre());
        const bool addressShown = MessagePump::until ([&]
        {
            return brightPixels (XScreenshot::grab (x.getDisplay(), view), field) > 40;
        }, 8000);

        const auto shown = XScreenshot::grab (x.getDisplay(), view);
        XScreenshot::savePng (shown, screens().getChildFile (juce::String ("user-path-no-browser-") + suffix + ".png"));
        ASSERT_TRUE (addressShown) << "no approval address on the link screen";

        EXPECT_EQ (service.count ("POST", "/api/desktop/link"), 1u);
        EXPECT_EQ (browser.calls(), GetParam() == FakeBrowser::Opener::fails ? juce::StringArray ("'" + address + "'")
                                                                              : juce::StringArray());

        // The code, and instructions that say the browser could not be opened (they tell
        // apart from the ones for an opened browser).
        EXPECT_LT (XScreenshot::differingPixels (shown.getClippedImage (areas.code), renderCode ("WXYZ-4821")), 3);

        const auto instructions = areas.instructions.withBottom (juce::jmin (areas.instructions.getBottom(), field.getY()));
        const auto painted = shown.getClippedImage (instructions);
        EXPECT_LT (XScreenshot::differingPixels (painted, renderInstructions (
                       "Your browser could not be opened. Open the address below in it, check that it shows this code, then click Connect the app.",
                       instructions)), 3);
        EXPECT_GT (XScreenshot::differingPixels (painted, renderInstructions (
                       "Your browser opened TAMO. Check that it shows this code, then click Connect the app.", instructions)), 100);

        // The address field is painted as a panel of its own, with the text in it, and the
        // user can copy the address: a click into it, select all, copy.
        EXPECT_EQ (shown.getPixelAt (field.getX() + 4, field.getBottom() - 5), juce::Colour (0xff16120f));
        EXPECT_EQ (signedOut.getPixelAt (field.getX() + 4, field.getBottom() - 5), juce::Colour (0xff0b0908));

        x.click (field.getCentre());
        x.keyCombo ("ctrl+a");
        x.keyCombo ("ctrl+c");
        MessagePump::run (100);
        EXPECT_EQ (clipboardText (x.getDisplay()), address);

        XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view),
                              screens().getChildFile (juce::String ("user-path-no-browser-") + suffix + "-selected.png"));

        // The user opens the address by hand and approves: the next poll brings the token,
        // and the window lists the songs.
        service.on ("POST", "/api/desktop/poll", FakeService::json (200, R"({"token":"by-hand-token"})"));
        ASSERT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs") == 1; }, 10000));
        MessagePump::run (400);

        EXPECT_EQ (home.appFolder().getChildFile ("plugin.token").loadFileAsString(), "by-hand-token");

        const auto connected = XScreenshot::grab (x.getDisplay(), view);
        XScreenshot::savePng (connected, screens().getChildFile (juce::String ("user-path-no-browser-") + suffix + "-connected.png"));
        const auto list = slot (w, h, EditorState::connected, WindowLayout::songList);

        for (int row = 0; row < 3; ++row)
            EXPECT_GT (brightPixels (connected, list.withHeight (52).translated (0, row * 52)), 40) << row;

        window.close();
    }

    plugin.reset();
    MessagePump::run (20);
}

INSTANTIATE_TEST_SUITE_P (UserPath, UserPathWithoutABrowser,
                          ::testing::Values (FakeBrowser::Opener::fails, FakeBrowser::Opener::missing),
                          [] (const ::testing::TestParamInfo<FakeBrowser::Opener>& opener)
                          {
                              return std::string (opener.param == FakeBrowser::Opener::fails ? "OpenerFails" : "NoOpenerOnPath");
                          });
