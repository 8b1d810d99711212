/*
 * Draws the hit-score card and measures its height with the same code: paintOrMeasure walks down
 * the card with a running y, drawing only when handed a Graphics, and returns the final y plus a
 * bottom margin. paint calls it with the component's width, while a caller can pass null to learn
 * the height for a width before sizing the panel. The score, stale and scoring fields are read at
 * every paint, so code that sets them directly has to repaint, as setScore does.
 */
#include "editor/ScorePanel.h"
#include "editor/ScoreReading.h"

#include "editor/TamoLook.h"

namespace
{
    juce::Font plain (float height) { return juce::Font (height, juce::Font::plain); }
    juce::Font bold (float height)  { return juce::Font (height, juce::Font::bold); }
    juce::Font italic (float height) { return slantedFont (height); }

    // Alpha for the number, hook and bar fills while a new score is on its way, so the old one
    // reads as outdated.
    constexpr float fadedAlpha = 0.4f;

    /** The tip dot's colour for a severity text. */
    juce::Colour severityColour (const juce::String& severity)
    {
        // Severity is compared exactly; any other text, lower case included, gets the muted
        // colour.
        if (severity == "HIGH")
            return juce::Colour (Palette::warning);

        if (severity == "MEDIUM")
            return juce::Colour (ScorePanel::mediumYellow);

        return juce::Colour (Palette::muted);
    }
}

ScorePanel::ScorePanel() = default;
ScorePanel::~ScorePanel() = default;

void ScorePanel::paint (juce::Graphics& g)
{
    paintOrMeasure (&g, getWidth());
}

void ScorePanel::setScore (const juce::var& newScore, bool isStale)
{
    score = newScore;
    stale = isStale;
    repaint();
}

