#include <gtest/gtest.h>

#include "FakeBrowser.h"
#include "FakeService.h"
#include "HostedEditorWindow.h"
#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"
#include "XScreenshot.h"
#include "XTestDriver.h"
#include "XdndTarget.h"
#include "editor/FileGridLayout.h"
#include "editor/WindowLayout.h"

// Take files out of the window the way a user drags them onto a DAW track: the bundle's
// editor in a host window, real clicks and drags through the X server, and another
// program's XDND drop target receiving the paths. One card, then "Drag all channels".

namespace juce
{
    inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString ("|") << "]"; }
}

namespace
{
    const char* const songsJson = R"([
        {"id": "s1", "title": "Summer Rain", "genre": "Pop", "access": "owner", "takes": [
            {"id": "t1", "number": 1, "bpm": 128, "key": "F# minor", "files": [
                {"kind": "mix", "name": "Mix", "file": "f-mix"},
                {"kind": "vocal", "name": "Lead Vocal", "file": "f-vocal"},
                {"kind": "drums", "name": "Drums", "file": "f-drums"}]}]}])";

    juce::File screens()
    {
        const juce::File dir (TAMO_GUI_OUTPUT_DIR);
        dir.createDirectory();
        return dir;
    }

    struct FileDragOut : ::testing::Test
    {
        TestHome home;
        FakeService service;
        FakeBrowser browser { home.home() };
        XTestDriver x;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<HostedEditorWindow> window;
        std::unique_ptr<XdndTarget> target;
        unsigned long view = 0;
        juce::Rectangle<int> filesArea;   // the files viewport in the view

        void SetUp() override
        {
            ASSERT_TRUE (x.isReady());
            home.useService (service.origin());
            home.storeToken ("tok");
            service.on ("GET", "/api/desktop/me", FakeService::json (200, R"({"name": "Mara", "tracksLeft": 7, "tracksPerMonth": 10})"));
            service.on ("GET", "/api/desktop/songs", FakeService::json (200, songsJson));
            service.on ("GET", "/api/desktop/file", [] (const FakeService::Request& r)
            {
                FakeService::Reply reply;
                reply.body = "RIFF " + r.param ("file");
                reply.contentType = "application/octet-stream";
                return reply;
            });

            juce::String error;
            plugin = TamoBundle::load (48000.0, 512, error);
            ASSERT_NE (plugin, nullptr) << error;

            window = std::make_unique<HostedEditorWindow> (*plugin);
            ASSERT_TRUE (window->waitUntilShown (x.getDisplay()));
            view = window->findPluginWindow (x.getDisplay());
            x.setTarget (view);
            ASSERT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs") == 1; }, 10000));
            MessagePump::run (400);

            const auto size = window->getBounds();
            filesArea = layoutWindow (size.getWidth(), size.getHeight(), EditorState::connected, 0)
                            .bounds[WindowLayout::filesViewport];

            // Another program's window to the right of the host's.
            target = std::make_unique<XdndTarget> (juce::Rectangle<int> (1100, 150, 400, 300));
            ASSERT_TRUE (target->isReady());
            x.setSettle ([this] { target->pump(); MessagePump::run (x.settleMs); target->pump(); });
            MessagePump::run (200);
        }

        void TearDown() override
        {
            target.reset();
            window.reset();
            plugin.reset();
            MessagePump::run (20);
        }

        /** Card i's centre in the view, by the grid rules for three cards. */
        juce::Point<int> card (int i) const
        {
            const auto grid = fileGridLayout (filesArea.getWidth(), 3);
            return grid.cell (i).getCentre() + filesArea.getPosition();
        }

        juce::Rectangle<int> slot (WindowLayout::Slot s) const
        {
            const auto size = window->getBounds();
            return layoutWindow (size.getWidth(), size.getHeight(), EditorState::connected, 0).bounds[(size_t) s];
        }

        juce::File takeFile (const char* name) const
        {
            return home.home().getChildFile ("Music/TAMO/Summer Rain")
                       .getChildFile (juce::String ("Summer Rain - Take 1 - ") + name + " - 128 BPM - F# minor.wav");
        }

        /** Presses at `from` (view coordinates), moves a few pixels to start the drag,
            then over to the middle of the drop target, and lets go there. */
        void dragOut (juce::Point<int> from, const juce::StringArray& paths)
        {
            x.moveTo (from);
            x.press();
            for (int i = 1; i <= 4; ++i)
                x.moveTo (from + juce::Point<int> (i * 3, 0));

            // Seen from outside while the drag runs: the plug-in's window owns the drag
            // selection and offers the files as a URI list, and nothing else. (JUCE 7
            // adds the type to the window's list again at every drag: duplicates are its own.)
            ASSERT_TRUE (MessagePump::until ([&] { return target->selectionOwner() == view; }, 3000));
            auto types = target->typeListOf (view);
            types.removeDuplicates (false);
            EXPECT_EQ (types, juce::StringArray ("text/uri-list"));
            EXPECT_EQ (XdndTarget::pathsFromUriList (target->fetchSelection ("text/uri-list")), paths);

            const auto origin = x.toRoot ({ 0, 0 });
            const juce::Point<int> middle (1300, 300);
            const auto start = from + juce::Point<int> (12, 0);
            for (int i = 1; i <= 12; ++i)
                x.moveTo (start + ((middle - origin) - start) * i / 12);

            MessagePump::until ([&] { target->pump(); return target->positions > 0; }, 3000);
            x.release();
            ASSERT_TRUE (MessagePump::until ([&] { target->pump(); return target->finished; }, 5000));
        }
    };
}

