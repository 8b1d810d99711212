// The song list and takes. For now only what the account flow needs: loading the
// list, selecting a song and a take, and reading the selection back.
#include "editor/TamoEditor.h"
#include "editor/EditorTexts.h"
#include "processor/TamoProcessor.h"

void TamoEditor::loadSongs()
{
    processor.api.songs (whileSameAccountCheck ([] (TamoEditor& editor, TamoApi::Result result)
    {
        if (! result.ok())
        {
            if (editor.processor.api.hasToken())
            {
                editor.state = EditorState::unreachable;
                editor.message = result.error;
                editor.resized();
                editor.repaint();
            }
            else
            {
                editor.showSignedOut (EditorTexts::disconnected());
            }
            return;
        }

        editor.songs = result.json;
        editor.state = EditorState::connected;
        editor.songList.updateContent();

        const auto wanted = editor.processor.songId.get();
        int row = 0;
        for (int i = 0; i < editor.getNumRows(); ++i)
            if (editor.songs[i].getProperty ("id", {}).toString() == wanted)
                row = i;

        editor.songList.selectRow (row);
        editor.selectSong (editor.getNumRows() > 0 ? editor.songs[row].getProperty ("id", {}).toString() : juce::String());
        editor.resized();
        editor.repaint();
    }));
}

int TamoEditor::getNumRows()
{
    return songs.isArray() ? songs.size() : 0;
}

void TamoEditor::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowNumber < 0 || rowNumber >= getNumRows())
        return;

    const auto song = songs[rowNumber];
    if (rowIsSelected)
    {
        g.setColour (juce::Colour (Palette::selection));
        g.fillRoundedRectangle (2.0f, 2.0f, (float) juce::jmax (0, width - 4), (float) juce::jmax (0, height - 4), 8.0f);
    }

    g.setColour (juce::Colour (Palette::text));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (song.getProperty ("title", {}).toString(), 12, 6, width - 20, 20, juce::Justification::centredLeft, true);

    const auto takes = song.getProperty ("takes", {});
    const int n = takes.isArray() ? takes.size() : 0;
    auto subtitle = song.getProperty ("genre", {}).toString() + juce::String::fromUTF8 (" \xc2\xb7 ") + juce::String (n)
                  + (n == 1 ? " take" : " takes");
    if (song.getProperty ("access", {}).toString() != "owner")
        subtitle << juce::String::fromUTF8 (" \xc2\xb7 shared");

    g.setColour (juce::Colour (Palette::muted));
    g.setFont (juce::Font (12.0f));
    g.drawText (subtitle, 12, 26, width - 20, 18, juce::Justification::centredLeft, true);
}

void TamoEditor::selectedRowsChanged (int lastRowSelected)
{
    if (lastRowSelected >= 0 && lastRowSelected < getNumRows())
        selectSong (songs[lastRowSelected].getProperty ("id", {}).toString());
}

void TamoEditor::selectSong (const juce::String& id)
{
    selectedSong = -1;
    for (int i = 0; i < getNumRows(); ++i)
        if (songs[i].getProperty ("id", {}).toString() == id)
            selectedSong = i;

    processor.songId.set (id);
    takeBox.clear (juce::dontSendNotification);

    int preselected = 0;
    const auto song = currentSong();
    const auto takes = song.getProperty ("takes", {});
    if (song.isObject() && takes.isArray())
    {
        const auto wantedTake = processor.takeId.get();
        for (int i = 0; i < takes.size(); ++i)
        {
            takeBox.addItem ("Take " + takes[i].getProperty ("number", {}).toString(), i + 1);
            if (takes[i].getProperty ("id", {}).toString() == wantedTake)
                preselected = i;
        }
    }

    takeBox.setSelectedId (takeBox.getNumItems() > 0 ? preselected + 1 : 0, juce::dontSendNotification);
    selectTake (preselected);
    refreshLyricsControls();
}

void TamoEditor::selectTake (int index)
{
    selectedTake = juce::jmax (0, index);
    const auto take = currentTake();
    if (take.isObject())
        processor.takeId.set (take.getProperty ("id", {}).toString());
    rebuildFiles();
}

juce::var TamoEditor::currentSong() const
{
    if (selectedSong < 0 || ! songs.isArray() || selectedSong >= songs.size())
        return {};
    return songs[selectedSong];
}

juce::var TamoEditor::currentTake() const
{
    const auto song = currentSong();
    const auto takes = song.isObject() ? song.getProperty ("takes", {}) : juce::var();
    if (! takes.isArray() || selectedTake >= takes.size())
        return {};
    return takes[selectedTake];
}
