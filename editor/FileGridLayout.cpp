/*
 * Pure layout maths for the file grid, plus the choice of which all-channels control appears under
 * it; neither touches components.
 */
#include "editor/FileGridLayout.h"

juce::Rectangle<int> FileGridLayout::cell (int index) const
{
    return { (index % columns) * (cellWidth + gap), (index / columns) * rowPitch, cellWidth, cellHeight };
}

FileGridLayout fileGridLayout (int viewportWidth, int cards)
{
    FileGridLayout grid;
    grid.width = juce::jmax (viewportWidth - 10, FileGridLayout::minWidth);
    grid.columns = juce::jmax (1, grid.width / FileGridLayout::columnWidth);
    // Viewport 500 gives width 490, 2 columns and cellWidth (490 − 8) / 2 = 241; 3 cards then need
    // 2 rows, height 128.
    grid.cellWidth = (grid.width - FileGridLayout::gap * (grid.columns - 1)) / grid.columns;
    const int rows = cards > 0 ? (cards + grid.columns - 1) / grid.columns : 0;
    grid.height = rows * FileGridLayout::rowPitch;
    return grid;
}

AllChannelsControl allChannelsControl (bool connected, bool takesTab, int channels, int localChannels)
{
    // One channel alone needs no all-channels control.
    if (! connected || ! takesTab || channels <= 1)
        return AllChannelsControl::none;
    return localChannels < channels ? AllChannelsControl::getAll : AllChannelsControl::dragAll;
}
