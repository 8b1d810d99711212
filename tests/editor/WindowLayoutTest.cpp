/*
 * Tests layoutWindow, which maps a window size, an editor state, a tab and an optional address
 * flag to a WindowLayout. The layout holds per-slot bounds with placed and shown flags, plus
 * optional areas such as the title, take info, record card and lyrics status. The tests pin exact
 * rectangles for the default 920 × 620 window and the set of slots each screen shows. They also
 * cover the width at which the score viewport moves beside the lyrics, and a sweep of sizes
 * asserting no overlaps, no negative sizes and containment in the window. Windows below the size
 * limits are covered as well.
 */
#include <gtest/gtest.h>

#include "editor/WindowLayout.h"

#include <iterator>

using R = juce::Rectangle<int>;
using L = WindowLayout;

namespace
{
    // Names follow the Slot order. The static_assert stops compilation when the slot count and
    // this table differ.
    const char* slotName (int s)
    {
        static const char* names[] = { "connect", "createAccount", "cancel", "linkAddress", "songList", "takeBox", "wav", "mp3",
                                       "studio", "refresh", "disconnect", "folder", "getAll", "dragAll", "files",
                                       "record", "offsetCaption", "offset", "newTake", "notes", "energy", "tempo",
                                       "voice", "takesTab", "lyricsTab", "save", "score", "rewrite", "lyrics",
                                       "scoreView", "link" };
        static_assert (std::size (names) == L::numSlots);
        // No bounds check is made, so s must lie in [0, numSlots).
        return names[s];
    }

    // Shown slots are joined with single spaces in slot order, so every expected string must list
    // names in that order.
    std::string shownOf (const WindowLayout& l)
    {
        std::string s;
        for (int i = 0; i < L::numSlots; ++i)
            if (l.shown[(size_t) i])
                s += std::string (s.empty() ? "" : " ") + slotName (i);
        return s;
    }
}

