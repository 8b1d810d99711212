#include "EditorRig.h"
#include "Contrast.h"
#include "editor/EditorTexts.h"

namespace
{
    juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

    bool near (juce::Colour a, juce::uint32 b, int tolerance = 2)
    {
        const juce::Colour c (b);
        return std::abs (a.getRed() - c.getRed()) <= tolerance && std::abs (a.getGreen() - c.getGreen()) <= tolerance
            && std::abs (a.getBlue() - c.getBlue()) <= tolerance;
    }

    /** The same picture in an area, give or take the anti-aliasing where a partial
        redraw's clip cuts through a glyph's edge. */
    bool sameInside (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! near (a.getPixelAt (x, y), b.getPixelAt (x, y).getARGB(), 8))
                    return false;
        return true;
    }

    /** The rows of an area holding ink that differs from the area's fill: first and last. */
    juce::Range<int> inkRows (const juce::Image& image, juce::Rectangle<int> area)
    {
        const auto fill = Contrast::commonest (image, area);
        int first = -1, last = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (Contrast::ratio (fill, image.getPixelAt (x, y)) > 2.0)
                {
                    if (first < 0)
                        first = y;
                    last = y;
                    break;
                }
        return { first, last + 1 };
    }

    /** Where the record card's body text is drawn. */
    juce::Rectangle<int> cardBody (const TamoEditor& editor)
    {
        const auto card = editor.recordCardArea;
        return { card.getX() + 14, card.getY() + 36, card.getWidth() - 28, card.getHeight() - 88 };
    }

    bool sameOutside (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> except)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (! except.contains (x, y) && a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }
}

TEST (EditorPainting, ComposedTexts)
{
    struct Daw { double bpm; bool playing; double time; const char* text; };
    const Daw daws[] = {
        { 120.0, true, 12.5, "DAW 120 BPM  \xc2\xb7  playing  \xc2\xb7  12.5 s" },
        { 97.5, false, 0.0, "DAW 97.5 BPM  \xc2\xb7  stopped  \xc2\xb7  0.0 s" },
        { 119.5, false, -1.0, "DAW 119.5 BPM  \xc2\xb7  stopped" },
        { 0.0, false, -1.0, "DAW tempo unknown  \xc2\xb7  stopped" },
    };
    for (auto& d : daws)
        EXPECT_EQ (EditorTexts::dawStatus (d.bpm, d.playing, d.time), utf8 (d.text));

    struct Info { double take, daw; juce::String text; };
    const juce::String hint ("Click a file to get it, then drag it onto a track. Files are saved in Music/TAMO.");
    const Info infos[] = {
        { 120.0, 121.0, "This take is 120 BPM and your DAW is at 121. Set the DAW to 120 so it lines up." },
        { 120.0, 120.5, "Tempo matches your DAW." },
        { 120.0, 0.0, "Tempo matches your DAW." },
        { 120.0, 119.5 - 0.25, "This take is 120 BPM and your DAW is at 119. Set the DAW to 120 so it lines up." },
        { 100.0, 120.5, "This take is 100 BPM and your DAW is at 120. Set the DAW to 100 so it lines up." },   // halves to even
        { 0.0, 120.0, hint },
    };
    for (auto& i : infos)
        EXPECT_EQ (EditorTexts::takeInfo (i.take, i.daw), i.text) << i.take << " " << i.daw;

    EXPECT_EQ (EditorTexts::recordCardBody ("Message", "Status"), "Message");
    EXPECT_EQ (EditorTexts::recordCardBody ("", "Status"), "Status");
    EXPECT_TRUE (EditorTexts::recordCardBody ("", "").startsWith ("Put TAMO on your vocal track"));
}

