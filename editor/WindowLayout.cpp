/*
 * Computes every child's bounds for one window size, screen state and tab as plain rectangles,
 * without touching any component. layoutWindow takes a fixed header and a bottom strip, then
 * passes the remaining body to a helper for the current screen. Each helper slices rows off a
 * working rectangle with removeFromTop, Left, Right and Bottom, so the order of the calls decides
 * what each slot receives. Every slot goes through place, which clamps sizes and records that the
 * slot was set and whether it is shown; slots a screen never places keep placed false.
 */
#include "editor/WindowLayout.h"

using Rect = juce::Rectangle<int>;

void WindowLayout::place (Slot slot, Rect r, bool show)
{
    // Clamping here keeps any placed rectangle from reporting a negative size, whatever the
    // slicing before it produced.
    bounds[(size_t) slot] = r.withWidth (juce::jmax (0, r.getWidth())).withHeight (juce::jmax (0, r.getHeight()));
    placed[(size_t) slot] = true;
    shown[(size_t) slot] = show;
}

namespace
{
    void layoutAccountColumn (WindowLayout& l, EditorState state, bool linkAddress)
    {
        // A column up to 520 wide and 360 tall, centred in the body; in a body narrower than 520
        // the column takes the full width.
        const auto column = l.body.withSizeKeepingCentre (juce::jmin (l.body.getWidth(), 520), 360);
        const bool withAddress = state == EditorState::awaitingApproval && linkAddress;
        // The button row's offset from the column top: 262 with an address, 230 while awaiting
        // approval without one, 160 on the other screens.
        const int rowTop = column.getY() + (withAddress ? 262 : state == EditorState::awaitingApproval ? 230 : 160);

        // Under the instructions' three lines, two lines of address: a long one wraps.
        if (withAddress)
            l.place (WindowLayout::linkAddress, { column.getX(), column.getY() + 206, column.getWidth(), 46 });

        // Buttons take fixed widths from the left of one 40 px row; once the row runs out,
        // removeFromLeft hands out only what is left.
        auto row = Rect (column.getX(), rowTop, column.getWidth(), 40);

        if (state == EditorState::signedOut)
        {
            l.place (WindowLayout::connectButton, row.removeFromLeft (180));
            row.removeFromLeft (10);
            l.place (WindowLayout::createAccountButton, row.removeFromLeft (270));
        }
        else if (state == EditorState::awaitingApproval)
        {
            l.place (WindowLayout::cancelButton, row.removeFromLeft (110));
        }
        else
        {
            // The only other state passed in is unreachable, which gets a single refresh button.
            l.place (WindowLayout::refreshButton, row.removeFromLeft (120));
        }
    }

    void layoutTakesTab (WindowLayout& l, Rect column, Rect titleRow)
    {
        // Slicing from the right, mp3 takes the rightmost 56 px and wav the 56 to its left; the
        // title keeps what remains after an 8 px gap.
        l.place (WindowLayout::mp3Button, titleRow.removeFromRight (56));
        l.place (WindowLayout::wavButton, titleRow.removeFromRight (56));
        titleRow.removeFromRight (8);
        l.title = titleRow;

        column.removeFromTop (10);
        auto takeRow = column.removeFromTop (32);
        l.place (WindowLayout::takeBox, takeRow.removeFromLeft (juce::jmin (320, column.getWidth() / 2)));
        takeRow.removeFromLeft (10);
        const auto getAll = takeRow.removeFromLeft (160);
        // Both slots share one rectangle and are placed hidden; this layout shows neither.
        l.place (WindowLayout::getAllButton, getAll, false);
        l.place (WindowLayout::dragAllLabel, getAll, false);

        column.removeFromTop (8);
        auto hintRow = column.removeFromTop (28);
        // Three boxes with two 8 px gaps: on a 616 px row each third is 200, and the voice box
        // takes the rest, including any remainder of the division.
        const int third = juce::jmax (0, (hintRow.getWidth() - 16) / 3);
        l.place (WindowLayout::energyBox, hintRow.removeFromLeft (third));
        hintRow.removeFromLeft (8);
        l.place (WindowLayout::tempoBox, hintRow.removeFromLeft (third));
        hintRow.removeFromLeft (8);
        l.place (WindowLayout::voiceBox, hintRow);

        column.removeFromTop (6);
        auto notesRow = column.removeFromTop (32);
        l.place (WindowLayout::newTakeButton, notesRow.removeFromRight (140));
        notesRow.removeFromRight (8);
        l.place (WindowLayout::notesEditor, notesRow);

        l.takeInfo = column.removeFromTop (24);
        // The record card is taken from the bottom before the files viewport is placed, so on a
        // short window the viewport shrinks while the card keeps its 150 px.
        const auto card = column.removeFromBottom (150);
        l.recordCard = card;
        column.removeFromBottom (12);
        l.place (WindowLayout::filesViewport, column);

        auto cardRow = card.reduced (14, 12);
        cardRow = cardRow.removeFromBottom (34);
        // The record button gets the row's width minus 300, limited to 0..380: a 700 px row gives
        // 380, a 500 px row 200, and a row under 300 none.
        l.place (WindowLayout::recordButton, cardRow.removeFromLeft (juce::jlimit (0, 380, cardRow.getWidth() - 300)));
        cardRow.removeFromLeft (12);
        l.place (WindowLayout::offsetCaption, cardRow.removeFromLeft (220));
        l.place (WindowLayout::offsetLabel, cardRow.removeFromLeft (70));
    }

