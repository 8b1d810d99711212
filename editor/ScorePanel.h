#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Stand-in until the score card lands: the members and calls the window uses, no drawing.
class ScorePanel : public juce::Component
{
public:
    juce::var score;
    bool stale = false;
    bool scoring = false;

    void setScore (const juce::var& newScore, bool isStale)
    {
        score = newScore;
        stale = isStale;
        repaint();
    }

    int paintOrMeasure (juce::Graphics*, int) { return 0; }
    void paint (juce::Graphics& g) override { paintOrMeasure (&g, getWidth()); }
};
