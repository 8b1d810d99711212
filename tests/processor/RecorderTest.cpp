#include <gtest/gtest.h>

#include "processor/TamoProcessor.h"
#include "FakeService.h"
#include "MessagePump.h"
#include "RecorderProbe.h"
#include "TestHome.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
    // The test signal: a different value for every sample and channel.
    float signalAt (juce::int64 n, int channel)
    {
        return (float) ((n * 37 + channel * 1009) % 2001 - 1000) / 1024.0f;
    }

    struct ScriptedPlayHead : juce::AudioPlayHead
    {
        bool playing = false;
        bool hasTime = true;
        double time = 0.0;

        // As JUCE's VST3 client reports a host's time before the project's start (a pre-roll,
        // a count-in): as 0.
        bool clampsAtZero = false;
        // A host that rounds the time it reports, to this many seconds; 0 for none.
        double resolution = 0.0;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);

            auto reported = clampsAtZero ? juce::jmax (0.0, time) : time;

            if (resolution > 0.0)
                reported = std::round (reported / resolution) * resolution;

            if (hasTime)
                info.setTimeInSeconds (reported);

            return info;
        }
    };

    struct Wav
    {
        bool valid = false;
        int channels = 0, bits = 0;
        double rate = 0.0;
        juce::int64 frames = 0;
        juce::AudioBuffer<float> audio;
    };

    Wav readWav (const void* data, size_t size)
    {
        Wav w;
        std::unique_ptr<juce::AudioFormatReader> reader (
            juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (data, size, true), true));

        if (reader == nullptr)
            return w;

        w.valid = true;
        w.channels = (int) reader->numChannels;
        w.bits = (int) reader->bitsPerSample;
        w.rate = reader->sampleRate;
        w.frames = reader->lengthInSamples;
        w.audio.setSize (w.channels, (int) w.frames);
        reader->read (&w.audio, 0, (int) w.frames, 0, true, true);
        return w;
    }

    Wav readWav (const std::string& bytes) { return readWav (bytes.data(), bytes.size()); }

    Wav readWav (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return readWav (block.getData(), block.getSize());
    }

    /** Frames [from, to) of a channel hold the test signal from `from` on, or silence. */
    ::testing::AssertionResult channelHolds (const Wav& w, int channel, juce::int64 from, juce::int64 to, bool silent = false)
    {
        if (channel >= w.channels || to > w.frames)
            return ::testing::AssertionFailure() << "no frames " << from << ".." << to << " in channel " << channel;

        for (auto n = from; n < to; ++n)
        {
            const float expected = silent ? 0.0f : signalAt (n, channel);
            const float got = w.audio.getSample (channel, (int) n);

            if (std::abs (got - expected) > 1.0e-6f)   // 24 bits keep about 1.2e-7
                return ::testing::AssertionFailure() << "channel " << channel << " frame " << n
                                                     << ": expected " << expected << ", got " << got;
        }

        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult holdsSignal (const Wav& w, juce::int64 frames)
    {
        if (! w.valid)
            return ::testing::AssertionFailure() << "not a WAV file";

        if (w.frames != frames)
            return ::testing::AssertionFailure() << w.frames << " frames, expected " << frames;

        for (int ch = 0; ch < w.channels; ++ch)
            if (auto r = channelHolds (w, ch, 0, frames); ! r)
                return r;

        return ::testing::AssertionSuccess();
    }

    // The largest block the rig announces in prepareToPlay. It gives the writer a buffer
    // that holds a whole test take, so no block is dropped however slowly the writer runs.
    constexpr int roomyBlock = 1 << 17;

    /** The status of a take armed, naming its number. */
    juce::String armedText (int takeNumber)
    {
        return "Armed on take " + juce::String (takeNumber) + ". Press play in your DAW and sing; stop the DAW to finish.";
    }

    juce::String ellipsis() { return juce::String::fromUTF8 ("\xe2\x80\xa6"); }

    /** A processor in a fresh home, with a scripted play head and the fake service
        answering the vocal upload. */
    struct Rig
    {
        TestHome home;
        FakeService service;
        ScriptedPlayHead playHead;
        std::shared_ptr<std::atomic<bool>> uploadGate = std::make_shared<std::atomic<bool>> (true);
        std::unique_ptr<TamoProcessor> processor;
        juce::AudioBuffer<float> scratch { 2, roomyBlock };
        juce::MidiBuffer midi;
        double rate;
        juce::int64 fed = 0;   // signal position: advances with every block the host plays
        bool clockRuns = true; // off: the host's time stays where it is while it plays

        explicit Rig (double sampleRate = 48000.0, bool reachable = true, int largestBlock = roomyBlock)
            : rate (sampleRate)
        {
            if (reachable)
            {
                home.useService (service.origin());
            }
            else
            {
                home.useService (FakeService::deadOrigin());
            }

            home.storeToken ("tok");
            answerWith (FakeService::json (200, R"({"ok": true})"));

            processor = std::make_unique<TamoProcessor>();
            processor->setPlayHead (&playHead);
            processor->prepareToPlay (rate, largestBlock);
        }

        ~Rig()
        {
            uploadGate->store (true);

            if (processor != nullptr)
                processor->setPlayHead (nullptr);

            processor.reset();
        }

        /** The upload's answer; it waits while the gate is closed. */
        void answerWith (FakeService::Reply reply)
        {
            service.on ("POST", "/api/desktop/vocal", [gate = uploadGate, reply] (const FakeService::Request&)
            {
                for (int i = 0; i < 2000 && ! gate->load(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));

                return reply;
            });
        }

        void arm (double takeStart = 0.0, int takeNumber = 7)
        {
            processor->arm ("song-1", "take-9", takeNumber, takeStart);
            fed = 0;
        }

        /** One block of the signal; the play head moves on while it plays. With the
            host's Bypass on, JUCE's VST3 client calls processBlockBypassed instead. */
        void block (int numSamples, bool playing, int channels = 2, bool bypassed = false)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    scratch.setSample (ch, i, signalAt (fed + i, ch));

            juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), channels, numSamples);
            playHead.playing = playing;

            if (bypassed)
                processor->processBlockBypassed (view, midi);
            else
                processor->processBlock (view, midi);

            if (playing)
            {
                if (clockRuns)
                    playHead.time += numSamples / rate;

                fed += numSamples;
            }
        }

        void bypassedBlock (int numSamples, bool playing) { block (numSamples, playing, 2, true); }

        void play (juce::int64 numSamples, int blockSize = 512, int channels = 2)
        {
            while (numSamples > 0)
            {
                const auto n = (int) juce::jmin ((juce::int64) blockSize, numSamples);
                block (n, true, channels);
                numSamples -= n;
            }
        }

        void stop (int channels = 2) { block (512, false, channels); }

        int state() const { return processor->recordState.load(); }
        juce::File file() const { return RecorderProbe::recordingFile (*processor); }

        bool waitForState (int wanted, int timeoutMs = 20000)
        {
            return MessagePump::until ([&] { return state() == wanted; }, timeoutMs);
        }

        /** The latest vocal upload. */
        std::optional<FakeService::Request> upload() const
        {
            std::optional<FakeService::Request> latest;

            for (auto& r : service.requests())
                if (r.path == "/api/desktop/vocal")
                    latest = r;

            return latest;
        }

        Wav uploadedWav() const
        {
            const auto r = upload();
            const auto* part = r ? r->part ("file") : nullptr;
            return part != nullptr ? readWav (part->content) : Wav();
        }

        /** Records `samples` of signal and lets the timer and the upload finish. */
        void recordAndSend (juce::int64 samples, double takeStart = 0.0)
        {
            arm (takeStart);
            play (samples);
            stop();
            MessagePump::until ([&] { return state() != TamoProcessor::stopping && state() != TamoProcessor::sending; });
        }
    };

    std::vector<std::string> partNames (const FakeService::Request& r)
    {
        std::vector<std::string> names;
        for (auto& p : r.parts)
            names.push_back (p.name);
        return names;
    }

    /** The file's permission bits, or -1 when it can't be read. */
    int permissionsOf (const juce::File& f)
    {
        struct stat info;
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    bool isRecordingName (const juce::File& f)
    {
        static const std::regex pattern (R"(TAMO vocal \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d( \(\d+\))?\.wav)");
        return std::regex_match (f.getFileName().toStdString(), pattern);
    }
}