    void layoutLyricsTab (WindowLayout& l, Rect column, Rect titleRow)
    {
        l.lyricsStatus = titleRow.removeFromRight (juce::jmin (300, titleRow.getWidth() / 2));
        titleRow.removeFromRight (8);
        l.title = titleRow;

        column.removeFromTop (8);
        auto buttons = column.removeFromTop (32);
        l.place (WindowLayout::saveButton, buttons.removeFromLeft (90));
        buttons.removeFromLeft (8);
        l.place (WindowLayout::scoreButton, buttons.removeFromLeft (110));
        buttons.removeFromLeft (8);
        l.place (WindowLayout::rewriteButton, buttons.removeFromLeft (150));

        column.removeFromTop (12);
        // Under 640 px wide the score panel sits below the editor, taking half the height up to
        // 240; wider, it is a 290 px column on the right.
        if (column.getWidth() < 640)
        {
            l.place (WindowLayout::scoreViewport, column.removeFromBottom (juce::jmin (240, column.getHeight() / 2)));
            column.removeFromBottom (12);
        }
        else
        {
            l.place (WindowLayout::scoreViewport, column.removeFromRight (290));
            column.removeFromRight (14);
        }
        l.place (WindowLayout::lyricsEditor, column);
    }

    void layoutConnected (WindowLayout& l, int tab)
    {
        auto headerButtons = l.header.reduced (16, 11);
        l.place (WindowLayout::disconnectButton, headerButtons.removeFromRight (110));
        headerButtons.removeFromRight (8);
        l.place (WindowLayout::refreshButton, headerButtons.removeFromRight (90));
        headerButtons.removeFromRight (8);
        l.place (WindowLayout::folderButton, headerButtons.removeFromRight (150));

        auto body = l.body;
        // The song list takes a fixed 252 px on the left; the tab column is everything to its
        // right after a 24 px gap.
        l.place (WindowLayout::songList, body.removeFromLeft (252));
        body.removeFromLeft (24);
        auto column = body;

        auto tabRow = column.removeFromTop (30);
        l.place (WindowLayout::takesTab, tabRow.removeFromLeft (84));
        tabRow.removeFromLeft (6);
        l.place (WindowLayout::lyricsTab, tabRow.removeFromLeft (84));
        // The studio button is taken from the right of the same row after both tabs have been
        // taken from the left.
        l.place (WindowLayout::studioButton, tabRow.removeFromRight (130));

        column.removeFromTop (10);
        const auto titleRow = column.removeFromTop (34);

        // Any tab value other than 1 gives the Takes layout.
        if (tab == 1)
            layoutLyricsTab (l, column, titleRow);
        else
            layoutTakesTab (l, column, titleRow);
    }
}

WindowLayout layoutWindow (int width, int height, EditorState state, int tab, bool linkAddress)
{
    WindowLayout l;
    width = juce::jmax (0, width);
    height = juce::jmax (0, height);

    // The source link sits at the very bottom on every screen, loading included: 18 px tall, or
    // the whole height of a shorter window.
    const int linkHeight = juce::jmin (18, height);
    l.place (WindowLayout::sourceLink, Rect (24, height - linkHeight, 300, linkHeight));

    auto area = Rect (0, 0, width, height);
    l.header = area.removeFromTop (54);
    // The DAW status area is fixed at x 130 and 280 wide, whatever the window's width.
    l.dawStatus = Rect (130, 0, 280, l.header.getHeight());

    // With the 24 px inset, the body ends 38 px above the window's bottom, clear of the 18 px
    // source link.
    area.removeFromBottom (14);
    l.body = area.reduced (24);

    switch (state)
    {
        // Loading places nothing but the source link, so every other slot keeps placed false.
        case EditorState::loading:          break;
        case EditorState::signedOut:
        case EditorState::awaitingApproval:
        case EditorState::unreachable:      layoutAccountColumn (l, state, linkAddress); break;
        case EditorState::connected:        layoutConnected (l, tab); break;
    }
    return l;
}

int scorePanelWidth (int viewportWidth, int scrollBarThickness)
{
    // Four pixels stay between panel and scroll bar: a 300 px viewport with a 10 px bar gives 286,
    // and any result under 160 is raised to 160, even in a narrower viewport.
    return juce::jmax (viewportWidth - scrollBarThickness - 4, 160);
}
