/*
 * Draws the editor: paint() does the header (logo, name, DAW transport status, account line) and
 * then the body for the current state, leaving the connected screen to paintConnected. The areas
 * it draws into are the ones resized() stored. repaintChangedAreas rebuilds the DAW status, take
 * line and record card text and repaints only the areas whose text differs from what was last
 * shown. Because of that, it can be called often without redrawing the whole window.
 */
#include "editor/TamoEditor.h"
#include "client/Records.h"
#include "editor/EditorTexts.h"
#include "processor/TamoProcessor.h"

namespace
{
    using juce::Colour;
    using juce::Justification;

    void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<int> r, juce::uint32 colour,
               juce::Font font, Justification j)
    {
        g.setColour (Colour (colour));
        g.setFont (font);
        g.drawText (s, r, j, true);
    }

    // narrowestScale goes to drawFittedText as its minimum horizontal scale: a value of 1.0 allows
    // no squeezing, so overflow wraps or is cut instead.
    void fitted (juce::Graphics& g, const juce::String& s, juce::Rectangle<int> r, juce::uint32 colour,
                 juce::Font font, Justification j, int lines, float narrowestScale = 0.0f)
    {
        // Kept inside its rectangle whatever the text: a long path never spills over.
        juce::Graphics::ScopedSaveState saved (g);
        // drawFittedText can still draw past its rectangle; the clip stops that, and the saved
        // state puts the clip back afterwards.
        g.reduceClipRegion (r);
        g.setColour (Colour (colour));
        g.setFont (font);
        g.drawFittedText (s, r, j, lines, narrowestScale);
    }

    juce::Font plain (float height) { return juce::Font (height); }
    juce::Font bold (float height)  { return juce::Font (height, juce::Font::bold); }
}