TEST_F (FileDragOut, OneCardThenAllChannels)
{
    // A real click fetches the vocal into the song's folder.
    x.click (card (1));
    ASSERT_TRUE (MessagePump::until ([&] { return takeFile ("Lead Vocal").existsAsFile(); }, 10000));
    MessagePump::run (300);
    EXPECT_EQ (service.count ("GET", "/api/desktop/file"), 1u);
    XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view), screens().getChildFile ("file-drag-1-vocal-fetched.png"));

    dragOut (card (1), juce::StringArray (takeFile ("Lead Vocal").getFullPathName()));
    EXPECT_EQ (target->drops, 1);
    EXPECT_EQ (target->droppedType, "text/uri-list");
    EXPECT_EQ (target->droppedPaths, juce::StringArray (takeFile ("Lead Vocal").getFullPathName()));
    EXPECT_EQ (service.count ("GET", "/api/desktop/file"), 1u) << "a drag fetches nothing";

    // "Get all channels" fetches the drums only; the handle then takes its place.
    const auto getAll = slot (WindowLayout::getAllButton);
    ASSERT_FALSE (getAll.isEmpty());
    x.click (getAll.getCentre());
    ASSERT_TRUE (MessagePump::until ([&] { return takeFile ("Drums").existsAsFile(); }, 10000));
    MessagePump::run (400);
    EXPECT_EQ (service.count ("GET", "/api/desktop/file"), 2u);
    XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view), screens().getChildFile ("file-drag-2-all-fetched.png"));

    target->drops = 0;
    target->finished = false;
    target->droppedPaths.clear();
    const juce::StringArray channels (takeFile ("Lead Vocal").getFullPathName(), takeFile ("Drums").getFullPathName());
    dragOut (slot (WindowLayout::dragAllLabel).getCentre(), channels);
    EXPECT_EQ (target->drops, 1);
    EXPECT_EQ (target->droppedPaths, channels);
    EXPECT_FALSE (target->droppedPaths.joinIntoString ("|").contains ("Mix"));

    // MP3: the cards look for MP3 files now, and a click fetches one in that format.
    x.click (slot (WindowLayout::mp3Button).getCentre());
    MessagePump::run (300);
    x.click (card (1));
    const auto vocalMp3 = takeFile ("Lead Vocal").withFileExtension ("mp3");
    ASSERT_TRUE (MessagePump::until ([&] { return vocalMp3.existsAsFile(); }, 10000));
    EXPECT_EQ (service.requests().back().param ("format"), "mp3");
    EXPECT_EQ (vocalMp3.loadFileAsString(), "RIFF f-vocal");

    // "Open TAMO folder" and "Open in studio" start the desktop's opener directly, the
    // folder and the page each as one argument.
    x.click (slot (WindowLayout::folderButton).getCentre());
    x.click (slot (WindowLayout::studioButton).getCentre());
    ASSERT_TRUE (MessagePump::until ([&] { return browser.calls().size() == 2; }, 5000)) << browser.calls().joinIntoString ("\n");
    EXPECT_EQ (browser.calls()[0], "'" + home.home().getChildFile ("Music/TAMO").getFullPathName() + "'");
    EXPECT_EQ (browser.calls()[1], "'" + juce::String (service.origin()) + "/song/s1'");
}
