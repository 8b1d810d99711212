/*
 * Stateless text builders for the editor window: each function turns a few plain values into the
 * string one label or screen shows, and the callers decide which to display and when. dawStatus
 * and takeInfo format tempos, and quota and screenTitle read an account record or the window's
 * state.
 */
#include "editor/EditorTexts.h"

namespace EditorTexts
{
    juce::String separator()
    {
        return juce::String::fromUTF8 ("  \xc2\xb7  ");
    }

    juce::String disconnected()
    {
        return "You were disconnected. Connect again to continue.";
    }

    // Both fields go through var::toString, so numbers or text show as sent: tracksLeft 3 and
    // tracksPerMonth 10 give "3 of 10 tracks left", and a missing field shows as empty text.
    juce::String quota (const juce::var& account)
    {
        return account.getProperty ("tracksLeft", {}).toString() + " of "
             + account.getProperty ("tracksPerMonth", {}).toString() + " tracks left";
    }

    juce::String linkInstructions (bool createAccount, bool opened, bool hasAddress)
    {
        // A missing address is checked first and wins over `opened`; `createAccount` only changes
        // the wording of the two remaining cases.
        if (! hasAddress)
            return "TAMO named no page to approve this code on, so your browser was not opened. Cancel and try again.";

        if (! opened)
            return createAccount
                ? "Your browser could not be opened. Open the address below in it to make your account and choose a plan; then check that it shows this code and click Connect the app."
                : "Your browser could not be opened. Open the address below in it, check that it shows this code, then click Connect the app.";

        return createAccount
            ? "Your browser opened TAMO. Make your account and choose a plan; then check that the browser shows this code and click Connect the app."
            : "Your browser opened TAMO. Check that it shows this code, then click Connect the app.";
    }

    juce::String studioNotOpened()
    {
        return "Your browser didn't open";
    }

    juce::String dawStatus (double bpm, bool playing, double timeSeconds)
    {
        juce::String text;
        // Zero or negative tempo means the host gave none. A whole tempo drops its decimals and
        // any other keeps one: 120.0 shows "120", 120.5 shows "120.5".
        if (bpm > 0.0)
            text << "DAW " << juce::String (bpm, bpm == std::floor (bpm) ? 0 : 1) << " BPM";
        else
            text << "DAW tempo unknown";

        text << separator() << (playing ? "playing" : "stopped");

        // A negative time leaves the position out, so the line ends at playing or stopped.
        if (timeSeconds >= 0.0)
            text << separator() << juce::String (timeSeconds, 1) << " s";
        return text;
    }

    juce::String takeInfo (double takeBpm, double dawBpm)
    {
        // Tempos within 0.5 BPM count as matching. Take 120 with DAW 121 gives the warning with
        // both rounded ("Set the DAW to 120"), while DAW 120.4 gives "Tempo matches". A known take
        // tempo with an unknown DAW tempo (0) also reaches the match line.
        if (takeBpm > 0.0 && dawBpm > 0.0 && std::abs (takeBpm - dawBpm) > 0.5)
        {
            const auto b = juce::String (juce::roundToInt (takeBpm));
            return "This take is " + b + " BPM and your DAW is at " + juce::String (juce::roundToInt (dawBpm))
                 + ". Set the DAW to " + b + " so it lines up.";
        }
        if (takeBpm > 0.0)
            return "Tempo matches your DAW.";
        return "Click a file to get it, then drag it onto a track. Files are saved in Music/TAMO.";
    }

    juce::String screenTitle (EditorState state)
    {
        switch (state)
        {
            case EditorState::signedOut:        return "Your TAMO songs, inside your DAW";
            case EditorState::awaitingApproval: return "Approve in your browser";
            case EditorState::unreachable:      return "Can't reach TAMO";
            // Loading and connected have no title; the empty return after the switch also covers
            // any value outside the listed cases.
            case EditorState::loading:
            case EditorState::connected:        break;
        }
        return {};
    }

    juce::String introduction()
    {
        return "Connect the plug-in to your TAMO account. Your browser opens; you approve there. "
               "The plug-in never asks for your password.";
    }

    juce::String recordCardBody (const juce::String& message, const juce::String& recorderStatus)
    {
        // Priority order: a window message hides the recorder status, and either hides the how-to
        // text.
        if (message.isNotEmpty())
            return message;
        if (recorderStatus.isNotEmpty())
            return recorderStatus;
        return "Put TAMO on your vocal track with input monitoring on. Arm, press play in your DAW and sing; "
               "when you stop the DAW, the vocal goes to this take in time. Uploading costs no tracks.";
    }
}
