#include <gtest/gtest.h>

#include "FakeService.h"
#include "TamoBundle.h"
#include "TestHome.h"
#include "Vst3Module.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>

using namespace Steinberg;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    // The test signal: a different value for every sample and channel.
    float signalAt (juce::int64 n, int channel)
    {
        return (float) ((n * 37 + channel * 1009) % 2001 - 1000) / 1024.0f;
    }

    /** Reference counting and queryInterface for one interface on top of FUnknown. */
    template <typename Interface>
    struct ComObject : Interface
    {
        virtual ~ComObject() = default;

        tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (wanted, Interface::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
            {
                addRef();
                *obj = static_cast<Interface*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override  { return ++references; }

        uint32 PLUGIN_API release() override
        {
            const auto left = --references;

            if (left == 0)
                delete this;

            return left;
        }

        std::atomic<uint32> references { 1 };
    };

    /** The integer attributes of a message: all that JUCE's two halves tell each other. */
    struct Attributes : ComObject<Vst::IAttributeList>
    {
        tresult PLUGIN_API setInt (AttrID id, int64 value) override   { ints[id] = value; return kResultOk; }

        tresult PLUGIN_API getInt (AttrID id, int64& value) override
        {
            const auto it = ints.find (id);

            if (it == ints.end())
                return kResultFalse;

            value = it->second;
            return kResultOk;
        }

        tresult PLUGIN_API setFloat (AttrID, double) override                       { return kResultFalse; }
        tresult PLUGIN_API getFloat (AttrID, double&) override                      { return kResultFalse; }
        tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override           { return kResultFalse; }
        tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override         { return kResultFalse; }
        tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override         { return kResultFalse; }
        tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override       { return kResultFalse; }

        std::map<std::string, int64> ints;
    };

    struct Message : ComObject<Vst::IMessage>
    {
        ~Message() override                                    { attributes->release(); }
        FIDString PLUGIN_API getMessageID() override           { return id.c_str(); }
        void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
        Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

        std::string id;
        Attributes* attributes = new Attributes();
    };

    /** The host context: it makes the messages through which JUCE's edit controller
        finds its processor. */
    struct HostApplication : ComObject<Vst::IHostApplication>
    {
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            const char16 text[] = u"TAMO teardown test";
            std::copy (std::begin (text), std::end (text), name);
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (TUID cid, TUID wanted, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (wanted, Vst::IMessage::iid))
            {
                *obj = static_cast<Vst::IMessage*> (new Message());
                return kResultOk;
            }

            *obj = nullptr;
            return kResultFalse;
        }
    };

    template <typename Interface>
    Interface* queried (FUnknown* object)
    {
        Interface* result = nullptr;

        if (object == nullptr || object->queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) != kResultOk)
            return nullptr;

        return result;
    }

    /** One TAMO instance driven through the raw VST3 interfaces, the way a host that keeps
        its own threads does: component and edit controller made from the factory, joined,
        set up, active and processing. */
    struct RawInstance
    {
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        Vst::IAudioProcessor* processor = nullptr;
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
        juce::int64 position = 0;

        explicit RawInstance (IPluginFactory& factory, Vst::IHostApplication& host)
        {
            for (int32 i = 0; i < factory.countClasses(); ++i)
            {
                PClassInfo info;

                if (factory.getClassInfo (i, &info) == kResultOk && juce::String (info.category) == kVstAudioEffectClass)
                    factory.createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
            }

            if (component == nullptr || component->initialize (&host) != kResultOk)
                return;

            TUID controllerId;

            if (component->getControllerClassId (controllerId) != kResultOk
                || factory.createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
                || controller->initialize (&host) != kResultOk)
                return;

            componentPoint = queried<Vst::IConnectionPoint> (component);
            controllerPoint = queried<Vst::IConnectionPoint> (controller);
            processor = queried<Vst::IAudioProcessor> (component);

            if (componentPoint == nullptr || controllerPoint == nullptr || processor == nullptr)
                return;

            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);

            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, rate };
            processor->setupProcessing (setup);
            component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
            component->setActive (true);
            processor->setProcessing (true);
        }

        bool isReady() const { return processor != nullptr && controllerPoint != nullptr; }

        /** One block of the test signal (signalAt, from the transport's position) with the
            transport playing or stopped. */
        void process (bool playing)
        {
            float left[blockSize] {}, right[blockSize] {};
            float* channels[] = { left, right };

            for (int i = 0; i < blockSize; ++i)
            {
                left[i] = signalAt (position + i, 0);
                right[i] = signalAt (position + i, 1);
            }

            Vst::AudioBusBuffers in {}, out {};
            in.numChannels = out.numChannels = 2;
            in.channelBuffers32 = out.channelBuffers32 = channels;

            Vst::ProcessContext context {};
            context.state = playing ? Vst::ProcessContext::kPlaying : 0;
            context.sampleRate = rate;
            context.projectTimeSamples = position;

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &in;
            data.outputs = &out;
            data.processContext = &context;

            processor->process (data);

            if (playing)
                position += blockSize;
        }

        /** Releases it as some hosts do: the component first, then the controller, which
            holds the last reference to the plug-in's processor. The processor is then
            destroyed on the calling thread, with the plug-in's message thread running on. */
        void release()
        {
            processor->setProcessing (false);
            component->setActive (false);
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
            processor->release();
            componentPoint->release();
            component->terminate();
            component->release();
            controllerPoint->release();
            controller->terminate();
            controller->release();
        }
    };
}

