#include "editor/RecordCardTexts.h"
#include "client/Records.h"

#include <cmath>

namespace RecordCardTexts
{
    ButtonLook recordButton (int recordState, bool takeSelected)
    {
        const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

        switch (recordState)
        {
            case 1:  return { "Armed: press play in your DAW (click to cancel)", true };
            case 2:  return { "Recording" + ellipsis + " stop your DAW to finish", false };
            case 3:  return { "Sending to TAMO" + ellipsis, false };
            case 4:  return { "Finishing the recording" + ellipsis, false };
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
        return std::isfinite (seconds) && seconds > 0.0 ? seconds : 0.0;
    }

    double parseTakeStart (const juce::String& typed)
    {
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
}