void TamoEditor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto header = headerArea;

    // Transport values, each read once.
    const double bpm = processor.hostBpm.load();
    const bool playing = processor.hostPlaying.load();
    const double timeSeconds = processor.hostTimeSeconds.load();

    g.fillAll (Colour (Palette::window));

    if (w > 0)
    {
        g.setColour (Colour (Palette::outline));
        // A one-pixel line under the header, skipped when the window has no width.
        g.fillRect (0, header.getBottom(), w, 1);
    }

    // Logo: an accent square with five bars.
    const auto logo = header.reduced (20, 14).removeFromLeft (24).withSizeKeepingCentre (24, 24);
    g.setColour (Colour (Palette::accent));
    g.fillRoundedRectangle (logo.toFloat(), 6.0f);
    g.setColour (Colour (Palette::window));
    const float heights[] = { 0.35f, 0.6f, 0.85f, 0.55f, 0.4f };
    for (int i = 0; i < 5; ++i)
    {
        // Each bar is a fraction of 16.8 px tall (0.85 gives about 14.3 px) and is centred on the
        // logo's middle; x steps by 3.2 px from 4.5, so the five 2 px bars span 4.5 to 19.3.
        const float barHeight = heights[i] * 24.0f * 0.7f;
        g.fillRoundedRectangle ((float) logo.getX() + 4.5f + 3.2f * (float) i,
                                (float) logo.getY() + 12.0f - barHeight / 2.0f, 2.0f, barHeight, 1.0f);
    }

    text (g, "TAMO", { logo.getX() + 24 + 10, header.getY(), 60, header.getHeight() }, Palette::text, bold (17.0f),
          Justification::centredLeft);
    text (g, EditorTexts::dawStatus (bpm, playing, timeSeconds), dawStatusArea, Palette::muted, plain (13.0f),
          Justification::centredLeft);

    if (state == EditorState::connected && accountName.isNotEmpty())
    {
        // The line skips 380 px on the left and 400 px on the right, so a window 780 px wide or
        // less gives an empty rectangle and no account line.
        const auto line = header.withTrimmedLeft (380).withTrimmedRight (400);
        if (! line.isEmpty())
            text (g, accountName + EditorTexts::separator() + quotaText, line, Palette::muted, plain (13.0f),
                  Justification::centredRight);
    }

    // Height under the header less 48 px, never negative.
    const int below = juce::jmax (0, h - header.getBottom() - 48);

    switch (state)
    {
        case EditorState::loading:
            text (g, juce::String::fromUTF8 ("Loading\xe2\x80\xa6"),
                  { 24, header.getBottom() + 24, juce::jmax (0, w - 48), below }, Palette::muted, plain (13.0f),
                  Justification::centred);
            break;

        case EditorState::signedOut:
        case EditorState::awaitingApproval:
        case EditorState::unreachable:
        {
            const int room = juce::jmax (0, w - 48);
            const int columnWidth = juce::jmin (room, 520);
            const int x = 24 + (room - columnWidth) / 2;
            // Centres a 360 px block in the space below. For example, with below at 500, top is
            // the header bottom plus 24 plus 70.
            const int top = header.getBottom() + 24 + (below - 360) / 2;
            const bool awaiting = state == EditorState::awaitingApproval;

            fitted (g, EditorTexts::screenTitle (state), { x, top, columnWidth, 76 }, Palette::text, bold (30.0f),
                    Justification::topLeft, 2);

            if (awaiting)
            {
                const juce::Rectangle<int> box (x, top + 76, 260, 64);
                g.setColour (Colour (Palette::panel));
                g.fillRoundedRectangle (box.toFloat(), 12.0f);
                text (g, deviceCode, box, Palette::text,
                      juce::Font (juce::Font::getDefaultMonospacedFontName(), 28.0f, juce::Font::bold),
                      Justification::centred);
            }

            // With the approval address under them, the instructions keep to three lines.
            const bool withAddress = awaiting && linkAddress.getText().isNotEmpty();
            // It starts under the title (76 px), or under the code box when awaiting (76 + 64 + 12
            // gap = 152). It is 8 px shorter when the address link sits below.
            const juce::Rectangle<int> explanation (x, top + (awaiting ? 152 : 76), columnWidth, withAddress ? 52 : 60);
            // Signed out always warns; awaiting warns only until the approval page has been
            // opened.
            const bool warning = state == EditorState::signedOut || (awaiting && ! linkPageOpened);
            if (state == EditorState::signedOut && message.isEmpty())
                fitted (g, EditorTexts::introduction(), explanation, Palette::muted, plain (14.0f), Justification::topLeft, 4);
            else if (message.isNotEmpty())
                // Wrapped onto the next line rather than squeezed narrower: a sentence that
                // only just overflows one line would otherwise be drawn condensed.
                fitted (g, message, explanation, warning ? Palette::warning : Palette::muted,
                        plain (14.0f), Justification::topLeft, withAddress ? 3 : 4, 1.0f);
            break;
        }

        case EditorState::connected:
            paintConnected (g, bpm);
            break;
    }
}

