/*
 * Checks ScorePanel's layout and pixels without a window: paintOrMeasure with a null Graphics
 * returns the height the content needs, and with a Graphics paints and returns the height it used.
 * The render helper measures, sizes the panel, paints onto a transparent ARGB image and keeps both
 * heights, and the tests then compare pixels with Palette colours. Together they pin the geometry:
 * 14 px margins, a 64 px header, five bars 31 px apart, tip boxes with a severity dot, and
 * optional parts that leave no gap when absent or of the wrong type.
 */
#include <gtest/gtest.h>

#include "editor/ScorePanel.h"
#include "editor/TamoLook.h"

namespace
{
    juce::var json (const char* text)
    {
        // juce::JSON::parse gives a void var when the text is not valid JSON; the check fails the
        // test (without stopping it) and names the text.
        auto v = juce::JSON::parse (juce::String::fromUTF8 (text));
        EXPECT_FALSE (v.isVoid()) << text;
        return v;
    }

    // Every field filled: tip 1 has a label and a message, tip 2 an empty label so its message is
    // the title, tip 3 no message and an empty section, and the three severities differ.
    const char* fullScore = R"({
        "hitPotential": 87, "band": { "label": "Strong contender" },
        "hookLine": "We run again tonight, we never fall",
        "hookStrength": 82, "replayValue": 64, "virality": 45, "humanFeel": 91, "originality": 30,
        "strengths": [ "The chorus lands on the title every time.",
                       "Concrete images in the first verse: the river, the city lights, the empty line." ],
        "tips": [
            { "label": "Sharpen the pre-chorus", "message": "m", "instruction": "Cut the second line so the lift into the chorus is quicker.", "section": "Pre-Chorus", "severity": "HIGH" },
            { "label": "", "message": "Vary the verse rhythm", "instruction": "Three lines in a row start on the same word.", "section": "Verse 2", "severity": "MEDIUM" },
            { "label": "Name the place", "instruction": "A real street name makes the bridge feel lived in.", "section": "", "severity": "LOW" }
        ] })";

    // Holds the image and both heights, so tests can check that painting used exactly what
    // measuring reported.
    struct Render
    {
        juce::Image image;
        int measured = 0, painted = 0;

        juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }
    };

    /** Measures, then paints the panel at that width onto a card `extra` pixels taller than measured. */
    Render render (ScorePanel& panel, int width, int extra = 0)
    {
        Render r;
        r.measured = panel.paintOrMeasure (nullptr, width);
        // The panel is sized before painting because painting reads its bounds, and extra adds
        // rows below the content to catch anything drawn past the measured height.
        panel.setBounds (0, 0, width, r.measured + extra);
        r.image = juce::Image (juce::Image::ARGB, width, r.measured + extra, true);
        juce::Graphics g (r.image);
        r.painted = panel.paintOrMeasure (&g, width);
        return r;
    }

    bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        // Compares red, green and blue only, each within tolerance, so antialiasing and blending
        // do not fail exact checks; alpha is ignored.
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    juce::String describe (juce::Colour c) { return c.toDisplayString (true); }

    // The card's background; pixels equal to it are treated as empty.
    const juce::Colour panelColour (Palette::panel);
}

// The height the window sizes the panel with is exactly what is drawn: nothing is
// drawn below the measured content, and the last element ends right above it.
TEST (ScorePanel, MeasuringEqualsPainting)
{
    // Covers no score, stale scores with and without a running score, and parts of the wrong type,
    // such as tips given as a string.
    struct State { const char* label; juce::var score; bool stale, scoring; };
    const State states[] {
        { "no score", {}, false, false },
        { "no score, scoring", {}, true, true },
        { "full", json (fullScore), false, false },
        { "full, stale", json (fullScore), true, false },
        { "full, stale while scoring", json (fullScore), true, true },
        { "bars only", json (R"({ "hitPotential": 40, "strengths": [], "tips": "none" })"), false, false },
        { "strengths, no tips", json (R"({ "strengths": [ "one", "two" ] })"), true, false },
    };

    for (const auto& s : states)
    {
        // Three widths, so that text which wraps differently still measures and paints the same
        // height.
        for (int width : { 160, 300, 520 })
        {
            SCOPED_TRACE (juce::String (s.label) + " at width " + juce::String (width));
            ScorePanel panel;
            panel.setScore (s.score, s.stale);
            panel.scoring = s.scoring;

            const int extra = 60;
            auto r = render (panel, width, extra);
            EXPECT_EQ (r.painted, r.measured);

            // Content ends at measured - 14: below it only the card's background.
            const int end = r.measured - 14;
            // Stops 3 rows above the bottom and keeps 12 px from the sides, clear of the rounded
            // corners, where the card edge is not the plain background.
            for (int y = end + 1; y < r.image.getHeight() - 3; ++y)
                for (int x = 12; x < width - 12; ++x)   // clear of the rounded corners
                    ASSERT_EQ (r.at (x, y), panelColour) << "drawn below the measured height at " << x << "," << y;

            bool contentJustAbove = false;
            // Some non-background pixel within the 24 rows above the end shows the measured height
            // does not run past the content.
            for (int y = end - 24; y <= end && ! contentJustAbove; ++y)
                for (int x = 3; x < width - 3 && ! contentJustAbove; ++x)
                    contentJustAbove = r.at (x, y) != panelColour;
            EXPECT_TRUE (contentJustAbove) << "measured height runs past the content";
        }
    }
}