//==============================================================================
TEST (Recorder, RecordsWhileTheHostPlaysAndSendsTheTake)
{
    Rig rig;

    // The host already plays when the take is armed: recording begins with the next block.
    rig.block (512, true);
    rig.uploadGate->store (false);
    rig.arm (2.0, 3);

    EXPECT_EQ (rig.state(), TamoProcessor::armed);
    EXPECT_EQ (rig.processor->getStatus(), armedText (3));
    const auto file = rig.file();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), rig.home.tempFolder());
    EXPECT_TRUE (isRecordingName (file)) << file.getFileName();
    EXPECT_EQ (permissionsOf (file), 0600);

    rig.playHead.time = 3.5;
    rig.play (72000);
    EXPECT_EQ (rig.state(), TamoProcessor::recording);
    EXPECT_EQ (rig.processor->recordStartSeconds.load(), 3.5);
    EXPECT_EQ (rig.processor->recordedSamples.load(), 72000);
    EXPECT_DOUBLE_EQ (rig.processor->getRecordedSeconds(), 1.5);

    rig.stop();
    EXPECT_EQ (rig.state(), TamoProcessor::stopping);
    EXPECT_EQ (rig.processor->recordedSamples.load(), 72000);   // the stopping block is not counted

    // The processor's timer finishes the recording and hands it to the upload.
    ASSERT_TRUE (rig.waitForState (TamoProcessor::sending));
    EXPECT_EQ (rig.processor->getStatus(), "Sending 1.5 s of vocal to take 3" + ellipsis());
    ASSERT_TRUE (rig.service.waitForRequests (1, 10000));
    EXPECT_TRUE (file.existsAsFile());

    rig.uploadGate->store (true);
    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_EQ (rig.processor->getStatus(), "Your vocal is on take 3 in TAMO, starting at 1.50 s. Open the studio to mix it.");
    EXPECT_FALSE (file.exists());
    EXPECT_DOUBLE_EQ (rig.processor->getRecordedSeconds(), 1.5);   // keeps its last value

    const auto request = rig.upload();
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (request->method, "POST");
    EXPECT_EQ (request->header ("Authorization"), "Bearer tok");
    EXPECT_EQ (partNames (*request), (std::vector<std::string> { "song", "track", "rights", "offsetMs", "file" }));
    ASSERT_EQ (request->parts.size(), 5u);
    EXPECT_EQ (request->parts[0].content, "song-1");
    EXPECT_EQ (request->parts[1].content, "take-9");
    EXPECT_EQ (request->parts[2].content, "yes");
    EXPECT_EQ (request->parts[3].content, "1500");
    EXPECT_EQ (request->parts[4].filename, file.getFileName().toStdString());
    EXPECT_EQ (request->parts[4].contentType, "audio/wav");

    const auto wav = rig.uploadedWav();
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_EQ (wav.rate, 48000.0);
    EXPECT_TRUE (holdsSignal (wav, 72000));
}

TEST (Recorder, OneSecondIsSentAndOneSampleLessIsDropped)
{
    struct Case { juce::int64 samples; bool sent; };
    const Case cases[] = { { 48000, true }, { 47999, false } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.samples);
        Rig rig;
        rig.uploadGate->store (false);
        rig.arm();
        rig.play (c.samples, 1000);
        rig.stop();
        const auto file = rig.file();

        if (c.sent)
        {
            ASSERT_TRUE (rig.waitForState (TamoProcessor::sending));
            EXPECT_EQ (rig.processor->getStatus(), "Sending 1.0 s of vocal to take 7" + ellipsis());
            rig.uploadGate->store (true);
            ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
            EXPECT_TRUE (holdsSignal (rig.uploadedWav(), c.samples));
        }
        else
        {
            ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
            EXPECT_EQ (rig.processor->getStatus(), "That was shorter than a second, so nothing was sent.");
            EXPECT_EQ (rig.service.requests().size(), 0u);
        }

        EXPECT_FALSE (file.exists());
    }
}

TEST (Recorder, PlayingAgainBeforeTheTimerRecordsNothingMore)
{
    Rig rig;
    rig.arm();
    rig.play (57600);
    rig.stop();
    rig.play (24000);   // the host plays again before the next tick

    EXPECT_EQ (rig.state(), TamoProcessor::stopping);
    EXPECT_EQ (rig.processor->recordedSamples.load(), 57600);

    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 57600));

    // And it stays over: playing on does not start another recording.
    rig.play (48000);
    EXPECT_EQ (rig.state(), TamoProcessor::idle);
}

TEST (Recorder, OffsetFromTheTakeStartInMilliseconds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case { double hostTime; double takeStart; std::string offsetMs; juce::String shown; };
    const Case cases[] = {
        { 3.5,    2.0,     "1500",                 "1.50" },
        { 1.234,  0.0,     "1234",                 "1.23" },
        { -3.0,   0.5,     "-3500",                "-3.50" },   // before the timeline's start, as the host says
        { 0.0,    0.0,     "0",                    "0.00" },
        // Fractions of a millisecond go to the nearest, on both sides of zero.
        { 1.2346, 0.0,     "1235",                 "1.24" },
        { 1.2344, 0.0,     "1234",                 "1.23" },
        { 2.0,    2.0009,  "-1",                   "-0.00" },
        { 2.0,    2.0004,  "0",                    "0.00" },
        { 0.5,    1.7346,  "-1235",                "-1.24" },
        { 0.5,    1.7344,  "-1234",                "-1.23" },
        // A take start that is no number counts as 0; offsets beyond 64 bits are held at the limit.
        { 10.0,   nan,     "10000",                "10.00" },
        { 10.0,   -inf,    "10000",                "10.00" },
        { 0.0,    1e300,   "-9000000000000000000", "-9000000000000000.00" },
        { 1e300,  -1e300,  "9000000000000000000",  "9000000000000000.00" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.hostTime) + " " + juce::String (c.takeStart));
        Rig rig;
        rig.playHead.time = c.hostTime;
        rig.recordAndSend (48000, c.takeStart);

        ASSERT_EQ (rig.state(), TamoProcessor::idle);
        const auto request = rig.upload();
        ASSERT_TRUE (request.has_value());
        ASSERT_NE (request->part ("offsetMs"), nullptr);
        EXPECT_EQ (request->part ("offsetMs")->content, c.offsetMs);
        EXPECT_EQ (rig.processor->getStatus(), "Your vocal is on take 7 in TAMO, starting at " + c.shown + " s. Open the studio to mix it.");
    }
}

//==============================================================================
namespace
{
    const juce::String jumpedText = "Your DAW jumped to another place on its timeline, so the take ended there. ";
    const juce::String preRollJumpText = "Your DAW jumped during its pre-roll or count-in, before the take had a place "
                                         "on its timeline, so nothing was sent.";
    const juce::String notPlacedText = "Your vocal is on take 7 in TAMO. Your DAW didn't say where it was playing, "
                                       "so check in the studio that it sits in time.";

    juce::String sentText (const juce::String& shownOffset)
    {
        return "Your vocal is on take 7 in TAMO, starting at " + shownOffset + " s. Open the studio to mix it.";
    }

    /** The take sent holds `frames` frames: the signal from its first frame up to `keptUntil`,
        then silence; every frame at its own place in the signal. */
    ::testing::AssertionResult holdsSignalThenSilence (const Wav& w, juce::int64 frames, juce::int64 keptUntil)
    {
        if (! w.valid || w.frames != frames)
            return ::testing::AssertionFailure() << (w.valid ? w.frames : -1) << " frames, expected " << frames;

        for (int ch = 0; ch < w.channels; ++ch)
            for (auto r : { channelHolds (w, ch, 0, keptUntil), channelHolds (w, ch, keptUntil, frames, true) })
                if (! r)
                    return r;

        return ::testing::AssertionSuccess();
    }
}

TEST (Recorder, APreRollOrCountInKeepsTheTakeWhereItWasSung)
{
    // The DAW starts playing before the project's start; JUCE's VST3 client reports that time
    // as 0 until the project's start is passed. The take keeps every sample counted, the
    // pre-roll included, and starts where the DAW really was: before 0.
    struct Case { const char* name; double rate; double preRoll; int blockSize; double takeStart; bool clockRuns;
                  std::string offsetMs; juce::String status; };
    const Case cases[] = {
        { "a second of pre-roll",         48000.0, 1.0,              512, 0.0, true,  "-1000", sentText ("-1.00") },
        { "two bars counted in at 120",   48000.0, 4.0,              480, 2.0, true,  "-6000", sentText ("-6.00") },
        { "a pre-roll of part of a block", 44100.0, 0.5 + 100 / 44100.0, 256, 0.0, true, "-502", sentText ("-0.50") },
        // 375 samples last 2^-7 s: the block at 0 is the pre-roll's last, and the next time
        // lies exactly one block past 0.
        { "a pre-roll ending on a block's boundary", 48000.0, 1.0, 375, 0.0, true, "-1000", sentText ("-1.00") },
        { "no pre-roll: from 0",          48000.0, 0.0,              512, 1.0, true,  "-1000", sentText ("-1.00") },
        // A host whose time stays at 0 whatever it plays tells nothing: the take is sent by its
        // count from 0, and the status doesn't claim a place.
        { "a time that stays at 0",       48000.0, 0.0,              512, 1.5, false, "-1500", notPlacedText },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (c.rate);
        rig.playHead.clampsAtZero = true;
        rig.playHead.time = -c.preRoll;
        rig.clockRuns = c.clockRuns;
        rig.arm (c.takeStart);

        const auto frames = (juce::int64) std::llround (c.preRoll * c.rate) + (juce::int64) c.rate;
        rig.play (frames, c.blockSize);
        rig.stop();
        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));

        const auto wav = rig.uploadedWav();
        EXPECT_EQ (wav.rate, c.rate);
        EXPECT_TRUE (holdsSignal (wav, frames));
        ASSERT_TRUE (rig.upload().has_value());
        EXPECT_EQ (rig.upload()->part ("offsetMs")->content, c.offsetMs);
        EXPECT_EQ (rig.processor->getStatus(), c.status);
    }
}

