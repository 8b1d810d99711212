#include "processor/RecordingWriter.h"

RecordingWriter::RecordingWriter (std::unique_ptr<juce::AudioFormatWriter> formatWriter, int channelCount, int capacity)
    : writer (std::move (formatWriter)),
      numChannels (channelCount),
      fifo (capacity + 1),   // an AbstractFifo holds one sample less than its size
      storage (channelCount, capacity + 1),
      channels ((size_t) channelCount)
{
    storage.clear();
}

RecordingWriter::~RecordingWriter()
{
    drain();
}

bool RecordingWriter::push (const juce::AudioBuffer<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();

    if (numSamples <= 0)
        return true;

    int start1, size1, start2, size2;
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);

    if (size1 + size2 < numSamples)
        return false;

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

void RecordingWriter::write (int start, int numSamples)
{
    if (numSamples <= 0 || writer == nullptr)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
        channels[(size_t) ch] = storage.getReadPointer (ch, start);

    writer->writeFromFloatArrays (channels.data(), numChannels, numSamples);
}