TEST (ScorePanel, HeightOfABareScoreIsHeaderAndBars)
{
    ScorePanel panel;
    panel.setScore (json ("{}"), false);
    // 14 top, 64 header, 5 bars of 31, 6 after them, 14 bottom.
    EXPECT_EQ (panel.paintOrMeasure (nullptr, 300), 253);
    EXPECT_EQ (panel.paintOrMeasure (nullptr, 160), 253);

    panel.scoring = true;   // fading changes no geometry
    EXPECT_EQ (panel.paintOrMeasure (nullptr, 300), 253);
}

TEST (ScorePanel, OptionalPartsAreLeftOutOrChangeTheHeight)
{
    // Measures each score at width 300 in a fresh panel.
    auto height = [] (const char* score, bool stale = false)
    {
        ScorePanel panel;
        panel.setScore (json (score), stale);
        return panel.paintOrMeasure (nullptr, 300);
    };

    const int bare = height ("{}");
    // Empty or wrong-typed strengths and tips and an empty hook line each add nothing, matching
    // the bare height.
    for (auto* s : { R"({ "strengths": [] })", R"({ "strengths": "x" })", R"({ "strengths": {} })",
                     R"({ "tips": [] })", R"({ "tips": 3 })", R"({ "hookLine": "" })" })
        EXPECT_EQ (height (s), bare) << s;

    EXPECT_GT (height (R"({ "strengths": [ "x" ] })"), bare);
    EXPECT_GT (height (R"({ "hookLine": "x" })"), bare);
    EXPECT_GT (height ("{}", true), bare);

    // A tip's title is its label, else its message; the section joins the body in parentheses.
    const auto longText = "a long line that wraps over several lines of the card because it goes on and on and on and on";
    // Builds a score holding one tip whose instruction is "b", so only the title and the section
    // can change its height.
    auto tip = [&] (const juce::String& label, const juce::String& message, const juce::String& section)
    {
        auto* t = new juce::DynamicObject();
        t->setProperty ("label", label);
        t->setProperty ("message", message);
        t->setProperty ("instruction", "b");
        t->setProperty ("section", section);
        auto* s = new juce::DynamicObject();
        s->setProperty ("tips", juce::Array<juce::var> { juce::var (t) });
        ScorePanel panel;
        panel.setScore (juce::var (s), false);
        return panel.paintOrMeasure (nullptr, 300);
    };

    // With no label the message becomes the title, and a long message wraps onto more lines.
    EXPECT_GT (tip ("", longText, ""), tip ("", "x", ""));
    // With a label the message is not shown, so its length changes nothing.
    EXPECT_EQ (tip ("A", longText, ""), tip ("A", "x", ""));
    EXPECT_GT (tip ("A", "x", longText), tip ("A", "x", ""));
}

// Bars sit at fixed points under the 64 px header: bar k's track spans y 97 + 31k
// to 101 + 31k, from x 14 over the content width, filled to value percent.
TEST (ScorePanel, BarsAtTheirPoints)
{
    ScorePanel panel;
    // Out-of-range and non-numeric values are clamped or zeroed: -1e300 draws as 0, 1e300 as 100,
    // and the string "lots" as 0; hitPotential goes to the header, not a bar.
    panel.setScore (json (R"({ "hitPotential": 87, "hookStrength": 50, "replayValue": -1e300, "virality": 1e300,
                               "humanFeel": "lots", "originality": 25 })"), false);

    // W is the content width: 300 less 14 px on each side, 272.
    const int width = 300, W = 272;
    // Expected fill percentages for the five bars, in the order hookStrength, replayValue,
    // virality, humanFeel, originality.
    const struct { int value; } bars[] { { 50 }, { 0 }, { 100 }, { 0 }, { 25 } };

    for (bool scoring : { false, true })
    {
        panel.scoring = scoring;
        auto r = render (panel, width);
        // While scoring, the fill is drawn at 40% opacity over the track colour; otherwise it is
        // solid accent.
        const auto accent = juce::Colour (Palette::selection).overlaidWith (juce::Colour (Palette::accent).withAlpha (scoring ? 0.4f : 1.0f));
        const juce::Colour track (Palette::selection);

        for (int k = 0; k < 5; ++k)
        {
            SCOPED_TRACE ("bar " + juce::String (k) + (scoring ? " while scoring" : ""));
            // Row 99 lies inside bar k's track, which spans 97 + 31k to 101 + 31k.
            const int y = 99 + 31 * k;
            // Fill end x; for the 50% bar, 14 + 50 × 272 / 100 = 150.
            const int end = 14 + bars[k].value * W / 100;

            // Near the right end the track shows unless the bar is full, as the 100% bar is.
            EXPECT_TRUE (near (r.at (14 + W - 4, y), bars[k].value == 100 ? accent : track)) << describe (r.at (14 + W - 4, y));
            EXPECT_TRUE (near (r.at (20, y), bars[k].value > 0 ? accent : track)) << describe (r.at (20, y));

            if (bars[k].value > 0 && bars[k].value < 100)
            {
                // Three pixels either side of the fill end separate filled from unfilled track,
                // for bars that are neither empty nor full.
                EXPECT_TRUE (near (r.at (end - 3, y), accent)) << describe (r.at (end - 3, y));
                EXPECT_TRUE (near (r.at (end + 3, y), track)) << describe (r.at (end + 3, y));
            }

            // The rows just above and below the track are the card's background.
            EXPECT_EQ (r.at (20, y - 4), panelColour);
            EXPECT_EQ (r.at (20, y + 4), panelColour);
        }
    }
}

