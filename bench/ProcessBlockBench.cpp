#include <benchmark/benchmark.h>

#include "editor/TamoEditor.h"
#include "processor/TamoProcessor.h"
#include "MovingPlayHead.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

void ignoreXErrors();   // tests/editor/XErrors.cpp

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

    /** A processor, and for the "window" runs its editor on the connected Takes tab with
        a song and a take selected, so that every 100 ms tick redraws the DAW status line
        and, while recording, the record card's seconds. Under a display (xvfb-run) the
        window is on the desktop and really paints; without one its timer still runs. */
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
    };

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

    void idle (benchmark::State& state, bool withWindow)
    {
        const auto n = (int) state.range (0);
        Plugin plugin (withWindow);
        auto& processor = *plugin.processor;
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
    }

    void recording (benchmark::State& state, bool withWindow)
    {
        const auto n = (int) state.range (0);
        Plugin plugin (withWindow);
        auto& processor = *plugin.processor;
        MovingPlayHead playHead;
        processor.prepareToPlay (sampleRate, n);
        processor.setPlayHead (&playHead);

        auto block = noiseBlock (n);
        juce::MidiBuffer midi;

        // Blocks come in real time from a host, and between two of them the writer thread
        // writes the last one out and goes back to sleep; so every block here is followed by
        // an untimed pause, and only processBlock itself is timed. Every ten seconds of
        // audio the take starts over, so the files stay small.
        const int blocksPerTake = (int) (10 * sampleRate) / n;
        juce::int64 counted = 0, written = 0;
        int blocks = 0;

        // Arming and ending a take are the message thread's, where the processor's timer
        // runs: ending it there, in one go, leaves the timer no stopped take to send.
        auto startTake = [&]
        {
            onMessageThread ([&]
            {
                processor.arm ("song", "take", 1, 0.0);
                playHead.playing = true;
                processor.processBlock (block, midi);   // armed -> recording
            });
        };

        auto endTake = [&]
        {
            const auto files = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .findChildFiles (juce::File::findFiles, false, "TAMO vocal *.wav");
            onMessageThread ([&]
            {
                playHead.playing = false;
                processor.processBlock (block, midi);   // recording -> stopping
                counted += processor.recordedSamples.load();
                processor.disarm();                      // closes the file and keeps it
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
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (block, midi);
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime (std::chrono::duration<double> (end - start).count());

            playHead.time += n / sampleRate;
            std::this_thread::sleep_for (std::chrono::microseconds (100));

            if (++blocks >= blocksPerTake)
            {
                endTake();
                startTake();
                blocks = 0;
            }
        }

        endTake();   // the clock has stopped with the loop

        // The share of blocks that the writer dropped: near 0 means every timed block was written.
        state.counters["unwritten"] = counted > 0 ? 1.0 - (double) written / (double) counted : 0.0;
    }

    BENCHMARK (copy)->Arg (64)->Arg (512);
    BENCHMARK_CAPTURE (idle, plain, false)->Arg (64)->Arg (512);
    BENCHMARK_CAPTURE (idle, window, true)->Arg (64)->Arg (512);
    BENCHMARK_CAPTURE (recording, plain, false)->Arg (64)->Arg (512)->UseManualTime()->Iterations (20000);
    BENCHMARK_CAPTURE (recording, window, true)->Arg (64)->Arg (512)->UseManualTime()->Iterations (20000);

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

                for (const char* kind : { "idle/plain", "idle/window", "recording/plain", "recording/window" })
                {
                    const auto it = nanoseconds.find (std::string (kind) + "/" + size);

                    if (it != nanoseconds.end())
                        std::printf ("  %-17s %3s samples: %9.1f ns  = %6.2f x copy (%.1f ns)\n",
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
