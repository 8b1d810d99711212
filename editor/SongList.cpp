// The song list and takes: loading the list, drawing its rows, choosing a song and a
// take, reading the selection back, Refresh and "Open in studio".
#include "editor/TamoEditor.h"
#include "client/Records.h"
#include "editor/RecordCardTexts.h"
#include "editor/SongListTexts.h"
#include "processor/TamoProcessor.h"

void TamoEditor::setUpSongList()
{
    takeBox.onChange = [this] { selectTake (takeBox.getSelectedItemIndex()); };
    studioButton.onClick = [this] { openInStudio(); };
}

void TamoEditor::loadSongs()
{
    // No loading state: the list stays as it is until the answer arrives, and each
    // answer of several Refreshes is applied in turn.
    processor.api.songs (whileCurrent (&TamoEditor::accountSession, [] (TamoEditor& editor, TamoApi::Result result)
    {
        editor.applySongs (result);
    }));
}

void TamoEditor::applySongs (const TamoApi::Result& result)
{
    if (! result.ok())
    {
        showCheckFailed (result.error);
        return;
    }

    // A list that arrives after a failed one (two Refreshes on their way) leaves the
    // unreachable screen: its error goes with it, and the record card does not show it.
    // A text set since (a new take's answer) stays.
    if (messageIsCheckError)
        setMessage ({});

    songs = result.json;   // an answer that is not an array reads as no rows
    state = EditorState::connected;

    // A take armed on a song or take the list no longer has is cancelled, and says so: it is
    // not carried onto whatever the window falls back to.
    if (const auto armed = processor.armedTake(); armed.takeId.isNotEmpty()
                                                  && ! SongListTexts::hasTake (songs, armed.songId, armed.takeId))
        processor.cancelArmedTake (RecordCardTexts::cancelledForGoneTake());

    songList.updateContent();

    const int rows = getNumRows();
    const int row = juce::jmax (0, SongListTexts::lastIndexWithId (songs, processor.songId.get()));

    // Selecting a row selects its song through selectedRowsChanged; a row that stays
    // selected, or no row at all, needs the song chosen here.
    if (rows > 0 && ! songList.isRowSelected (row))
        songList.selectRow (row);
    else
        selectSong (rows > 0 ? songs[row].getProperty ("id", {}).toString() : juce::String());
    resized();
    repaint();
}

int TamoEditor::getNumRows()
{
    return songs.isArray() ? songs.size() : 0;
}

void TamoEditor::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowNumber < 0 || rowNumber >= getNumRows())
        return;

    const auto& song = songs.getArray()->getReference (rowNumber);

    if (rowIsSelected)
    {
        g.setColour (juce::Colour (Palette::selection));
        g.fillRoundedRectangle (2.0f, 2.0f, (float) juce::jmax (0, width - 4), (float) juce::jmax (0, height - 4), 8.0f);
    }

    g.setColour (juce::Colour (Palette::text));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (song.getProperty ("title", {}).toString(), 12, 6, width - 20, 20, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (Palette::muted));
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawText (SongListTexts::songSubtitle (song), 12, 26, width - 20, 18, juce::Justification::centredLeft, true);
}

void TamoEditor::selectedRowsChanged (int lastRowSelected)
{
    // A cleared selection keeps the current song.
    if (lastRowSelected >= 0 && lastRowSelected < getNumRows())
        selectSong (songs[lastRowSelected].getProperty ("id", {}).toString());
}

void TamoEditor::selectSong (const juce::String& id)
{
    // Lyrics of another song: keep their unsaved text, then forget them.
    leaveLyricsFor (id);

    // The last row with the id wins; an id that no row has selects no song.
    selectedSong = SongListTexts::lastIndexWithId (songs, id);

    takeBox.clear (juce::dontSendNotification);

    const auto song = currentSong();
    int preselected = 0;

    const auto takesValue = song.getProperty ("takes", {});

    if (song.isObject())
    {
        if (const auto* takes = takesValue.getArray())
        {
            const auto wantedTake = processor.takeId.get();

            for (int i = 0; i < takes->size(); ++i)
            {
                const auto& take = takes->getReference (i);
                takeBox.addItem (SongListTexts::takeItem (take), i + 1);
                if (take.getProperty ("id", {}).toString() == wantedTake)
                    preselected = i;
            }
        }
    }

    takeBox.setSelectedId (takeBox.getNumItems() > 0 ? preselected + 1 : 0, juce::dontSendNotification);

    selectTake (preselected);

    // A song with takes was stored with its take, in one step (selectTake). A song without
    // takes is stored with none: no take of another song stays with it, nor the armed take.
    if (! currentTake().isObject())
        processor.showSelection (id, {}, 0, false);

    if (tab == 1 && song.isObject() && id != lyricsVisit->songId)
        loadLyrics();

    refreshLyricsControls();
}

void TamoEditor::selectTake (int index)
{
    selectedTake = juce::jmax (0, index);

    // The take is stored with the song it belongs to, in one step: a state the host
    // saves meanwhile never pairs one song with another song's take. A take armed and not
    // yet recording goes with what the window shows (or is cancelled, saying why).
    const auto song = currentSong();
    const auto take = currentTake();
    if (take.isObject())
        processor.showSelection (song.getProperty ("id", {}).toString(), take.getProperty ("id", {}).toString(),
                                 Records::integer (take.getProperty ("number", 0)),
                                 song.getProperty ("access", {}).toString() == "view");

    rebuildFiles();
    updateRecordButton (processor.recordState.load());   // a song without takes has nothing to record onto
}

void TamoEditor::followRestoredSelection()
{
    const auto restores = processor.stateRestores.load();

    if (restores == seenStateRestores)
        return;

    seenStateRestores = restores;

    // Before the list has arrived its answer selects the restored song anyway.
    if (state != EditorState::connected)
        return;

    juce::String songId, takeId;
    {
        const juce::ScopedLock sl (processor.selectionLock);
        songId = processor.songId.get();
        takeId = processor.takeId.get();
    }

    if (selectedSong >= 0 && songId == currentSong().getProperty ("id", {}).toString()
        && takeId == currentTake().getProperty ("id", {}).toString())
        return;

    // A song or a take the list does not have may have come since it loaded (made in the
    // browser, or by another instance): as when the window opens, the list is asked for
    // again, and only its answer may fall back to the first row or the first take.
    const int row = SongListTexts::lastIndexWithId (songs, songId);
    const bool takeMissing = row >= 0 && takeId.isNotEmpty()
                             && SongListTexts::lastIndexWithId (songs[row].getProperty ("takes", {}), takeId) < 0;

    if (row < 0 || takeMissing)
    {
        loadSongs();
        return;
    }

    // Selecting its row selects the song, and the song preselects the restored take.
    if (! songList.isRowSelected (row))
        songList.selectRow (row);
    else
        selectSong (songId);

    repaint();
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

void TamoEditor::openInStudio()
{
    const auto song = currentSong();
    if (! song.isObject())
        return;

    const auto songId = song.getProperty ("id", {}).toString();
    studioFailedFor = {};
    repaint();

    processor.api.openInBrowser (SongListTexts::studioPath (songId),
        whileCurrent (&TamoEditor::accountSession, [songId] (TamoEditor& editor, TamoApi::BrowserPage page)
        {
            editor.studioFailedFor = page.opened ? juce::String() : songId;
            editor.repaint();
        }));
}
