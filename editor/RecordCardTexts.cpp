/*
 * Turns a recorder state number into the record button's look and, from the same numbers, decides
 * whether the offset field follows the armed take and whether it takes typing; it also cleans,
 * reads and formats take starts and holds the record card's fixed texts. The state tests all rely
 * on the processor keeping 1 to 4 as armed, recording, sending and stopping, the numbering the
 * comments here name.
 */
#include "editor/RecordCardTexts.h"
#include "client/Records.h"

#include <cmath>

namespace RecordCardTexts
{
    ButtonLook recordButton (int recordState, bool takeSelected)
    {
        const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

        // Only state 1 and the default can give an enabled button; states 2 to 4 are disabled
        // whatever takeSelected says, so a click while armed still reaches recordClicked and
        // cancels.
        switch (recordState)
        {
            case 1:  return { "Armed: press play in your DAW (click to cancel)", true };
            case 2:  return { "Recording" + ellipsis + " stop your DAW to finish", false };
            case 3:  return { "Sending to TAMO" + ellipsis, false };
            case 4:  return { "Finishing the recording" + ellipsis, false };
            // This is the one case where takeSelected matters: with no take selected the idle
            // button is disabled.
            default: return { "Record my vocal onto this take", takeSelected };   // idle, failed
        }
    }

    bool usesArmedTakeStart (int recordState)
    {
        return recordState >= 1 && recordState <= 4;   // armed, recording, sending, stopping
    }

    bool takeStartEditable (int recordState)
    {
        return recordState != 2 && recordState != 3 && recordState != 4;   // recording, sending, stopping
    }

    double safeTakeStart (double seconds)
    {
        // NaN and infinities fail isfinite and negatives fail the comparison, so all of them
        // become 0.0; 12.25 stays 12.25 and -3.5 becomes 0.0.
        return std::isfinite (seconds) && seconds > 0.0 ? seconds : 0.0;
    }

    double parseTakeStart (const juce::String& typed)
    {
        // Whatever Records::number reads from the text, the result passes through safeTakeStart,
        // so the recorder never gets a start that is negative or not finite.
        return safeTakeStart (Records::number (juce::var (typed)));
    }

    juce::String formatTakeStart (double seconds)
    {
        // JUCE cuts a fixed-point text at 48 characters: a number too large for two
        // decimals to mean anything shows in scientific notation, so it reads back the same.
        return juce::String (seconds, 2, std::abs (seconds) >= 1.0e15);
    }

    juce::String viewOnlyRefusal()
    {
        return "This song is shared with you to listen only, so you can't add a vocal.";
    }

    juce::String armed (int takeNumber)
    {
        const auto followOn = "Press play in your DAW and sing; stop the DAW to finish.";

        // A number of 0 or below names no take, so the text never shows "take 0".
        if (takeNumber <= 0)
            return juce::String ("Armed. ") + followOn;

        return "Armed on take " + juce::String (takeNumber) + ". " + followOn;
    }

    juce::String takeThatRuns (int takeNumber, const juce::String& songTitle, bool finishing)
    {
        // The same rule as armed: a number of 0 or below falls back to "the armed take".
        juce::String take = takeNumber > 0 ? "take " + juce::String (takeNumber) : juce::String ("the armed take");

        if (songTitle.isNotEmpty())
            take << " of " << juce::String::fromUTF8 ("\xe2\x80\x9c") << songTitle << juce::String::fromUTF8 ("\xe2\x80\x9d");

        if (finishing)
            return "Finishing the recording of " + take + juce::String::fromUTF8 ("\xe2\x80\xa6");

        return "Recording onto " + take + ". Stop your DAW to finish.";
    }

    juce::String selectionChangedAtTheClick()
    {
        return "The take changed just as you pressed Record, so nothing was armed. "
               "Press Record again to record onto the take shown.";
    }

    juce::String cancelledByRestore()
    {
        return "Your DAW loaded another take, so the armed take was cancelled. Press Record again to record onto this one.";
    }

    juce::String cancelledForListenOnly()
    {
        return "This song is shared with you to listen only, so the armed take was cancelled.";
    }

    juce::String cancelledForNoTake()
    {
        return "This song has no take to record onto, so the armed take was cancelled.";
    }

    juce::String cancelledForGoneTake()
    {
        return "The armed take is no longer in your song list, so it was cancelled.";
    }
}