TEST (EditorPainting, PixelsTheWindowPins)
{
    EditorRig rig;
    rig.service.on ("POST", "/api/desktop/link",
                    FakeService::json (200, R"({"code": "ABCD-1234", "poll": "p-1", "path": "/a", "expiresIn": 60})"));
    rig.service.on ("POST", "/api/desktop/poll", FakeService::json (202, "{}"));
    auto& editor = rig.open();

    auto image = rig.snapshot();
    EXPECT_TRUE (near (image.getPixelAt (300, 54), Palette::outline));     // the line below the header
    EXPECT_TRUE (near (image.getPixelAt (300, 53), Palette::window));
    EXPECT_TRUE (near (image.getPixelAt (300, 55), Palette::window));
    EXPECT_TRUE (near (image.getPixelAt (21, 27), Palette::accent));       // logo square, left of the bars
    EXPECT_TRUE (near (image.getPixelAt (210, 315), Palette::accent));     // Connect: primary fill
    EXPECT_TRUE (near (image.getPixelAt (400, 315), Palette::panel));      // create account: plain fill

    rig.click (editor.connectButton);
    ASSERT_TRUE (rig.waitFor (EditorState::awaitingApproval));
    image = rig.snapshot();
    // Code box (200, 233, 260, 64): panel fill inside its rounded corners, window outside.
    EXPECT_TRUE (near (image.getPixelAt (210, 240), Palette::panel));
    EXPECT_TRUE (near (image.getPixelAt (450, 290), Palette::panel));
    EXPECT_TRUE (near (image.getPixelAt (200, 233), Palette::window, 12));
    EXPECT_TRUE (near (image.getPixelAt (465, 260), Palette::window));
}

TEST (EditorPainting, ALongStatusStaysInsideTheRecordCard)
{
    EditorRig rig ("tok");
    rig.serveAccount();
    rig.serveSongs();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));

    for (auto size : { juce::Point<int> (920, 620), juce::Point<int> (720, 560) })
    {
        editor.setSize (size.x, size.y);
        rig.processor->setStatus ("Sent.");
        const auto before = rig.snapshot();

        juce::String path ("/home/someone/.cache/");
        for (int i = 0; i < 12; ++i)
            path << "a-folder-name-without-spaces-" << i << "/";
        rig.processor->setStatus ("Couldn't send the take. It is kept at " + path + "TAMO vocal.wav");
        const auto after = rig.snapshot();

        const auto body = cardBody (editor);
        EXPECT_TRUE (sameOutside (before, after, body)) << size.toString();
    }
}

TEST (EditorPainting, ALongSentenceInTheRecordCardWrapsAtFullWidth)
{
    // JUCE squeezes a sentence onto one line when it fits at 70 % of its width; the card's
    // sentences (how a take ended, where it is kept) wrap onto its lines at full size instead.
    EditorRig rig ("tok");
    rig.serveAccount();
    rig.serveSongs();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));

    rig.processor->setStatus ("Your DAW jumped to another place on its timeline, so the take ended there. "
                              "Your vocal is on take 1 in TAMO, starting at 3.77 s. Open the studio to mix it.");

    for (auto size : { juce::Point<int> (920, 620), juce::Point<int> (720, 560) })
    {
        editor.setSize (size.x, size.y);
        const auto body = cardBody (editor);
        const auto rows = inkRows (rig.snapshot(), body);

        // One line of 12 px type inks about 12 rows; two lines, more than 20.
        EXPECT_GT (rows.getLength(), 20) << size.toString() << " " << rows.getStart() << ".." << rows.getEnd();
    }
}

TEST (EditorPainting, TheGripStaysOnTopThroughScreensAndSizes)
{
    EditorRig rig;
    auto& editor = rig.open();
    for (auto state : { EditorState::loading, EditorState::signedOut, EditorState::awaitingApproval,
                        EditorState::unreachable, EditorState::connected })
        for (int tab : { 0, 1 })
        {
            editor.state = state;
            editor.setTab (tab);
            EXPECT_TRUE (rig.gripOnTop()) << (int) state;
            editor.setSize (720, 560);
            EXPECT_TRUE (rig.gripOnTop()) << (int) state;
            editor.setSize (1600, 1200);
            EXPECT_TRUE (rig.gripOnTop()) << (int) state;
        }
}

