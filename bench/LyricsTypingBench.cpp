// Typing into a long lyrics text in the real window: what each keystroke repaints and
// what it costs. The window sits on the desktop (run it under xvfb-run), inside a
// probe that records the region of every paint pass the window system makes.
#include "editor/TamoEditor.h"
#include "MessagePump.h"
#include "XErrors.h"
#include "editor/LyricsSections.h"
#include "processor/TamoProcessor.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
    /** A bare top-level window around the editor: every paint pass of the window system
        reaches it, and paintOverChildren sees the pass's whole clip region. */
    struct PaintProbe : juce::Component
    {
        // One paint pass as the probe saw it: its clip bounds, whether its clip region meets the
        // header or the song list, and whether it covers the whole probe.
        struct Pass
        {
            juce::Rectangle<int> bounds;
            bool touchesHeader = false, touchesSongList = false, wholeWindow = false;
        };

        // Copied from the editor after layout. The editor sits at the probe's origin, so these are
        // also probe coordinates.
        juce::Rectangle<int> header, songList;
        std::vector<Pass> passes;

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        void paintOverChildren (juce::Graphics& g) override
        {
            Pass p;
            p.bounds = g.getClipBounds();
            // clipRegionIntersects tests the region itself, so a pass whose bounding box spans the
            // header but whose region misses it is not counted.
            p.touchesHeader = g.clipRegionIntersects (header);
            p.touchesSongList = g.clipRegionIntersects (songList);
            p.wholeWindow = p.bounds.contains (getLocalBounds());
            passes.push_back (p);
        }
    };

    // Every 40th line, starting with the first, is a "[Part n]" heading instead of words, so 2000
    // lines give 50 parts. A fixed seed keeps the text the same on every run.
    juce::String longLyrics (int lines)
    {
        juce::Random random (7);
        const juce::StringArray words { "night", "walk", "the", "line", "oh", "heart", "city", "lights", "we",
                                        "run", "again", "never", "fall", "down", "tonight", "river" };
        juce::StringArray out;
        for (int i = 0; i < lines; ++i)
        {
            if (i % 40 == 0)
            {
                out.add ("[Part " + juce::String (i / 40 + 1) + "]");
                continue;
            }
            juce::String line;
            while (line.length() < 30 + random.nextInt (20))
                line << words[random.nextInt (words.size())] << " ";
            out.add (line.trimEnd());
        }
        return out.joinIntoString ("\n");
    }

    void pump (int ms) { MessagePump::run (ms); }

    // For an even count this takes the upper of the two middle values; an empty list gives 0.
    double median (std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }
}