//==============================================================================
TEST (HostedTeardown, ReleasingOnAnotherThreadWhileARecordingFinishesIsSafe)
{
    TestHome home;
    FakeService service;
    home.useService (service.origin());
    home.storeToken ("tok");

    // The upload's answer waits for the gate (half a minute at most).
    auto gate = std::make_shared<std::atomic<int>> (0);   // 0 closed, 1 open
    service.on ("POST", "/api/desktop/vocal", [gate] (const FakeService::Request&)
    {
        for (int i = 0; i < 30000 && gate->load() == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return FakeService::json (200, R"({"ok": true})");
    });

    Vst3Module module (TamoBundle::binary());
    ASSERT_TRUE (module.isOpen()) << module.getError();

    using ArmFn = int (*) (const char*, const char*, int, double);
    const auto arm = reinterpret_cast<ArmFn> (module.findSymbol ("tamoTestArm"));
    ASSERT_NE (arm, nullptr) << "the bundle was built without TAMO_TEST_HOOKS";

    auto* host = new HostApplication();
    const juce::ScopeGuard releaseHost { [host] { host->release(); } };

    // Another TAMO instance stays in the session throughout, as on a second track: it keeps
    // the plug-in's message thread and timers running while each instance below goes.
    RawInstance keeper (*module.getFactory(), *host);
    ASSERT_TRUE (keeper.isReady());
    const juce::ScopeGuard releaseKeeper { [&keeper] { keeper.release(); } };

    juce::Random random (4242);
    int uploadsSeen = 0;

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        gate->store (0);
        const auto requestsBefore = service.requests().size();

        RawInstance instance (*module.getFactory(), *host);
        ASSERT_TRUE (instance.isReady());
        ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);

        // A second and a bit of audio, then the host stops: the plug-in's 100 ms tick
        // finishes the take and starts its upload.
        for (int b = 0; b < 100; ++b)
            instance.process (true);

        instance.process (false);

        // Even rounds release at a random moment around the tick that finishes the take
        // and starts its upload. Odd rounds wait for the upload to reach the service, then
        // let its answer go out within a few milliseconds of the release.
        const bool answerDuringRelease = round % 2 == 1;

        if (answerDuringRelease)
        {
            ASSERT_TRUE (service.waitForRequests (requestsBefore + 1, 10000));
            gate->store (1);
            std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (8000)));
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (random.nextInt (200)));
        }

        // The host's own thread releases it. A vocal on its way is the user's take: the
        // release lets it end. In even rounds its answer comes a moment after the release
        // began, so the release waits for it while the plug-in's message thread runs on.
        auto done = std::make_shared<std::atomic<bool>> (false);
        std::thread releaser ([&instance, done] { instance.release(); done->store (true); });

        if (! answerDuringRelease)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (random.nextInt (50)));
            gate->store (1);
        }

        for (int i = 0; i < 10000 && ! done->load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (! done->load())
        {
            releaser.detach();
            gate->store (1);
            FAIL() << "the release did not return within ten seconds of the upload's answer";
        }

        releaser.join();

        gate->store (1);
        uploadsSeen = (int) service.count ("POST", "/api/desktop/vocal");
    }

    // The rounds reached the upload, not only the recording.
    EXPECT_GT (uploadsSeen, 0);
}

