#include <gtest/gtest.h>

#include "FakeService.h"
#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"
#include "Vst3Module.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// The bundle driven through its raw VST3 interfaces in the order Ardour 7 uses them, which
// JUCE's own hosting never does: the buses switched on and an arrangement asked for whenever
// a track's channels are set, and the audio handed over in as many channels as the plug-in's
// buses first had, whatever the answer. A mono track with strict I/O asks for a stereo input
// and a mono output and plays its channel on the first input, silence on the second.

using namespace Steinberg;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr auto stereo = Vst::SpeakerArr::kStereo;
    constexpr auto mono = Vst::SpeakerArr::kMono;

    float signalAt (juce::int64 n, int channel)
    {
        return (float) ((n * 37 + channel * 1009) % 2001 - 1000) / 1024.0f;
    }

    struct RawTamo
    {
        Vst::IComponent* component = nullptr;
        Vst::IAudioProcessor* processor = nullptr;

        explicit RawTamo (IPluginFactory& factory)
        {
            for (int32 i = 0; i < factory.countClasses(); ++i)
            {
                PClassInfo info;

                if (factory.getClassInfo (i, &info) == kResultOk && juce::String (info.category) == kVstAudioEffectClass)
                    factory.createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
            }

            if (component == nullptr || component->initialize (nullptr) != kResultOk
                || component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) != kResultOk)
                return;

            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, rate };
            processor->setupProcessing (setup);
        }

        ~RawTamo()
        {
            if (processor != nullptr)
            {
                stopProcessing();
                processor->release();
            }

            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }
        }

        bool isReady() const { return processor != nullptr; }

        /** What Ardour does whenever the track's channels are set: both buses on, then the
            arrangement. Its answer changes nothing of what Ardour does next. */
        tresult arrange (Vst::SpeakerArrangement in, Vst::SpeakerArrangement out)
        {
            component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
            return processor->setBusArrangements (&in, 1, &out, 1);
        }

        void startProcessing()
        {
            component->setActive (true);
            processor->setProcessing (true);
        }

        void stopProcessing()
        {
            processor->setProcessing (false);
            component->setActive (false);
        }

        /** One block in `channels` input and output channels, the track's `playing` channels
            carrying the signal (from `position`) and the others silence. The output must be the
            input, sample for sample: counts the samples that are not. */
        int process (int channels, int playingChannels, juce::int64 position, bool rolling)
        {
            std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> (blockSize)),
                                            out ((size_t) channels, std::vector<float> (blockSize, 9.0f));
            std::vector<float*> inPointers, outPointers;

            for (int ch = 0; ch < channels; ++ch)
            {
                for (int i = 0; i < blockSize; ++i)
                    in[(size_t) ch][(size_t) i] = ch < playingChannels ? signalAt (position + i, ch) : 0.0f;

                inPointers.push_back (in[(size_t) ch].data());
                outPointers.push_back (out[(size_t) ch].data());
            }

            Vst::AudioBusBuffers inBus {}, outBus {};
            inBus.numChannels = outBus.numChannels = channels;
            inBus.channelBuffers32 = inPointers.data();
            outBus.channelBuffers32 = outPointers.data();

            Vst::ProcessContext context {};
            context.state = rolling ? Vst::ProcessContext::kPlaying : 0;
            context.sampleRate = rate;
            context.projectTimeSamples = position;

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.processContext = &context;
            processor->process (data);

            int wrong = 0;

            for (size_t ch = 0; ch < (size_t) channels; ++ch)
                for (size_t i = 0; i < (size_t) blockSize; ++i)
                    wrong += out[ch][i] != in[ch][i] ? 1 : 0;

            return wrong;
        }
    };

    struct HostBusRequests : ::testing::Test
    {
        TestHome home;
        FakeService service;
        Vst3Module module { TamoBundle::binary() };
        std::unique_ptr<RawTamo> tamo;
        int (*arm) (const char*, const char*, int, double) = nullptr;
        int (*recordState)() = nullptr;
        int (*armedChannels)() = nullptr;
        juce::int64 position = 0;
        std::string sent;

        void SetUp() override
        {
            home.useService (service.origin());
            home.storeToken ("tok");
            service.on ("POST", "/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));

            ASSERT_TRUE (module.isOpen()) << module.getError();
            arm = reinterpret_cast<decltype (arm)> (module.findSymbol ("tamoTestArm"));
            recordState = reinterpret_cast<decltype (recordState)> (module.findSymbol ("tamoTestRecordState"));
            armedChannels = reinterpret_cast<decltype (armedChannels)> (module.findSymbol ("tamoTestArmedChannels"));
            ASSERT_NE (arm, nullptr) << "the bundle was built without TAMO_TEST_HOOKS";
            ASSERT_NE (recordState, nullptr);
            ASSERT_NE (armedChannels, nullptr);

            tamo = std::make_unique<RawTamo> (*module.getFactory());
            ASSERT_TRUE (tamo->isReady());
        }

        void TearDown() override
        {
            tamo.reset();
            MessagePump::run (20);
        }

        /** Ardour adding the plug-in to a track: the buses as the plug-in offers them, processing
            started and stopped; then the track's own arrangement, and processing for good. */
        void addToTrack (Vst::SpeakerArrangement in, Vst::SpeakerArrangement out)
        {
            EXPECT_EQ (tamo->arrange (stereo, stereo), kResultTrue);
            tamo->startProcessing();
            tamo->stopProcessing();
            setTrack (in, out);
        }

        /** The track's channels set anew: processing stops, the arrangement is asked for, and
            processing starts again. */
        void setTrack (Vst::SpeakerArrangement in, Vst::SpeakerArrangement out)
        {
            tamo->stopProcessing();
            tamo->arrange (in, out);
            tamo->startProcessing();
        }

        /** Waits for the recorder's tick to arm the take anew with the track's channels. */
        void waitForTheTakeArmedWith (int channels)
        {
            for (int i = 0; i < 2000 && armedChannels() != channels; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            ASSERT_EQ (armedChannels(), channels) << "the take was not armed anew with the track's channels";
            ASSERT_EQ (recordState(), 1);
        }

        /** Plays blocks of the track's channels (two host channels, as Ardour hands them) and
            checks that every one comes out as it went in. */
        void play (int blocks, int playingChannels, int hostChannels = 2)
        {
            for (int b = 0; b < blocks; ++b)
            {
                ASSERT_EQ (tamo->process (hostChannels, playingChannels, position, true), 0)
                    << "block " << b << " did not pass through unchanged";
                position += blockSize;

                // The recorder thread drains the take's queue every few milliseconds.
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
            }

            EXPECT_EQ (tamo->process (hostChannels, playingChannels, position, false), 0);
        }

        /** The take the service received: its channels, each checked against what the track
            played on it over the take's last frames. */
        void expectTake (int channels)
        {
            ASSERT_TRUE (service.waitForRequests (1, 15000)) << "no take was sent";

            std::unique_ptr<juce::AudioFormatReader> reader;

            for (auto& r : service.requests())
                if (auto* file = r.part ("file"); r.path == "/api/desktop/vocal" && file != nullptr)
                {
                    sent = file->content;
                    reader.reset (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (sent.data(), sent.size(), false), true));
                }

            ASSERT_NE (reader, nullptr);
            ASSERT_EQ ((int) reader->numChannels, channels);

            const auto frames = reader->lengthInSamples;
            ASSERT_GE (frames, (juce::int64) rate);
            ASSERT_LE (frames, position);

            juce::AudioBuffer<float> audio (channels, (int) frames);
            reader->read (&audio, 0, (int) frames, 0, true, true);
            const auto first = position - frames;

            for (int ch = 0; ch < channels; ++ch)
                for (int n = 0; n < (int) frames; ++n)
                    ASSERT_LE (std::abs (audio.getSample (ch, n) - signalAt (first + n, ch)), 1.0e-6f)
                        << "channel " << ch << " frame " << n << " is not what the track played there";
        }
    };
}

