#include <gtest/gtest.h>

#include "processor/TamoProcessor.h"
#include "AllocationCounter.h"
#include "MovingPlayHead.h"
#include "RecorderProbe.h"
#include "TestHome.h"

#include <atomic>
#include <cstddef>
#include <iterator>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST (RealTime, AStalledRecorderThreadCostsBlocksButNeverWaits)
{
    TestHome home;
    TamoProcessor processor;
    MovingPlayHead playHead;
    processor.prepareToPlay (48000.0, 512);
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
    const auto capacity = RecorderProbe::capacity (processor);
    ASSERT_GE (capacity, 24000);   // half a second at least
    const int fitting = capacity / 512;
    ASSERT_LT (fitting, 150);

    // Another thread holds the writer's lock, so the recorder thread can't drain the FIFO;
    // it gives the lock up by itself only after ten seconds.
    juce::WaitableEvent held, release;
    std::atomic<bool> released { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (RecorderProbe::writerLock (processor));
        held.signal();
        release.wait (10000);
        released.store (true);
    });

    ASSERT_TRUE (held.wait (10000));
    play (150);   // the blocks that fit are queued, the rest counted but not written
    EXPECT_FALSE (released.load());   // every block went by without waiting
    EXPECT_EQ (processor.recordState.load(), TamoProcessor::recording);
    EXPECT_EQ (processor.recordedSamples.load(), 150 * 512);
    EXPECT_EQ (RecorderProbe::queued (processor), fitting * 512);

    release.signal();
    holder.join();

    // The recorder thread catches up on its own.
    for (int i = 0; i < 1000 && RecorderProbe::queued (processor) > 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    ASSERT_EQ (RecorderProbe::queued (processor), 0);

    play (50);   // written again
    playHead.playing = false;
    processor.processBlock (buffer, midi);
    ASSERT_EQ (processor.recordState.load(), TamoProcessor::stopping);
    EXPECT_EQ (processor.recordedSamples.load(), 200 * 512);

    processor.disarm();   // a stopped take stays on disk
    processor.setPlayHead (nullptr);

    const int kept = (fitting + 50) * 512;
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, kept);

    // The file holds whole blocks: those that fit, then those after the stall, back to back.
    juce::AudioBuffer<float> audio (2, kept);
    reader->read (&audio, 0, kept, 0, true, true);

    for (int n = 0; n < kept; ++n)
    {
        const juce::int64 played = n < fitting * 512 ? n : n + (150 - fitting) * 512;
        const float expected = (float) (played % 1000) / 1000.0f - 0.5f;
        ASSERT_NEAR (audio.getSample (0, n), expected, 1.0e-6f) << "frame " << n;
        ASSERT_NEAR (audio.getSample (1, n), expected + 0.25f, 1.0e-6f) << "frame " << n;
    }

    file.deleteFile();
}

//==============================================================================
namespace
{
    // Written by the child's SIGSYS handler: the number of the first forbidden system call.
    std::atomic<long>* forbiddenCall = nullptr;

    void onForbiddenCall (int, siginfo_t* info, void*)
    {
        forbiddenCall->store (info->si_syscall);
        ::syscall (SYS_exit_group, 3);
    }

    /** From here on, any system call of the calling thread but exit_group traps. */
    bool forbidSystemCalls()
    {
        sock_filter filter[] = {
            BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (uint32_t) offsetof (seccomp_data, nr)),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
            BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        };

        sock_fprog program { (unsigned short) std::size (filter), filter };

        // Without SECCOMP_FILTER_FLAG_TSYNC the filter holds for this thread only.
        return ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
            && ::syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
    }
}

TEST (RealTime, RecordingMakesNoSystemCallOnTheAudioThread)
{
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes make system calls of their own";
   #endif

    TestHome home;

    // Shared with the child: what it saw, for the message.
    auto* shared = static_cast<std::atomic<long>*> (::mmap (nullptr, sizeof (std::atomic<long>), PROT_READ | PROT_WRITE,
                                                            MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (shared, MAP_FAILED);
    new (shared) std::atomic<long> (-1);

    // The block loop runs in a child process, on a thread that no system call may leave
    // alive: the kernel traps the first one, and the child ends with its number.
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        forbiddenCall = shared;

        struct sigaction action {};
        action.sa_sigaction = onForbiddenCall;
        action.sa_flags = SA_SIGINFO;
        ::sigaction (SIGSYS, &action, nullptr);

        TamoProcessor processor;
        MovingPlayHead playHead;
        processor.prepareToPlay (48000.0, 512);
        processor.setPlayHead (&playHead);
        processor.arm ("song", "take", 1, 0.0);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        buffer.clear();
        processor.processBlock (buffer, midi);   // recording starts

        std::thread audio ([&]
        {
            if (! forbidSystemCalls())
                ::syscall (SYS_exit_group, 2);

            // Blocks as a host plays them: a little apart, so that the recorder thread
            // drains the FIFO and goes back to sleep in between. No sleeping here: that
            // would be a system call too; the clock is read without one.
            for (int b = 0; b < 2000; ++b)
            {
                const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds (200);
                playHead.time += 512 / 48000.0;
                processor.processBlock (buffer, midi);

                while (std::chrono::steady_clock::now() < next) {}
            }

            playHead.playing = false;
            processor.processBlock (buffer, midi);   // the host stops
            ::syscall (SYS_exit_group, processor.recordState.load() == TamoProcessor::stopping ? 0 : 4);
        });

        audio.join();
        ::_exit (5);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status)) << "the child died of signal " << WTERMSIG (status);

    const auto code = WEXITSTATUS (status);
    EXPECT_NE (code, 2) << "seccomp is not available here";
    EXPECT_NE (code, 3) << "the audio thread made system call " << shared->load();
    EXPECT_NE (code, 4) << "the recording did not run to its stop";
    EXPECT_EQ (code, 0);

    ::munmap (shared, sizeof (std::atomic<long>));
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
