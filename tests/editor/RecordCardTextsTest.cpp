/*
 * Checks the texts and values that RecordCardTexts and NewTakeHints build for the record card and
 * the new-take controls: the record button's look per recorder state, the take start offset's
 * parsing and display, the listen-only refusals and progress hints, the style and voice request,
 * and how armed and running takes are named. Most tests run a table of cases through one function,
 * with SCOPED_TRACE naming the row, so a failure points at its case. The tests share no state and
 * need no order.
 */
#include <gtest/gtest.h>

#include "editor/NewTakeHints.h"
#include "editor/RecordCardTexts.h"
#include "processor/TamoProcessor.h"

#include <cmath>
#include <limits>

namespace
{
    juce::String ellipsis() { return juce::String::fromUTF8 ("\xe2\x80\xa6"); }
}

TEST (RecordCardTexts, TheRecordButtonForEveryRecorderState)
{
    // Enabled with a take selected, and with none (a song without takes): then only a
    // cancel of what is armed can act.
    struct Case { int state; juce::String text; bool enabled, enabledWithoutTake; };

    // The text stays the same whether or not a take is selected; only the armed state stays
    // enabled without one, since cancelling needs no take.
    const Case cases[] =
    {
        { TamoProcessor::idle,      "Record my vocal onto this take", true, false },
        { TamoProcessor::armed,     "Armed: press play in your DAW (click to cancel)", true, true },
        { TamoProcessor::recording, "Recording" + ellipsis() + " stop your DAW to finish", false, false },
        { TamoProcessor::sending,   "Sending to TAMO" + ellipsis(), false, false },
        // A stopped take is still being finished: no click may cancel it.
        { TamoProcessor::stopping,  "Finishing the recording" + ellipsis(), false, false },
        { TamoProcessor::failed,    "Record my vocal onto this take", true, false },
    };

    for (const auto& c : cases)
    {
        // The state's number goes into the failure message, since the table holds states as plain
        // ints.
        SCOPED_TRACE (c.state);
        const auto look = RecordCardTexts::recordButton (c.state);
        EXPECT_EQ (look.text, c.text);
        EXPECT_EQ (look.enabled, c.enabled);

        // The second argument false stands for no take selected; only the enabled flag may change
        // here.
        const auto noTake = RecordCardTexts::recordButton (c.state, false);
        EXPECT_EQ (noTake.text, c.text);
        EXPECT_EQ (noTake.enabled, c.enabledWithoutTake);
    }
}

