#include <gtest/gtest.h>

#include "FakeBrowser.h"
#include "HostPlayback.h"
#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"
#include "XScreenshot.h"
#include "XTestDriver.h"

// The harness checked against a window of the test's own before it is trusted with the
// plug-in's: real X input must reach a JUCE window at the points asked for, and the
// screenshot must show what was painted where it was painted.

namespace juce
{
    inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString ("|") << "]"; }
}

namespace
{
    /** A desktop window that records what reaches it: left half red, right half blue,
        a text field in the lower half. */
    struct Probe : juce::Component
    {
        juce::TextEditor field;
        juce::Array<juce::Point<int>> downs, ups, drags;
        juce::StringArray keys;

        Probe()
        {
            setOpaque (true);
            addAndMakeVisible (field);
            setBounds (100, 80, 400, 300);
            addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            setVisible (true);
        }

        ~Probe() override { removeFromDesktop(); }

        void resized() override            { field.setBounds (20, 220, 360, 30); }
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::blue);
            g.setColour (juce::Colours::red);
            g.fillRect (getLocalBounds().withWidth (getWidth() / 2));
        }

        void mouseDown (const juce::MouseEvent& e) override  { downs.add (e.getPosition()); }
        void mouseUp (const juce::MouseEvent& e) override    { ups.add (e.getPosition()); }
        void mouseDrag (const juce::MouseEvent& e) override  { drags.add (e.getPosition()); }

        bool keyPressed (const juce::KeyPress& key) override
        {
            keys.add (key.getTextDescription());
            return true;
        }

        unsigned long window() const
        {
            return getPeer() != nullptr ? (unsigned long) (juce::pointer_sized_uint) getPeer()->getNativeHandle() : 0;
        }
    };

    struct Harness : ::testing::Test
    {
        XTestDriver x;
        std::unique_ptr<Probe> probe;

        void SetUp() override
        {
            ASSERT_TRUE (x.isReady()) << "no X display with XTest";
            probe = std::make_unique<Probe>();
            ASSERT_NE (probe->window(), 0u);
            x.setTarget (probe->window());

            // Shown once the server says the window's pixels are ours.
            ASSERT_TRUE (MessagePump::until ([&]
            {
                const auto shot = XScreenshot::grab (x.getDisplay(), probe->window());
                return shot.isValid() && shot.getPixelAt (10, 10) == juce::Colours::red;
            }, 5000));
        }

        void TearDown() override
        {
            probe.reset();
            MessagePump::run (20);
        }
    };
}

TEST_F (Harness, ClicksAndDragsArriveAtWindowRelativePoints)
{
    x.click ({ 50, 60 });
    ASSERT_TRUE (MessagePump::until ([&] { return probe->ups.size() == 1; }, 3000));
    EXPECT_EQ (probe->downs[0], juce::Point<int> (50, 60));
    EXPECT_EQ (probe->ups[0], juce::Point<int> (50, 60));
    EXPECT_EQ (x.pointer(), juce::Point<int> (50, 60));

    // A drag keeps the button held all the way: every move in between is a drag.
    x.drag ({ 40, 40 }, { 340, 160 }, 10);
    ASSERT_TRUE (MessagePump::until ([&] { return probe->ups.size() == 2; }, 3000));
    EXPECT_EQ (probe->downs[1], juce::Point<int> (40, 40));
    EXPECT_EQ (probe->ups[1], juce::Point<int> (340, 160));
    ASSERT_GE (probe->drags.size(), 5);
    EXPECT_EQ (probe->drags.getLast(), juce::Point<int> (340, 160));

    for (int i = 1; i < probe->drags.size(); ++i)
        EXPECT_GE (probe->drags[i].x, probe->drags[i - 1].x);
}

TEST_F (Harness, TypesTextAndKeyCombinations)
{
    x.click ({ 200, 235 });   // into the text field
    ASSERT_TRUE (MessagePump::until ([&] { return probe->field.hasKeyboardFocus (true); }, 3000));

    const auto text = juce::String::fromUTF8 ("Verse 1: It's \"fine\" & 100% caf\xc3\xa9 \xe2\x80\xa6");
    x.type (text);
    EXPECT_TRUE (MessagePump::until ([&] { return probe->field.getText() == text; }, 3000))
        << probe->field.getText();

    // Ctrl+A then a letter replaces everything: the modifier was held with the key.
    ASSERT_TRUE (x.keyCombo ("ctrl+a"));
    x.type ("x");
    EXPECT_TRUE (MessagePump::until ([&] { return probe->field.getText() == "x"; }, 3000)) << probe->field.getText();

    // Outside the field the window itself gets Ctrl+S as one key with its modifier.
    x.click ({ 50, 50 });
    probe->grabKeyboardFocus();
    MessagePump::run (50);
    ASSERT_TRUE (x.keyCombo ("ctrl+s"));
    ASSERT_TRUE (x.keyCombo ("shift+Tab"));
    EXPECT_TRUE (MessagePump::until ([&] { return probe->keys.size() >= 2; }, 3000));
    EXPECT_EQ (probe->keys, juce::StringArray ({ "ctrl + S", "shift + tab" }));

    EXPECT_FALSE (x.keyCombo ("hyper+s"));
    EXPECT_FALSE (x.keyCombo ("ctrl+NoSuchKey"));
}

