#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

/** A recording's file writer fed through a lock-free FIFO.

    The audio thread pushes each block whole into preallocated storage, taking no lock
    and making no system call; the recorder thread drains what has arrived into the file
    on its own schedule. Destroying the writer drains the rest and closes the file. */
class RecordingWriter
{
public:
    /** Takes over the format writer; the FIFO holds `capacity` samples of each channel. */
    RecordingWriter (std::unique_ptr<juce::AudioFormatWriter> writer, int numChannels, int capacity);
    ~RecordingWriter();

    /** Audio thread. Queues the whole block: its channels, then silence for any channel
        of the file it lacks. False, and nothing queued, when the block doesn't fit. */
    bool push (const juce::AudioBuffer<float>& block) noexcept;

    /** Writes everything queued so far to the file; one thread at a time. */
    void drain();

    int getCapacity() const noexcept       { return fifo.getTotalSize() - 1; }
    int getNumQueued() const noexcept      { return fifo.getNumReady(); }

private:
    void write (int start, int numSamples);
    void prepareForNextBlock (int start, int numSamples) noexcept;

    std::unique_ptr<juce::AudioFormatWriter> writer;
    const int numChannels;
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> storage;
    std::vector<const float*> channels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingWriter)
};