TEST (HostedTeardown, ReleasingThePluginKeepsEveryTakeComplete)
{
    // A host removes the plug-in on its own thread in whatever state the recorder is. The
    // take it holds, open, stopped, being sent or kept after a failed upload, may be the
    // user's only copy: it stays in the temp folder, complete and playable.
    TestHome home;
    FakeService service;
    home.useService (service.origin());
    home.storeToken ("tok");

    auto gate = std::make_shared<std::atomic<int>> (0);   // 0 closed, 1 open
    auto status = std::make_shared<std::atomic<int>> (200);
    service.on ("POST", "/api/desktop/vocal", [gate, status] (const FakeService::Request&)
    {
        for (int i = 0; i < 30000 && gate->load() == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return FakeService::json (status->load(), R"({"error": "Try later."})");
    });

    Vst3Module module (TamoBundle::binary());
    ASSERT_TRUE (module.isOpen()) << module.getError();

    using ArmFn = int (*) (const char*, const char*, int, double);
    using StateFn = int (*)();
    const auto arm = reinterpret_cast<ArmFn> (module.findSymbol ("tamoTestArm"));
    const auto recordState = reinterpret_cast<StateFn> (module.findSymbol ("tamoTestRecordState"));
    ASSERT_NE (arm, nullptr) << "the bundle was built without TAMO_TEST_HOOKS";
    ASSERT_NE (recordState, nullptr);

    auto* host = new HostApplication();
    const juce::ScopeGuard releaseHost { [host] { host->release(); } };

    // Another instance keeps the plug-in's message thread and its timers running.
    RawInstance keeper (*module.getFactory(), *host);
    ASSERT_TRUE (keeper.isReady());
    const juce::ScopeGuard releaseKeeper { [&keeper] { keeper.release(); } };

    enum { whileArmed, whileRecording, whileStopping, whileSending, afterFailedUpload };
    struct Case { int when; const char* name; int blocks; };
    const Case cases[] = {
        { whileArmed,        "armed",     0 },
        { whileRecording,    "recording", 100 },
        { whileStopping,     "stopping",  100 },
        { whileSending,      "sending",   100 },
        { afterFailedUpload, "failed",    100 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        gate->store (c.when == afterFailedUpload ? 1 : 0);
        status->store (c.when == afterFailedUpload ? 500 : 200);
        const auto requestsBefore = service.requests().size();

        RawInstance instance (*module.getFactory(), *host);
        ASSERT_TRUE (instance.isReady());
        ASSERT_EQ (arm ("song-1", "take-9", 3, 0.0), 0);

        // Paced like a sound card: the recorder drops what comes faster than its disk writes.
        for (int b = 0; b < c.blocks; ++b)
        {
            instance.process (true);
            std::this_thread::sleep_for (std::chrono::microseconds (1000000 * blockSize / (int) rate));
        }

        if (c.when != whileArmed && c.when != whileRecording)
            instance.process (false);

        if (c.when == whileSending)
        {
            ASSERT_TRUE (service.waitForRequests (requestsBefore + 1, 10000));
        }

        if (c.when == afterFailedUpload)
        {
            for (int i = 0; i < 10000 && recordState() != 5; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            ASSERT_EQ (recordState(), 5) << "the failed upload's answer never reached the plug-in";
        }

        std::thread releaser ([&instance] { instance.release(); });
        releaser.join();
        gate->store (1);

        const auto takes = home.tempFolder().findChildFiles (juce::File::findFiles, false, "TAMO vocal*.wav");
        ASSERT_EQ (takes.size(), 1);
        const auto take = takes.getFirst();

        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (take.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << "not a WAV file";
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->sampleRate, rate);

        const auto frames = (juce::int64) c.blocks * blockSize;
        EXPECT_EQ (reader->lengthInSamples, frames);

        juce::AudioBuffer<float> audio (2, (int) frames);
        reader->read (&audio, 0, (int) frames, 0, true, true);
        int wrong = 0;

        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < (int) juce::jmin (frames, reader->lengthInSamples); ++n)
                if (std::abs (audio.getSample (ch, n) - signalAt (n, ch)) > 1.0e-6f)
                    ++wrong;

        EXPECT_EQ (wrong, 0) << "samples that are not the signal played";

        reader.reset();
        take.deleteFile();
    }
}