// The rectangles of the default 920 x 620 window, screen by screen.
TEST (WindowLayout, DefaultWindowRectangles)
{
    // tab is 0 for the takes tab and 1 for the lyrics tab.
    struct Case { EditorState state; int tab; L::Slot slot; R expected; };
    const Case cases[] = {
        { EditorState::signedOut, 0, L::connectButton, { 200, 310, 180, 40 } },
        { EditorState::signedOut, 0, L::createAccountButton, { 390, 310, 270, 40 } },
        { EditorState::awaitingApproval, 0, L::cancelButton, { 200, 380, 110, 40 } },
        { EditorState::unreachable, 0, L::refreshButton, { 200, 310, 120, 40 } },
        { EditorState::connected, 0, L::disconnectButton, { 794, 11, 110, 32 } },
        { EditorState::connected, 0, L::refreshButton, { 696, 11, 90, 32 } },
        { EditorState::connected, 0, L::folderButton, { 538, 11, 150, 32 } },
        { EditorState::connected, 0, L::songList, { 24, 78, 252, 504 } },
        { EditorState::connected, 0, L::takesTab, { 300, 78, 84, 30 } },
        { EditorState::connected, 0, L::lyricsTab, { 390, 78, 84, 30 } },
        { EditorState::connected, 0, L::studioButton, { 766, 78, 130, 30 } },
        { EditorState::connected, 0, L::mp3Button, { 840, 118, 56, 34 } },
        { EditorState::connected, 0, L::wavButton, { 784, 118, 56, 34 } },
        { EditorState::connected, 0, L::takeBox, { 300, 162, 298, 32 } },
        { EditorState::connected, 0, L::getAllButton, { 608, 162, 160, 32 } },
        { EditorState::connected, 0, L::dragAllLabel, { 608, 162, 160, 32 } },
        { EditorState::connected, 0, L::energyBox, { 300, 202, 193, 28 } },
        { EditorState::connected, 0, L::tempoBox, { 501, 202, 193, 28 } },
        { EditorState::connected, 0, L::voiceBox, { 702, 202, 194, 28 } },
        { EditorState::connected, 0, L::newTakeButton, { 756, 236, 140, 32 } },
        { EditorState::connected, 0, L::notesEditor, { 300, 236, 448, 32 } },
        { EditorState::connected, 0, L::filesViewport, { 300, 292, 596, 128 } },
        { EditorState::connected, 0, L::recordButton, { 314, 536, 268, 34 } },
        { EditorState::connected, 0, L::offsetCaption, { 594, 536, 220, 34 } },
        { EditorState::connected, 0, L::offsetLabel, { 814, 536, 68, 34 } },
        { EditorState::connected, 1, L::saveButton, { 300, 160, 90, 32 } },
        { EditorState::connected, 1, L::scoreButton, { 398, 160, 110, 32 } },
        { EditorState::connected, 1, L::rewriteButton, { 516, 160, 150, 32 } },
        { EditorState::connected, 1, L::scoreViewport, { 300, 393, 596, 189 } },
        { EditorState::connected, 1, L::lyricsEditor, { 300, 204, 596, 177 } },
    };

    // The link screen with the approval address to open by hand: under the instructions,
    // the Cancel button below it.
    const auto withAddress = layoutWindow (920, 620, EditorState::awaitingApproval, 0, true);
    // The address block ends at 356 + 46 = 402, and Cancel follows 10 px lower at 412, down from
    // 380 without the address.
    EXPECT_EQ (withAddress.bounds[(size_t) L::linkAddress], R (200, 356, 520, 46));
    EXPECT_EQ (withAddress.bounds[(size_t) L::cancelButton], R (200, 412, 110, 40));
    EXPECT_EQ (shownOf (withAddress), "cancel linkAddress link");
    EXPECT_EQ (shownOf (layoutWindow (920, 620, EditorState::awaitingApproval, 0)), "cancel link");

    for (const auto& c : cases)
    {
        // In the header row, disconnect ends at 904 (16 px from the edge); refresh ends 8 px
        // before it and folder 8 px before refresh.
        const auto l = layoutWindow (920, 620, c.state, c.tab);
        EXPECT_EQ (l.bounds[(size_t) c.slot], c.expected) << slotName (c.slot) << " on screen " << (int) c.state;
        // Each pinned slot must also be marked as placed.
        EXPECT_TRUE (l.placed[(size_t) c.slot]) << slotName (c.slot);
    }

    const auto takes = layoutWindow (920, 620, EditorState::connected, 0);
    // The body starts 24 px below the 54 px header and spans 920 − 48 = 872. It ends at 582, and
    // the 18 px source link sits flush with the bottom at 602.
    EXPECT_EQ (takes.header, R (0, 0, 920, 54));
    EXPECT_EQ (takes.dawStatus, R (130, 0, 280, 54));
    EXPECT_EQ (takes.body, R (24, 78, 872, 504));
    EXPECT_EQ (takes.bounds[L::sourceLink], R (24, 602, 300, 18));
    // The takes title, from 300 to 776, ends 8 px before the wav button at 784.
    EXPECT_EQ (takes.title, R (300, 118, 476, 34));
    EXPECT_EQ (takes.takeInfo, R (300, 268, 596, 24));
    EXPECT_EQ (takes.recordCard, R (300, 432, 596, 150));
    // Optional areas are present only on their own tab, as the lyrics case below also checks.
    EXPECT_FALSE (takes.lyricsStatus.has_value());

    const auto lyrics = layoutWindow (920, 620, EditorState::connected, 1);
    // On the lyrics tab the title is 290 wide, ending at 590; the status starts 8 px later at 598
    // and reaches 896.
    EXPECT_EQ (lyrics.lyricsStatus, R (598, 118, 298, 34));
    EXPECT_EQ (lyrics.title, R (300, 118, 290, 34));
    EXPECT_FALSE (lyrics.takeInfo.has_value());
    EXPECT_FALSE (lyrics.recordCard.has_value());
}

TEST (WindowLayout, EachScreenShowsExactlyItsComponents)
{
    struct Case { EditorState state; int tab; std::string shown; };
    const Case cases[] = {
        { EditorState::loading, 0, "link" },
        { EditorState::signedOut, 0, "connect createAccount link" },
        { EditorState::awaitingApproval, 0, "cancel link" },
        { EditorState::unreachable, 0, "refresh link" },
        { EditorState::connected, 0, "songList takeBox wav mp3 studio refresh disconnect folder files record "
                                     "offsetCaption offset newTake notes energy tempo voice takesTab lyricsTab link" },
        { EditorState::connected, 1, "songList studio refresh disconnect folder takesTab lyricsTab save score "
                                     "rewrite lyrics scoreView link" },
    };
    // "link" appears on every screen, and loading shows nothing else.
    for (const auto& c : cases)
    {
        const auto l = layoutWindow (920, 620, c.state, c.tab);
        EXPECT_EQ (shownOf (l), c.shown) << (int) c.state << "/" << c.tab;
    }
}