TEST_F (HostBusRequests, AStrictMonoTrackPassesItsAudioAndRecordsItsChannel)
{
    // Ardour's request for a strict mono track, and its two channels whatever the answer.
    addToTrack (stereo, mono);
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    play (100, 1);
    expectTake (1);
}

TEST_F (HostBusRequests, AStereoTrackPassesItsAudioAndRecordsBothChannels)
{
    addToTrack (stereo, stereo);
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    play (100, 2);
    expectTake (2);
}

TEST_F (HostBusRequests, AStrictMonoTrackMadeStereoWhileArmedRecordsBothChannels)
{
    addToTrack (stereo, mono);
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    setTrack (stereo, stereo);

    // The take starts once the recorder's tick has armed it anew with two channels.
    waitForTheTakeArmedWith (2);
    play (100, 2);
    expectTake (2);
}

TEST_F (HostBusRequests, AStereoTrackMadeStrictMonoWhileArmedRecordsOneChannel)
{
    addToTrack (stereo, stereo);
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    setTrack (stereo, mono);
    waitForTheTakeArmedWith (1);
    play (100, 1);
    expectTake (1);
}

TEST_F (HostBusRequests, AHostAskingForMonoAfterwardsGetsMono)
{
    // A request for mono in and out after the strict mono track's is taken as it is, and the
    // audio passes in one channel.
    addToTrack (stereo, mono);
    tamo->stopProcessing();
    EXPECT_EQ (tamo->arrange (mono, mono), kResultTrue);
    tamo->startProcessing();
    ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);
    play (100, 1, 1);
    expectTake (1);
}
