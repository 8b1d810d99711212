#include <gtest/gtest.h>

#include "FakeBrowser.h"
#include "FakeService.h"
#include "HostPlayback.h"
#include "HostedEditorWindow.h"
#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"
#include "XScreenshot.h"
#include "XTestDriver.h"
#include "editor/WindowLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <X11/Xlib.h>

#include <cmath>

// A vocal recorded onto a take from the real window of the built bundle, as a user does
// it in a DAW: connect, pick a song and a take, type where the take starts, arm, let the
// host's transport run with a known signal, stop. Every step is real X input.

namespace
{
    // Where the window puts things at its default size, 920 x 620, from its layout rules.
    juce::Point<int> centreOf (EditorState state, WindowLayout::Slot slot)
    {
        return layoutWindow (920, 620, state, 0).bounds[(size_t) slot].getCentre();
    }

    juce::Point<int> connectButton() { return centreOf (EditorState::signedOut, WindowLayout::connectButton); }
    juce::Point<int> takeBox()       { return centreOf (EditorState::connected, WindowLayout::takeBox); }
    juce::Point<int> recordButton()  { return centreOf (EditorState::connected, WindowLayout::recordButton); }
    juce::Point<int> offsetField()   { return centreOf (EditorState::connected, WindowLayout::offsetLabel); }

    /** The second row of the song list: rows are 52 pixels high. */
    juce::Point<int> secondSongRow()
    {
        const auto list = layoutWindow (920, 620, EditorState::connected, 0).bounds[(size_t) WindowLayout::songList];
        return { list.getCentreX(), list.getY() + 52 + 26 };
    }

    /** The record card's status text, where the window draws it inside the card. */
    juce::Rectangle<int> cardBody()
    {
        const auto card = *layoutWindow (920, 620, EditorState::connected, 0).recordCard;
        return { card.getX() + 14, card.getY() + 36, card.getWidth() - 28, card.getHeight() - 88 };
    }

    constexpr double rate = 48000.0;
    constexpr double transportStart = 6.0;   // where the host's transport stands when play is pressed

