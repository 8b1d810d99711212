#include <benchmark/benchmark.h>

#include "processor/TamoProcessor.h"
#include "MovingPlayHead.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <vector>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;

    juce::AudioBuffer<float> noiseBlock (int numSamples)
    {
        juce::AudioBuffer<float> block (2, numSamples);
        juce::Random rng (numSamples);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                block.setSample (ch, i, rng.nextFloat() - 0.5f);

        return block;
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
        return values[values.size() / 2];
    }

    /** The gap between two blocks, as between a host's callbacks: the thread sleeps, as a
        host's audio thread does, and leaves its core to the recorder thread meanwhile. */
    void pause()
    {
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    // The floor: what handing a block to the recorder must at least cost.
    void copy (benchmark::State& state)
    {
        const auto n = (int) state.range (0);
        auto source = noiseBlock (n);
        juce::AudioBuffer<float> target (2, n);

        for (auto _ : state)
        {
            for (int ch = 0; ch < 2; ++ch)
                target.copyFrom (ch, 0, source, ch, 0, n);

            benchmark::DoNotOptimize (target.getReadPointer (0));
            benchmark::ClobberMemory();
        }
    }

    void idle (benchmark::State& state)
    {
        const auto n = (int) state.range (0);
        TamoProcessor processor;
        MovingPlayHead playHead;
        processor.prepareToPlay (sampleRate, n);
        processor.setPlayHead (&playHead);

        auto block = noiseBlock (n);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            processor.processBlock (block, midi);
            playHead.time += n / sampleRate;
        }

        processor.setPlayHead (nullptr);
    }

    // The same blocks timed one by one with the same pause after each as `recording`, so
    // that the two meet the same cold caches and wake-ups.
    void idlePaced (benchmark::State& state)
    {
        const auto n = (int) state.range (0);
        TamoProcessor processor;
        MovingPlayHead playHead;
        processor.prepareToPlay (sampleRate, n);
        processor.setPlayHead (&playHead);

        auto block = noiseBlock (n);
        juce::MidiBuffer midi;
        std::vector<double> times;
        times.reserve ((size_t) state.max_iterations);

        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (block, midi);
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime (std::chrono::duration<double> (end - start).count());
            times.push_back (std::chrono::duration<double, std::nano> (end - start).count());

            playHead.time += n / sampleRate;
            pause();
        }

        state.counters["median_ns"] = median (times);
        processor.setPlayHead (nullptr);
    }

    void recording (benchmark::State& state)
    {
        const auto n = (int) state.range (0);
        TamoProcessor processor;
        MovingPlayHead playHead;
        processor.prepareToPlay (sampleRate, n);
        processor.setPlayHead (&playHead);

        auto block = noiseBlock (n);
        juce::MidiBuffer midi;

        // Blocks come from a host with gaps between them, in which the recorder thread
        // drains what has arrived; so every block here is followed by an untimed pause, and
        // only processBlock itself is timed. Every ten seconds of audio the take starts
        // over, so the files stay small.
        const int blocksPerTake = (int) (10 * sampleRate) / n;
        juce::int64 counted = 0, written = 0;
        int blocks = 0;
        std::vector<double> times;
        times.reserve ((size_t) state.max_iterations);

        auto startTake = [&]
        {
            processor.arm ("song", "take", 1, 0.0);
            playHead.playing = true;
            processor.processBlock (block, midi);   // armed -> recording
        };

        auto endTake = [&]
        {
            const auto files = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .findChildFiles (juce::File::findFiles, false, "TAMO vocal *.wav");
            playHead.playing = false;
            processor.processBlock (block, midi);   // recording -> stopping
            counted += processor.recordedSamples.load();
            processor.disarm();                      // closes the file and keeps it

            for (auto& f : files)
            {
                std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (f.createInputStream().release(), true));
                if (reader != nullptr)
                    written += reader->lengthInSamples;
                f.deleteFile();
            }
        };

        startTake();

        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (block, midi);
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime (std::chrono::duration<double> (end - start).count());
            times.push_back (std::chrono::duration<double, std::nano> (end - start).count());

            playHead.time += n / sampleRate;
            pause();

            if (++blocks >= blocksPerTake)
            {
                endTake();
                startTake();
                blocks = 0;
            }
        }

        endTake();   // the clock has stopped with the loop

        state.counters["median_ns"] = median (times);

        // The share of blocks that the writer dropped: near 0 means every timed block was written.
        state.counters["unwritten"] = counted > 0 ? 1.0 - (double) written / (double) counted : 0.0;
        processor.setPlayHead (nullptr);
    }

    BENCHMARK (copy)->Arg (64)->Arg (512);
    BENCHMARK (idle)->Arg (64)->Arg (512);
    BENCHMARK (idlePaced)->Arg (64)->Arg (512)->UseManualTime()->Iterations (20000);
    BENCHMARK (recording)->Arg (64)->Arg (512)->UseManualTime()->Iterations (20000);

    /** The console report, then each processBlock time as a multiple of the bare copy. */
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (auto& run : runs)
                if (! run.error_occurred && run.run_type == Run::RT_Iteration)
                    nanoseconds[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime()
                                                        * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                                                        / benchmark::GetTimeUnitMultiplier (run.time_unit);
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            std::printf ("\nprocessBlock at 48 kHz, time per block as a multiple of a bare copy of the block:\n");

            for (const char* size : { "64", "512" })
            {
                const auto base = nanoseconds.find (std::string ("copy/") + size);

                if (base == nanoseconds.end() || base->second <= 0.0)
                    continue;

                for (const char* kind : { "idle", "idlePaced", "recording" })
                {
                    const auto it = nanoseconds.find (std::string (kind) + "/" + size);

                    if (it != nanoseconds.end())
                        std::printf ("  %-9s %3s samples: %9.1f ns  = %6.2f x copy (%.1f ns)\n",
                                     kind, size, it->second, it->second / base->second, base->second);
                }
            }
        }

    private:
        std::map<std::string, double> nanoseconds;
    };
}

int main (int argc, char** argv)
{
    // A throw-away home and temp folder: the processor reads its app folder there and
    // records into the temp folder.
    const auto root = juce::File ("/tmp").getNonexistentChildFile ("tamo-bench", "", false);
    root.getChildFile ("tmp").createDirectory();
    ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        benchmark::Initialize (&argc, argv);

        if (benchmark::ReportUnrecognizedArguments (argc, argv))
        {
            result = 1;
        }
        else
        {
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks (&reporter);
            benchmark::Shutdown();
        }
    }

    root.deleteRecursively();
    return result;
}