int ScorePanel::paintOrMeasure (juce::Graphics* g, int width) const
{
    const float x = 14.0f;
    // W is the content width inside 14-pixel margins on both sides; x and the first y are those
    // same margins.
    const float W = (float) width - 28.0f;
    float y = 14.0f;

    // Wraps text at W minus the indent (never under 40 pixels) and advances y by its height plus
    // gap, drawing only with a Graphics, so measuring and painting move y the same way.
    auto drawParagraph = [&] (const juce::String& text, const juce::Font& font, juce::Colour colour,
                              float gap, float indent)
    {
        juce::AttributedString attributed;
        attributed.append (text, font, colour);

        juce::TextLayout layout;
        layout.createLayout (attributed, juce::jmax (W - indent, 40.0f), 1.0e7f);

        if (g != nullptr)
            layout.draw (*g, { x + indent, y, W - indent, layout.getHeight() });

        y += layout.getHeight() + gap;
    };

    if (g != nullptr)
    {
        // The background uses the component's own bounds, not width, so it fills the panel even
        // when the content is laid out for another width.
        const auto bounds = getLocalBounds().toFloat();
        g->setColour (juce::Colour (Palette::panel));
        g->fillRoundedRectangle (bounds, 12.0f);

        g->setColour (juce::Colour (Palette::outline));
        g->drawRoundedRectangle ({ 0.5f, 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                                   juce::jmax (bounds.getHeight() - 1.0f, 0.0f) }, 12.0f, 1.0f);
    }

    // With no score object the card is only a title and one line, which changes to a waiting text
    // while scoring.
    if (! score.isObject())
    {
        drawParagraph ("Hit score", bold (14.0f), juce::Colour (Palette::text), 6.0f, 0.0f);
        drawParagraph (scoring ? juce::String::fromUTF8 ("Listening like an A&R\xe2\x80\xa6")
                               : juce::String ("Score your lyrics to see how they stack up against what makes hits "
                                               "in this genre work: hook, replay value, virality and how human it sounds."),
                       plain (12.0f), juce::Colour (Palette::muted), 0.0f, 0.0f);
        return (int) (y + 14.0f);
    }

    const float fade = scoring ? fadedAlpha : 1.0f;
    auto faded = [fade] (juce::uint32 argb) { return juce::Colour (argb).withAlpha (fade); };

    // Header: the number, its band and the caption beside it.
    if (g != nullptr)
    {
        const auto potential = ScoreReading::potential (score);
        const auto numberFont = bold (54.0f);

        g->setFont (numberFont);
        g->setColour (faded (Palette::accent));
        g->drawText (potential, 14, 14, 110, 58, juce::Justification::centredLeft, true);

        // The label starts 26 pixels past the number's measured width, 12 beyond the 14-pixel
        // margin: a number 60.3 wide puts it at x 87.
        const int labelX = (int) std::ceil (numberFont.getStringWidthFloat (potential)) + 26;

        g->setFont (bold (15.0f));
        g->setColour (faded (Palette::text));
        g->drawText (ScoreReading::band (score), labelX, 26, (int) W - labelX, 20,
                     juce::Justification::centredLeft, true);

        g->setFont (plain (12.0f));
        g->setColour (juce::Colour (Palette::muted));
        g->drawText ("Hit potential", labelX, 46, (int) W - labelX, 18, juce::Justification::centredLeft, true);
    }

    // The header is drawn only when painting, but y moves past its 64 pixels either way, so the
    // measured height includes it.
    y += 64.0f;

    // Stale while scoring means new lyrics are being scored; stale alone warns that the score
    // belongs to older text.
    if (stale)
        drawParagraph (scoring ? juce::String::fromUTF8 ("Scoring the new lyrics\xe2\x80\xa6")
                               : juce::String ("The lyrics changed since this score."),
                       plain (12.0f), juce::Colour (Palette::warning), 6.0f, 0.0f);

    const auto hookLine = ScoreReading::hookLine (score);

    if (hookLine.isNotEmpty())
        drawParagraph (juce::String::fromUTF8 ("\xe2\x80\x9c") + hookLine + juce::String::fromUTF8 ("\xe2\x80\x9d"),
                       italic (14.0f), faded (Palette::text), 12.0f, 0.0f);

    // Each bar takes 31 pixels: a 16-pixel text row, then a 4-pixel track at y + 19 whose fill is
    // value percent of W, so a rating of 75 fills three quarters.
    for (const auto& bar : ScoreReading::bars)
    {
        const int value = ScoreReading::rating (score, bar.key);

        if (g != nullptr)
        {
            g->setFont (plain (12.0f));
            g->setColour (juce::Colour (Palette::muted));
            g->drawText (bar.label, 14, (int) y, (int) W, 16, juce::Justification::centredLeft, true);
            g->setColour (juce::Colour (Palette::text));
            g->drawText (juce::String (value), 14, (int) y, (int) W, 16, juce::Justification::centredRight, true);

            g->setColour (juce::Colour (Palette::selection));
            g->fillRoundedRectangle (14.0f, y + 19.0f, W, 4.0f, 2.0f);
            g->setColour (faded (Palette::accent));
            g->fillRoundedRectangle (14.0f, y + 19.0f, (float) value * W / 100.0f, 4.0f, 2.0f);
        }

        y += 31.0f;
    }

    y += 6.0f;

    // A list that is empty leaves out its whole section, heading included.
    if (const auto strengths = ScoreReading::strengths (score); ! strengths.isEmpty())
    {
        drawParagraph ("Working", bold (12.0f), juce::Colour (Palette::muted), 6.0f, 0.0f);

        for (const auto& strength : strengths)
        {
            if (g != nullptr)
            {
                g->setColour (juce::Colour (Palette::accent));
                // The 5-pixel dot sits in the 14-pixel indent its paragraph leaves free.
                g->fillEllipse (14.0f, y + 5.0f, 5.0f, 5.0f);
            }

            drawParagraph (strength, plain (12.5f), juce::Colour (Palette::text), 6.0f, 14.0f);
        }

        y += 8.0f;
    }

    if (const auto tips = ScoreReading::tips (score); ! tips.isEmpty())
    {
        drawParagraph ("Make it stronger", bold (12.0f), juce::Colour (Palette::muted), 8.0f, 0.0f);

        for (const auto& tip : tips)
        {
            // top keeps where the tip begins, so its outline can be drawn after both paragraphs
            // have been measured; the 10 pixels added first are its inner top padding.
            const float top = y;
            y += 10.0f;

            drawParagraph (tip.title, bold (13.0f), juce::Colour (Palette::text), 3.0f, 22.0f);
            drawParagraph (tip.body, plain (12.0f), juce::Colour (Palette::muted), 10.0f, 22.0f);

            if (g != nullptr)
            {
                g->setColour (severityColour (tip.severity));
                g->fillEllipse (23.0f, top + 15.0f, 6.0f, 6.0f);

                g->setColour (juce::Colour (Palette::outline));
                // The outline's height y - top spans the padding, title, body and their gaps; the
                // 8 pixels added next separate one tip from the following one.
                g->drawRoundedRectangle (14.0f, top, W, y - top, 10.0f, 1.0f);
            }

            y += 8.0f;
        }
    }

    // The same bottom margin as the card without a score.
    return (int) (y + 14.0f);
}