TEST (RecordCardTexts, TheOffsetFieldKeepsOnlyFiniteSecondsFromZeroUp)
{
    struct Case { const char* typed; double stored; const char* shown; };

    // Anything negative, empty, unreadable, non-finite or overflowing is stored as 0. "1.234" is
    // stored as 1.234 but shown as "1.23". Large values switch to exponent form: 1e99 shows
    // "1.00e+99" and 123456789012345678 shows "1.23e+17", while the 15-digit 999999999999999 still
    // shows fixed with two decimals.
    const Case cases[] =
    {
        { "1.5",      1.5,    "1.50" },
        { "1.234",    1.234,  "1.23" },   // the field rounds, the stored value does not
        { "7 s",      7.0,    "7.00" },
        { "  12",     12.0,   "12.00" },
        { "-3",       0.0,    "0.00" },
        { "0",        0.0,    "0.00" },
        { "",         0.0,    "0.00" },
        { "abc",      0.0,    "0.00" },
        { "2e1",      20.0,   "20.00" },
        // Values that are no finite number never reach the recorder.
        { "nan",      0.0,    "0.00" },
        { "NaN",      0.0,    "0.00" },
        { "inf",      0.0,    "0.00" },
        { "-inf",     0.0,    "0.00" },
        { "1e400",    0.0,    "0.00" },
        { "-1e400",   0.0,    "0.00" },
        { "1e99999999999", 0.0, "0.00" },   // an exponent past int: JUCE's own reading overflows
        // Too large for two decimals: the field still shows the number it holds.
        { "1e99",     1e99,   "1.00e+99" },
        { "123456789012345678", 123456789012345678.0, "1.23e+17" },
        { "999999999999999",    999999999999999.0,    "999999999999999.00" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const double stored = RecordCardTexts::parseTakeStart (c.typed);
        // Checked for every row, so no typed text can hand the recorder a NaN or infinity.
        EXPECT_TRUE (std::isfinite (stored));
        EXPECT_DOUBLE_EQ (stored, c.stored);
        EXPECT_EQ (RecordCardTexts::formatTakeStart (stored), c.shown);
    }

    // A take start restored from a project is made safe the same way before arming.
    EXPECT_EQ (RecordCardTexts::safeTakeStart (std::numeric_limits<double>::quiet_NaN()), 0.0);
    // Positive infinity becomes 0 as well, not the largest value, and negatives are clamped to 0.
    EXPECT_EQ (RecordCardTexts::safeTakeStart (std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ (RecordCardTexts::safeTakeStart (-2.0), 0.0);
    EXPECT_EQ (RecordCardTexts::safeTakeStart (3.25), 3.25);
}

// The record card's refusal adds the reason a vocal can't be added; the new-take one only states
// the sharing.
TEST (RecordCardTexts, TheRefusalsForASongSharedToListenOnly)
{
    EXPECT_EQ (RecordCardTexts::viewOnlyRefusal(),
               "This song is shared with you to listen only, so you can't add a vocal.");
    EXPECT_EQ (NewTakeHints::viewOnlyRefusal(), "This song is shared with you to listen only.");
    EXPECT_EQ (NewTakeHints::progress(), "Recording a new take in TAMO" + ellipsis() + " about a minute.");
    EXPECT_EQ (NewTakeHints::ready(), "New take ready: drag it onto a track.");
}

TEST (NewTakeHints, StyleAndVoiceFromTheControls)
{
    // tempoId 1 ignores the host's bpm, while 2 uses it; voiceId 1 with the auto text yields no
    // voices.
    struct Case
    {
        const char* what;
        juce::String notes, energy;
        int tempoId;
        double bpm;
        int voiceId;
        juce::String voice;
        juce::String style;
        juce::StringArray voices;
    };

    const juce::String steady = "Energy: Steady", auto_ = "Voice: as it suits";

    // Worked example: the notes are trimmed to "Acoustic intro, no drums", "Energy: Driving"
    // becomes "driving energy", tempo 2 with 127.6 rounds to "exactly 128 BPM", and voice 3 yields
    // {"Raspy"}. A tempo is kept only from 60 to 180 inclusive: 180.4 is dropped even though it
    // would round to 180, and 59.9 is dropped too.
    const Case cases[] =
    {
        { "worked example", " Acoustic intro, no drums ", "Energy: Driving", 2, 127.6, 3, "Voice: Raspy",
          "Acoustic intro, no drums, driving energy, exactly 128 BPM", { "Raspy" } },
        { "as the controls start", "", steady, 1, 120.0, 1, auto_, "steady energy", {} },
        { "60 BPM is in range", "", steady, 2, 60.0, 1, auto_, "steady energy, exactly 60 BPM", {} },
        { "180 BPM is in range", "", steady, 2, 180.0, 1, auto_, "steady energy, exactly 180 BPM", {} },
        { "180.4 BPM lies above", "", steady, 2, 180.4, 1, auto_, "steady energy", {} },
        { "59.9 BPM lies below", "", steady, 2, 59.9, 1, auto_, "steady energy", {} },
        { "no host tempo", "", steady, 2, 0.0, 1, auto_, "steady energy", {} },
        { "a tempo that is no number", "", steady, 2, std::numeric_limits<double>::quiet_NaN(), 1, auto_,
          "steady energy", {} },
        { "tempo auto ignores the host", "", steady, 1, 127.6, 1, auto_, "steady energy", {} },
        { "spaces-only notes", "   \t ", "Energy: Laid-back", 1, 0.0, 1, auto_, "laid-back energy", {} },
        { "notes keep their case and commas", "LO-FI, Tape", "Energy: Explosive", 1, 0.0, 9, "Voice: Young",
          "LO-FI, Tape, explosive energy", { "Young" } },
        { "a box text without a colon", "", "Steady", 1, 0.0, 1, auto_, " energy", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto request = NewTakeHints::fromControls (c.notes, c.energy, c.tempoId, c.bpm, c.voiceId, c.voice);
        EXPECT_EQ (request.style(), c.style);
        EXPECT_EQ (request.voices, c.voices);
        // Whatever the controls hold, the request never carries more than three hints.
        EXPECT_LE (request.hints.size(), 3);
    }
}

TEST (RecordCardTexts, TheArmedAndTheRunningTakeAreNamedWhenTheyCanBe)
{
    // Wraps a title between the two UTF-8 sequences the expected texts put around a song title.
    const auto quoted = [] (const char* title)
    {
        return juce::String::fromUTF8 ("\xe2\x80\x9c") + title + juce::String::fromUTF8 ("\xe2\x80\x9d");
    };

    EXPECT_EQ (RecordCardTexts::armed (2), "Armed on take 2. Press play in your DAW and sing; stop the DAW to finish.");
    EXPECT_EQ (RecordCardTexts::armed (0), "Armed. Press play in your DAW and sing; stop the DAW to finish.");   // no number in the list

    // With a take number and a song title, both are named; the third argument true switches to the
    // finishing text, which drops the stop instruction.
    EXPECT_EQ (RecordCardTexts::takeThatRuns (1, "Night Drive"),
               "Recording onto take 1 of " + quoted ("Night Drive") + ". Stop your DAW to finish.");
    EXPECT_EQ (RecordCardTexts::takeThatRuns (1, "Night Drive", true),
               "Finishing the recording of take 1 of " + quoted ("Night Drive") + ellipsis());
    // A song the list no longer has, a take without a number.
    EXPECT_EQ (RecordCardTexts::takeThatRuns (3, {}), "Recording onto take 3. Stop your DAW to finish.");
    // Without a number, the running take is called the armed take.
    EXPECT_EQ (RecordCardTexts::takeThatRuns (0, {}), "Recording onto the armed take. Stop your DAW to finish.");
}
