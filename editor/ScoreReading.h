#pragma once

#include <juce_core/juce_core.h>

/** What the score card reads from a hit score (the score answer's record), as pure
    functions: the card draws exactly these. A missing key, or a score that is not an
    object, reads as empty text, 0 or nothing. */
namespace ScoreReading
{
    /** "hitPotential" as text. */
    juce::String potential (const juce::var& score);

    /** The "label" of "band" as text. */
    juce::String band (const juce::var& score);

    /** "hookLine" as text. */
    juce::String hookLine (const juce::var& score);

    /** One of the five rated bars: its label and the key it reads. */
    struct Bar
    {
        const char* label;
        const char* key;
    };

    constexpr Bar bars[] {
        { "Hook strength", "hookStrength" },
        { "Replay value",  "replayValue" },
        { "Virality",      "virality" },
        { "Human feel",    "humanFeel" },
        { "Originality",   "originality" },
    };

    /** A bar's value: the key's value as a whole number, held within 0 to 100. */
    int rating (const juce::var& score, const char* key);

    /** The texts of "strengths"; none when it is no array. */
    juce::StringArray strengths (const juce::var& score);

    /** A tip as the card shows it. */
    struct Tip
    {
        juce::String title;      // "label", or "message" when the label is empty
        juce::String body;       // "instruction", then " (" section ")" when "section" is not empty
        juce::String severity;   // "severity" as text
    };

    /** The tips of "tips"; none when it is no array. */
    juce::Array<Tip> tips (const juce::var& score);
}