// The 100 ms timer repaints the DAW status line, the take line and the record card
// only when what they show changed, and never the rest of the window.
TEST (EditorPainting, TheTimerRepaintsOnlyWhatChanged)
{
    // Sees every repaint the window asks for, with its rectangle.
    struct RepaintLog : juce::CachedComponentImage
    {
        std::vector<juce::Rectangle<int>> areas;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.push_back ({ 0, 0, 1 << 20, 1 << 20 }); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}
    };

    EditorRig rig ("tok");
    rig.serveAccount();
    rig.serveSongs();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));

    auto* log = new RepaintLog();
    editor.setVisible (true);                // repaints of a hidden window go nowhere
    editor.setCachedComponentImage (log);   // the window owns it from here
    MessagePump::run (250);                  // the first ticks show the current values
    log->areas.clear();

    MessagePump::run (500);                  // five ticks, nothing changed
    EXPECT_TRUE (log->areas.empty()) << log->areas.size();

    rig.processor->hostPlaying = true;
    MessagePump::run (250);
    ASSERT_EQ (log->areas.size(), 1u);
    EXPECT_EQ (log->areas[0], editor.dawStatusArea);

    log->areas.clear();
    rig.processor->setStatus ("Sent to take 1.");
    MessagePump::run (250);
    ASSERT_EQ (log->areas.size(), 1u);
    EXPECT_EQ (log->areas[0], editor.recordCardArea);

    // A new DAW tempo changes the header and the take line under the takes.
    log->areas.clear();
    rig.processor->hostBpm = 128.0;
    MessagePump::run (250);
    ASSERT_EQ (log->areas.size(), 2u);
    EXPECT_EQ (log->areas[0], editor.dawStatusArea);
    EXPECT_EQ (log->areas[1], editor.takeInfoArea);

    // A tempo that changes the header but not what the take line says repaints the header alone.
    log->areas.clear();
    rig.processor->hostBpm = 128.2;
    MessagePump::run (250);
    ASSERT_EQ (log->areas.size(), 1u);
    EXPECT_EQ (log->areas[0], editor.dawStatusArea);

    editor.setCachedComponentImage (nullptr);
}

// The take line compares the take's tempo with the DAW's. Drawn on a screen that keeps
// what it was shown and redraws only what the window asks for (as a real window
// does), it follows the header's tempo, and a part of it uncovered later (a combo's
// menu closing over it) matches the rest.
TEST (EditorPainting, TheTakeLineFollowsTheDawTempo)
{
    EditorRig rig ("tok");
    rig.serveAccount();
    rig.serveSongs();
    rig.processor->hostBpm = 120.0;
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    MessagePump::run (250);

    juce::Component screen;
    screen.setBounds (editor.getLocalBounds());
    screen.addAndMakeVisible (editor);
    editor.setBufferedToImage (true);
    const auto shown = [&] { return screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f); };

    const auto matching = shown();
    for (double bpm : { 128.0, 121.0, 120.0 })
    {
        SCOPED_TRACE (bpm);
        rig.processor->hostBpm = bpm;
        MessagePump::run (250);   // the timer's ticks

        const auto kept = shown();
        const auto fresh = rig.snapshot();   // everything drawn anew
        EXPECT_TRUE (sameInside (kept, fresh, editor.dawStatusArea));
        EXPECT_TRUE (sameInside (kept, fresh, editor.takeInfoArea));
        EXPECT_EQ (sameInside (fresh, matching, editor.takeInfoArea), bpm == 120.0);

        // A menu closes over the right half of the line: only that half is drawn again.
        editor.repaint (editor.takeInfoArea.withTrimmedLeft (editor.takeInfoArea.getWidth() / 2));
        EXPECT_TRUE (sameInside (shown(), fresh, editor.takeInfoArea));
    }

    screen.removeChildComponent (&editor);
    editor.setBufferedToImage (false);
}