    const std::string songs = R"([
        {"id": "s1", "title": "First Light", "genre": "Pop", "access": "owner",
         "takes": [{"id": "t11", "number": 1, "files": []}]},
        {"id": "s2", "title": "Harbour", "genre": "Rock", "access": "owner",
         "takes": [{"id": "t21", "number": 1, "bpm": 120, "files": []},
                   {"id": "t22", "number": 2, "bpm": 120, "files": []}]}])";

    /** The host's input: a different value for every sample and channel, so a take's
        frames can be placed in the signal exactly. */
    float signalAt (int channel, juce::int64 n)
    {
        auto h = (juce::uint32) (n * 2654435761LL + channel * 40503LL);
        h ^= h >> 15;
        h *= 0x2c1b3c6dU;
        h ^= h >> 12;
        return ((float) (h & 0xffff) / 65535.0f - 0.5f) * 0.8f;
    }

    struct Wav
    {
        double rate = 0;
        int channels = 0;
        juce::AudioBuffer<float> audio;
    };

    std::optional<Wav> readWav (const void* data, size_t size)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (data, size, true), true));
        if (reader == nullptr)
            return std::nullopt;

        Wav w;
        w.rate = reader->sampleRate;
        w.channels = (int) reader->numChannels;
        w.audio.setSize (w.channels, (int) reader->lengthInSamples);
        reader->read (&w.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        return w;
    }

    /** The take holds an unbroken stretch of the signal, at least minSeconds long. */
    ::testing::AssertionResult holdsTheSignal (const Wav& w, double minSeconds, juce::int64 samplesPlayed)
    {
        if (w.rate != rate || w.channels != 2)
            return ::testing::AssertionFailure() << w.channels << " channels at " << w.rate << " Hz";

        const int frames = w.audio.getNumSamples();
        if (frames < (int) (minSeconds * rate))
            return ::testing::AssertionFailure() << "only " << frames << " frames";

        const auto near = [] (float a, float b) { return std::abs (a - b) <= 1.0e-6f; };   // 24 bits

        // Where in the host's signal the take begins.
        juce::int64 start = -1;
        for (juce::int64 k = 0; k < samplesPlayed && start < 0; ++k)
        {
            bool match = true;
            for (int i = 0; i < 16 && match; ++i)
                for (int ch = 0; ch < 2 && match; ++ch)
                    match = near (w.audio.getSample (ch, i), signalAt (ch, k + i));
            if (match)
                start = k;
        }

        if (start < 0)
            return ::testing::AssertionFailure() << "the first frames are not the host's signal";

        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (! near (w.audio.getSample (ch, i), signalAt (ch, start + i)))
                    return ::testing::AssertionFailure() << "frame " << i << " channel " << ch << " differs";

        return ::testing::AssertionSuccess();
    }

    /** The card's status text as the window draws it: 12 px, muted on the card's panel. */
    juce::Image renderCardBody (const juce::String& text)
    {
        juce::Image image (juce::Image::RGB, cardBody().getWidth(), cardBody().getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff16120f));
        g.setColour (juce::Colour (0xff9a9188));
        g.setFont (juce::Font (12.0f));
        g.drawFittedText (text, image.getBounds(), juce::Justification::topLeft, 3, 1.0f);
        return image;
    }

    juce::File screens()
    {
        const juce::File dir (TAMO_GUI_OUTPUT_DIR);
        dir.createDirectory();
        return dir;
    }

    /** The topmost mapped override-redirect window on the screen (a popup menu), or 0. */
    ::Window topmostPopup (Display* display)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        ::Window found = 0;

        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes a;
                if (XGetWindowAttributes (display, children[i], &a) != 0 && a.map_state == IsViewable && a.override_redirect)
                    found = children[i];
            }
            XFree (children);
        }
        return found;
    }

    struct RecordFromTheWindow : ::testing::Test
    {
        TestHome home;
        FakeService service;
        XTestDriver x;
        std::unique_ptr<FakeBrowser> browser;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<HostPlayback> playback;
        std::unique_ptr<HostedEditorWindow> window;
        unsigned long view = 0;

        void SetUp() override
        {
            ASSERT_TRUE (x.isReady()) << "no X display with XTest";
            home.useService (service.origin());
            browser = std::make_unique<FakeBrowser> (home.home());

            service.on ("POST", "/api/desktop/link", FakeService::json (200,
                R"({"code": "WXYZ-5678", "poll": "p-9", "path": "/link/approve?c=WXYZ", "expiresIn": 600})"));
            service.on ("POST", "/api/desktop/poll", FakeService::json (200, R"({"token": "tok-e2e"})"));
            service.on ("GET", "/api/desktop/me", FakeService::json (200, R"({"name": "Mara", "tracksLeft": 4, "tracksPerMonth": 10})"));
            service.on ("GET", "/api/desktop/songs", FakeService::json (200, songs));

            juce::String error;
            plugin = TamoBundle::load (rate, 512, error);
            ASSERT_NE (plugin, nullptr) << error;

            // The host's audio runs all along; its transport waits, stopped, at 6 s.
            HostPlayback::Settings settings;
            settings.sampleRate = rate;
            settings.blockSize = 512;
            settings.playing = false;
            settings.startTime = transportStart;
            settings.seconds = 60.0;
            settings.signal = signalAt;
            playback = std::make_unique<HostPlayback> (*plugin, settings);
            playback->start();

            window = std::make_unique<HostedEditorWindow> (*plugin);
            ASSERT_TRUE (window->waitUntilShown (x.getDisplay()));
            view = window->findPluginWindow (x.getDisplay());
            ASSERT_NE (view, 0u);
            x.setTarget (view);
            MessagePump::run (300);
        }

        void TearDown() override
        {
            window.reset();
            playback.reset();
            plugin.reset();
            MessagePump::run (20);
        }

        juce::Image cardShown() const
        {
            return XScreenshot::grab (x.getDisplay(), view).getClippedImage (cardBody());
        }

        /** Connect: the browser opens with the code, the fake approves at its first poll. */
        void connect()
        {
            x.click (connectButton());
            ASSERT_TRUE (MessagePump::until ([&] { return service.count ("GET", "/api/desktop/songs") >= 1; }, 15000));
            MessagePump::run (400);
        }

        /** Picks a take from the take box's menu with real clicks: the box opens its
            popup, and the item at the given place among `items` is clicked. */
        void pickTake (int item, int items)
        {
            x.click (takeBox());
            ::Window popup = 0;
            ASSERT_TRUE (MessagePump::until ([&] { return (popup = topmostPopup (x.getDisplay())) != 0; }, 3000));
            const auto menu = XScreenshot::geometry (x.getDisplay(), popup);
            MessagePump::run (300);   // the menu's items answer the mouse once it has settled
            x.setTarget (popup);
            x.click ({ menu.getWidth() / 2, menu.getHeight() * (2 * item + 1) / (2 * items) });
            x.setTarget (view);
            MessagePump::run (200);
        }

        /** Types where the take starts in the DAW into the card's field. */
        void typeTakeStart (const juce::String& seconds)
        {
            x.click (offsetField());
            MessagePump::run (200);
            x.keyCombo ("ctrl+a");
            x.type (seconds);
            x.keyCombo ("Return");
            MessagePump::run (200);
        }

        /** Clicks the record button, lets the transport play for a while, stops it. */
        void recordFromTheWindow (double seconds)
        {
            x.click (recordButton());
            MessagePump::run (300);

            playback->setPlaying (true);
            MessagePump::run ((int) (seconds * 1000));
            playback->setPlaying (false);
        }

        std::vector<FakeService::Request> uploads() const
        {
            std::vector<FakeService::Request> found;
            for (auto& r : service.requests())
                if (r.path == "/api/desktop/vocal")
                    found.push_back (r);
            return found;
        }

        juce::Array<juce::File> keptRecordings() const
        {
            return home.tempFolder().findChildFiles (juce::File::findFiles, false, "TAMO vocal*.wav");
        }
    };
}

