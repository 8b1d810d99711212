/*
 * Runs a hosted plug-in the way a host's audio callback would, on its own thread. `start` sets up
 * the plug-in and makes this object its play head, then launches `run`. `run` feeds blocks of the
 * set signal through `processBlock` until the set length has played or a stop is asked for. The
 * test thread flips `playing`. `run` copies it into `blockPlaying` once per block, `getPosition`
 * reports that copy, and `time` moves on only after a played block. The destructor stops and joins
 * the thread and clears the play head, so it must run before the plug-in goes.
 */
#include "HostPlayback.h"

HostPlayback::HostPlayback (juce::AudioPluginInstance& p, Settings s)
    : plugin (p), settings (std::move (s))
{
    // `blockPlaying` starts equal to `playing`, so a play head query made before the first block
    // already reports the set state.
    playing.store (settings.playing);
    blockPlaying.store (settings.playing);
    time.store (settings.startTime);

    if (! settings.signal)
    {
        const auto rate = settings.sampleRate;
        // The lambda captures the rate by value, so the default signal does not depend on this
        // object.
        settings.signal = [rate] (int channel, juce::int64 sample) { return sine (channel, sample, rate); };
    }
}

HostPlayback::~HostPlayback()
{
    // Asking for a stop first makes `run` leave at its next loop check instead of playing out its
    // full length.
    stopRequested.store (true);
    join();
    plugin.setPlayHead (nullptr);
}

float HostPlayback::sine (int channel, juce::int64 sample, double sampleRate)
{
    // One second of samples at 48000 Hz gives 440 whole turns. Each channel adds 0.25 rad to the
    // phase, so channels differ.
    const auto phase = juce::MathConstants<double>::twoPi * 440.0 * (double) sample / sampleRate;
    return (float) (0.5 * std::sin (phase + 0.25 * channel));
}

void HostPlayback::start()
{
    plugin.setPlayConfigDetails (settings.channels, settings.channels, settings.sampleRate, settings.blockSize);
    plugin.prepareToPlay (settings.sampleRate, settings.blockSize);
    plugin.setPlayHead (this);

    thread = std::thread ([this] { run(); });
}

void HostPlayback::join()
{
    // A thread that was never started or is already joined skips this, so resources are released
    // at most once per start.
    if (thread.joinable())
    {
        thread.join();
        plugin.releaseResources();   // on the caller's thread, as a host does
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayback::getPosition() const
{
    const auto seconds = time.load();

    PositionInfo info;
    info.setIsPlaying (blockPlaying.load());
    info.setTimeInSeconds (seconds);
    // For example, 6.0 s at 48000 Hz gives 288000 samples.
    info.setTimeInSamples ((juce::int64) std::llround (seconds * settings.sampleRate));
    info.setBpm (settings.bpm);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
    // Quarter notes are seconds times beats per minute over 60, so 6 s at 120 bpm gives 12.
    info.setPpqPosition (seconds * settings.bpm / 60.0);
    return info;
}

void HostPlayback::run()
{
    // For example, 1 s at 48000 Hz with 512-sample blocks gives 48000 samples: 93 full blocks and
    // a last block of 384.
    const auto totalSamples = (juce::int64) std::llround (settings.seconds * settings.sampleRate);
    const auto blockMs = 1000.0 * settings.blockSize / settings.sampleRate;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    juce::AudioBuffer<float> buffer (settings.channels, settings.blockSize);
    juce::AudioBuffer<float> input (settings.channels, settings.blockSize);
    juce::MidiBuffer midi;
    juce::int64 done = 0;

    while (done < totalSamples && ! stopRequested.load())
    {
        const auto n = (int) juce::jmin ((juce::int64) settings.blockSize, totalSamples - done);

        // The transport's state is read once a block: the plug-in sees the block as played
        // exactly when the time moves on by it, whenever the test thread presses play.
        const bool playsThisBlock = playing.load();
        blockPlaying.store (playsThisBlock);
        // Shrinks the buffer to the last, short block without reallocating.
        buffer.setSize (settings.channels, n, false, false, true);

        for (int ch = 0; ch < settings.channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, settings.signal (ch, done + i));

        // The plug-in works in place, so the input is copied before processing for the later
        // comparison.
        input.makeCopyOf (buffer, true);
        plugin.processBlock (buffer, midi);
        midi.clear();

        for (int ch = 0; ch < settings.channels; ++ch)
        {
            // A block counts once, however many of its channels changed.
            if (std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * (size_t) n) != 0)
            {
                changed.fetch_add (1);
                break;
            }
        }

        done += n;
        blocks.fetch_add (1);

        // The transport moves on by the block just played.
        if (playsThisBlock)
            time.store (time.load() + n / settings.sampleRate);

        if (settings.realTime)
        {
            // The due time is measured from the start, so delays do not build up. When the thread
            // is behind, it skips sleeping until it has caught up.
            const auto due = startMs + blockMs * (double) blocks.load();
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (due > now)
                juce::Thread::sleep ((int) (due - now));
        }
    }

    finished.store (true);
}
