/*
 * Times two steps on a generated lyrics text of about 100 KB: parsing it into sections, and
 * joining those sections back into text. The text comes from a fixed seed, so every run and both
 * benchmarks see the same input. parse first checks that the text yields 30 sections without
 * error, then reparses it each iteration with that first result passed as the previous sections.
 */
#include <benchmark/benchmark.h>

#include "editor/LyricsSections.h"

namespace
{
    /** About 100 KB of lyrics inside the limits: 30 sections of about 3300
        characters each, in lines of 30 to 50 characters. */
    juce::String lyricsText()
    {
        juce::Random random (42);
        const juce::StringArray words { "night", "walk", "the", "line", "oh", "heart", "city", "lights", "we",
                                        "run", "again", "never", "fall", "down", "tonight", "river" };
        juce::String text;

        for (int s = 0; s < 30; ++s)
        {
            text << "[Section " << (s + 1) << "]\n";
            int chars = 0;

            // The check runs before each line, so a section ends a little past 3300 characters;
            // the count includes each newline.
            while (chars < 3300)
            {
                juce::String line;
                // The bound is drawn again on every test of the condition, so a line stops once it
                // reaches some draw between 30 and 49 characters, before its trailing space is
                // trimmed.
                while (line.length() < 30 + random.nextInt (20))
                    line << words[random.nextInt (words.size())] << " ";
                line = line.trimEnd();

                text << line << "\n";
                chars += line.length() + 1;

                // About one line in eight gets a blank line after it.
                if (random.nextInt (8) == 0)
                    text << "\n";
            }

            text << "\n";
        }

        return text;
    }

    void parse (benchmark::State& state)
    {
        const auto text = lyricsText();
        juce::String error;
        const auto previous = parseLyricsSections (text, {}, error);

        // Without 30 sections and no error, the timings would not describe the intended input, so
        // the run is skipped.
        if (error.isNotEmpty() || previous.size() != 30)
        {
            state.SkipWithError ("the text breaks the limits");
            return;
        }

        for (auto _ : state)
        {
            juce::String e;
            auto sections = parseLyricsSections (text, previous, e);
            benchmark::DoNotOptimize (sections);
        }

        // Throughput is counted in the text's UTF-8 bytes.
        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
        state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
    }

    void format (benchmark::State& state)
    {
        const auto text = lyricsText();
        juce::String error;
        const auto sections = parseLyricsSections (text, {}, error);

        for (auto _ : state)
        {
            auto joined = sectionsToLyricsText (sections);
            benchmark::DoNotOptimize (joined);
        }

        // This is measured against the size of the source text, not the joined output.
        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
    }
}

BENCHMARK (parse)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);
BENCHMARK (format)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);

BENCHMARK_MAIN();
