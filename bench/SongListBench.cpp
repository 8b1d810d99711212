// The song list with 5 000 songs of 10 takes each: the songs answer handled up to a
// painted list, a song selected up to a painted file grid, and what a scroll of the
// list repaints. Run: xvfb-run -a build/<dir>/bench/tamo_song_list_bench (or with no DISPLAY at all).
#include <benchmark/benchmark.h>

#include "editor/TamoEditor.h"
#include "processor/TamoProcessor.h"

#include <cstdlib>

namespace
{
    /** Counts the song rows painted, to show that scrolling paints only what is seen. */
    struct CountingEditor : TamoEditor
    {
        using TamoEditor::TamoEditor;
        int rowsPainted = 0;

        void paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected) override
        {
            ++rowsPainted;
            TamoEditor::paintListBoxItem (row, g, w, h, selected);
        }
    };

    juce::var library (int songCount, int takesPerSong)
    {
        juce::Array<juce::var> songs;
        const char* kinds[] = { "mix", "vocal", "drums", "bass", "keys", "guitar" };

        for (int s = 0; s < songCount; ++s)
        {
            juce::Array<juce::var> takes;
            for (int t = 0; t < takesPerSong; ++t)
            {
                juce::Array<juce::var> files;
                for (auto* kind : kinds)
                {
                    auto* f = new juce::DynamicObject();
                    f->setProperty ("kind", kind);
                    f->setProperty ("name", juce::String (kind) + " stem");
                    f->setProperty ("file", "f-" + juce::String (s) + "-" + juce::String (t) + "-" + kind);
                    files.add (juce::var (f));
                }

                auto* take = new juce::DynamicObject();
                take->setProperty ("id", "t-" + juce::String (s) + "-" + juce::String (t));
                take->setProperty ("number", t + 1);
                take->setProperty ("bpm", 90 + t);
                take->setProperty ("key", "F# minor");
                take->setProperty ("files", files);
                takes.add (juce::var (take));
            }

            auto* song = new juce::DynamicObject();
            song->setProperty ("id", "song-" + juce::String (s));
            song->setProperty ("title", "Song number " + juce::String (s) + " with a longer title than most");
            song->setProperty ("genre", s % 2 == 0 ? "Pop" : "Hip-hop");
            song->setProperty ("access", s % 3 == 0 ? "view" : "owner");
            song->setProperty ("takes", takes);
            songs.add (juce::var (song));
        }
        return songs;
    }

    struct Window
    {
        std::unique_ptr<TamoProcessor> processor;
        std::unique_ptr<CountingEditor> editor;
        TamoApi::Result answer;
        juce::Image canvas { juce::Image::ARGB, 920, 620, true };

        Window()
        {
            processor = std::make_unique<TamoProcessor>();
            processor->songId.set ("song-4000");
            editor = std::make_unique<CountingEditor> (*processor);
            answer.status = 200;
            answer.json = library (5000, 10);
        }

        ~Window()
        {
            editor.reset();
            processor.reset();
        }

        /** Paints the given area of the window as the system would after a repaint. */
        void paint (juce::Rectangle<int> area)
        {
            juce::Graphics g (canvas);
            g.reduceClipRegion (area);
            editor->paintEntireComponent (g, true);
        }
    };

    void loadSongs (benchmark::State& state)
    {
        Window w;
        for (auto _ : state)
        {
            w.editor->applySongs (w.answer);
            w.paint (w.editor->songList.getBounds());
        }
        if (w.editor->getNumRows() != 5000 || w.editor->selectedSong != 4000)
            state.SkipWithError ("the list was not loaded");
    }

    void selectSong (benchmark::State& state)
    {
        Window w;
        w.editor->applySongs (w.answer);
        int n = 0;
        for (auto _ : state)
        {
            w.editor->selectSong ("song-" + juce::String ((n++ * 7919) % 5000));
            w.paint (w.editor->filesViewport.getBounds());
        }
        if (w.editor->fileRows.size() != 6)
            state.SkipWithError ("no cards");
    }

    // Scrolls the list by three rows and repaints it: the counter is how many rows
    // were painted per scroll (a screenful is about a dozen of 5 000).
    void scrollList (benchmark::State& state)
    {
        Window w;
        w.editor->applySongs (w.answer);
        w.paint (w.editor->songList.getBounds());
        int painted = 0, scrolls = 0, position = 0;

        for (auto _ : state)
        {
            position = (position + 3) % 4900;
            w.editor->songList.getVerticalScrollBar().setCurrentRangeStart (position * 52.0);
            w.editor->rowsPainted = 0;
            w.paint (w.editor->songList.getBounds());
            painted += w.editor->rowsPainted;
            ++scrolls;
        }

        state.counters["rowsPaintedPerScroll"] = benchmark::Counter ((double) painted / juce::jmax (1, scrolls));
        state.counters["visibleRows"] = benchmark::Counter ((double) w.editor->songList.getHeight() / 52.0);
    }
}

BENCHMARK (loadSongs)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true)->Iterations (10);
BENCHMARK (selectSong)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (scrollList)->Unit (benchmark::kMillisecond)->Repetitions (3)->ReportAggregatesOnly (true);

int main (int argc, char** argv)
{
    // A fresh home: no token (the window asks the service nothing) and an empty Music folder.
    const auto home = juce::File::createTempFile ("song-list-bench");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
