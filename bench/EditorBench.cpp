#include <benchmark/benchmark.h>

#include "editor/TamoEditor.h"
#include "editor/WindowLayout.h"
#include "processor/TamoProcessor.h"

#include <cstdlib>

namespace
{
    const char* songsJson =
        R"([{"id": "s1", "title": "Night Drive", "genre": "Pop", "access": "owner",
             "takes": [{"id": "t1", "number": 1, "bpm": 120, "key": "A minor", "files": []},
                       {"id": "t2", "number": 2, "bpm": 96, "key": "", "files": []}]},
            {"id": "s2", "title": "Paper Moon", "genre": "Folk", "access": "view", "takes": []},
            {"id": "s3", "title": "Glass Harbour", "genre": "Indie", "access": "owner", "takes": []}])";

    std::unique_ptr<TamoProcessor> theProcessor;

    TamoProcessor& processor()
    {
        if (theProcessor == nullptr)
            theProcessor = std::make_unique<TamoProcessor>();
        return *theProcessor;
    }

    /** A window on the connected Takes tab with a few songs, no network involved. */
    std::unique_ptr<TamoEditor> connectedEditor (int width, int height, int tab)
    {
        auto editor = std::make_unique<TamoEditor> (processor());
        editor->accountName = "Mara";
        editor->quotaText = "7 of 10 tracks left";
        editor->songs = juce::JSON::parse (songsJson);
        editor->state = EditorState::connected;
        editor->songList.updateContent();
        editor->selectSong ("s1");
        editor->setTab (tab);
        editor->setSize (width, height);
        return editor;
    }

    void paintInto (TamoEditor& editor, juce::Image& image)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }

    // Construct, first layout and first paint of the whole window into an image.
    void open (benchmark::State& state)
    {
        juce::Image image (juce::Image::ARGB, 920, 620, true);
        for (auto _ : state)
        {
            TamoEditor editor (processor());
            paintInto (editor, image);
            benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        }
    }

    // A full repaint of the connected screen (window and every visible child).
    void repaint (benchmark::State& state)
    {
        const int w = (int) state.range (0), h = (int) state.range (1), tab = (int) state.range (2);
        auto editor = connectedEditor (w, h, tab);
        juce::Image image (juce::Image::ARGB, w, h, true);
        for (auto _ : state)
        {
            paintInto (*editor, image);
            benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        }
    }

    // TamoEditor::resized on the connected screen: the layout maths and every setBounds.
    void layoutPass (benchmark::State& state)
    {
        auto editor = connectedEditor (920, 620, (int) state.range (0));
        for (auto _ : state)
            editor->resized();
    }

    // The layout maths alone.
    void layoutMaths (benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize (layoutWindow (920, 620, EditorState::connected, 0));
    }

    // One tick of the window's timer when nothing changed: it compares, repaints nothing.
    void idleTick (benchmark::State& state)
    {
        auto editor = connectedEditor (920, 620, 0);
        editor->repaintChangedAreas();
        for (auto _ : state)
            editor->repaintChangedAreas();
    }
}

BENCHMARK (open)->Unit (benchmark::kMillisecond)->Repetitions (9)->ReportAggregatesOnly (true);
BENCHMARK (repaint)->Args ({ 920, 620, 0 })->Args ({ 1600, 1200, 0 })->Args ({ 920, 620, 1 })->Args ({ 1600, 1200, 1 })
    ->Unit (benchmark::kMillisecond)->Repetitions (9)->ReportAggregatesOnly (true);
BENCHMARK (layoutPass)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);
BENCHMARK (layoutMaths)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);
BENCHMARK (idleTick)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);

int main (int argc, char** argv)
{
    // A throw-away home: the client reads its app folder there and finds no token.
    const auto home = juce::File::createTempFile ("tamo-editor-bench");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
        theProcessor.reset();
    }
    home.deleteRecursively();
    return 0;
}
