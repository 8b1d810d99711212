// The record card: the record button's click, the offset field and the window's timer,
// which keeps the button and the card current with the recorder.
#include "editor/TamoEditor.h"
#include "client/Records.h"
#include "editor/RecordCardTexts.h"
#include "processor/TamoProcessor.h"

void TamoEditor::setUpRecordCard()
{
    recordButton.onClick = [this] { recordClicked(); };
    offsetLabel.onTextChange = [this] { offsetChanged(); };

    // A take start restored from a project shows as what arming would use.
    offsetLabel.setText (RecordCardTexts::formatTakeStart (RecordCardTexts::safeTakeStart (processor.takeStart.get())),
                         juce::dontSendNotification);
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
        message = RecordCardTexts::viewOnlyRefusal();
        return;   // the next tick shows it
    }

    // A take start restored from a project may be anything: only a finite one is armed.
    const double takeStart = RecordCardTexts::safeTakeStart (processor.takeStart.get());
    const int takeNumber = Records::integer (take.getProperty ("number", 0));
    const auto takeId = take.getProperty ("id", {}).toString();
    const auto songId = song.getProperty ("id", {}).toString();

    // Arming gives the card back to the recorder: a message left by another action (a
    // new take's, a refusal) would hide what happens to this take, a failed upload too.
    message = {};
    processor.arm (songId, takeId, takeNumber, takeStart);
}

void TamoEditor::offsetChanged()
{
    const double seconds = RecordCardTexts::parseTakeStart (offsetLabel.getText());
    processor.takeStart.set (seconds);
    offsetLabel.setText (RecordCardTexts::formatTakeStart (seconds), juce::dontSendNotification);
}

void TamoEditor::updateRecordButton (int recordState)
{
    const auto button = RecordCardTexts::recordButton (recordState, currentTake().isObject());

    if (recordButton.getButtonText() != button.text)
        recordButton.setButtonText (button.text);

    recordButton.setEnabled (button.enabled);
}

void TamoEditor::followProcessorState()
{
    const auto takeStart = RecordCardTexts::formatTakeStart (RecordCardTexts::safeTakeStart (processor.takeStart.get()));

    if (offsetLabel.getText() != takeStart && ! offsetLabel.isBeingEdited())
        offsetLabel.setText (takeStart, juce::dontSendNotification);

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
    updateRecordButton (processor.recordState.load());
    followProcessorState();
    repaintChangedAreas();
}