TEST_F (RecordFromTheWindow, AVocalGoesToTheChosenTakeAndAFailedUploadKeepsIt)
{
    connect();

    // The second song, then its second take from the take box's menu.
    x.click (secondSongRow());
    MessagePump::run (200);
    pickTake (1, 2);

    // The take starts at 2.5 s in the DAW.
    typeTakeStart ("2.5");

    service.on ("POST", "/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));
    recordFromTheWindow (2.3);

    ASSERT_TRUE (MessagePump::until ([&] { return uploads().size() == 1; }, 15000));
    MessagePump::run (600);
    ASSERT_EQ (uploads().size(), 1u);

    const auto sent = uploads().front();
    ASSERT_NE (sent.part ("file"), nullptr);
    ASSERT_NE (sent.part ("offsetMs"), nullptr);
    EXPECT_EQ (sent.part ("song")->content, "s2");
    EXPECT_EQ (sent.part ("track")->content, "t22");
    EXPECT_EQ (sent.part ("offsetMs")->content, "3500");   // played from 6 s, the take starts at 2.5 s

    const auto wav = readWav (sent.part ("file")->content.data(), sent.part ("file")->content.size());
    ASSERT_TRUE (wav.has_value());
    EXPECT_TRUE (holdsTheSignal (*wav, 2.0, playback->blocksDone() * 512));
    EXPECT_TRUE (keptRecordings().isEmpty());

    const auto success = cardShown();
    XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view), screens().getChildFile ("record-sent.png"));
    EXPECT_LT (XScreenshot::differingPixels (success, renderCardBody (
                   "Your vocal is on take 2 in TAMO, starting at 3.50 s. Open the studio to mix it.")), 3);
    // The comparison tells texts apart: one digit off does not pass.
    EXPECT_GT (XScreenshot::differingPixels (success, renderCardBody (
                   "Your vocal is on take 1 in TAMO, starting at 3.50 s. Open the studio to mix it.")), 10);

    // Again, with the service refusing the upload: the take stays on disk and the card says where.
    service.on ("POST", "/api/desktop/vocal", FakeService::json (503, R"({"error": "TAMO is busy right now."})"));
    recordFromTheWindow (2.3);

    ASSERT_TRUE (MessagePump::until ([&] { return uploads().size() == 2; }, 15000));
    MessagePump::run (600);

    const auto kept = keptRecordings();
    ASSERT_EQ (kept.size(), 1);
    const auto refused = uploads().back();
    ASSERT_NE (refused.part ("file"), nullptr);

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (kept[0].loadFileAsData (onDisk));
    EXPECT_EQ (std::string ((const char*) onDisk.getData(), onDisk.getSize()), refused.part ("file")->content);
    const auto keptWav = readWav (onDisk.getData(), onDisk.getSize());
    ASSERT_TRUE (keptWav.has_value());
    EXPECT_TRUE (holdsTheSignal (*keptWav, 2.0, playback->blocksDone() * 512));

    const auto failure = cardShown();
    XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view), screens().getChildFile ("record-kept.png"));
    EXPECT_LT (XScreenshot::differingPixels (failure, renderCardBody (
                   "TAMO is busy right now. Your recording was kept at " + kept[0].getFullPathName())), 3);
}

