// The record card: the record button's click, the offset field and the window's timer,
// which keeps the button and the card current with the recorder.
#include "editor/TamoEditor.h"
#include "client/Records.h"
#include "editor/EditorTexts.h"
#include "editor/RecordCardTexts.h"
#include "editor/SongListTexts.h"
#include "processor/TamoProcessor.h"

void TamoEditor::setUpRecordCard()
{
    recordButton.onClick = [this] { recordClicked(); };
    offsetLabel.onTextChange = [this] { offsetChanged(); };

    // A take start restored from a project shows as what arming would use; a window
    // opened on a take that runs shows the start it runs with.
    followTakeStart (processor.recordState.load());
    updateRecordButton (processor.recordState.load());
}

void TamoEditor::recordClicked()
{
    const int recordState = processor.recordState.load();

    // A second click cancels what is armed, whichever song is selected now.
    if (recordState == TamoProcessor::armed)
    {
        processor.disarm();
        return;
    }

    // While a take runs, is being finished or sent, a click must not touch it: arming
    // now would cancel a stopped take before it is sent and leave its file behind.
    if (recordState == TamoProcessor::recording || recordState == TamoProcessor::sending
        || recordState == TamoProcessor::stopping)
        return;

    const auto song = currentSong();
    const auto take = currentTake();

    if (! song.isObject() || ! take.isObject())
        return;

    if (song.getProperty ("access", {}).toString() == "view")
    {
        setMessage (RecordCardTexts::viewOnlyRefusal());
        return;   // the next tick shows it
    }

    // The take shown is armed with the selection's own start, and only while it is still the
    // selection: a state the host restored since the last tick (or a new take not shown yet)
    // arms nothing, and the card says so; the next tick shows the selection.
    // Arming is the recorder's news: the card shows it, and whatever becomes of the take,
    // over a message left by another action (a new take's, a refusal).
    processor.armSelection (song.getProperty ("id", {}).toString(), take.getProperty ("id", {}).toString(),
                            Records::integer (take.getProperty ("number", 0)));
}

juce::String TamoEditor::recordCardBody() const
{
    const auto shownMessage = cardMessage();
    const int recordState = processor.recordState.load();

    // A take that runs is named, with its song: the window may show another by now.
    if (shownMessage.isEmpty() && (recordState == TamoProcessor::recording || recordState == TamoProcessor::stopping))
    {
        const auto running = processor.armedTake();
        const int row = SongListTexts::lastIndexWithId (songs, running.songId);
        const auto title = row >= 0 ? songs[row].getProperty ("title", {}).toString() : juce::String();
        return RecordCardTexts::takeThatRuns (running.number, title, recordState == TamoProcessor::stopping);
    }

    return EditorTexts::recordCardBody (shownMessage, processor.getStatus());
}

void TamoEditor::setMessage (const juce::String& text)
{
    message = text;
    messageIsCheckError = false;
    messageStatusReports = processor.getStatusReports();
    messageWhileRecording = processor.recordState.load() == TamoProcessor::recording;
}

juce::String TamoEditor::cardMessage() const
{
    // Every status the recorder sets counts, the same text again too, and so does a take
    // that began to record after the message (the audio thread starts it and sets no
    // status). Counted, not watched for by the timer: news between two ticks is seen all the
    // same. A window opened anew has no message: it shows the recorder as it is.
    const bool recordingSince = processor.recordState.load() == TamoProcessor::recording && ! messageWhileRecording;

    if (processor.getStatusReports() != messageStatusReports || recordingSince)
        return {};

    return message;
}

void TamoEditor::offsetChanged()
{
    const double seconds = RecordCardTexts::parseTakeStart (offsetLabel.getText());

    // Typed while armed, it is the armed take's start. An edit that ends after the take
    // began is refused: the take keeps its start, and the field shows it.
    if (! processor.setTakeStart (seconds))
    {
        followTakeStart (processor.recordState.load());
        return;
    }

    offsetLabel.setText (RecordCardTexts::formatTakeStart (seconds), juce::dontSendNotification);
}

void TamoEditor::followTakeStart (int recordState)
{
    // From arming until the take is sent the field shows the start the take uses; while
    // the take runs, is finished or sent it cannot be changed. Otherwise it shows the
    // selection's start.
    const bool armedOrOnItsWay = RecordCardTexts::usesArmedTakeStart (recordState);
    const bool locked = ! RecordCardTexts::takeStartEditable (recordState);
    const double seconds = armedOrOnItsWay ? processor.armedTakeStartSeconds()
                                           : RecordCardTexts::safeTakeStart (processor.takeStart.get());

    // An edit still open when the take begins is dropped with its editor.
    if (locked && offsetLabel.isBeingEdited())
        offsetLabel.hideEditor (true);

    offsetLabel.setEnabled (! locked);

    const auto shown = RecordCardTexts::formatTakeStart (seconds);

    if (offsetLabel.getText() != shown && ! offsetLabel.isBeingEdited())
        offsetLabel.setText (shown, juce::dontSendNotification);
}

void TamoEditor::updateRecordButton (int recordState)
{
    const auto button = RecordCardTexts::recordButton (recordState, currentTake().isObject());

    if (recordButton.getButtonText() != button.text)
        recordButton.setButtonText (button.text);

    recordButton.setEnabled (button.enabled);
}

void TamoEditor::followProcessorState (int recordState)
{
    followTakeStart (recordState);

    // A new format names other files: the cards are built again for it.
    const bool wav = processor.preferWav.get();

    if (wavButton.getToggleState() != wav || mp3Button.getToggleState() == wav)
    {
        wavButton.setToggleState (wav, juce::dontSendNotification);
        mp3Button.setToggleState (! wav, juce::dontSendNotification);
        rebuildFiles();
    }

    followRestoredSelection();
}

void TamoEditor::timerCallback()
{
    followSignOut();
    followLink();

    // One reading of the recorder's state for the button and the take start alike.
    const int recordState = processor.recordState.load();
    updateRecordButton (recordState);
    followProcessorState (recordState);
    repaintChangedAreas();
}