TEST (Recorder, ASeekDuringThePreRollSendsNothingAtAGuessedPlace)
{
    // The DAW plays a pre-roll (reported as 0) and the user clicks the ruler at 10 s half-way
    // through: what was sung in the pre-roll has no known place. The take ends at the jump and
    // is not sent; a take of a second or more is kept for the user.
    struct Case { const char* name; double preRoll; juce::int64 held; bool kept; };
    const Case cases[] = {
        { "half a second into a second's pre-roll",       1.0, 24000, false },
        { "a second and a half into two seconds of it",    2.0, 72000, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.playHead.clampsAtZero = true;
        rig.playHead.time = -c.preRoll;
        rig.arm();
        const auto file = rig.file();

        rig.play (c.held);
        rig.playHead.time = 10.0;
        rig.play (48000);
        EXPECT_EQ (rig.state(), TamoProcessor::stopping);
        EXPECT_EQ (rig.processor->recordedSamples.load(), c.held);

        rig.stop();
        ASSERT_TRUE (MessagePump::until ([&] { return rig.state() != TamoProcessor::stopping; }));
        MessagePump::run (150);
        EXPECT_FALSE (rig.upload().has_value());

        if (c.kept)
        {
            EXPECT_EQ (rig.state(), TamoProcessor::failed);
            EXPECT_EQ (rig.processor->getStatus(), preRollJumpText + " Your recording was kept at " + file.getFullPathName());
            EXPECT_TRUE (holdsSignal (readWav (file), c.held));
        }
        else
        {
            EXPECT_EQ (rig.state(), TamoProcessor::idle);
            EXPECT_EQ (rig.processor->getStatus(), preRollJumpText);
            EXPECT_FALSE (file.exists());
        }
    }
}

TEST (Recorder, ATakeStoppedInItsPreRollClaimsNoPlaceAndTheNextPreRollPlacesItsOwn)
{
    Rig rig;
    rig.playHead.clampsAtZero = true;

    // Stopped a second and a half into a two-second pre-roll: the time never left 0, so the
    // take goes by its count from 0, and the status says nothing of where it sits.
    rig.playHead.time = -2.0;
    rig.arm();
    rig.play (72000);
    rig.stop();
    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 72000));
    EXPECT_EQ (rig.upload()->part ("offsetMs")->content, "0");
    EXPECT_EQ (rig.processor->getStatus(), notPlacedText);

    // Armed again, the DAW plays its pre-roll from the start: this take finds its own place.
    rig.playHead.time = -1.0;
    rig.arm();
    rig.play (96000);
    rig.stop();
    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_EQ (rig.service.count ("POST", "/api/desktop/vocal"), 2u);
    EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 96000));
    EXPECT_EQ (rig.upload()->part ("offsetMs")->content, "-1000");
    EXPECT_EQ (rig.processor->getStatus(), sentText ("-1.00"));
}

TEST (Recorder, AJumpOfTheTimelineEndsTheTakeWithWhatCameBefore)
{
    // What the DAW plays after a jump was not sung where the take would go on: the take ends
    // at the jump, as at a stop, and is sent with what it holds. A host's rounding is no jump.
    struct Case
    {
        const char* name;
        std::function<void (Rig&)> script;
        juce::int64 frames, keptUntil;   // sent; the signal up to keptUntil, then silence
        bool jumped;
        std::string offsetMs;
        juce::String shown;
    };

    const Case cases[] = {
        { "a seek forward", [] (Rig& r) { r.arm(); r.play (96000); r.playHead.time = 5.0; r.play (72000); },
          96000, 96000, true, "0", "0.00" },
        { "a loop back, twice", [] (Rig& r)
          {
              r.playHead.time = 0.5;
              r.arm();
              for (int pass = 0; pass < 3; ++pass) { r.playHead.time = 0.5; r.play (72000); }
          },
          72000, 72000, true, "500", "0.50" },
        { "a seek back by 10 ms", [] (Rig& r) { r.arm(); r.play (48000); r.playHead.time -= 0.010; r.play (48000); },
          48000, 48000, true, "0", "0.00" },
        { "a loop back to 0 after a pre-roll", [] (Rig& r)
          {
              r.playHead.clampsAtZero = true;
              r.playHead.time = -1.0;
              r.arm();
              r.play (144000);
              r.playHead.time = 0.0;
              r.play (48000);
          },
          144000, 144000, true, "-1000", "-1.00" },
        { "a host that stops calling while stopped and plays from elsewhere", [] (Rig& r)
          {
              r.arm(); r.play (72000);
              r.playHead.time = 10.0;   // no block while it was stopped
              r.play (48000);
          },
          72000, 72000, true, "0", "0.00" },
        { "a jump while bypassed", [] (Rig& r)
          {
              r.arm(); r.play (48000);
              for (int i = 0; i < 24; ++i) r.bypassedBlock (512, true);
              r.playHead.time = 20.0;
              for (int i = 0; i < 10; ++i) r.bypassedBlock (512, true);
              r.play (24000);
          },
          60288, 48000, true, "0", "0.00" },
        { "a host that rounds its time to milliseconds", [] (Rig& r)
          {
              r.playHead.resolution = 0.001;
              r.playHead.time = 2.0;
              r.arm(); r.play (96000, 500);
          },
          96000, 96000, false, "2000", "2.00" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.uploadGate->store (false);
        c.script (rig);

        if (c.jumped)
        {
            EXPECT_EQ (rig.state(), TamoProcessor::stopping);   // and nothing after the jump was counted
            EXPECT_EQ (rig.processor->recordedSamples.load(), c.frames);
        }

        rig.stop();
        ASSERT_TRUE (rig.waitForState (TamoProcessor::sending));
        const auto note = c.jumped ? jumpedText : juce::String();
        EXPECT_EQ (rig.processor->getStatus(), note + "Sending " + juce::String ((double) c.frames / 48000.0, 1)
                                                   + " s of vocal to take 7" + ellipsis());
        rig.uploadGate->store (true);
        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));

        EXPECT_TRUE (holdsSignalThenSilence (rig.uploadedWav(), c.frames, c.keptUntil));
        EXPECT_EQ (rig.upload()->part ("offsetMs")->content, c.offsetMs);
        EXPECT_EQ (rig.processor->getStatus(), note + sentText (c.shown));

        // No new take starts from a jump: the user arms the next one.
        rig.play (48000);
        rig.stop();
        MessagePump::run (150);
        EXPECT_EQ (rig.state(), TamoProcessor::idle);
        EXPECT_EQ (rig.service.count ("POST", "/api/desktop/vocal"), 1u);
    }

    // A jump within the first second: nothing is sent, and the status says why the take ended.
    Rig rig;
    rig.arm();
    rig.play (24000);
    rig.playHead.time = 30.0;
    rig.play (48000);
    rig.stop();
    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_EQ (rig.processor->getStatus(), jumpedText + "That was shorter than a second, so nothing was sent.");
    EXPECT_FALSE (rig.upload().has_value());
}

TEST (Recorder, ADawThatGivesNoTimeNeverHasItsTakeSaidToSitInTime)
{
    // The host plays, but says nothing of where. With no time the take starts at 0 by its
    // count, and the status doesn't claim it sits in time; the first time the DAW gives places
    // it, and from then on a jump ends it.
    struct Case
    {
        const char* name;
        std::function<void (Rig&)> script;
        juce::int64 frames;
        std::string offsetMs;
        juce::String status;
    };

    const Case cases[] = {
        { "no time at all", [] (Rig& r) { r.playHead.hasTime = false; r.arm (1.25); r.play (96000); },
          96000, "-1250", notPlacedText },
        { "no time, then a time", [] (Rig& r)
          {
              r.playHead.hasTime = false;
              r.playHead.time = 9.5;
              r.arm (1.25); r.play (24000);
              r.playHead.hasTime = true;
              r.play (72000);
          },
          96000, "8250", sentText ("8.25") },
        { "a time, none for a while, then the time again", [] (Rig& r)
          {
              r.playHead.time = 3.0;
              r.arm(); r.play (24000);
              r.playHead.hasTime = false; r.play (24000);
              r.playHead.hasTime = true;  r.play (48000);
          },
          96000, "3000", sentText ("3.00") },
        { "a time, none for a while, then another time", [] (Rig& r)
          {
              r.playHead.time = 3.0;
              r.arm(); r.play (24000);
              r.playHead.hasTime = false; r.play (24000);
              r.playHead.time += 1.0;
              r.playHead.hasTime = true;  r.play (48000);
          },
          48000, "3000", jumpedText + sentText ("3.00") },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        c.script (rig);
        rig.stop();
        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));

        EXPECT_TRUE (holdsSignal (rig.uploadedWav(), c.frames));
        ASSERT_TRUE (rig.upload().has_value());
        EXPECT_EQ (rig.upload()->part ("offsetMs")->content, c.offsetMs);
        EXPECT_EQ (rig.processor->getStatus(), c.status);
    }
}