// Disabled buttons in the window, the busy texts on them and the locked take start read
// at 4.5:1 or better.
TEST (EditorPainting, DisabledButtonsInTheWindowCanBeRead)
{
    EditorRig rig ("tok");
    rig.serveAccount();
    rig.serveSongs();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));

    for (int recordState : { (int) TamoProcessor::recording, (int) TamoProcessor::sending })
    {
        rig.processor->recordState.store (recordState);
        ASSERT_TRUE (MessagePump::until ([&] { return ! editor.recordButton.isEnabled(); }));
        const auto shown = rig.snapshot();
        EXPECT_GE (Contrast::ofTextIn (shown, editor.recordButton.getBounds().reduced (4)), 4.5) << recordState;

        // The take start, locked on the start in use, still reads.
        ASSERT_FALSE (editor.offsetLabel.isEnabled());
        EXPECT_GE (Contrast::ofTextIn (shown, editor.offsetLabel.getBounds().reduced (2)), 4.5) << recordState;
    }
    rig.processor->recordState.store (TamoProcessor::idle);

    // The Lyrics tab before anything is loaded: Save, Score and Rewrite are all disabled.
    editor.setTab (1);
    MessagePump::run (30);
    const auto lyrics = rig.snapshot();
    for (auto* button : { &editor.saveButton, &editor.scoreButton, &editor.rewriteButton })
    {
        if (! button->isShowing() || button->isEnabled())
            continue;
        EXPECT_GE (Contrast::ofTextIn (lyrics, button->getBounds().reduced (4)), 4.5) << button->getButtonText();
    }
}

// A song without takes has nothing to record onto: its Record button is disabled, and
// a take selected again enables it.
TEST (EditorPainting, TheRecordButtonNeedsATake)
{
    EditorRig rig ("tok");
    rig.serveAccount();
    rig.serveSongs();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    ASSERT_TRUE (MessagePump::until ([&] { return editor.recordButton.isEnabled(); }));

    editor.selectSong ("s2");   // no takes
    ASSERT_TRUE (MessagePump::until ([&] { return ! editor.recordButton.isEnabled(); }));
    EXPECT_EQ (editor.recordButton.getButtonText(), "Record my vocal onto this take");

    // Armed for another song, it still cancels.
    rig.processor->recordState.store (TamoProcessor::armed);
    ASSERT_TRUE (MessagePump::until ([&] { return editor.recordButton.isEnabled(); }));
    rig.processor->recordState.store (TamoProcessor::idle);
    ASSERT_TRUE (MessagePump::until ([&] { return ! editor.recordButton.isEnabled(); }));

    editor.selectSong ("s1");
    EXPECT_TRUE (MessagePump::until ([&] { return editor.recordButton.isEnabled(); }));
}

// The notes field centres its text and its placeholder in its height, as the combos
// beside it do.
TEST (EditorPainting, TheNotesFieldCentresItsText)
{
    EditorRig rig ("tok");
    rig.serveAccount();
    rig.serveSongs();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));

    // Space left above the ink minus the space left below it, in a component's bounds.
    const auto lean = [] (const juce::Image& image, juce::Rectangle<int> box)
    {
        const auto inside = box.reduced (2);
        const auto ink = inkRows (image, inside);
        EXPECT_FALSE (ink.isEmpty());
        return (ink.getStart() - inside.getY()) - (inside.getBottom() - ink.getEnd());
    };

    const auto placeholder = rig.snapshot();
    const int combo = lean (placeholder, editor.energyBox.getBounds().withTrimmedRight (40));   // not the arrow
    EXPECT_LE (std::abs (combo), 3);
    EXPECT_LE (std::abs (lean (placeholder, editor.notesEditor.getBounds()) - combo), 1);

    editor.notesEditor.setText ("Production notes, typed");
    EXPECT_LE (std::abs (lean (rig.snapshot(), editor.notesEditor.getBounds()) - combo), 1);
}
