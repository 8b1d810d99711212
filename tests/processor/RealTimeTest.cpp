#include <gtest/gtest.h>

#include "processor/TamoProcessor.h"
#include "AllocationCounter.h"
#include "MovingPlayHead.h"
#include "RecorderProbe.h"
#include "TestHome.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

TEST (RealTime, ProcessBlockAllocatesNothing)
{
    TestHome home;
    TamoProcessor processor;
    MovingPlayHead playHead;
    processor.prepareToPlay (48000.0, 4096);

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    juce::Random rng (1);

    // Warm up outside the counted region: first calls may touch lazily made statics.
    processor.processBlock (buffer, midi);
    processor.setPlayHead (&playHead);

    size_t allocations = 0;
    {
        AllocationCounter::Scope scope;

        for (int i = 0; i < 5000; ++i)
        {
            const int n = 1 + rng.nextInt (4096);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);   // no allocation: refers to buffer
            playHead.playing = (i / 500) % 2 == 0;
            playHead.time += n / 48000.0;
            processor.setPlayHead (i % 7 == 0 ? nullptr : &playHead);
            processor.processBlock (view, midi);
        }

        allocations = scope.count();
    }

    processor.setPlayHead (nullptr);
    EXPECT_EQ (allocations, 0u);
}

TEST (RealTime, TheRecorderAllocatesNothingInAnyState)
{
    TestHome home;
    TamoProcessor processor;
    MovingPlayHead playHead;
    processor.prepareToPlay (48000.0, 4096);
    processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    juce::Random rng (2);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            buffer.setSample (ch, i, rng.nextFloat() - 0.5f);

    // States seen after each phase, checked outside the counted regions.
    int states[4] = {};
    size_t allocations = 0;

    auto run = [&] (int blocks, bool playing)
    {
        for (int i = 0; i < blocks; ++i)
        {
            const int n = 1 + rng.nextInt (4096);
            const int channels = i % 5 == 4 ? 1 : 2;   // now and then fewer channels than the file
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
            playHead.playing = playing;
            playHead.time += n / 48000.0;
            processor.processBlock (view, midi);
        }
    };

    playHead.playing = false;
    processor.processBlock (buffer, midi);   // warm-up

    {
        AllocationCounter::Scope scope;
        run (200, true);
        states[0] = processor.recordState.load();
        allocations += scope.count();
    }

    processor.arm ("song", "take", 1, 0.0);   // the message thread's work: allocates freely

    {
        AllocationCounter::Scope scope;
        run (200, false);
        states[1] = processor.recordState.load();
        run (2000, true);   // starts recording; the writer drops what it can't take
        states[2] = processor.recordState.load();
        run (1, false);
        run (200, true);    // stopped: playing again records nothing
        states[3] = processor.recordState.load();
        allocations += scope.count();
    }

    processor.disarm();
    processor.setPlayHead (nullptr);

    EXPECT_EQ (states[0], TamoProcessor::idle);
    EXPECT_EQ (states[1], TamoProcessor::armed);
    EXPECT_EQ (states[2], TamoProcessor::recording);
    EXPECT_EQ (states[3], TamoProcessor::stopping);
    EXPECT_EQ (allocations, 0u);
}

TEST (RealTime, ABusyWriterLockCostsTheBlockButNeverWaits)
{
    TestHome home;
    TamoProcessor processor;
    MovingPlayHead playHead;
    processor.prepareToPlay (48000.0, 1 << 17);   // a writer buffer that holds the whole take
    processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::int64 position = 0;

    auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b, position += 512)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, (float) ((position + i) % 1000) / 1000.0f - 0.5f + (float) ch * 0.25f);

            processor.processBlock (buffer, midi);
        }
    };

    processor.arm ("song", "take", 1, 0.0);
    const auto file = RecorderProbe::recordingFile (processor);
    play (50);   // written

    // Another thread holds the writer's lock, giving it up by itself only after ten seconds.
    juce::WaitableEvent held, release;
    std::atomic<bool> released { false };
    std::thread holder ([&]
    {
        const juce::SpinLock::ScopedLockType sl (RecorderProbe::writerLock (processor));
        held.signal();
        release.wait (10000);
        released.store (true);
    });

    ASSERT_TRUE (held.wait (10000));
    play (100);   // counted, not written
    EXPECT_FALSE (released.load());   // every block went by without waiting for the lock
    EXPECT_EQ (processor.recordState.load(), TamoProcessor::recording);
    EXPECT_EQ (processor.recordedSamples.load(), 150 * 512);

    release.signal();
    holder.join();

    play (50);   // written again
    playHead.playing = false;
    processor.processBlock (buffer, midi);
    ASSERT_EQ (processor.recordState.load(), TamoProcessor::stopping);
    EXPECT_EQ (processor.recordedSamples.load(), 200 * 512);

    processor.disarm();   // a stopped take stays on disk
    processor.setPlayHead (nullptr);

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 100 * 512);

    // The file holds the blocks before and after the lock was busy, back to back.
    juce::AudioBuffer<float> audio (2, 100 * 512);
    reader->read (&audio, 0, 100 * 512, 0, true, true);

    for (int n = 0; n < 100 * 512; ++n)
    {
        const juce::int64 played = n < 50 * 512 ? n : n + 100 * 512;
        const float expected = (float) (played % 1000) / 1000.0f - 0.5f;
        ASSERT_NEAR (audio.getSample (0, n), expected, 1.0e-6f) << "frame " << n;
        ASSERT_NEAR (audio.getSample (1, n), expected + 0.25f, 1.0e-6f) << "frame " << n;
    }

    file.deleteFile();
}

TEST (RealTime, TheCounterSeesEveryWayOntoTheHeap)
{
    // Each makes at least one allocation; the pointers escape so none is optimised away.
    static std::atomic<void*> sink { nullptr };
    auto keep = [] (void* p) { sink.store (p); };

    struct Case { const char* name; std::function<void()> allocate; };
    const Case cases[] = {
        { "operator new",   [&] { auto p = std::make_unique<std::vector<int>> (100); keep (p.get()); } },
        { "HeapBlock",      [&] { juce::HeapBlock<float> b (1000); keep (b.get()); } },
        { "HeapBlock calloc", [&] { juce::HeapBlock<float> b (1000, true); keep (b.get()); } },
        { "HeapBlock realloc", [&] { juce::HeapBlock<float> b; b.realloc (10); keep (b.get()); } },
        { "AudioBuffer",    [&] { juce::AudioBuffer<float> b (2, 512); keep (b.getWritePointer (0)); } },
        { "MemoryBlock",    [&] { juce::MemoryBlock b (4096, true); keep (b.getData()); } },
        { "malloc",         [&] { auto* p = std::malloc (64); keep (p); std::free (p); } },
        { "calloc",         [&] { auto* p = std::calloc (8, 8); keep (p); std::free (p); } },
        { "realloc",        [&] { auto* p = std::realloc (nullptr, 64); keep (p); std::free (p); } },
        { "posix_memalign", [&] { void* p = nullptr; EXPECT_EQ (posix_memalign (&p, 64, 256), 0); keep (p); std::free (p); } },
        { "aligned_alloc",  [&] { auto* p = aligned_alloc (64, 256); keep (p); std::free (p); } },
    };

    for (auto& c : cases)
    {
        size_t n = 0;
        {
            AllocationCounter::Scope scope;
            c.allocate();
            n = scope.count();
        }

        EXPECT_GE (n, 1u) << c.name;
    }
}