TEST (Recorder, AFailedUploadKeepsTheTakeAndSaysWhere)
{
    FakeService::Reply html;
    html.status = 500;
    html.body = "<html>oops</html>";
    html.contentType = "text/html";

    struct Case { bool reachable; FakeService::Reply reply; juce::String text; };
    const Case cases[] = {
        { true,  FakeService::json (422, R"({"error": "This take is locked."})"), "This take is locked." },
        { true,  FakeService::json (401, R"({"error": "Sign in again"})"),        "Sign in again." },
        { true,  FakeService::json (400, R"({"error": ""})"),                     "Upload failed." },
        { true,  html,                                                            "Upload failed." },
        { true,  FakeService::json (302, "{}"),                                   "Upload failed." },
        { false, {},                                                              "Can't reach TAMO." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        Rig rig (48000.0, c.reachable);
        rig.answerWith (c.reply);
        rig.recordAndSend (48000);
        const auto file = rig.file();

        EXPECT_EQ (rig.state(), TamoProcessor::failed);
        EXPECT_EQ (rig.processor->getStatus(), c.text + " Your recording was kept at " + file.getFullPathName());
        EXPECT_TRUE (holdsSignal (readWav (file), 48000));
        EXPECT_EQ (permissionsOf (file), 0600);   // a kept take is the user's alone, in a shared folder

        // Clearing the failure keeps the file too.
        rig.processor->disarm();
        EXPECT_EQ (rig.state(), TamoProcessor::idle);
        EXPECT_EQ (rig.processor->getStatus(), "");
        EXPECT_TRUE (file.existsAsFile());
    }
}

//==============================================================================
TEST (Recorder, ArmAndDisarmFromEveryState)
{
    enum From { fromIdle, fromArmed, fromRecording, fromStopping, fromSending, fromFailedArm, fromFailedUpload };
    enum Action { doArm, doDisarm };
    enum FirstFile { none, kept, deleted, replaced };   // what becomes of the earlier recording's file

    const juce::String sendingText = "Sending 1.0 s of vocal to take 7" + ellipsis();

    struct Case { From from; Action action; int state; juce::String status; FirstFile first; };
    const Case cases[] = {
        { fromIdle,         doArm,    TamoProcessor::armed,     armedText (7),   none },
        { fromIdle,         doDisarm, TamoProcessor::idle,      "",          none },
        { fromArmed,        doArm,    TamoProcessor::armed,     armedText (7),   replaced },
        { fromArmed,        doDisarm, TamoProcessor::idle,      "",          deleted },
        { fromRecording,    doArm,    TamoProcessor::recording, armedText (7),   kept },
        { fromRecording,    doDisarm, TamoProcessor::recording, armedText (7),   kept },
        { fromStopping,     doArm,    TamoProcessor::armed,     armedText (7),   kept },
        { fromStopping,     doDisarm, TamoProcessor::idle,      "",          kept },
        { fromSending,      doArm,    TamoProcessor::sending,   sendingText, kept },
        { fromSending,      doDisarm, TamoProcessor::sending,   sendingText, kept },
        { fromFailedArm,    doArm,    TamoProcessor::armed,     armedText (7),   none },
        { fromFailedArm,    doDisarm, TamoProcessor::idle,      "",          none },
        { fromFailedUpload, doArm,    TamoProcessor::armed,     armedText (7),   kept },
        { fromFailedUpload, doDisarm, TamoProcessor::idle,      "",          kept },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.from) + (c.action == doArm ? " arm" : " disarm"));
        Rig rig;

        switch (c.from)
        {
            case fromIdle:      break;
            case fromArmed:     rig.arm(); break;
            case fromRecording: rig.arm(); rig.play (1024); break;
            case fromStopping:  rig.arm(); rig.play (48000); rig.stop(); break;

            case fromSending:
                rig.uploadGate->store (false);
                rig.arm(); rig.play (48000); rig.stop();
                ASSERT_TRUE (rig.waitForState (TamoProcessor::sending));
                break;

            case fromFailedArm:
            {
                // A temp folder that is a plain file: no recording file can be made there.
                const auto notAFolder = rig.home.home().getChildFile ("not-a-folder");
                notAFolder.replaceWithText ("x");
                ::setenv ("TMPDIR", notAFolder.getFullPathName().toRawUTF8(), 1);
                rig.arm();
                ::setenv ("TMPDIR", rig.home.tempFolder().getFullPathName().toRawUTF8(), 1);

                ASSERT_EQ (rig.state(), TamoProcessor::failed);
                ASSERT_EQ (rig.processor->getStatus(), "Couldn't start a recording file.");
                break;
            }

            case fromFailedUpload:
                rig.answerWith (FakeService::json (500, "{}"));
                rig.recordAndSend (48000);
                ASSERT_EQ (rig.state(), TamoProcessor::failed);
                break;
        }

        const auto first = rig.file();

        if (c.action == doArm)
            rig.arm();
        else
            rig.processor->disarm();

        EXPECT_EQ (rig.state(), c.state);
        EXPECT_EQ (rig.processor->getStatus(), c.status);

        const auto now = rig.file();

        switch (c.first)
        {
            case none:     break;
            case kept:     EXPECT_TRUE (first.existsAsFile()); break;
            case deleted:  EXPECT_FALSE (first.exists()); break;
            case replaced: EXPECT_TRUE (now == first ? now.existsAsFile() : ! first.exists()); break;
        }

        if (c.state == TamoProcessor::armed)
        {
            EXPECT_TRUE (now.existsAsFile());
            EXPECT_TRUE (isRecordingName (now)) << now.getFileName();

            if (c.first == kept)
            {
                EXPECT_NE (now, first);   // a take that stays is never written over
            }
        }
    }
}

TEST (Recorder, RecordingFilesNeverShareAName)
{
    TestHome home;

    // Takes already in the temp folder under this second's name and the next ones.
    const auto now = juce::Time::getCurrentTime();
    juce::Array<juce::File> existing;

    for (int s = 0; s < 5; ++s)
    {
        const auto name = "TAMO vocal " + (now + juce::RelativeTime::seconds (s)).formatted ("%Y-%m-%d %H.%M.%S") + ".wav";
        existing.add (home.tempFolder().getChildFile (name));
        existing.getLast().replaceWithText ("an earlier take");
    }

    TamoProcessor a, b;
    a.arm ("s", "t", 1, 0.0);
    b.arm ("s", "t", 1, 0.0);

    const auto fa = RecorderProbe::recordingFile (a);
    const auto fb = RecorderProbe::recordingFile (b);

    EXPECT_EQ (a.recordState.load(), TamoProcessor::armed);
    EXPECT_EQ (b.recordState.load(), TamoProcessor::armed);
    EXPECT_NE (fa, fb);
    EXPECT_TRUE (fa.existsAsFile());
    EXPECT_TRUE (fb.existsAsFile());
    EXPECT_TRUE (fa.getFileName().endsWith (" (2).wav")) << fa.getFileName();
    EXPECT_TRUE (isRecordingName (fb)) << fb.getFileName();

    for (auto& f : existing)
        EXPECT_EQ (f.loadFileAsString(), "an earlier take");

    // Disarming an armed take removes only its own file.
    a.disarm();
    b.disarm();
    EXPECT_FALSE (fa.exists());
    EXPECT_FALSE (fb.exists());

    for (auto& f : existing)
        EXPECT_TRUE (f.existsAsFile());
}

//==============================================================================
TEST (Recorder, ABypassedStretchKeepsItsPlaceAsSilence)
{
    Rig rig;
    rig.arm();

    // Bypassed while armed and playing: the take starts once the plug-in processes again.
    for (int i = 0; i < 4; ++i)
        rig.bypassedBlock (512, true);

    EXPECT_EQ (rig.state(), TamoProcessor::armed);
    rig.fed = 0;   // the take's first frame is the signal's first sample
    rig.play (24000);
    EXPECT_EQ (rig.processor->recordStartSeconds.load(), 2048 / 48000.0);

    // Bypass on while the host plays: the sound is not written, but the DAW's timeline moves
    // on, and the take keeps that stretch as silence.
    for (int i = 0; i < 20; ++i)
        rig.bypassedBlock (512, true);

    EXPECT_EQ (rig.state(), TamoProcessor::recording);
    EXPECT_EQ (rig.processor->recordedSamples.load(), 34240);

    // Bypass off while the host still plays: the same recording goes on, in its place.
    rig.play (24000);
    EXPECT_EQ (rig.processor->recordedSamples.load(), 58240);

    // The host stops while bypassed: the take ends there.
    rig.bypassedBlock (512, false);
    EXPECT_EQ (rig.state(), TamoProcessor::stopping);

    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    const auto wav = rig.uploadedWav();
    ASSERT_EQ (wav.frames, 58240);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_TRUE (channelHolds (wav, ch, 0, 24000));
        EXPECT_TRUE (channelHolds (wav, ch, 24000, 34240, true));
        EXPECT_TRUE (channelHolds (wav, ch, 34240, 58240));
    }

    EXPECT_EQ (rig.upload()->part ("offsetMs")->content, "43");   // 2048 samples in
}

