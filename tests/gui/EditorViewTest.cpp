#include <gtest/gtest.h>

#include "FakeService.h"
#include "HostedEditorWindow.h"
#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"
#include "XScreenshot.h"
#include "XTestDriver.h"

// The plug-in's view as a DAW opens it: the built bundle's IPlugView attached to an X11
// window of this host, on an X server of the test's own.

namespace
{
    juce::File screens()
    {
        const juce::File dir (TAMO_GUI_OUTPUT_DIR);
        dir.createDirectory();
        return dir;
    }

    /** The number of distinct colours in the picture (up to a cap): a view that painted
        nothing is one flat colour. */
    int coloursIn (const juce::Image& image, int cap = 8)
    {
        juce::Array<juce::uint32> seen;

        for (int y = 0; y < image.getHeight() && seen.size() < cap; y += 3)
            for (int x = 0; x < image.getWidth() && seen.size() < cap; x += 3)
                seen.addIfNotAlreadyThere (image.getPixelAt (x, y).getARGB());

        return seen.size();
    }

    struct HostedView : ::testing::Test
    {
        TestHome home;
        FakeService service;
        XTestDriver x;
        std::unique_ptr<juce::AudioPluginInstance> plugin;

        void SetUp() override
        {
            ASSERT_TRUE (x.isReady()) << "no X display with XTest";
            home.useService (service.origin());
            reload();
        }

        /** A new instance of the plug-in: its client reads the app folder as it starts. */
        void reload()
        {
            plugin.reset();
            juce::String error;
            plugin = TamoBundle::load (48000.0, 512, error);
            ASSERT_NE (plugin, nullptr) << error;
        }

        void TearDown() override
        {
            plugin.reset();
            MessagePump::run (20);
        }

        /** The plug-in's own window as the X server has it. */
        juce::Rectangle<int> viewGeometry (const HostedEditorWindow& window) const
        {
            return XScreenshot::geometry (x.getDisplay(), window.findPluginWindow (x.getDisplay()));
        }

        bool viewHasSize (const HostedEditorWindow& window, int w, int h) const
        {
            return MessagePump::until ([&]
            {
                const auto g = viewGeometry (window);
                return g.getWidth() == w && g.getHeight() == h;
            }, 5000);
        }
    };
}

TEST_F (HostedView, OpensAt920x620AndResizesOnlyWithinItsLimits)
{
    HostedEditorWindow window (*plugin);
    ASSERT_TRUE (window.isOpen());
    ASSERT_TRUE (window.waitUntilShown (x.getDisplay()));

    EXPECT_EQ (window.getBounds().getWidth(), 920);
    EXPECT_EQ (window.getBounds().getHeight(), 620);
    EXPECT_TRUE (viewHasSize (window, 920, 620)) << viewGeometry (window).toString();

    // The plug-in paints its own window: more than the host's black shows on screen.
    MessagePump::run (300);
    const auto opened = XScreenshot::grab (x.getDisplay(), window.findPluginWindow (x.getDisplay()));
    ASSERT_TRUE (opened.isValid());
    EXPECT_GT (coloursIn (opened), 1);
    XScreenshot::savePng (opened, screens().getChildFile ("view-920x620.png"));

    struct Case { int askW, askH, w, h; const char* what; };

    const Case cases[] =
    {
        { 1600, 1200, 1600, 1200, "largest" },
        {  720,  560,  720,  560, "smallest" },
        { 1700, 1300, 1600, 1200, "beyond the largest" },
        {  600,  400,  720,  560, "below the smallest" },
        { 1650,  500, 1600,  560, "too wide and too low" },
        { 1000,  700, 1000,  700, "within" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        window.resizeTo (c.askW, c.askH);

        // The host asked the view, which answered with the nearest size it takes; the
        // host's window and the plug-in's own window both end up at that size.
        EXPECT_TRUE (viewHasSize (window, c.w, c.h)) << viewGeometry (window).toString();
        EXPECT_EQ (window.getBounds().getWidth(), c.w);
        EXPECT_EQ (window.getBounds().getHeight(), c.h);

        if (c.askW == c.w && c.askH == c.h && c.w != 1000)
        {
            MessagePump::run (300);
            const auto shot = XScreenshot::grab (x.getDisplay(), window.findPluginWindow (x.getDisplay()));
            ASSERT_EQ (shot.getWidth(), c.w);
            ASSERT_EQ (shot.getHeight(), c.h);

            // Painted out to the new corner, not only in the old area.
            EXPECT_GT (coloursIn (shot.getClippedImage ({ c.w / 2, c.h / 2, c.w / 2, c.h / 2 })), 1);
            XScreenshot::savePng (shot, screens().getChildFile ("view-" + juce::String (c.w) + "x" + juce::String (c.h) + ".png"));
        }
    }

    window.close();
    MessagePump::run (50);
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}

TEST_F (HostedView, ClosedAndReopenedWhileTheAccountCheckIsUnderWay)
{
    // A stored token makes the window ask for the account as it opens; the service
    // takes its time, so every close below lands while that request is under way.
    home.storeToken ("token-in-flight");
    reload();

    auto slow = FakeService::json (200, R"({"name":"Mara","tracksLeft":3,"tracksPerMonth":20})");
    slow.delayMs = 1200;
    service.on ("GET", "/api/desktop/me", slow);

    auto songs = FakeService::json (200, R"([{"id":"s1","title":"First Light","access":"owner","takes":[]}])");
    songs.delayMs = 300;
    service.on ("GET", "/api/desktop/songs", songs);

    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE (round);
        HostedEditorWindow window (*plugin);
        ASSERT_TRUE (window.waitUntilShown (x.getDisplay()));
        ASSERT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/me") >= (size_t) round; }, 5000));

        // Closed at once, the last time with the song list asked for too.
        if (round == 3)
            MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs") >= 1; }, 5000);

        window.close();
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
    }

    // The late answers arrive with no window to take them.
    MessagePump::run (1600);

    // A window opened now works from a clean start and reaches the connected screen.
    HostedEditorWindow window (*plugin);
    ASSERT_TRUE (window.waitUntilShown (x.getDisplay()));
    const auto songCalls = service.count ("GET", "/api/desktop/songs");
    EXPECT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs") > songCalls; }, 5000));
    MessagePump::run (500);

    const auto shot = XScreenshot::grab (x.getDisplay(), window.findPluginWindow (x.getDisplay()));
    ASSERT_TRUE (shot.isValid());
    XScreenshot::savePng (shot, screens().getChildFile ("view-reopened.png"));
    EXPECT_EQ (shot.getWidth(), 920);
}
