// Instance start and teardown: a plug-in made, prepared and destroyed through JUCE's VST3
// hosting, as a host does when it scans a plug-in or a session adds and removes it. TAMO.vst3
// is timed next to a bare pass-through plug-in built in the same tree with the same settings.
//
// Usage: tamo_instance_bench [rounds=40]

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    struct Subject
    {
        const char* name;
        juce::File bundle;
        std::unique_ptr<juce::PluginDescription> description;
        std::vector<double> milliseconds;
    };

    /** One instance made, prepared and destroyed; its time in ms, or a negative value on failure. */
    double cycle (juce::VST3PluginFormat& format, const juce::PluginDescription& description)
    {
        juce::String error;
        const auto start = Clock::now();

        auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);

        if (instance == nullptr)
        {
            std::fprintf (stderr, "couldn't load %s: %s\n", description.name.toRawUTF8(), error.toRawUTF8());
            return -1.0;
        }

        instance->prepareToPlay (48000.0, 512);
        instance->releaseResources();
        instance.reset();

        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
    }

    double mean (const std::vector<double>& values)
    {
        double sum = 0.0;
        for (auto v : values)
            sum += v;
        return values.empty() ? 0.0 : sum / (double) values.size();
    }
}

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 40;

    // A throw-away home: TAMO reads its app folder there and finds no account.
    const auto root = juce::File ("/tmp").getNonexistentChildFile ("tamo-instance-bench", "", false);
    root.getChildFile ("tmp").createDirectory();
    ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::VST3PluginFormat format;

        Subject subjects[] = { { "bare pass-through", juce::File (PASSTHROUGH_BUNDLE), {}, {} },
                               { "TAMO",              juce::File (TAMO_BUNDLE),        {}, {} } };

        for (auto& s : subjects)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, s.bundle.getFullPathName());

            if (found.size() != 1)
            {
                std::fprintf (stderr, "%s: %d plug-ins in %s\n", s.name, found.size(), s.bundle.getFullPathName().toRawUTF8());
                return 1;
            }

            s.description = std::make_unique<juce::PluginDescription> (*found.getFirst());

            // The first instance loads the module; it stays loaded, as in a host.
            if (cycle (format, *s.description) < 0.0)
                return 1;
        }

        // Interleaved, so that whatever else the machine does falls on both alike.
        for (int r = 0; r < rounds && result == 0; ++r)
        {
            for (auto& s : subjects)
            {
                const auto ms = cycle (format, *s.description);

                if (ms < 0.0)
                    result = 1;
                else
                    s.milliseconds.push_back (ms);
            }
        }

        if (result == 0)
        {
            std::printf ("create + prepare + destroy through JUCE's VST3 hosting, %d rounds:\n", rounds);

            for (auto& s : subjects)
                std::printf ("  %-18s median %7.2f ms   mean %7.2f ms   min %7.2f ms\n", s.name,
                             median (s.milliseconds), mean (s.milliseconds),
                             *std::min_element (s.milliseconds.begin(), s.milliseconds.end()));

            const auto bare = median (subjects[0].milliseconds);
            std::printf ("  TAMO / bare: %.2fx (medians)\n", bare > 0.0 ? median (subjects[1].milliseconds) / bare : 0.0);
        }
    }

    root.deleteRecursively();
    return result;
}
