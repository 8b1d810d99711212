#include <gtest/gtest.h>

#include "FakeService.h"
#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

// A take recorded by the built bundle as a DAW plays it: blocks a sound card's period apart,
// a transport that moves on while it plays, the recorder held up as by a slow disk or the
// host's Bypass on for a while, a pre-roll before the project's start, a jump of the transport.
// What the fake service receives is compared, sample by sample, with what was played.

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    float signalAt (juce::int64 n, int channel)
    {
        return (float) ((n * 37 + channel * 1009) % 2001 - 1000) / 1024.0f;
    }

    struct Transport : juce::AudioPlayHead
    {
        std::atomic<bool> playing { false };
        std::atomic<juce::int64> position { 0 };

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing.load());
            info.setTimeInSamples (position.load());
            info.setTimeInSeconds ((double) position.load() / rate);
            info.setBpm (120.0);
            return info;
        }
    };

    struct HostedRecording : ::testing::Test
    {
        TestHome home;
        FakeService service;
        Transport transport;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        void* module = nullptr;
        int (*arm) (const char*, const char*, int, double) = nullptr;
        int (*holdWriter) (int) = nullptr;
        int (*recordState)() = nullptr;
        juce::AudioBuffer<float> buffer { 2, blockSize };
        int channels = 2;   // the track's, as the host's buses have it
        juce::MidiBuffer midi;

        void SetUp() override
        {
            home.useService (service.origin());
            home.storeToken ("tok");
            service.on ("POST", "/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));

            juce::String error;
            plugin = TamoBundle::load (rate, blockSize, error);
            ASSERT_NE (plugin, nullptr) << error;
            plugin->setPlayConfigDetails (2, 2, rate, blockSize);
            plugin->prepareToPlay (rate, blockSize);
            plugin->setPlayHead (&transport);

            // The test hooks of the bundle the host has just loaded.
            module = ::dlopen (TamoBundle::binary().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE (module, nullptr);
            arm = reinterpret_cast<decltype (arm)> (::dlsym (module, "tamoTestArm"));
            holdWriter = reinterpret_cast<decltype (holdWriter)> (::dlsym (module, "tamoTestHoldWriter"));
            recordState = reinterpret_cast<decltype (recordState)> (::dlsym (module, "tamoTestRecordState"));
            ASSERT_NE (arm, nullptr) << "the bundle was built without TAMO_TEST_HOOKS";
            ASSERT_NE (holdWriter, nullptr);
            ASSERT_NE (recordState, nullptr);
        }

        void TearDown() override
        {
            if (holdWriter != nullptr)
                holdWriter (0);

            if (plugin != nullptr)
            {
                plugin->releaseResources();
                plugin->setPlayHead (nullptr);
                plugin.reset();
            }

            if (module != nullptr)
                ::dlclose (module);

            MessagePump::run (20);
        }

        /** Blocks of the signal while the transport plays, a sound card's period apart
            unless `paced` is off. */
        void play (int blocks, bool paced = true)
        {
            transport.playing.store (true);

            for (int b = 0; b < blocks; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, signalAt (played + i, ch));

                juce::AudioBuffer<float> track (buffer.getArrayOfWritePointers(), channels, blockSize);
                plugin->processBlock (track, midi);
                transport.position.store (transport.position.load() + blockSize);
                played += blockSize;

                if (paced)
                    std::this_thread::sleep_for (std::chrono::microseconds (1000000 * blockSize / (int) rate));
            }
        }

        void stop()
        {
            transport.playing.store (false);
            juce::AudioBuffer<float> track (buffer.getArrayOfWritePointers(), channels, blockSize);
            plugin->processBlock (track, midi);
        }

        /** The user makes the track mono or stereo: the host stops processing, sets the
            plug-in's buses anew and prepares it again. */
        void setTrackChannels (int count)
        {
            plugin->releaseResources();
            const auto set = count == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            ASSERT_TRUE (plugin->setBusesLayout (layout));
            plugin->prepareToPlay (rate, blockSize);
            ASSERT_EQ (plugin->getTotalNumInputChannels(), count);
            channels = count;
        }

        /** Armed with one number of channels, played with another: the take sent holds the
            last frames played, every channel the track played in them, at their place. */
        void recordAcrossAChannelChange (int armedWith, int playedWith)
        {
            setTrackChannels (armedWith);
            ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
            setTrackChannels (playedWith);

            // The DAW plays at once; the take starts once it is armed anew with the track's channels.
            play (200);
            stop();

            const auto reader = sentTake();
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ ((int) reader->numChannels, playedWith);
            EXPECT_EQ (reader->sampleRate, rate);

            const auto frames = reader->lengthInSamples;
            ASSERT_GE (frames, (juce::int64) rate);
            ASSERT_LE (frames, played);

            const auto first = played - frames;
            juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) frames);
            reader->read (&audio, 0, (int) frames, 0, true, true);

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                for (int n = 0; n < (int) frames; ++n)
                    ASSERT_LE (std::abs (audio.getSample (ch, n) - signalAt (first + n, ch)), 1.0e-6f)
                        << "channel " << ch << " frame " << n << " is not what was played there";

            EXPECT_EQ (sentOffset(), std::to_string ((juce::int64) std::nearbyint ((double) first * 1000.0 / rate)));
        }

        /** The take the service received. */
        std::unique_ptr<juce::AudioFormatReader> sentTake()
        {
            if (! service.waitForRequests (1, 15000))
                return {};

            for (auto& r : service.requests())
                if (auto* file = r.part ("file"); r.path == "/api/desktop/vocal" && file != nullptr)
                {
                    sent = file->content;
                    return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (
                        new juce::MemoryInputStream (sent.data(), sent.size(), false), true));
                }

            return {};
        }

        std::string sent;
        juce::int64 played = 0;   // the signal's position: every block played moves it on

        /** The offset the take was sent with, or "" when none was sent. */
        std::string sentOffset() const
        {
            for (auto& r : service.requests())
                if (auto* offset = r.part ("offsetMs"); r.path == "/api/desktop/vocal" && offset != nullptr)
                    return offset->content;

            return {};
        }
    };

    /** The take is `frames` long and holds, every frame at its own place, the signal
        played, except one stretch of silence that begins between `silentFrom` and
        `silentFrom + slack` and ends between `silentTo` and `silentTo + slack`. */
    ::testing::AssertionResult keepsItsPlace (juce::AudioFormatReader* reader, juce::int64 frames,
                                              juce::int64 silentFrom, juce::int64 silentTo, juce::int64 slack)
    {
        if (reader == nullptr)
            return ::testing::AssertionFailure() << "no take was sent";

        if (reader->lengthInSamples != frames || reader->numChannels != 2 || reader->sampleRate != rate)
            return ::testing::AssertionFailure() << reader->lengthInSamples << " frames, " << reader->numChannels
                                                 << " channels at " << reader->sampleRate << " Hz; expected " << frames;

        juce::AudioBuffer<float> audio (2, (int) frames);
        reader->read (&audio, 0, (int) frames, 0, true, true);

        const auto isSignal = [&] (int n) { return std::abs (audio.getSample (0, n) - signalAt (n, 0)) <= 1.0e-6f
                                                && std::abs (audio.getSample (1, n) - signalAt (n, 1)) <= 1.0e-6f; };
        const auto isSilent = [&] (int n) { return audio.getSample (0, n) == 0.0f && audio.getSample (1, n) == 0.0f; };

        int n = 0;
        while (n < frames && isSignal (n) && ! (n >= silentFrom && isSilent (n)))
            ++n;

        const auto from = n;
        while (n < frames && isSilent (n))
            ++n;

        const auto to = n;
        while (n < frames && isSignal (n))
            ++n;

        if (n != frames)
            return ::testing::AssertionFailure() << "frame " << n << " is neither the signal played there nor part of the silence";

        if (from < silentFrom || from > silentFrom + slack || to < silentTo || to > silentTo + slack)
            return ::testing::AssertionFailure() << "silence from " << from << " to " << to << ", expected from "
                                                 << silentFrom << " to " << silentTo << " (+" << slack << ")";

        return ::testing::AssertionSuccess();
    }
}

