// "REC new take": the style hints from the new-take controls, the request, and the
// answer, which selects the new take and a moment later fetches its first file.
#include "editor/TamoEditor.h"
#include "editor/EditorTexts.h"
#include "editor/NewTakeHints.h"
#include "processor/TamoProcessor.h"

namespace
{
    constexpr int firstFileDelayMs = 1500;

    /** Fetches the grid's first file once the new take is what the window shows. When
        the song list has not arrived yet, or the user has moved on to another take,
        the grid holds another take's files and nothing is fetched. */
    void fetchFirstFileOfNewTake (TamoEditor& editor, const juce::String& songId, const juce::String& takeId)
    {
        const auto song = editor.currentSong();
        const auto take = editor.currentTake();

        if (! song.isObject() || ! take.isObject() || takeId.isEmpty()
            || song.getProperty ("id", {}).toString() != songId
            || take.getProperty ("id", {}).toString() != takeId
            || editor.fileRows.isEmpty())
            return;

        editor.fileRows.getFirst()->get();
    }

    /** The answer of the request that is still the window's: the account session it
        was made in has not ended (a sign-out ends the request and drops its answer). */
    void newTakeAnswered (TamoEditor& editor, const TamoApi::Result& result, const juce::String& songId)
    {
        editor.newTakeRequest.end();
        editor.newTakeButton.setEnabled (true);

        if (! result.ok())
        {
            // A 401 made the client forget its token: the service signed the window out.
            if (! editor.processor.api.hasToken())
            {
                editor.showSignedOut (EditorTexts::disconnected());
                return;
            }

            editor.setMessage (result.error);
            editor.repaint();
            return;
        }

        editor.notesEditor.clear();
        editor.setMessage (NewTakeHints::ready());

        const auto takeId = result.json.getProperty ("id", {}).toString();
        editor.processor.setSelection (songId, takeId);
        editor.loadSongs();   // reselects the song and preselects the new take

        // The delayed fetch belongs to the session: after a sign-out nothing is fetched.
        juce::Timer::callAfterDelay (firstFileDelayMs, editor.whileCurrent (&TamoEditor::accountSession, [songId, takeId] (TamoEditor& e)
        {
            fetchFirstFileOfNewTake (e, songId, takeId);
        }));
    }
}

void TamoEditor::setUpNewTake()
{
    newTakeButton.onClick = [this] { newTakeClicked(); };
}

void TamoEditor::newTakeClicked()
{
    const auto song = currentSong();

    if (! song.isObject() || newTakeRequest.isLive())
        return;

    if (song.getProperty ("access", {}).toString() == "view")
    {
        setMessage (NewTakeHints::viewOnlyRefusal());
        return;   // the timer's next tick shows it in the card
    }

    newTakeRequest.begin();
    setMessage (NewTakeHints::progress());
    newTakeButton.setEnabled (false);
    repaint();

    const auto songId = song.getProperty ("id", {}).toString();
    const auto request = NewTakeHints::fromControls (notesEditor.getText(), energyBox.getText(),
                                                     tempoBox.getSelectedId(), processor.hostBpm.load(),
                                                     voiceBox.getSelectedId(), voiceBox.getText());

    processor.api.newTake (songId, request.style(), request.voices,
                           whileCurrent (&TamoEditor::newTakeRequest, [songId] (TamoEditor& editor, TamoApi::Result result)
                           {
                               newTakeAnswered (editor, result, songId);
                           }));
}