TEST_F (Harness, ScreenshotShowsWhatWasPaintedWhereItWasPainted)
{
    const auto shot = XScreenshot::grab (x.getDisplay(), probe->window());
    ASSERT_EQ (shot.getWidth(), 400);
    ASSERT_EQ (shot.getHeight(), 300);
    EXPECT_EQ (shot.getPixelAt (0, 0), juce::Colours::red);
    EXPECT_EQ (shot.getPixelAt (199, 150), juce::Colours::red);
    EXPECT_EQ (shot.getPixelAt (200, 150), juce::Colours::blue);
    EXPECT_EQ (shot.getPixelAt (399, 0), juce::Colours::blue);

    EXPECT_EQ (XScreenshot::geometry (x.getDisplay(), probe->window()), juce::Rectangle<int> (100, 80, 400, 300));

    const auto file = juce::File (TAMO_GUI_OUTPUT_DIR).getChildFile ("harness-probe.png");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (XScreenshot::savePng (shot, file));
    const auto back = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (back.isValid());
    EXPECT_EQ (back.getPixelAt (300, 10), juce::Colours::blue);

    // A window that has gone gives no picture.
    EXPECT_FALSE (XScreenshot::grab (x.getDisplay(), 0x7ffffff0).isValid());
}

//==============================================================================
TEST (HostPlaybackOfTheBundle, TransportMovesOnlyWhilePlayingAndAudioPassesUnchanged)
{
    TestHome home;
    juce::String error;
    auto plugin = TamoBundle::load (48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    HostPlayback::Settings settings;
    settings.seconds = 0.6;
    settings.startTime = 3.0;
    settings.playing = false;

    auto playback = std::make_unique<HostPlayback> (*plugin, settings);
    playback->start();

    MessagePump::until ([&] { return playback->blocksDone() >= 10; }, 3000);
    EXPECT_DOUBLE_EQ (playback->transportTime(), 3.0);   // stopped: the position stays

    playback->setPlaying (true);
    ASSERT_TRUE (MessagePump::until ([&] { return playback->isFinished(); }, 5000));
    playback->join();

    const auto blocks = (juce::int64) std::ceil (0.6 * 48000.0 / 512.0);
    EXPECT_EQ (playback->blocksDone(), blocks);
    EXPECT_GT (playback->transportTime(), 3.0);
    EXPECT_LT (playback->transportTime(), 3.6);
    EXPECT_EQ (playback->changedBlocks(), 0);

    playback.reset();   // the host's audio side lets go of the plug-in first
    plugin.reset();
    MessagePump::run (20);
}

//==============================================================================
TEST (FakeBrowserOnPath, RecordsEveryCallInsteadOfOpeningABrowser)
{
    TestHome home;
    FakeBrowser browser (home.home());

    for (auto url : { "http://127.0.0.1:1/link?c=A B", "http://127.0.0.1:1/x'y" })
    {
        juce::ChildProcess opener;
        ASSERT_TRUE (opener.start (juce::StringArray { "xdg-open", url }, 0));
        opener.waitForProcessToFinish (5000);
    }

    EXPECT_EQ (browser.calls(), juce::StringArray ({ "'http://127.0.0.1:1/link?c=A B'", "'http://127.0.0.1:1/x'y'" }));
}

// A desktop where no browser opens: the opener ends with a failure after logging the
// call, or none can be found on PATH at all.
TEST (FakeBrowserOnPath, StandsForAnOpenerThatFailsOrIsMissing)
{
    const struct { FakeBrowser::Opener opener; bool logged; } cases[] = {
        { FakeBrowser::Opener::fails, true },
        { FakeBrowser::Opener::missing, false },
    };

    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.logged ? "fails" : "missing");
        TestHome home;
        FakeBrowser browser (home.home(), c.opener);

        juce::ChildProcess opener;
        if (opener.start (juce::StringArray { "xdg-open", "http://127.0.0.1:1/link" }, 0))
        {
            ASSERT_TRUE (opener.waitForProcessToFinish (5000));
            EXPECT_NE (opener.getExitCode(), 0u);
        }

        EXPECT_EQ (browser.calls(), c.logged ? juce::StringArray ("'http://127.0.0.1:1/link'") : juce::StringArray());
    }

    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("PATH", {}), path);
}
