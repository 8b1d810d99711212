#pragma once

#include <juce_core/juce_core.h>

/** The style hints of a new-take request, from the new-take controls, as pure functions. */
namespace NewTakeHints
{
    struct Request
    {
        juce::StringArray hints;    // notes, energy, tempo: at most three, in that order
        juce::StringArray voices;   // none or one voice word

        /** The hints joined with ", ": the request's style text. */
        juce::String style() const  { return hints.joinIntoString (", "); }
    };

    /** The hints for the controls as they stand: the notes editor's text, the energy
        box's shown text, the tempo box's selected id (2: match the DAW), the host's
        tempo (0 when it reports none), the voice box's selected id (2 and up: a voice)
        and its shown text. */
    Request fromControls (const juce::String& notes, const juce::String& energyText, int tempoId, double hostBpm,
                          int voiceId, const juce::String& voiceText);

    /** What follows the first ": " of a box's text; empty when there is none. */
    juce::String itemWord (const juce::String& boxText);

    juce::String viewOnlyRefusal();
    juce::String progress();
    juce::String ready();
}
