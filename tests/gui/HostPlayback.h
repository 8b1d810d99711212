#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

/** A host's audio thread: runs a hosted plug-in's processBlock block after block on its
    own thread, paced like a sound card, with a known input signal and a transport
    that moves while it plays (the playing flag, time in seconds and tempo reach the
    plug-in through its play head, as a DAW delivers them).

    The transport can be started and stopped from the test thread while audio runs;
    time advances only while it plays. The output of every block is compared with
    its input, so a plug-in that passes audio through shows zero changed blocks.
    It is the plug-in's play head while it lives: destroy it before the plug-in. */
class HostPlayback : private juce::AudioPlayHead
{
public:
    struct Settings
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        int channels = 2;
        double bpm = 120.0;
        double startTime = 0.0;     // transport position at the first playing block, seconds
        bool playing = true;        // the transport's state when audio starts
        double seconds = 1.0;       // how much audio to run
        bool realTime = true;       // pace the blocks like a sound card; false runs flat out

        /** The input signal, by channel and sample index; default a 440 Hz sine at half scale. */
        std::function<float (int channel, juce::int64 sample)> signal;
    };

    HostPlayback (juce::AudioPluginInstance& plugin, Settings settings);
    ~HostPlayback() override;

    /** Prepares the plug-in and starts the audio thread. */
    void start();

    /** Waits for the thread to end (it ends by itself after the set length). */
    void join();
    bool isFinished() const noexcept                { return finished.load(); }

    void setPlaying (bool shouldPlay) noexcept      { playing.store (shouldPlay); }

    juce::int64 blocksDone() const noexcept         { return blocks.load(); }
    juce::int64 changedBlocks() const noexcept      { return changed.load(); }
    double transportTime() const noexcept           { return time.load(); }

    /** The input sample the default signal gives. */
    static float sine (int channel, juce::int64 sample, double sampleRate);

private:
    juce::Optional<PositionInfo> getPosition() const override;
    void run();

    juce::AudioPluginInstance& plugin;
    Settings settings;
    std::thread thread;

    std::atomic<bool> playing { true }, finished { false }, stopRequested { false };
    // The transport's state for the block being played, taken from `playing` once a block.
    std::atomic<bool> blockPlaying { true };
    std::atomic<double> time { 0.0 };
    std::atomic<juce::int64> samplePosition { 0 }, blocks { 0 }, changed { 0 };
};