TEST_F (HostedRecording, ARecorderHeldUpByTheDiskKeepsTheRestOfTheTakeInPlace)
{
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    play (24);

    // The disk holds the recorder thread up for a second of playing: what doesn't fit its
    // buffer is lost, but the DAW's timeline goes on, and so must the take.
    ASSERT_EQ (holdWriter (1), 0);
    play (94);
    ASSERT_EQ (holdWriter (0), 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));   // the writer catches up
    play (48);
    stop();

    // Half a second at least was kept before the silence; it ends where the hold did.
    const juce::int64 heldFrom = 24 * blockSize, heldTo = (24 + 94) * blockSize;
    EXPECT_TRUE (keepsItsPlace (sentTake().get(), (24 + 94 + 48) * blockSize, heldFrom + 24000, heldTo, 36000));
}

TEST_F (HostedRecording, ABypassedStretchKeepsItsPlaceAsSilence)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    play (48);
    bypass->setValueNotifyingHost (1.0f);
    play (24);
    bypass->setValueNotifyingHost (0.0f);
    play (48);
    stop();

    // The host applies a Bypass change with the next block it processes.
    EXPECT_TRUE (keepsItsPlace (sentTake().get(), 120 * blockSize, 48 * blockSize, 72 * blockSize, blockSize));
}

TEST_F (HostedRecording, APreRollBeforeTheProjectsStartKeepsTheTakeWhereItWasSung)
{
    // The host plays a second before the project's start, as a pre-roll or a count-in does: its
    // project time is negative there, and the plug-in's VST3 client reports it as 0.
    transport.position.store (-(juce::int64) rate);
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    play (190);
    stop();

    // Every sample played is in the take, which starts a second before the project's.
    EXPECT_TRUE (keepsItsPlace (sentTake().get(), 190 * blockSize, 190 * blockSize, 190 * blockSize, 0));
    EXPECT_EQ (sentOffset(), "-1000");
}