TEST (WindowLayout, ScoreViewportMovesBesideTheLyricsFrom640)
{
    // Right column width = W - 48 - 252 - 24.
    const auto at640 = layoutWindow (640 + 324, 620, EditorState::connected, 1);
    EXPECT_EQ (at640.bounds[L::scoreViewport].getWidth(), 290);
    EXPECT_EQ (at640.bounds[L::scoreViewport].getRight(), 640 + 324 - 24);
    EXPECT_EQ (at640.bounds[L::lyricsEditor].getRight() + 14, at640.bounds[L::scoreViewport].getX());

    // At 639 the viewport drops below the lyrics, 12 px down, and takes the full column width.
    const auto at639 = layoutWindow (639 + 324, 620, EditorState::connected, 1);
    EXPECT_EQ (at639.bounds[L::scoreViewport].getWidth(), 639);
    EXPECT_EQ (at639.bounds[L::lyricsEditor].getBottom() + 12, at639.bounds[L::scoreViewport].getY());

    // The record button at the narrowest window.
    const auto narrow = layoutWindow (720, 560, EditorState::connected, 0);
    // At the narrowest 720 × 560 window, the record button and the offset label are each 68 wide.
    EXPECT_EQ (narrow.bounds[L::recordButton].getWidth(), 68);
    EXPECT_EQ (narrow.bounds[L::offsetLabel].getWidth(), 68);

    // 596 gives 584, while 100 is raised to 160.
    EXPECT_EQ (scorePanelWidth (596, 8), 584);
    EXPECT_EQ (scorePanelWidth (100, 8), 160);
}

// Every screen and tab on a grid of sizes within the limits: nothing overlaps, nothing
// has a negative size, and everything lies inside the window.
TEST (WindowLayout, GridOfSizesWithinTheLimits)
{
    const EditorState states[] = { EditorState::loading, EditorState::signedOut, EditorState::awaitingApproval,
                                   EditorState::unreachable, EditorState::connected };
    int checked = 0;
    // 23 widths × 17 heights × 7 state and tab passes give 2737 layouts.
    for (int w = 720; w <= 1600; w += 40)
        for (int h = 560; h <= 1200; h += 40)
            for (auto state : states)
                for (int tab = 0; tab < (state == EditorState::connected ? 2 : 1) + (state == EditorState::awaitingApproval ? 1 : 0); ++tab)
                {
                    // The link screen is checked with and without the approval address.
                    const bool address = state == EditorState::awaitingApproval && tab == 1;
                    // The address pass lays out tab 0 with the address flag set.
                    const auto l = layoutWindow (w, h, state, address ? 0 : tab, address);
                    const R window (0, 0, w, h);
                    std::vector<std::pair<std::string, R>> shown;
                    for (int i = 0; i < L::numSlots; ++i)
                        if (l.shown[(size_t) i])
                            shown.push_back ({ slotName (i), l.bounds[(size_t) i] });
                    // Optional areas join the list under the name "area", so they are checked for
                    // overlap too.
                    for (auto area : { l.title, l.takeInfo, l.recordCard, l.lyricsStatus })
                        if (area)
                            shown.push_back ({ "area", *area });

                    for (size_t i = 0; i < shown.size(); ++i)
                    {
                        const auto& [name, r] = shown[i];
                        ASSERT_GE (r.getWidth(), 0) << name << " at " << w << "x" << h;
                        ASSERT_GE (r.getHeight(), 0) << name << " at " << w << "x" << h;
                        ASSERT_TRUE (window.contains (r)) << name << " " << r.toString() << " at " << w << "x" << h;
                        for (size_t j = i + 1; j < shown.size(); ++j)
                        {
                            // The record card holds the record row; everything else is apart.
                            if (shown[j].first == "area" && (name == "record" || name == "offsetCaption" || name == "offset"))
                                continue;
                            // ASSERT stops at the first failure, so a bad size does not flood the
                            // output.
                            ASSERT_FALSE (r.intersects (shown[j].second))
                                << name << " " << r.toString() << " / " << shown[j].first << " " << shown[j].second.toString()
                                << " at " << w << "x" << h << " screen " << (int) state << " tab " << tab;
                        }
                    }
                    ++checked;
                }
    // Guards against the loops silently running fewer cases than planned.
    EXPECT_GT (checked, 1000);
}

TEST (WindowLayout, LowWindowsGiveEmptyRowsNotNegativeOnes)
{
    // 300 px is below the minimum height, so the files viewport collapses to height 0.
    const auto l = layoutWindow (720, 300, EditorState::connected, 0);
    EXPECT_EQ (l.bounds[L::filesViewport].getHeight(), 0);
    for (auto& r : l.bounds)
    {
        EXPECT_GE (r.getWidth(), 0);
        EXPECT_GE (r.getHeight(), 0);
    }
    const auto empty = layoutWindow (0, 0, EditorState::connected, 1);
    // In a 0 × 0 window the bottom-anchored source link keeps its width but ends up at y 0 with
    // height 0.
    EXPECT_EQ (empty.bounds[L::sourceLink], R (24, 0, 300, 0));
}
