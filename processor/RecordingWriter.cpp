#include "processor/RecordingWriter.h"

RecordingWriter::RecordingWriter (std::unique_ptr<juce::AudioFormatWriter> formatWriter, int channelCount, int capacity,
                                  juce::FileOutputStream* fileStream)
    : writer (std::move (formatWriter)),
      stream (fileStream),
      numChannels (channelCount),
      fifo (capacity + 1),   // an AbstractFifo holds one sample less than its size
      storage (channelCount, capacity + 1),
      channels ((size_t) channelCount)
{
    storage.clear();
}

RecordingWriter::~RecordingWriter()
{
    close();
}

bool RecordingWriter::queueOwedSilence() noexcept
{
    auto debt = owed.load (std::memory_order_relaxed);

    if (debt <= 0)
        return true;

    const auto n = (int) juce::jmin ((juce::int64) fifo.getFreeSpace(), debt);

    if (n > 0)
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite (n, start1, size1, start2, size2);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            juce::FloatVectorOperations::clear (storage.getWritePointer (ch, start1), size1);

            if (size2 > 0)
                juce::FloatVectorOperations::clear (storage.getWritePointer (ch, start2), size2);
        }

        fifo.finishedWrite (size1 + size2);
        debt -= size1 + size2;
        owed.store (debt, std::memory_order_relaxed);
    }

    return debt == 0;
}

void RecordingWriter::pushSilence (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    framesPushed.store (framesPushed.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);
    owed.store (owed.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);
    queueOwedSilence();
}

bool RecordingWriter::push (const juce::AudioBuffer<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();

    if (numSamples <= 0)
        return true;

    framesPushed.store (framesPushed.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);

    // Silence still owed goes first; the block may only follow it.
    if (! queueOwedSilence())
    {
        owed.store (owed.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);
        return false;
    }

    int start1, size1, start2, size2;
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);

    if (size1 + size2 < numSamples)
    {
        owed.store (numSamples, std::memory_order_relaxed);
        return false;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch < block.getNumChannels())
        {
            const auto* source = block.getReadPointer (ch);
            juce::FloatVectorOperations::copy (storage.getWritePointer (ch, start1), source, size1);

            if (size2 > 0)
                juce::FloatVectorOperations::copy (storage.getWritePointer (ch, start2), source + size1, size2);
        }
        else
        {
            juce::FloatVectorOperations::clear (storage.getWritePointer (ch, start1), size1);

            if (size2 > 0)
                juce::FloatVectorOperations::clear (storage.getWritePointer (ch, start2), size2);
        }
    }

    fifo.finishedWrite (numSamples);
    prepareForNextBlock (size2 > 0 ? start2 + size2 : start1 + size1, numSamples);
    return true;
}

void RecordingWriter::prepareForNextBlock (int start, int numSamples) noexcept
{
    // The next block's place in the ring was last touched by the recorder thread, long
    // ago: asking for it now, in the gap before that block, keeps the copy from waiting on
    // memory then. A hint only: it neither blocks nor faults.
    const auto total = storage.getNumSamples();
    constexpr int floatsPerLine = 64 / (int) sizeof (float);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* base = storage.getWritePointer (ch);

        for (int i = 0; i < numSamples; i += floatsPerLine)
            __builtin_prefetch (base + (start + i) % total, 1);
    }
}

void RecordingWriter::drain()
{
    for (;;)
    {
        const auto ready = fifo.getNumReady();

        if (ready <= 0)
            return;

        int start1, size1, start2, size2;
        fifo.prepareToRead (ready, start1, size1, start2, size2);
        write (start1, size1);
        write (start2, size2);
        fifo.finishedRead (size1 + size2);
    }
}

void RecordingWriter::writeOwedSilence()
{
    // The FIFO is empty and nobody pushes any more: its storage is the source of the silence.
    auto debt = owed.exchange (0);

    while (debt > 0)
    {
        const auto n = (int) juce::jmin ((juce::int64) storage.getNumSamples(), debt);
        storage.clear (0, n);
        write (0, n);
        debt -= n;
    }
}

void RecordingWriter::write (int start, int numSamples)
{
    if (numSamples <= 0 || writer == nullptr)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
        channels[(size_t) ch] = storage.getReadPointer (ch, start);

    if (writer->writeFromFloatArrays (channels.data(), numChannels, numSamples))
        framesWritten += numSamples;
    else
        writeFailed = true;
}

juce::String RecordingWriter::close()
{
    if (writer == nullptr)
        return {};

    drain();
    writeOwedSilence();

    const bool allWritten = ! writeFailed && framesWritten == framesPushed.load();
    juce::String why;
    juce::File file;
    juce::int64 end = 0;

    if (stream != nullptr)
    {
        writer->flush();   // the header as it will stay; the position is then the file's end
        end = stream->getPosition();
        file = stream->getFile();

        if (stream->getStatus().failed())   // a write the system refused
            why = stream->getStatus().getErrorMessage();
    }

    writer.reset();   // writes the header once more and closes the file (and the stream)

    if (stream != nullptr && ! file.existsAsFile())
        return "its file was removed";

    // A write that went only part of the way leaves no error, only a short file.
    if (allWritten && (stream == nullptr || file.getSize() >= end))
        return {};

    return why.isNotEmpty() ? why : "the disk may be full";
}