namespace
{
    /** Holds the writer's lock on a thread of its own, as a disk that doesn't answer holds
        the recorder thread: nothing is drained from the FIFO until it lets go. */
    struct HeldWriter
    {
        explicit HeldWriter (TamoProcessor& p)
        {
            thread = std::thread ([this, &p]
            {
                const juce::ScopedLock sl (RecorderProbe::writerLock (p));
                held.signal();
                release.wait (20000);
            });

            held.wait (10000);
        }

        ~HeldWriter() { letGo(); }

        void letGo()
        {
            release.signal();

            if (thread.joinable())
                thread.join();
        }

        juce::WaitableEvent held, release;
        std::thread thread;
    };

    bool drained (TamoProcessor& p)
    {
        for (int i = 0; i < 10000 && RecorderProbe::queued (p) > 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return RecorderProbe::queued (p) == 0;
    }

    /** The take holds `frames` frames: the signal up to `keptUntil`, then one stretch of
        silence that ends between `resumeFrom` and `resumeBy`, then the signal again, every
        frame at its own place in the signal. */
    ::testing::AssertionResult silenceInPlace (const Wav& w, juce::int64 frames, juce::int64 keptUntil,
                                               juce::int64 resumeFrom, juce::int64 resumeBy)
    {
        if (! w.valid || w.frames != frames)
            return ::testing::AssertionFailure() << w.frames << " frames, expected " << frames;

        auto resumed = keptUntil;

        while (resumed < frames && w.audio.getSample (0, (int) resumed) == 0.0f && w.audio.getSample (1, (int) resumed) == 0.0f)
            ++resumed;

        if (resumed < resumeFrom || resumed > resumeBy)
            return ::testing::AssertionFailure() << "the silence runs from " << keptUntil << " to " << resumed
                                                 << ", expected to end between " << resumeFrom << " and " << resumeBy;

        for (int ch = 0; ch < 2; ++ch)
            for (auto r : { channelHolds (w, ch, 0, keptUntil), channelHolds (w, ch, keptUntil, resumed, true),
                            channelHolds (w, ch, resumed, frames) })
                if (! r)
                    return r;

        return ::testing::AssertionSuccess();
    }
}

TEST (Recorder, AStretchTheWriterCouldNotKeepIsSilenceInItsPlace)
{
    // The recorder thread is held up (a slow disk) while more is played than its FIFO holds:
    // the blocks that don't fit are silence of their length, and what follows keeps its place.
    enum Until { oneSecond, twoSeconds, theStop };

    for (auto until : { oneSecond, twoSeconds, theStop })
    {
        SCOPED_TRACE ((int) until);
        Rig rig (48000.0, true, 512);   // a FIFO of 0.75 s, as a host with small blocks gives
        rig.arm();
        rig.play (12288);
        ASSERT_TRUE (drained (*rig.processor));

        const auto capacity = RecorderProbe::capacity (*rig.processor);
        ASSERT_LT (capacity, 48000);
        const juce::int64 keptUntil = 12288 + capacity / 512 * 512;
        const juce::int64 held = until == oneSecond ? 48000 : 96000;
        juce::int64 total = 12288 + held;

        {
            HeldWriter writerHeld (*rig.processor);
            rig.play (held);

            if (until == theStop)
                rig.stop();
        }

        if (until != theStop)
        {
            // Played as a sound card plays: the writer catches up between blocks.
            ASSERT_TRUE (drained (*rig.processor));

            for (int b = 0; b < 40; ++b)
            {
                rig.block (512, true);
                ASSERT_TRUE (drained (*rig.processor));
            }

            total += 40 * 512;
            rig.stop();
        }

        EXPECT_EQ (rig.processor->recordedSamples.load(), total);
        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));

        // What the writer owed when it caught up fits the FIFO with the next block after one
        // second; after two, the first block is owed as well. Held to the stop, it ends silent.
        const auto heldEnd = 12288 + held;
        const auto resumeBy = until == oneSecond ? heldEnd : until == twoSeconds ? heldEnd + 2048 : total;
        EXPECT_TRUE (silenceInPlace (rig.uploadedWav(), total, keptUntil, until == theStop ? total : heldEnd, resumeBy));
    }
}

TEST (Recorder, ATakeThatCouldNotBeWrittenInFullIsKeptAndSaysWhy)
{
    enum Fault { diskFull, folderGone };

    for (auto fault : { diskFull, folderGone })
    {
        SCOPED_TRACE ((int) fault);
        Rig rig;
        rig.arm();
        const auto file = rig.file();

        // No file may grow past 60 kB now, as on a full disk: the writes fail (and the
        // signal a process gets for it is ignored).
        struct rlimit before {};
        ::getrlimit (RLIMIT_FSIZE, &before);
        const auto oldHandler = ::signal (SIGXFSZ, SIG_IGN);

        if (fault == diskFull)
        {
            struct rlimit limited = before;
            limited.rlim_cur = 60000;
            ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
        }

        rig.play (72000);

        if (fault == folderGone)
        {
            ASSERT_TRUE (rig.home.tempFolder().deleteRecursively());
        }

        rig.stop();
        const bool ended = MessagePump::until ([&] { return rig.state() != TamoProcessor::stopping; });
        ::setrlimit (RLIMIT_FSIZE, &before);
        ::signal (SIGXFSZ, oldHandler);
        ASSERT_TRUE (ended);

        EXPECT_EQ (rig.state(), TamoProcessor::failed);
        EXPECT_FALSE (rig.upload().has_value());
        MessagePump::run (200);
        EXPECT_FALSE (rig.upload().has_value());

        const auto status = rig.processor->getStatus();

        if (fault == diskFull)
        {
            EXPECT_EQ (status, "Couldn't write the whole recording (the disk may be full), so it was not sent. "
                               "What was written is kept at " + file.getFullPathName());

            // What the disk took is a playable file of the take's start.
            const auto wav = readWav (file);
            ASSERT_TRUE (wav.valid);
            EXPECT_GT (wav.frames, 0);
            EXPECT_LT (wav.frames, 72000);
            EXPECT_TRUE (channelHolds (wav, 0, 0, 1000));
        }
        else
        {
            EXPECT_EQ (status, "Couldn't write the whole recording (its file was removed), so it was not sent. It was at "
                                   + file.getFullPathName());
        }

        // The user may record again once the folder is back.
        rig.home.tempFolder().createDirectory();
        rig.arm();
        EXPECT_EQ (rig.state(), TamoProcessor::armed);
        rig.processor->disarm();
    }
}

TEST (Recorder, TheHostStoppingProcessingEndsARunningTakeAndKeepsAnArmedOne)
{
    Rig rig;
    rig.arm();
    rig.play (48000);

    // The host stops processing while the take runs: no block will show the stop.
    rig.processor->releaseResources();
    EXPECT_EQ (rig.state(), TamoProcessor::stopping);
    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 48000));
    EXPECT_EQ (rig.processor->getStatus(), "Your vocal is on take 7 in TAMO, starting at 0.00 s. Open the studio to mix it.");

    // An armed take waits through a pause of processing, and records when the host plays again.
    rig.arm();
    rig.processor->releaseResources();
    EXPECT_EQ (rig.state(), TamoProcessor::armed);
    rig.processor->prepareToPlay (48000.0, roomyBlock);
    rig.play (48000);
    rig.stop();
    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_EQ (rig.service.count ("POST", "/api/desktop/vocal"), 2u);
    EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 48000));
}

TEST (Recorder, RandomBlockSizesAreWrittenInOrder)
{
    Rig rig;
    rig.arm();

    juce::Random rng (20240501);
    juce::int64 total = 0;

    while (total < 100000)
    {
        const int n = rng.nextInt (4097);   // empty blocks too
        rig.block (n, true);
        total += n;
    }

    rig.stop();
    EXPECT_EQ (rig.processor->recordedSamples.load(), total);
    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_TRUE (holdsSignal (rig.uploadedWav(), total));
}

TEST (Recorder, ATakeNeverMixesTwoRates)
{
    // Armed at 44.1 kHz, the host switches to 96 kHz before playing: the same take is armed
    // anew at the new rate, so the file plays at the speed it was sung.
    {
        Rig rig (44100.0);
        rig.arm (0.0, 4);
        rig.processor->prepareToPlay (96000.0, roomyBlock);
        rig.rate = 96000.0;
        ASSERT_TRUE (MessagePump::until ([&] { return RecorderProbe::armedSampleRate (*rig.processor) == 96000.0; }, 5000));
        EXPECT_EQ (rig.state(), TamoProcessor::armed);
        EXPECT_EQ (rig.processor->getStatus(), armedText (4));
        EXPECT_EQ (rig.home.tempFolder().findChildFiles (juce::File::findFiles, false, "TAMO vocal*").size(), 1);

        rig.fed = 0;
        rig.play (96000);
        rig.stop();
        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
        EXPECT_EQ (rig.processor->getStatus(), "Your vocal is on take 4 in TAMO, starting at 0.00 s. Open the studio to mix it.");

        const auto wav = rig.uploadedWav();
        EXPECT_EQ (wav.rate, 96000.0);
        EXPECT_TRUE (holdsSignal (wav, 96000));
        EXPECT_EQ (rig.upload()->part ("track")->content, "take-9");
    }

    // Recording at 44.1 kHz when the host switches: the take ends with what was recorded at
    // 44.1 kHz, and is sent as usual.
    {
        Rig rig (44100.0);
        rig.arm();
        rig.play (44100);
        rig.processor->prepareToPlay (96000.0, roomyBlock);
        rig.rate = 96000.0;
        rig.play (48000);
        EXPECT_EQ (rig.processor->recordedSamples.load(), 44100);
        EXPECT_DOUBLE_EQ (rig.processor->getRecordedSeconds(), 1.0);

        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
        const auto wav = rig.uploadedWav();
        EXPECT_EQ (wav.rate, 44100.0);
        EXPECT_TRUE (holdsSignal (wav, 44100));
    }
}

