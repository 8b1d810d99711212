#include <benchmark/benchmark.h>

#include "editor/TamoEditor.h"
#include "processor/TamoProcessor.h"
#include "MovingPlayHead.h"
#include "XErrors.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

    /** Runs fn on the message thread and waits for it. The benchmarks run on a thread of
        their own, as a host's audio thread does, while the message thread runs its loop:
        the processor's timer and, with a window, the window's timer tick beside them. */
    void onMessageThread (std::function<void()> fn)
    {
        juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void* f) -> void*
        {
            (*static_cast<std::function<void()>*> (f))();
            return nullptr;
        }, &fn);
    }

    /** A processor made on the message thread, as a host makes it, and for the "window"
        runs its editor on the connected Takes tab with a song and a take selected, so that
        every 100 ms tick redraws the DAW status line and, while recording, the record card's
        seconds. Under a display (xvfb-run) the window is on the desktop and really paints;
        without one its timer still runs. */
    struct Plugin
    {
        std::unique_ptr<TamoProcessor> processor;
        std::unique_ptr<TamoEditor> editor;

        explicit Plugin (bool withWindow)
        {
            onMessageThread ([this, withWindow]
            {
                processor = std::make_unique<TamoProcessor>();

                if (! withWindow)
                    return;

                editor = std::make_unique<TamoEditor> (*processor);
                editor->songs = juce::JSON::parse (R"([{"id": "s1", "title": "Night Drive", "genre": "Pop",
                    "access": "owner", "takes": [{"id": "t1", "number": 1, "bpm": 120, "key": "A minor",
                    "files": [{"kind": "mix", "name": "Mix", "file": "f1"}, {"kind": "vocal", "name": "Lead", "file": "f2"}]}]}])");
                editor->state = EditorState::connected;
                editor->songList.updateContent();
                editor->selectSong ("s1");
                editor->resized();

                if (std::getenv ("DISPLAY") != nullptr)
                {
                    ignoreXErrors();   // no window manager under xvfb-run
                    editor->addToDesktop (0);
                    editor->setVisible (true);
                }
            });
        }

        ~Plugin()
        {
            onMessageThread ([this]
            {
                processor->setPlayHead (nullptr);
                editor.reset();
                processor.reset();
            });
        }

        JUCE_DECLARE_NON_COPYABLE (Plugin)
    };

    /** What every processBlock benchmark plays: a plugin prepared for the benchmark's block
        size, following a moving play head, and a block of noise. */
    struct Session
    {
        Session (const benchmark::State& state, bool withWindow)
            : plugin (withWindow), block (noiseBlock ((int) state.range (0)))
        {
            processor.prepareToPlay (sampleRate, block.getNumSamples());
            processor.setPlayHead (&playHead);
        }

        MovingPlayHead playHead;   // outlives the processor that points at it
        Plugin plugin;
        TamoProcessor& processor = *plugin.processor;
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;

        JUCE_DECLARE_NON_COPYABLE (Session)
    };

    /** One block timed alone, then the gap after it; the block's time goes to the
        benchmark's manual clock and to times, for the median. */
    void pacedBlock (benchmark::State& state, Session& s, std::vector<double>& times)
    {
        const auto start = std::chrono::steady_clock::now();
        s.processor.processBlock (s.block, s.midi);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
        times.push_back (std::chrono::duration<double, std::nano> (end - start).count());

        s.playHead.time += s.block.getNumSamples() / sampleRate;
        pause();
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

    // Nothing armed (pass-through and transport snapshot), blocks back to back.
    void idle (benchmark::State& state, bool withWindow)
    {
        Session s (state, withWindow);

        for (auto _ : state)
        {
            s.processor.processBlock (s.block, s.midi);
            s.playHead.time += s.block.getNumSamples() / sampleRate;
        }
    }

    // The same blocks timed one by one with the same pause after each as `recording`, so
    // that the two meet the same cold caches and wake-ups.
    void idlePaced (benchmark::State& state, bool withWindow)
    {
        Session s (state, withWindow);
        std::vector<double> times;
        times.reserve ((size_t) state.max_iterations);

        for (auto _ : state)
            pacedBlock (state, s, times);

        state.counters["median_ns"] = median (times);
    }

    void recording (benchmark::State& state, bool withWindow)
    {
        Session s (state, withWindow);

        // Blocks come from a host with gaps between them, in which the recorder thread
        // drains what has arrived; so every block here is followed by an untimed pause, and
        // only processBlock itself is timed. Every ten seconds of audio the take starts
        // over, so the files stay small.
        const int blocksPerTake = (int) (10 * sampleRate) / s.block.getNumSamples();
        juce::int64 counted = 0, written = 0;
        int blocks = 0;
        std::vector<double> times;
        times.reserve ((size_t) state.max_iterations);

        // Arming and ending a take are the message thread's, where the processor's timer
        // runs: ending it there, in one go, leaves the timer no stopped take to send.
        auto startTake = [&]
        {
            onMessageThread ([&]
            {
                s.processor.arm ("song", "take", 1, 0.0);
                s.playHead.playing = true;
                s.processor.processBlock (s.block, s.midi);   // armed -> recording
            });
        };

        auto endTake = [&]
        {
            const auto files = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .findChildFiles (juce::File::findFiles, false, "TAMO vocal *.wav");
            onMessageThread ([&]
            {
                s.playHead.playing = false;
                s.processor.processBlock (s.block, s.midi);   // recording -> stopping
                counted += s.processor.recordedSamples.load();
                s.processor.disarm();                        // closes the file and keeps it
            });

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
            pacedBlock (state, s, times);

            if (++blocks >= blocksPerTake)
            {
                endTake();
                startTake();
                blocks = 0;
            }
        }

        endTake();   // the clock has stopped with the loop

        state.counters["median_ns"] = median (times);

        // The share of played samples that did not reach the file: near 0 means every timed
        // block was written.
        state.counters["unwritten"] = counted > 0 ? 1.0 - (double) written / (double) counted : 0.0;
    }

    /** Each run alone and then with the window open beside it ("name/window"). */
    void registerBenchmarks()
    {
        benchmark::RegisterBenchmark ("copy", copy)->Arg (64)->Arg (512);

        for (const bool withWindow : { false, true })
        {
            const std::string suffix = withWindow ? "/window" : "";
            benchmark::RegisterBenchmark (("idle" + suffix).c_str(), idle, withWindow)->Arg (64)->Arg (512);
        }

        for (const bool withWindow : { false, true })
        {
            const std::string suffix = withWindow ? "/window" : "";
            benchmark::RegisterBenchmark (("idlePaced" + suffix).c_str(), idlePaced, withWindow)
                ->Arg (64)->Arg (512)->UseManualTime()->Iterations (20000);
        }

        for (const bool withWindow : { false, true })
        {
            const std::string suffix = withWindow ? "/window" : "";
            benchmark::RegisterBenchmark (("recording" + suffix).c_str(), recording, withWindow)
                ->Arg (64)->Arg (512)->UseManualTime()->Iterations (20000);
        }
    }

    /** The console report, then each processBlock time as a multiple of the bare copy. */
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (auto& run : runs)
            {
                if (run.error_occurred || run.run_type != Run::RT_Iteration)
                    continue;

                const auto key = run.run_name.function_name + "/" + run.run_name.args;
                nanoseconds[key] = run.GetAdjustedRealTime()
                                     * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                                     / benchmark::GetTimeUnitMultiplier (run.time_unit);

                if (const auto m = run.counters.find ("median_ns"); m != run.counters.end())
                    medians[key] = m->second.value;
            }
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

                for (const char* kind : { "idle", "idle/window", "idlePaced", "idlePaced/window", "recording", "recording/window" })
                {
                    const auto key = std::string (kind) + "/" + size;
                    const auto it = nanoseconds.find (key);

                    if (it == nanoseconds.end())
                        continue;

                    std::printf ("  %-16s %3s samples: %9.1f ns  = %6.2f x copy (%.1f ns)",
                                 kind, size, it->second, it->second / base->second, base->second);

                    if (const auto m = medians.find (key); m != medians.end())
                        std::printf ("; median %.1f ns = %.2f x copy", m->second, m->second / base->second);

                    std::printf ("\n");
                }
            }
        }

    private:
        std::map<std::string, double> nanoseconds, medians;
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

        registerBenchmarks();
        benchmark::Initialize (&argc, argv);

        if (benchmark::ReportUnrecognizedArguments (argc, argv))
        {
            result = 1;
        }
        else
        {
            // The benchmarks on a thread of their own, the message loop on this one.
            RatioReporter reporter;
            std::thread audio ([&reporter]
            {
                benchmark::RunSpecifiedBenchmarks (&reporter);
                benchmark::Shutdown();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            });

            juce::MessageManager::getInstance()->runDispatchLoop();
            audio.join();
        }
    }

    root.deleteRecursively();
    return result;
}
