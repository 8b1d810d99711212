#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

/** A recording's file writer fed through a lock-free FIFO.

    The audio thread pushes each block whole into preallocated storage, taking no lock
    and making no system call; the recorder thread drains what has arrived into the file
    on its own schedule. A stretch that can't be queued (the FIFO is full, or there is no
    sound to keep) is owed as silence of the same length: it is queued, in order, as soon
    as there is room, and whatever is still owed when the file closes is written then. So
    the file always holds exactly as many frames as were pushed, each in its place.
    Destroying the writer closes the file the same way. */
class RecordingWriter
{
public:
    /** Takes over the format writer; the FIFO holds `capacity` samples of each channel.
        `stream` is the file stream the format writer writes to (it owns it), or null;
        its errors are reported by close. */
    RecordingWriter (std::unique_ptr<juce::AudioFormatWriter> writer, int numChannels, int capacity,
                     juce::FileOutputStream* stream = nullptr);
    ~RecordingWriter();

    /** Audio thread. Queues the whole block after any silence still owed: its channels,
        then silence for any channel of the file it lacks. False when the block doesn't
        fit: it is owed as silence instead. */
    bool push (const juce::AudioBuffer<float>& block) noexcept;

    /** Audio thread. A stretch of silence, queued after everything pushed before it. */
    void pushSilence (int numSamples) noexcept;

    /** Writes everything queued so far to the file; one thread at a time. */
    void drain();

    /** Writes what is queued and the silence still owed, and closes the file. Empty when
        every frame pushed reached the file; otherwise why not. Once only; the audio
        thread must have stopped pushing. */
    juce::String close();

    int getCapacity() const noexcept       { return fifo.getTotalSize() - 1; }
    int getNumQueued() const noexcept      { return fifo.getNumReady(); }

private:
    void write (int start, int numSamples);
    void writeOwedSilence();
    bool queueOwedSilence() noexcept;
    void prepareForNextBlock (int start, int numSamples) noexcept;

    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* const stream;
    const int numChannels;
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> storage;
    std::vector<const float*> channels;

    // Samples of silence owed after everything queued: changed by the audio thread only,
    // read by close once it has stopped.
    std::atomic<juce::int64> owed { 0 };

    // Frames pushed, sound and silence (audio thread), and frames the file took (recorder side).
    std::atomic<juce::int64> framesPushed { 0 };
    juce::int64 framesWritten = 0;
    bool writeFailed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingWriter)
};