TEST (Recorder, BlocksAsLargeAsTheHostAnnouncedAreKept)
{
    // Larger than the writer's usual buffer: such blocks must still reach the file.
    Rig rig (48000.0, true, 40000);
    rig.arm();
    rig.block (40000, true);
    rig.block (10000, true);
    rig.stop();

    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
    EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 50000));
}

TEST (Recorder, BlocksWithFewerChannelsThanTheFileRecordSilenceForTheRest)
{
    Rig rig;
    rig.arm();   // a stereo file
    rig.play (24000);

    // The host switches the track to mono while recording.
    auto layout = rig.processor->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (rig.processor->setBusesLayout (layout));

    rig.play (24000, 512, 1);
    rig.stop (1);
    ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));

    const auto wav = rig.uploadedWav();
    ASSERT_EQ (wav.channels, 2);
    ASSERT_EQ (wav.frames, 48000);
    EXPECT_TRUE (channelHolds (wav, 0, 0, 48000));
    EXPECT_TRUE (channelHolds (wav, 1, 0, 24000));
    EXPECT_TRUE (channelHolds (wav, 1, 24000, 48000, true));
}

namespace
{
    /** The host stops processing, sets the track's buses to mono or stereo and prepares the
        plug-in again, at `rate`. */
    void setTrackChannels (Rig& rig, int channels, double rate)
    {
        auto& p = *rig.processor;
        p.releaseResources();
        auto layout = p.getBusesLayout();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        EXPECT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (rate, roomyBlock);
        rig.rate = rate;
    }

    /** Plays blocks, letting the message thread run between them, until the take records:
        the signal position of its first frame, or -1 when it never started. */
    juce::int64 playUntilTheTakeRuns (Rig& rig, int channels)
    {
        for (int b = 0; b < 1000; ++b)
        {
            const auto first = rig.fed;
            rig.block (512, true, channels);

            if (rig.state() == TamoProcessor::recording)
                return first;

            MessagePump::run (5);
        }

        return -1;
    }

    /** The take holds `frames` frames of the signal from position `first` on, on every channel. */
    ::testing::AssertionResult holdsSignalFrom (const Wav& w, juce::int64 first, juce::int64 frames)
    {
        if (! w.valid || w.frames != frames)
            return ::testing::AssertionFailure() << (w.valid ? w.frames : -1) << " frames, expected " << frames;

        for (int ch = 0; ch < w.channels; ++ch)
            for (juce::int64 n = 0; n < frames; ++n)
                if (std::abs (w.audio.getSample (ch, (int) n) - signalAt (first + n, ch)) > 1.0e-6f)
                    return ::testing::AssertionFailure() << "channel " << ch << " frame " << n << " is not the signal played there";

        return ::testing::AssertionSuccess();
    }
}

TEST (Recorder, AChannelChangeWhileArmedArmsTheSameTakeAnewWithTheTracksChannels)
{
    // The user arms a take, then makes the vocal track mono or stereo before playing: the host
    // stops processing, sets the new buses and prepares the plug-in again, here and there at
    // another rate too. The DAW plays at once. The take starts only once it is armed anew with
    // the track's channels; it is sent to the same take, with the same start, every channel
    // the track played in it.
    struct Case { const char* name; int armedWith, playedWith; double armedRate, playedRate; };
    const Case cases[] = {
        { "stereo made mono",                 2, 1, 48000.0, 48000.0 },
        { "mono made stereo",                 1, 2, 48000.0, 48000.0 },
        { "mono made stereo at another rate", 1, 2, 44100.0, 96000.0 },
        { "stereo made mono at another rate", 2, 1, 96000.0, 44100.0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (c.armedRate);
        setTrackChannels (rig, c.armedWith, c.armedRate);
        rig.playHead.time = 4.0;
        rig.arm (2.5, 4);

        setTrackChannels (rig, c.playedWith, c.playedRate);
        EXPECT_EQ (rig.state(), TamoProcessor::armed);
        EXPECT_EQ (rig.processor->getStatus(), armedText (4));

        const auto first = playUntilTheTakeRuns (rig, c.playedWith);
        ASSERT_GE (first, 0);
        rig.play ((juce::int64) c.playedRate, 512, c.playedWith);
        rig.stop (c.playedWith);
        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));

        const auto wav = rig.uploadedWav();
        EXPECT_EQ (wav.channels, c.playedWith);
        EXPECT_EQ (wav.rate, c.playedRate);
        EXPECT_TRUE (holdsSignalFrom (wav, first, rig.fed - first));

        const auto offsetMs = (juce::int64) std::nearbyint ((4.0 + (double) first / c.playedRate - 2.5) * 1000.0);
        EXPECT_EQ (rig.upload()->part ("track")->content, "take-9");
        EXPECT_EQ (rig.upload()->part ("offsetMs")->content, std::to_string (offsetMs));
        EXPECT_EQ (rig.processor->getStatus(), "Your vocal is on take 4 in TAMO, starting at "
                                                   + juce::String ((double) offsetMs / 1000.0, 2) + " s. Open the studio to mix it.");
        EXPECT_EQ (rig.home.tempFolder().findChildFiles (juce::File::findFiles, false, "TAMO vocal*").size(), 0);
    }
}

//==============================================================================
namespace
{
    const juce::String cancelledByRestoreText = "Your DAW loaded another take, so the armed take was cancelled. "
                                                "Press Record again to record onto this one.";

    /** A project state as the processor saves it, naming a song, a take and its start. */
    juce::MemoryBlock stateNaming (const juce::String& song, const juce::String& take, double start)
    {
        juce::ValueTree state ("TAMO");
        state.setProperty ("song", song, nullptr);
        state.setProperty ("track", take, nullptr);
        state.setProperty ("takeStart", start, nullptr);
        state.setProperty ("wav", true, nullptr);

        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        state.writeToStream (out);
        out.flush();
        return block;
    }

    void restore (TamoProcessor& p, const juce::MemoryBlock& state)
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
    }
}

TEST (Recorder, ARestoreWhileArmedNeverSendsATakePlacedByAnothersStart)
{
    // Take 9 of song 1 is armed to start at 10 s; before the DAW plays, the host restores a
    // state (a preset, an undo), which the window follows. Naming the armed take, it moves the
    // take's start; naming another take, it cancels the armed one, which then never starts.
    struct Case { const char* name; juce::String song, take; bool cancels; };
    const Case cases[] = {
        { "the armed take itself",    "song-1", "take-9", false },
        { "another take of the song", "song-1", "take-1", true },
        { "a take of another song",   "song-2", "take-9", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.processor->setSelection ("song-1", "take-9");
        rig.playHead.time = 12.0;
        rig.arm (10.0, 1);
        const auto armedFile = rig.file();

        restore (*rig.processor, stateNaming (c.song, c.take, 3.0));
        EXPECT_EQ (rig.processor->songId.get(), c.song);
        EXPECT_EQ (rig.processor->takeId.get(), c.take);

        if (! c.cancels)
        {
            EXPECT_EQ (rig.state(), TamoProcessor::armed);
            EXPECT_EQ (rig.processor->armedTakeStartSeconds(), 3.0);
            rig.play (96000);
            rig.stop();
            ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));

            EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 96000));
            EXPECT_EQ (rig.upload()->part ("song")->content, "song-1");
            EXPECT_EQ (rig.upload()->part ("track")->content, "take-9");
            EXPECT_EQ (rig.upload()->part ("offsetMs")->content, "9000");
            EXPECT_EQ (rig.processor->getStatus(), "Your vocal is on take 1 in TAMO, starting at 9.00 s. Open the studio to mix it.");
            continue;
        }

        // Cancelled at once, on the host's thread: the DAW playing now records nothing.
        EXPECT_EQ (rig.state(), TamoProcessor::idle);
        EXPECT_EQ (rig.processor->getStatus(), cancelledByRestoreText);
        rig.play (96000);
        rig.stop();
        EXPECT_EQ (rig.state(), TamoProcessor::idle);

        // The tick removes the file of the take that never started; the status stays.
        EXPECT_TRUE (MessagePump::until ([&] { return ! armedFile.exists(); }));
        MessagePump::run (150);
        EXPECT_FALSE (rig.upload().has_value());
        EXPECT_EQ (rig.processor->getStatus(), cancelledByRestoreText);

        // Armed again, as the window does with the restored take: it records onto that take.
        rig.processor->arm (c.song, c.take, 2, 3.0);
        rig.fed = 0;
        rig.play (48000);
        rig.stop();
        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
        EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 48000));
        EXPECT_EQ (rig.upload()->part ("song")->content, c.song.toStdString());
        EXPECT_EQ (rig.upload()->part ("track")->content, c.take.toStdString());
    }
}

