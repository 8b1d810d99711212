#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where the file cards of a take go inside the files viewport: pure maths. */
struct FileGridLayout
{
    static constexpr int minWidth = 200, columnWidth = 220, gap = 8, cellHeight = 56, rowPitch = 64;

    int width = 0;       // the container's width
    int columns = 1;
    int cellWidth = 0;
    int height = 0;      // the container's height for all the cards

    /** The bounds of card i (from 0) inside the container. */
    juce::Rectangle<int> cell (int index) const;
};

/** The grid for `cards` cards in a viewport `viewportWidth` wide: the container is
    the viewport's width less 10 (never below 200), with as many 220 px columns as fit
    (at least one) and 8 px gaps; rows are 56 high, 64 apart. */
FileGridLayout fileGridLayout (int viewportWidth, int cards);

/** Which of the two all-channels controls shows under the grid. */
enum class AllChannelsControl { none, getAll, dragAll };

/** "Get all channels" while some channel is missing, "Drag all channels" once every
    channel is on disk; neither with fewer than two channels, outside the connected
    screen or away from the Takes tab. The mix is not a channel. */
AllChannelsControl allChannelsControl (bool connected, bool takesTab, int channels, int localChannels);
