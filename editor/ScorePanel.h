#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The card on the Lyrics tab that shows the service's hit score: the hit
    potential with its band, the hook line, five rated bars, what works and tips.
    Before any score exists it explains what scoring does.

    One routine both draws the card and measures it, so the height the window
    gives the panel is always the height that is drawn. Message thread only. */
class ScorePanel : public juce::Component
{
public:
    ScorePanel();
    ~ScorePanel() override;

    void paint (juce::Graphics& g) override;

    /** Draws the card into g, or only measures it when g is null. Returns the
        content height for the given width. The background uses the component's
        own bounds; the content uses `width`. */
    int paintOrMeasure (juce::Graphics* g, int width) const;

    /** Shows a score (anything that is not an object means none) and whether it
        was computed for other lyrics than the editor now holds; repaints. */
    void setScore (const juce::var& newScore, bool isStale);

    juce::var score;        // the HitScore shown
    bool stale = false;     // computed for other lyrics than the editor's text
    bool scoring = false;   // a score request is running

    static constexpr juce::uint32 mediumYellow = 0xffffd23f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScorePanel)
};