TEST (Recorder, ARestoreWhileTheTakeIsArmedAnewForANewRateFindsItArmed)
{
    // The host changes its rate after the take was armed, then restores a state naming another
    // take on its own thread just as the tick arms the take anew for that rate. The restore
    // finds the take armed whenever it comes, and cancels it: the take armed anew is never the
    // one the restore left behind, and nothing is sent.
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        Rig rig;
        rig.processor->setSelection ("song-1", "take-9");
        rig.arm (1.0, 1);

        std::atomic<bool> restored { false };
        std::thread host ([&]
        {
            // The restore comes as soon as the armed take is let go to be armed anew.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (5);
            while (rig.state() == TamoProcessor::armed && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();

            restore (*rig.processor, stateNaming ("song-2", "take-3", 7.0));
            restored.store (true);
        });

        rig.processor->prepareToPlay (44100.0, roomyBlock);
        rig.rate = 44100.0;
        MessagePump::until ([&] { return restored.load(); }, 6000);
        host.join();
        MessagePump::run (250);

        EXPECT_EQ (rig.state(), TamoProcessor::idle);
        EXPECT_EQ (rig.processor->getStatus(), cancelledByRestoreText);

        rig.fed = 0;
        rig.play (44100);
        rig.stop();
        MessagePump::run (250);
        EXPECT_FALSE (rig.upload().has_value());
        EXPECT_EQ (rig.home.tempFolder().findChildFiles (juce::File::findFiles, false, "TAMO vocal*").size(), 0);
    }
}

TEST (Recorder, ARestoreLeavesATakeThatRunsItsTakeAndStart)
{
    // Once the take has begun, a restore naming another take changes nothing of it: it is
    // sent to the take it began on, placed by the start it began with.
    enum When { whileRecording, whileStopping, whileSending };

    for (auto when : { whileRecording, whileStopping, whileSending })
    {
        SCOPED_TRACE ((int) when);
        Rig rig;
        rig.uploadGate->store (when != whileSending);
        rig.playHead.time = 12.0;
        rig.arm (10.0, 1);
        rig.play (48000);
        const auto restored = stateNaming ("song-2", "take-3", 3.0);

        if (when == whileRecording)
        {
            restore (*rig.processor, restored);
            EXPECT_EQ (rig.state(), TamoProcessor::recording);
        }

        rig.play (48000);
        rig.stop();

        if (when == whileStopping)
        {
            restore (*rig.processor, restored);
            EXPECT_EQ (rig.state(), TamoProcessor::stopping);
        }

        if (when == whileSending)
        {
            ASSERT_TRUE (rig.waitForState (TamoProcessor::sending));
            restore (*rig.processor, restored);
            rig.uploadGate->store (true);
        }

        ASSERT_TRUE (rig.waitForState (TamoProcessor::idle));
        EXPECT_EQ (rig.processor->armedTakeStartSeconds(), 10.0);
        EXPECT_TRUE (holdsSignal (rig.uploadedWav(), 96000));
        EXPECT_EQ (rig.upload()->part ("song")->content, "song-1");
        EXPECT_EQ (rig.upload()->part ("track")->content, "take-9");
        EXPECT_EQ (rig.upload()->part ("offsetMs")->content, "2000");
        EXPECT_EQ (rig.processor->getStatus(), "Your vocal is on take 1 in TAMO, starting at 2.00 s. Open the studio to mix it.");
        EXPECT_EQ (rig.processor->takeId.get(), "take-3");   // the window moves on to the restored take
    }
}

TEST (Recorder, ATakeStartTypedWhileARestoreArrivesBelongsToTheArmedTake)
{
    // The window takes typed starts while the host restores states on its own thread, some
    // naming the armed take and at last one naming another. Whatever the order, an armed take's
    // start is the one the window shows for it, and a start typed after the cancel is the
    // selection's alone.
    Rig rig;
    rig.processor->setSelection ("song-1", "take-9");
    rig.arm (1.0);

    std::atomic<bool> hostDone { false };
    std::thread host ([&]
    {
        for (int i = 0; i < 2000; ++i)
            restore (*rig.processor, stateNaming ("song-1", "take-9", 100.0 + i));

        restore (*rig.processor, stateNaming ("song-2", "take-1", 7.0));
        hostDone.store (true);
    });

    int incoherent = 0;

    for (int i = 0; ! hostDone.load() || i < 10; ++i)
    {
        const bool taken = rig.processor->setTakeStart (200.0 + i % 50);
        EXPECT_TRUE (taken);

        const juce::ScopedLock sl (rig.processor->selectionLock);

        if (rig.state() == TamoProcessor::armed && rig.processor->armedTakeStartSeconds() != rig.processor->takeStart.get())
            ++incoherent;
    }

    host.join();
    EXPECT_EQ (incoherent, 0);
    EXPECT_EQ (rig.state(), TamoProcessor::idle);
    EXPECT_EQ (rig.processor->getStatus(), cancelledByRestoreText);

    const auto startWhenCancelled = rig.processor->armedTakeStartSeconds();
    EXPECT_TRUE (rig.processor->setTakeStart (5.0));
    EXPECT_EQ (rig.processor->armedTakeStartSeconds(), startWhenCancelled);

    rig.play (48000);
    rig.stop();
    MessagePump::run (250);
    EXPECT_FALSE (rig.upload().has_value());
}

//==============================================================================
TEST (Recorder, AnAnswerDueWhileTheHostDestroysThePluginOnItsOwnThreadChangesNothing)
{
    Rig rig;
    rig.uploadGate->store (false);
    rig.arm();
    rig.play (48000);
    rig.stop();
    ASSERT_TRUE (rig.waitForState (TamoProcessor::sending));
    ASSERT_TRUE (rig.service.waitForRequests (1, 10000));
    const auto file = rig.file();
    const auto lifeline = RecorderProbe::lifeline (*rig.processor);

    // The upload's completion handler holds the lifeline, and so does the recorder's tick:
    // the count drops by one when the destructor's tick has gone (on the message thread),
    // and again when the answer has been delivered and its handler released.
    const auto heldWhilePending = lifeline.use_count() - 1;

    // Held by a thread of its own, the writer's lock stops the destructor at its last step
    // (closing the writer): the host's thread is inside the destructor, after the lifeline
    // ended and before the client goes, until the lock is let go.
    auto& writerLock = RecorderProbe::writerLock (*rig.processor);
    std::atomic<bool> held { false }, letGo { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (writerLock);
        held.store (true);

        while (! letGo.load())
            std::this_thread::yield();
    });

    while (! held.load())
        std::this_thread::yield();

    rig.processor->setPlayHead (nullptr);
    auto* processor = rig.processor.release();
    std::atomic<bool> destroyed { false };
    std::thread host ([processor, &destroyed] { delete processor; destroyed.store (true); });

    while (! lifeline->hasEnded())
        std::this_thread::yield();

    const bool tickGone = MessagePump::until ([&] { return lifeline.use_count() == heldWhilePending; });

    // The service answers now, and the message thread delivers the answer while the
    // plug-in is being destroyed: nothing of it may act on it (the take would be deleted
    // as sent).
    rig.uploadGate->store (true);
    const bool delivered = MessagePump::until ([&] { return lifeline.use_count() < heldWhilePending; }, 20000);
    const bool destroyedBeforeLetGo = destroyed.load();   // read while the lock still holds the destructor
    letGo.store (true);
    holder.join();

    EXPECT_TRUE (tickGone);
    EXPECT_TRUE (delivered) << "the answer never reached the message thread";
    EXPECT_FALSE (destroyedBeforeLetGo);
    EXPECT_TRUE (MessagePump::until ([&] { return destroyed.load(); }));
    host.join();

    EXPECT_TRUE (file.existsAsFile());   // kept: the plug-in went while its take was being sent
    file.deleteFile();
}