TEST (ScorePanel, HeaderLabelFollowsTheNumber)
{
    // True when any pixel in the box is within 40 of the ink colour and not exactly the
    // background.
    auto inkIn = [] (const Render& r, int x0, int x1, int y0, int y1, juce::Colour ink)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (near (r.at (x, y), ink, 40) && r.at (x, y) != panelColour)
                    return true;
        return false;
    };

    ScorePanel panel;
    // An empty-string hitPotential draws no number, so the band label starts at x 26 where a
    // number would otherwise go.
    panel.setScore (json (R"({ "hitPotential": "", "band": { "label": "Strong" } })"), false);
    auto empty = render (panel, 300);
    EXPECT_FALSE (inkIn (empty, 14, 26, 14, 72, juce::Colour (Palette::text)));
    EXPECT_FALSE (inkIn (empty, 14, 26, 14, 72, juce::Colour (Palette::accent)));
    EXPECT_TRUE (inkIn (empty, 26, 40, 26, 46, juce::Colour (Palette::text)));     // the band label starts at x 26
    EXPECT_TRUE (inkIn (empty, 26, 40, 46, 64, juce::Colour (Palette::muted)));    // "Hit potential" under it

    panel.setScore (json (R"({ "hitPotential": 87, "band": { "label": "Strong" } })"), false);
    auto number = render (panel, 300);
    // With a number the accent ink appears at x 14–26, and the label no longer starts at x 26.
    EXPECT_TRUE (inkIn (number, 14, 26, 14, 72, juce::Colour (Palette::accent)));
    EXPECT_FALSE (inkIn (number, 26, 40, 26, 46, juce::Colour (Palette::text)));   // the label moved right of the number
}

TEST (ScorePanel, TipDotsBySeverity)
{
    ScorePanel panel;
    // The lowercase "high" and the tip without a severity both get the muted dot, so the match on
    // "HIGH" is case-sensitive.
    panel.setScore (json (R"({ "tips": [
        { "label": "A", "instruction": "b", "severity": "HIGH" },
        { "label": "A", "instruction": "b", "severity": "MEDIUM" },
        { "label": "A", "instruction": "b", "severity": "high" },
        { "label": "A", "instruction": "b" } ] })"), false);

    auto r = render (panel, 300);

    // Tip boxes show as horizontal edges in a column that no text reaches; the
    // dot sits 18 px below a box's top edge, at x 26.
    std::vector<int> edges;
    // x 150 lies in a column no text reaches; a non-background pixel more than 2 rows after the
    // last one starts a new edge, so each border counts once. Row 240 is below the header and
    // bars, which end at 14 + 64 + 155 + 6 = 239.
    for (int y = 240; y < r.image.getHeight() - 3; ++y)
        if (r.at (150, y) != panelColour && (edges.empty() || y > edges.back() + 2))
            edges.push_back (y);

    ASSERT_EQ (edges.size(), 8u);   // top and bottom of four boxes

    const juce::Colour expected[] { juce::Colour (Palette::warning), juce::Colour (ScorePanel::mediumYellow),
                                    juce::Colour (Palette::muted), juce::Colour (Palette::muted) };
    for (int i = 0; i < 4; ++i)
    {
        // Each box's top edge is the even entry; the dot is 18 px below it at x 26.
        const auto dot = r.at (26, edges[(size_t) i * 2] + 18);
        EXPECT_TRUE (near (dot, expected[i], 8)) << "tip " << i << ": " << describe (dot);
    }
}