int main (int argc, char** argv)
{
    // At least 10 keystrokes, 200 by default.
    const int keystrokes = argc > 1 ? juce::jmax (10, atoi (argv[1])) : 200;
    const int lines = 2000;

    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI gui;

    // A throw-away home: no token, no service; the lyrics are applied directly.
    const auto home = juce::File::createTempFile ("tamo-typing-bench");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int status = 0;
    {
        TamoProcessor processor;
        auto editor = std::make_unique<TamoEditor> (processor);

        PaintProbe probe;
        probe.setSize (editor->getWidth(), editor->getHeight());
        probe.addAndMakeVisible (*editor);
        // As a real desktop window, the probe receives the window system's own paint passes.
        probe.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        probe.setVisible (true);

        auto* song = new juce::DynamicObject();
        song->setProperty ("id", "s1");
        song->setProperty ("title", "Long Song");
        song->setProperty ("access", "owner");
        editor->songs = juce::var (juce::Array<juce::var> { juce::var (song) });
        editor->state = EditorState::connected;
        editor->songList.updateContent();
        editor->selectedSong = 0;
        editor->lyricsVisit.begin().songId = "s1";   // set first, so opening the tab asks the service for nothing
        editor->setTab (1);

        juce::String ignored;
        auto* document = new juce::DynamicObject();
        document->setProperty ("sections", parseLyricsSections (longLyrics (lines), {}, ignored));
        document->setProperty ("updatedAt", (juce::int64) 5000000000123LL);
        document->setProperty ("access", "owner");
        // With a full score card: every keystroke checks whether it went stale.
        document->setProperty ("score", juce::JSON::parse (R"({ "hitPotential": 87, "band": { "label": "Strong contender" },
            "hookLine": "We run again tonight, we never fall", "hookStrength": 82, "replayValue": 64, "virality": 45,
            "humanFeel": 91, "originality": 30,
            "strengths": [ "The chorus lands on the title every time.", "Concrete images in the first verse." ],
            "tips": [ { "label": "Sharpen the bridge", "instruction": "Cut the second line.", "section": "Part 3", "severity": "HIGH" },
                      { "label": "Vary the rhythm", "instruction": "Three lines start on the same word.", "section": "Part 1", "severity": "MEDIUM" } ] })"));
        // The document is applied and laid out before the header and song list bounds are copied,
        // so the probe tests against final positions.
        editor->applyLyrics (juce::var (document));
        editor->resized();

        probe.header = editor->headerArea;
        probe.songList = editor->songList.getBounds();

        editor->lyricsEditor.grabKeyboardFocus();
        editor->lyricsEditor.setCaretPosition (editor->lyricsEditor.getText().length() / 2);
        // Lets the first paints finish; clearing afterwards leaves only the passes caused by
        // typing.
        pump (300);
        probe.passes.clear();

        // Each keystroke as a user types: the key, then the change handler that the text
        // editor posts to the message queue, then the window system's paint.
        const char* letters = "the river holds the last of the sun ";
        auto typeKeys = [&] (int count)
        {
            std::vector<double> ms;
            for (int i = 0; i < count; ++i)
            {
                // The phrase is 36 characters long, so i % 36 cycles through it.
                const auto c = (juce::juce_wchar) letters[i % 36];
                const auto start = juce::Time::getMillisecondCounterHiRes();
                // Calls keyPressed directly with no modifiers, with both the key code and the text
                // character set to c.
                editor->lyricsEditor.keyPressed (juce::KeyPress (c, 0, c));
                // One millisecond of pumping runs the posted change handler inside the timed span;
                // the later 15 ms lets the paint happen outside it.
                MessagePump::run (1);
                ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
                pump (15);
            }
            return ms;
        };

        // The text editor alone first (no handler), then with the window's handler.
        auto handler = std::move (editor->lyricsEditor.onTextChange);
        editor->lyricsEditor.onTextChange = nullptr;
        const auto bareMs = typeKeys (keystrokes / 2);
        editor->lyricsEditor.onTextChange = std::move (handler);
        pump (100);
        // Passes from the bare round are dropped, so every paint figure below covers only the
        // round with the handler.
        probe.passes.clear();
        const auto handleMs = typeKeys (keystrokes);
        pump (200);

        size_t whole = 0, header = 0, list = 0;
        double largestShare = 0;
        const double windowArea = (double) probe.getWidth() * probe.getHeight();
        for (const auto& p : probe.passes)
        {
            whole += p.wholeWindow ? 1 : 0;
            header += p.touchesHeader ? 1 : 0;
            list += p.touchesSongList ? 1 : 0;
            // Each pass's bounds area as a fraction of the probe's area; only the largest is kept.
            largestShare = std::max (largestShare, (double) p.bounds.getWidth() * p.bounds.getHeight() / windowArea);
        }

        std::printf ("lyrics: %d lines, %d characters, with a score; %d keystrokes typed in the middle with the handler\n",
                     lines, editor->lyricsEditor.getText().length(), keystrokes);
        std::printf ("dirty: %s, tab caption: %s\n", editor->isLyricsDirty() ? "yes" : "no",
                     editor->lyricsTab.getButtonText().toRawUTF8());
        std::printf ("paint passes: %zu\n", probe.passes.size());
        std::printf ("passes covering the whole window: %zu (goal 0)\n", whole);
        std::printf ("passes touching the header: %zu, the song list: %zu (goal 0)\n", header, list);
        std::printf ("largest pass bounds: %.0f %% of the window\n", largestShare * 100.0);
        std::printf ("keystroke, text editor alone: median %.3f ms\n", median (bareMs));
        std::printf ("keystroke with the window's handler (dirty test, captions, score panel): median %.3f ms\n",
                     median (handleMs));

        // Succeeds only when at least one pass was recorded and none covered the whole window or
        // touched the header or song list. The non-empty check stops a run with no paints from
        // passing by default.
        status = (whole == 0 && header == 0 && list == 0 && ! probe.passes.empty()) ? 0 : 1;

        // The editor is detached from the probe and destroyed here, while the probe still exists.
        probe.removeChildComponent (editor.get());
        editor.reset();
    }

    // Deleted only after the scope closes, once the processor and editor are gone.
    home.deleteRecursively();
    return status;
}
