#pragma once

#include <juce_core/juce_core.h>

/** The record card's texts and the offset field's rules, as pure functions. */
namespace RecordCardTexts
{
    /** What the record button shows for a recorder state, and whether it takes clicks. */
    struct ButtonLook
    {
        juce::String text;
        bool enabled = true;
    };

    /** The record button for a recorder state (TamoProcessor::RecordState). While a
        stopped recording waits for the processor to finish it, the button says so and
        takes no clicks: a click then would cancel the finished take. With no take
        selected (a song without takes) there is nothing to record onto: the button
        takes clicks only to cancel what is armed. */
    ButtonLook recordButton (int recordState, bool takeSelected = true);

    /** The take's start in seconds from what was typed into the offset field: the
        leading decimal number, never below 0; text that is no number, and any value
        that is not finite ("nan", "inf", "1e400"), count as 0. */
    double parseTakeStart (const juce::String& typed);

    /** A stored take start made safe to hand to the recorder: finite and not negative. */
    double safeTakeStart (double seconds);

    /** How the offset field shows a take start: two decimals; from 1e15 on (where a
        double has no two decimals) in scientific notation with two decimals. */
    juce::String formatTakeStart (double seconds);

    /** Whether the take start belongs to an armed take (armed, recording, being finished
        or sent) rather than to the selection alone. */
    bool usesArmedTakeStart (int recordState);

    /** Whether the offset field takes typing: not while a take records, is being
        finished or sent, whose start is fixed. */
    bool takeStartEditable (int recordState);

    /** The card's refusal for a song that is shared to listen only. */
    juce::String viewOnlyRefusal();

    /** The recorder's status once a take is armed, or the armed take has moved onto the
        take the window shows: it names the take (a take without a number: not named). */
    juce::String armed (int takeNumber);

    /** While a take records (or, `finishing`, is being finished after the DAW stopped): the
        take that runs, named with its song's title (empty: a song the list no longer has),
        whatever take the window shows now. */
    juce::String takeThatRuns (int takeNumber, const juce::String& songTitle, bool finishing = false);

    /** Why nothing was armed: the selection changed between what the window showed and
        the click (a state the host restored, a new take not shown yet). */
    juce::String selectionChangedAtTheClick();

    /** Why the armed take was cancelled: the host restored a state naming another take;
        the window moved to a song shared to listen only, or to one without takes; the list
        loaded again without the armed song or take. */
    juce::String cancelledByRestore();
    juce::String cancelledForListenOnly();
    juce::String cancelledForNoTake();
    juce::String cancelledForGoneTake();
}
