#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

#include "editor/EditorState.h"

/** Where everything of the window goes for one size, screen and tab: pure maths,
    no components. `TamoEditor::resized` applies it. */
struct WindowLayout
{
    /** The window's children that the layout places, in the order they are added. */
    enum Slot
    {
        connectButton, createAccountButton, cancelButton, linkAddress, songList, takeBox, wavButton, mp3Button,
        studioButton, refreshButton, disconnectButton, folderButton, getAllButton, dragAllLabel,
        filesViewport, recordButton, offsetCaption, offsetLabel, newTakeButton, notesEditor,
        energyBox, tempoBox, voiceBox, takesTab, lyricsTab, saveButton, scoreButton, rewriteButton,
        lyricsEditor, scoreViewport, sourceLink,
        numSlots
    };

    std::array<juce::Rectangle<int>, numSlots> bounds {};
    std::array<bool, numSlots> placed {};   // given new bounds by this layout
    std::array<bool, numSlots> shown {};    // visible on this screen

    juce::Rectangle<int> header, dawStatus, body;

    // Set only on the screens that have them; elsewhere the window keeps the last ones.
    std::optional<juce::Rectangle<int>> title, lyricsStatus, takeInfo, recordCard;

    void place (Slot slot, juce::Rectangle<int> r, bool show = true);
};

/** The layout of a window of the given size on a screen (and, when connected, a tab:
    0 Takes, 1 Lyrics). On the link screen, `linkAddress` makes room for the approval
    page's address under the instructions. No rectangle has a negative size. */
WindowLayout layoutWindow (int width, int height, EditorState state, int tab, bool linkAddress = false);

/** The score panel's width inside its viewport: room for the vertical scroll bar
    stays reserved, never narrower than 160. */
int scorePanelWidth (int viewportWidth, int scrollBarThickness);