TEST_F (HostedRecording, AJumpOfTheTransportEndsTheTake)
{
    // A loop back to where the take began: the take keeps its first pass only.
    transport.position.store (24000);
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    play (100);
    transport.position.store (24000);
    play (100);
    stop();

    EXPECT_TRUE (keepsItsPlace (sentTake().get(), 100 * blockSize, 100 * blockSize, 100 * blockSize, 0));
    EXPECT_EQ (sentOffset(), "500");
}

TEST_F (HostedRecording, AnUploadAnsweredWithARedirectKeepsTheRecording)
{
    // A sign-in page in front of the service: the POST is sent on to it, which answers
    // any request with a page. The service never took the take, so it must stay on disk.
    FakeService::Reply page;
    page.body = "<!DOCTYPE html><html><body>Sign in</body></html>";
    page.contentType = "text/html; charset=utf-8";
    service.on ("GET", "/sign-in", page);
    service.on ("POST", "/sign-in", page);

    for (const int status : { 302, 307 })
    {
        SCOPED_TRACE (status);
        FakeService::Reply moved;
        moved.status = status;
        moved.contentType = "text/html";
        moved.body = "<html>Moved</html>";
        moved.headers = { { "Location", service.origin() + "/sign-in" } };
        service.on ("POST", "/api/desktop/vocal", moved);

        const auto sentBefore = service.count ("POST", "/api/desktop/vocal");
        const auto requestsBefore = service.requests().size();
        ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
        play (120, false);
        stop();

        ASSERT_TRUE (service.waitForRequests (requestsBefore + 1, 15000));
        ASSERT_EQ (service.count ("POST", "/api/desktop/vocal"), sentBefore + 1);

        // Sending (3) ends as failed (5), not as sent (idle, 0).
        for (int i = 0; i < 3000 && (recordState() == 3 || recordState() == 4); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        EXPECT_EQ (recordState(), 5);

        const auto takes = home.tempFolder().findChildFiles (juce::File::findFiles, false, "TAMO vocal*.wav");
        ASSERT_EQ (takes.size(), 1);
        EXPECT_GT (takes[0].getSize(), 120 * blockSize * 2 * 3);   // every frame, 2 channels of 24 bits
        EXPECT_EQ (service.count ("GET", "/sign-in") + service.count ("POST", "/sign-in"), 0u);

        // Kept for the user, who finds it where the status says; the next take starts clean.
        takes[0].deleteFile();
    }
}

TEST_F (HostedRecording, AnUploadTheServiceTookIsSentWhateverItsAnswerIsLabelled)
{
    // Many web frameworks label every answer text/html unless told otherwise: the service
    // took the take, and says so with its JSON or with no body at all.
    for (const auto* body : { R"({"ok": true})", "" })
    {
        SCOPED_TRACE (body);
        FakeService::Reply took;
        took.body = body;
        took.contentType = "text/html; charset=utf-8";
        service.on ("POST", "/api/desktop/vocal", took);

        const auto requestsBefore = service.requests().size();
        ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
        play (120, false);
        stop();

        ASSERT_TRUE (service.waitForRequests (requestsBefore + 1, 15000));

        // Sending (3) ends as sent (idle, 0), not as failed (5).
        for (int i = 0; i < 3000 && recordState() != 0 && recordState() != 5; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        EXPECT_EQ (recordState(), 0);

        // The service has it: the recording is gone from the temp folder.
        for (int i = 0; i < 400 && ! home.tempFolder().findChildFiles (juce::File::findFiles, false, "TAMO vocal*.wav").isEmpty(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        EXPECT_TRUE (home.tempFolder().findChildFiles (juce::File::findFiles, false, "TAMO vocal*.wav").isEmpty());
    }
}

TEST_F (HostedRecording, ATrackMadeMonoWhileArmedSendsAMonoTake)
{
    recordAcrossAChannelChange (2, 1);
}

TEST_F (HostedRecording, ATrackMadeStereoWhileArmedSendsBothChannels)
{
    recordAcrossAChannelChange (1, 2);
}

TEST_F (HostedRecording, ATrackChangedWhileRecordingEndsTheTakeThere)
{
    // The host must stop processing to change the buses: the take ends there, as at a stop,
    // with the channels it had, and nothing after the change starts another.
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    play (100);
    setTrackChannels (1);
    play (100);
    stop();

    EXPECT_TRUE (keepsItsPlace (sentTake().get(), 100 * blockSize, 100 * blockSize, 100 * blockSize, 0));

    // Sent (idle, 0), and nothing more.
    for (int i = 0; i < 1000 && recordState() != 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_EQ (recordState(), 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (service.count ("POST", "/api/desktop/vocal"), 1u);
}