void TamoEditor::paintConnected (juce::Graphics& g, double dawBpm)
{
    const auto song = currentSong();
    const auto take = currentTake();

    // With no song object the title is drawn empty.
    text (g, song.isObject() ? song.getProperty ("title", {}).toString() : juce::String(), titleArea, Palette::text,
          bold (24.0f), Justification::centredLeft);

    // Beside "Open in studio", while the browser could not open the shown song's page.
    if (studioFailedFor.isNotEmpty() && song.isObject() && song.getProperty ("id", {}).toString() == studioFailedFor)
    {
        const auto studio = studioButton.getBounds();
        const int left = lyricsTab.getRight() + 8;
        fitted (g, EditorTexts::studioNotOpened(), { left, studio.getY(), juce::jmax (0, studio.getX() - 8 - left), studio.getHeight() },
                Palette::warning, plain (12.0f), Justification::centredRight, 2, 0.85f);
    }

    if (tab == 1)
    {
        const bool dirty = isLyricsDirty();
        auto line = lyricsStatus;
        // The unsaved note replaces the status only when no warning is shown and no save, score or
        // rewrite is running, so those messages stay visible.
        if (! lyricsStatusWarning && dirty && ! lyricsVisit->saving && ! lyricsVisit->scoring
            && ! lyricsVisit->rewriting)
            line = "Unsaved changes" + EditorTexts::separator() + "Ctrl+S saves";
        fitted (g, line, lyricsStatusArea, lyricsStatusWarning || dirty ? Palette::warning : Palette::muted,
                plain (12.5f), Justification::centredRight, 2);
        return;
    }

    if (take.isObject())
    {
        const auto info = takeLine (dawBpm);
        // The colour is chosen from the text: a line starting "This take" is drawn as a warning.
        text (g, info, takeInfoArea, info.startsWith ("This take") ? Palette::warning : Palette::muted, plain (13.0f),
              Justification::centredLeft);
    }

    // The record card.
    const auto card = recordCardArea;
    const int x = card.getX(), y = card.getY(), cw = card.getWidth(), ch = card.getHeight();
    g.setColour (Colour (Palette::panel));
    g.fillRoundedRectangle (card.toFloat(), 12.0f);
    g.setColour (Colour (Palette::outline));
    // Inset by half a pixel so the 1 px stroke falls on whole pixels.
    g.drawRoundedRectangle ({ (float) x + 0.5f, (float) y + 0.5f, (float) juce::jmax (0, cw - 1),
                              (float) juce::jmax (0, ch - 1) }, 12.0f, 1.0f);

    text (g, "Record your vocal", { x + 14, y + 12, juce::jmax (0, cw - 28), juce::jmin (20, juce::jmax (0, ch - 24)) },
          Palette::text, bold (14.0f), Justification::centredLeft);

    if (processor.recordState.load() == TamoProcessor::recording)
    {
        g.setColour (Colour (Palette::record));
        g.fillEllipse ((float) (x + cw - 30), (float) (y + 15), 12.0f, 12.0f);
        text (g, juce::String (processor.getRecordedSeconds(), 1) + " s", { x + cw - 110, y + 10, 70, 22 },
              Palette::text, bold (14.0f), Justification::centredRight);
    }

    // The recorder's sentences run long (a path, how a take ended): they wrap onto the card's
    // lines at full width rather than squeezed onto one.
    fitted (g, recordCardBody(),
            { x + 14, y + 36, juce::jmax (0, cw - 28), juce::jmax (0, ch - 88) }, Palette::muted, plain (12.0f),
            Justification::topLeft, 3, 1.0f);
}

juce::String TamoEditor::recordCardKey() const
{
    // The seconds go into the key only while recording, to one decimal, so the card is repainted
    // about once per tenth of a second.
    const int recordState = processor.recordState.load();
    juce::String key (recordState);
    if (recordState == TamoProcessor::recording)
        key << "|" << juce::String (processor.getRecordedSeconds(), 1);
    key << "|" << recordCardBody();
    return key;
}

juce::String TamoEditor::takeLine (double dawBpm) const
{
    const auto take = currentTake();
    if (! take.isObject())
        return {};
    return EditorTexts::takeInfo (Records::number (take.getProperty ("bpm", 0.0)), dawBpm);
}

void TamoEditor::repaintChangedAreas()
{
    const double bpm = processor.hostBpm.load();
    const auto daw = EditorTexts::dawStatus (bpm, processor.hostPlaying.load(), processor.hostTimeSeconds.load());
    // Each area is repainted only when its text has changed since it was last drawn.
    if (daw != shownDawStatus)
    {
        shownDawStatus = daw;
        repaint (dawStatusArea);
    }

    // The take line follows the DAW's tempo: drawn stale, it would contradict the
    // header, and any part of it uncovered later (a closing menu) would be drawn new.
    const auto line = takeLine (bpm);
    if (line != shownTakeLine)
    {
        shownTakeLine = line;
        // The shown line is recorded on any screen, but the area is repainted only on the
        // connected files tab, where it is drawn.
        if (state == EditorState::connected && tab == 0)
            repaint (takeInfoArea);
    }

    const auto card = recordCardKey();
    if (card != shownCard)
    {
        shownCard = card;
        if (state == EditorState::connected && tab == 0)
            repaint (recordCardArea);
    }
}
