// The files of the selected take as a grid of cards, with "Get all channels", the
// "Drag all channels" handle, the WAV / MP3 toggles and "Open TAMO folder".
#include "editor/TamoEditor.h"
#include "editor/FileGridLayout.h"
#include "processor/TamoProcessor.h"

void TamoEditor::setUpFileGrid()
{
    getAllButton.onClick = [this] { getAllChannels(); };
    wavButton.onClick = [this] { chooseFormat (true); };
    mp3Button.onClick = [this] { chooseFormat (false); };
    folderButton.onClick = [this] { openMusicFolder(); };
}

void TamoEditor::rebuildFiles()
{
    // Deleting a row whose download runs drops only its answer: the file still lands on disk.
    fileRows.clear();

    const auto song = currentSong();
    const auto take = currentTake();
    const auto files = take.isObject() ? take.getProperty ("files", {}) : juce::var();

    if (const auto* items = files.getArray())
    {
        for (const auto& file : *items)
        {
            if (! file.isObject())
                continue;   // nothing to show or fetch

            auto* row = fileRows.add (new FileRow (song, take, file, &processor, whileOpen ([] (TamoEditor& editor)
            {
                editor.layoutFiles();
                editor.repaint();
            })));
            filesContainer.addAndMakeVisible (row);
        }
    }

    layoutFiles();
    repaint();
}

void TamoEditor::layoutFiles()
{
    const auto grid = fileGridLayout (filesViewport.getWidth(), fileRows.size());

    for (int i = 0; i < fileRows.size(); ++i)
        fileRows.getUnchecked (i)->setBounds (grid.cell (i));

    filesContainer.setSize (grid.width, grid.height);

    // Each card asks the song folder again whenever the grid is laid out.
    int channels = 0, local = 0;
    for (auto* row : fileRows)
    {
        const bool own = row->isLocal();

        if (row->isChannel())
        {
            ++channels;
            if (own)
                ++local;
        }
    }

    // Only the Takes tab shows them, whatever completes while the Lyrics tab is up.
    const auto control = allChannelsControl (state == EditorState::connected, tab == 0, channels, local);
    getAllButton.setVisible (control == AllChannelsControl::getAll);
    dragAllLabel.setVisible (control == AllChannelsControl::dragAll);
}

void TamoEditor::getAllChannels()
{
    // Busy and local rows ignore the call: one download per missing channel.
    for (auto* row : fileRows)
        if (row->isChannel())
            row->get();
}

void TamoEditor::chooseFormat (bool wav)
{
    processor.preferWav.set (wav);
    wavButton.setToggleState (wav, juce::dontSendNotification);
    mp3Button.setToggleState (! wav, juce::dontSendNotification);
    rebuildFiles();
}

void TamoEditor::openMusicFolder()
{
    const auto folder = TamoApi::musicFolder();
    folder.createDirectory();

    // The desktop's opener with the folder as its one argument: no shell in between.
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory() && folderOpener != nullptr)
        folderOpener (BrowserLauncher::commandFor (folder.getFullPathName()));
}

void TamoEditor::mouseDrag (const juce::MouseEvent& event)
{
    if (event.eventComponent != &dragAllLabel)
        return;

    if (event.getDistanceFromDragStart() < FileRow::dragThreshold || event.mods.isRightButtonDown())
        return;

    // One drag per press: once handed to the system, further moves of the same press
    // belong to that drag.
    if (event.mouseDownTime == dragAllPress)
        return;

    // A press that found a channel missing hid the handle: the rest of that press asks
    // nothing more of the disk.
    if (! dragAllLabel.isVisible())
        return;

    // "All channels" means every one, each its own source's file as the song folder's
    // record has it now: when one is missing or no longer its own, nothing is handed over
    // and the grid offers to get the missing ones again.
    juce::StringArray paths;
    bool everyChannel = true;

    for (auto* row : fileRows)
    {
        if (! row->isChannel())
            continue;

        if (row->isLocal())
            paths.addIfNotAlreadyThere (row->getLocalPath());
        else
            everyChannel = false;
    }

    if (! everyChannel)
    {
        layoutFiles();
        return;
    }

    if (paths.isEmpty() || dragAllStarter == nullptr)
        return;

    dragAllPress = event.mouseDownTime;
    dragAllStarter (paths, dragAllLabel);
}