TEST (Recorder, RemovingThePluginKeepsEveryTakeItHolds)
{
    // The host releases the plug-in on a thread of its own, in whatever state the recorder
    // is. A take that was recorded, or kept after a failed upload, may be the user's only
    // copy: it stays on disk, closed and complete, whatever the state.
    enum From { whileArmed, whileRecording, whileStopping, whileSending, afterFailedUpload, afterFailureCleared };

    struct Case { From from; const char* name; juce::int64 frames; };
    const Case cases[] = {
        { whileArmed,          "armed",            0 },
        { whileRecording,      "recording",        30000 },
        { whileStopping,       "stopping",         48000 },
        { whileSending,        "sending",          48000 },
        { afterFailedUpload,   "failed",           48000 },
        { afterFailureCleared, "failure cleared",  48000 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;

        switch (c.from)
        {
            case whileArmed:     rig.arm(); break;
            case whileRecording: rig.arm(); rig.play (c.frames); break;
            case whileStopping:  rig.arm(); rig.play (c.frames); rig.stop(); break;   // no tick runs: nothing pumps

            case whileSending:
                rig.uploadGate->store (false);
                rig.arm(); rig.play (c.frames); rig.stop();
                ASSERT_TRUE (rig.waitForState (TamoProcessor::sending));
                break;

            case afterFailedUpload:
            case afterFailureCleared:
                rig.answerWith (FakeService::json (500, R"({"error": "Try later"})"));
                rig.recordAndSend (c.frames);
                ASSERT_EQ (rig.state(), TamoProcessor::failed);

                if (c.from == afterFailureCleared)
                {
                    rig.processor->disarm();
                    ASSERT_EQ (rig.state(), TamoProcessor::idle);
                }
                break;
        }

        const auto file = rig.file();
        ASSERT_TRUE (file.existsAsFile());

        rig.processor->setPlayHead (nullptr);
        auto* processor = rig.processor.release();
        std::thread host ([processor] { delete processor; });
        host.join();
        rig.uploadGate->store (true);
        MessagePump::run (50);   // an answer still on its way finds nobody

        EXPECT_TRUE (file.existsAsFile());
        const auto wav = readWav (file);
        EXPECT_TRUE (wav.valid);
        EXPECT_EQ (wav.channels, 2);
        EXPECT_EQ (wav.rate, 48000.0);
        EXPECT_TRUE (holdsSignal (wav, c.frames));
    }
}

namespace
{
    struct RacingPlayHead : juce::AudioPlayHead
    {
        std::atomic<bool> playing { true };
        std::atomic<double> time { 1.0 };   // moved on by the audio thread with every block it plays

        // Closed, the gate holds the audio thread at the start of its next block, before it
        // looks at the recorder's state; `waiting` says it is there.
        mutable std::atomic<bool> gateOpen { true }, waiting { false };

        juce::Optional<PositionInfo> getPosition() const override
        {
            while (! gateOpen.load())
            {
                waiting.store (true);
                std::this_thread::yield();
            }

            waiting.store (false);
            PositionInfo info;
            info.setIsPlaying (playing.load());
            info.setTimeInSeconds (time.load());
            return info;
        }
    };

    /** A host's audio thread playing blocks of 64 samples back to back through the racing play
        head, its time moving on while it plays, until stopped. */
    struct RacingAudioThread
    {
        RacingAudioThread (TamoProcessor& processor, RacingPlayHead& playHead)
            : thread ([this, &processor, &playHead]
              {
                  juce::AudioBuffer<float> buffer (2, 64);
                  juce::MidiBuffer midi;
                  buffer.clear();

                  while (running.load())
                  {
                      processor.processBlock (buffer, midi);

                      if (playHead.playing.load())
                          playHead.time.store (playHead.time.load() + buffer.getNumSamples() / 48000.0);

                      std::this_thread::yield();
                  }
              })
        {
        }

        ~RacingAudioThread() { stop(); }

        void stop()
        {
            running.store (false);

            if (thread.joinable())
                thread.join();
        }

        std::atomic<bool> running { true };
        std::thread thread;
    };
}

TEST (Recorder, ADisarmRacingTheFirstPlayingBlockLeavesNoBrokenRecording)
{
    TestHome home;
    TamoProcessor processor;
    RacingPlayHead playHead;
    processor.prepareToPlay (48000.0, roomyBlock);
    processor.setPlayHead (&playHead);

    RacingAudioThread audio (processor, playHead);

    // The disarm races the audio thread's first block of the armed take. In gated rounds the
    // audio thread is let go right before the disarm; in the others its blocks run back to
    // back and the disarm comes at once or after up to 200 us. Both outcomes happen: after
    // 200 rounds, the rounds go on until each has happened a few times. Whichever wins, the recorder
    // ends whole: a recording with its file, or nothing armed and no file. (That the two
    // meet inside the one exchange that decides is likely over the rounds, not proven;
    // ThreadSanitizer watches the same rounds.)
    juce::Random rng (7);
    int started = 0, dropped = 0, rounds = 0;

    for (int i = 0; i < 3000 && (i < 200 || started < 10 || dropped < 10); ++i)
    {
        ++rounds;

        // Every other round, the audio thread waits at the gate while the take is armed and
        // is let go just before the disarm: it meets the disarm at the first block.
        const bool gated = i % 2 == 0;

        if (gated)
        {
            playHead.gateOpen.store (false);
            while (! playHead.waiting.load())
                std::this_thread::yield();
        }

        processor.arm ("s", "t", 1, 0.0);
        const auto file = RecorderProbe::recordingFile (processor);

        if (gated)
            playHead.gateOpen.store (true);
        else if (i % 4 == 1)
            std::this_thread::sleep_for (std::chrono::microseconds (rng.nextInt (200)));

        processor.disarm();
        const auto state = processor.recordState.load();

        if (state == TamoProcessor::recording)
        {
            // The audio thread won: the recording runs with its file and writer.
            ++started;
            EXPECT_TRUE (file.existsAsFile());

            playHead.playing.store (false);
            while (processor.recordState.load() != TamoProcessor::stopping)
                std::this_thread::yield();

            processor.disarm();   // a stopped take stays on disk
            playHead.playing.store (true);

            const auto wav = readWav (file);
            EXPECT_TRUE (wav.valid);
            EXPECT_GT (wav.frames, 0);
            file.deleteFile();
        }
        else
        {
            ++dropped;
            EXPECT_EQ (state, TamoProcessor::idle);
            EXPECT_FALSE (file.exists());
        }
    }

    audio.stop();
    processor.setPlayHead (nullptr);

    EXPECT_GE (started, 10) << rounds << " rounds";
    EXPECT_GE (dropped, 10) << rounds << " rounds";
}

TEST (Recorder, ARestoreRacingTheFirstPlayingBlockEitherCancelsTheTakeOrLeavesItWhole)
{
    // The host restores a state naming another take on its own thread just as the audio thread
    // starts the armed take. Whichever wins, the take recorded is the armed one with its own
    // start, or nothing records, the status says it was cancelled and its file goes.
    TestHome home;
    FakeService service;
    home.useService (service.origin());
    TamoProcessor processor;
    RacingPlayHead playHead;
    processor.prepareToPlay (48000.0, roomyBlock);
    processor.setPlayHead (&playHead);

    RacingAudioThread audio (processor, playHead);

    const auto another = stateNaming ("s", "another take", 7.0);
    int started = 0, cancelled = 0, rounds = 0;
    juce::File cancelledFile;

    for (int i = 0; i < 3000 && (i < 100 || started < 5 || cancelled < 5); ++i)
    {
        ++rounds;
        playHead.gateOpen.store (false);
        while (! playHead.waiting.load())
            std::this_thread::yield();

        processor.setSelection ("s", "t");
        processor.arm ("s", "t", 1, 0.0);
        const auto file = RecorderProbe::recordingFile (processor);

        // Arming again removed what the previous cancel left.
        if (cancelledFile != juce::File() && cancelledFile != file)
        {
            EXPECT_FALSE (cancelledFile.exists());
        }

        cancelledFile = juce::File();

        // Every third round the restore comes while the audio thread waits at the gate, so
        // the cancel wins however slow the restore is (a sanitizer's runtime slows it a lot);
        // in the others the audio thread is let go first and the two race.
        const bool restoreFirst = i % 3 == 0;

        if (! restoreFirst)
        {
            playHead.gateOpen.store (true);

            if (i % 2 == 1)
                std::this_thread::sleep_for (std::chrono::microseconds (i % 150));
        }

        restore (processor, another);

        if (restoreFirst)
            playHead.gateOpen.store (true);

        const auto state = processor.recordState.load();

        if (state == TamoProcessor::recording)
        {
            ++started;
            EXPECT_EQ (processor.armedTakeStartSeconds(), 0.0);
            EXPECT_EQ (processor.getStatus(), armedText (1));

            playHead.playing.store (false);
            while (processor.recordState.load() != TamoProcessor::stopping)
                std::this_thread::yield();

            processor.disarm();   // a stopped take stays on disk
            playHead.playing.store (true);
            EXPECT_TRUE (readWav (file).valid);
            file.deleteFile();
        }
        else
        {
            ++cancelled;
            EXPECT_EQ (state, TamoProcessor::idle);
            EXPECT_EQ (processor.getStatus(), cancelledByRestoreText);
            cancelledFile = file;
        }
    }

    // The last cancel's file goes with the tick.
    if (cancelledFile != juce::File())
    {
        EXPECT_TRUE (MessagePump::until ([&] { return ! cancelledFile.exists(); }));
    }

    audio.stop();
    processor.setPlayHead (nullptr);

    EXPECT_GE (started, 5) << rounds << " rounds";
    EXPECT_GE (cancelled, 5) << rounds << " rounds";
}