TEST_F (RecordFromTheWindow, ATakeStartTypedWhileArmedIsTheOneSent)
{
    connect();
    service.on ("POST", "/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));

    // Armed on the first song's take with the start left at 0, then corrected to 4.25 s.
    x.click (recordButton());
    MessagePump::run (300);
    typeTakeStart ("4.25");

    playback->setPlaying (true);
    MessagePump::run (1200);

    // While the take runs the field takes no typing.
    typeTakeStart ("9");
    XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view), screens().getChildFile ("record-running.png"));

    MessagePump::run (900);
    playback->setPlaying (false);

    ASSERT_TRUE (MessagePump::until ([&] { return uploads().size() == 1; }, 15000));
    const auto sent = uploads().front();
    ASSERT_NE (sent.part ("offsetMs"), nullptr);
    EXPECT_EQ (sent.part ("song")->content, "s1");
    EXPECT_EQ (sent.part ("track")->content, "t11");
    EXPECT_EQ (sent.part ("offsetMs")->content, "1750");   // played from 6 s, the take starts at 4.25 s
}

// Armed on the shown take, the user picks another take in the take box before the DAW
// plays: the armed take moves onto the take now shown, the card names it, and the vocal
// goes there, placed by the take start the card shows.
TEST_F (RecordFromTheWindow, PickingAnotherTakeWhileArmedMovesTheArmedTakeOntoIt)
{
    const auto armedOn = [] (int take)
    {
        return "Armed on take " + juce::String (take) + ". Press play in your DAW and sing; stop the DAW to finish.";
    };

    connect();
    service.on ("POST", "/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));

    // The second song shows its first take; it starts at 2.5 s in the DAW. Armed on it.
    x.click (secondSongRow());
    MessagePump::run (200);
    typeTakeStart ("2.5");
    x.click (recordButton());
    MessagePump::run (300);
    EXPECT_LT (XScreenshot::differingPixels (cardShown(), renderCardBody (armedOn (1))), 3);

    // Take 2 from the take box's menu, the lower of its two items.
    pickTake (1, 2);
    MessagePump::run (300);
    const auto moved = cardShown();
    XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view), screens().getChildFile ("record-armed-take-moved.png"));
    EXPECT_LT (XScreenshot::differingPixels (moved, renderCardBody (armedOn (2))), 3);
    EXPECT_GT (XScreenshot::differingPixels (moved, renderCardBody (armedOn (1))), 10);

    // The DAW plays from 6 s for a while and stops: the vocal goes to take 2.
    playback->setPlaying (true);
    MessagePump::run (1600);
    playback->setPlaying (false);

    ASSERT_TRUE (MessagePump::until ([&] { return uploads().size() == 1; }, 15000));
    MessagePump::run (400);
    ASSERT_EQ (uploads().size(), 1u);

    const auto sent = uploads().front();
    ASSERT_NE (sent.part ("song"), nullptr);
    ASSERT_NE (sent.part ("track"), nullptr);
    ASSERT_NE (sent.part ("offsetMs"), nullptr);
    EXPECT_EQ (sent.part ("song")->content, "s2");
    EXPECT_EQ (sent.part ("track")->content, "t22");
    EXPECT_EQ (sent.part ("offsetMs")->content, "3500");   // played from 6 s, the take starts at 2.5 s

    XScreenshot::savePng (XScreenshot::grab (x.getDisplay(), view), screens().getChildFile ("record-moved-take-sent.png"));
    EXPECT_LT (XScreenshot::differingPixels (cardShown(), renderCardBody (
                   "Your vocal is on take 2 in TAMO, starting at 3.50 s. Open the studio to mix it.")), 3);
}
