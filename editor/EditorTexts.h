#pragma once

#include <juce_core/juce_core.h>

#include "editor/EditorState.h"

/** The window's composed texts, as pure functions of what they show. */
namespace EditorTexts
{
    /** "  ·  ", the separator of the header, the take items and the status lines. */
    juce::String separator();

    /** The failure text of every answer that finds the client without its token. */
    juce::String disconnected();

    /** The account's "tracksLeft of tracksPerMonth tracks left", fields as sent. */
    juce::String quota (const juce::var& account);

    /** What the instruction says once the device code is shown: the browser opened
        the approval page, or it could not and the page's address is shown to open by
        hand (`hasAddress` false: the link named no page on the service to open). */
    juce::String linkInstructions (bool createAccount, bool opened, bool hasAddress);

    /** Beside "Open in studio" when the browser could not open the song's page. */
    juce::String studioNotOpened();

    /** The header's DAW status: tempo, playing or stopped, and the position when known. */
    juce::String dawStatus (double bpm, bool playing, double timeSeconds);

    /** The line under the take's controls: a tempo warning, a match, or the hint. */
    juce::String takeInfo (double takeBpm, double dawBpm);

    /** The title of the signed-out, awaiting-approval and unreachable screens. */
    juce::String screenTitle (EditorState state);

    /** The signed-out screen's introduction, shown while there is no message. */
    juce::String introduction();

    /** The record card's body: the window's message, else the recorder's status,
        else how recording works. */
    juce::String recordCardBody (const juce::String& message, const juce::String& recorderStatus);
}
