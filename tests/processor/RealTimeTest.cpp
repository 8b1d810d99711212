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

            if (i % 3 == 2)
                processor.processBlockBypassed (view, midi);   // the host's Bypass: kept as silence
            else
                processor.processBlock (view, midi);

            playHead.time += n / 48000.0;   // the next block starts where this one ended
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
        run (1000, true);   // starts recording; the writer owes as silence what it can't take
        {
            // A recorder thread that can't drain: everything is owed, then paid back in order.
            const juce::ScopedLock held (RecorderProbe::writerLock (processor));
            run (300, true);
        }
        run (700, true);
        states[2] = processor.recordState.load();
        playHead.time += 5.0;   // the DAW jumps: the take ends there
        run (1, true);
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

TEST (RealTime, AStalledRecorderThreadCostsSoundButNeverWaitsOrShiftsTheTake)
{
    TestHome home;
    TamoProcessor processor;
    MovingPlayHead playHead;
    processor.prepareToPlay (48000.0, 512);
    processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::int64 position = 0;

    const auto signal = [] (juce::int64 n, int ch) { return (float) (n % 1000) / 1000.0f - 0.5f + (float) ch * 0.25f; };

    auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b, position += 512)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, signal (position + i, ch));

            processor.processBlock (buffer, midi);
        }
    };

    const auto drained = [&]
    {
        for (int i = 0; i < 1000 && RecorderProbe::queued (processor) > 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        return RecorderProbe::queued (processor) == 0;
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
    play (150);   // the blocks that fit are queued, the rest counted and owed as silence
    EXPECT_FALSE (released.load());   // every block went by without waiting
    EXPECT_EQ (processor.recordState.load(), TamoProcessor::recording);
    EXPECT_EQ (processor.recordedSamples.load(), 150 * 512);
    EXPECT_EQ (RecorderProbe::queued (processor), capacity);   // the room left is the start of the silence

    release.signal();
    holder.join();

    // The recorder thread catches up on its own; the blocks after come as a sound card
    // delivers them, a drain apart.
    ASSERT_TRUE (drained());

    for (int b = 0; b < 50; ++b)
    {
        play (1);
        ASSERT_TRUE (drained());
    }

    playHead.playing = false;
    processor.processBlock (buffer, midi);
    ASSERT_EQ (processor.recordState.load(), TamoProcessor::stopping);
    EXPECT_EQ (processor.recordedSamples.load(), 200 * 512);

    processor.disarm();   // a stopped take stays on disk
    processor.setPlayHead (nullptr);

    const int frames = 200 * 512;
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, frames);

    // The blocks that fit, then silence where the rest was played, then every block after
    // the stall at its own place: the take is as long as what was played.
    juce::AudioBuffer<float> audio (2, frames);
    reader->read (&audio, 0, frames, 0, true, true);

    int resumed = fitting * 512;
    while (resumed < frames && audio.getSample (0, resumed) == 0.0f && audio.getSample (1, resumed) == 0.0f)
        ++resumed;

    EXPECT_GE (resumed, 150 * 512);
    EXPECT_LE (resumed, 152 * 512);   // the first block after the stall may still be owed

    for (int n = 0; n < frames; ++n)
    {
        const bool silent = n >= fitting * 512 && n < resumed;
        ASSERT_NEAR (audio.getSample (0, n), silent ? 0.0f : signal (n, 0), 1.0e-6f) << "frame " << n;
        ASSERT_NEAR (audio.getSample (1, n), silent ? 0.0f : signal (n, 1), 1.0e-6f) << "frame " << n;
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

        // Now and then the recorder thread is held up, as by a slow disk: what the FIFO can't
        // take is owed as silence and paid back in order.
        std::atomic<bool> audioDone { false };
        std::thread stalls ([&]
        {
            while (! audioDone.load())
            {
                {
                    const juce::ScopedLock held (RecorderProbe::writerLock (processor));
                    std::this_thread::sleep_for (std::chrono::milliseconds (60));
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });

        std::thread audio ([&]
        {
            if (! forbidSystemCalls())
                ::syscall (SYS_exit_group, 2);

            // Blocks as a host plays them: a little apart, so that the recorder thread
            // drains the FIFO and goes back to sleep in between. No sleeping here: that
            // would be a system call too; the clock is read without one. Every seventh is
            // bypassed by the host.
            for (int b = 0; b < 2000; ++b)
            {
                const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds (200);
                playHead.time += 512 / 48000.0;

                if (b % 7 == 6)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);

                while (std::chrono::steady_clock::now() < next) {}
            }

            playHead.playing = false;
            processor.processBlock (buffer, midi);   // the host stops
            ::syscall (SYS_exit_group, processor.recordState.load() == TamoProcessor::stopping ? 0 : 4);
        });

        audio.join();
        audioDone.store (true);
        stalls.join();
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
