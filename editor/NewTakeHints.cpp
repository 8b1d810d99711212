/*
 * Builds the hint list and voice list of a new-take request from the controls' values, and
 * supplies the fixed status texts shown around that request.
 */
#include "editor/NewTakeHints.h"

namespace NewTakeHints
{
    juce::String itemWord (const juce::String& boxText)
    {
        // A box text of the form "Energy: High" yields "High" from after its first ": ", and a
        // text without ": " yields the empty string.
        const int colon = boxText.indexOf (": ");
        return colon >= 0 ? boxText.substring (colon + 2) : juce::String();
    }

    Request fromControls (const juce::String& notes, const juce::String& energyText, int tempoId, double hostBpm,
                          int voiceId, const juce::String& voiceText)
    {
        Request request;

        const auto trimmed = notes.trim();
        if (trimmed.isNotEmpty())
            request.hints.add (trimmed);

        // The energy hint is added every time, so an energy text without ": " still adds "
        // energy".
        request.hints.add (itemWord (energyText).toLowerCase() + " energy");

        // A host without a tempo reports 0, and a value that is no number fails both tests.
        if (tempoId == 2 && hostBpm >= 60.0 && hostBpm <= 180.0)
            request.hints.add ("exactly " + juce::String (juce::roundToInt (hostBpm)) + " BPM");

        // Ids below 2 add no voice, leaving the voice list empty.
        if (voiceId >= 2)
            request.voices.add (itemWord (voiceText));

        return request;
    }

    juce::String viewOnlyRefusal()
    {
        return "This song is shared with you to listen only.";
    }

    juce::String progress()
    {
        return juce::String::fromUTF8 ("Recording a new take in TAMO\xe2\x80\xa6 about a minute.");
    }

    juce::String ready()
    {
        return "New take ready: drag it onto a track.";
    }
}
