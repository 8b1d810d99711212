/*
 * Reads each piece the score card draws out of the score record through var's subscripts, which
 * give a void value for a missing key or a score that is no object. Text fields come back as that
 * value's text, ratings are clamped, and strengths and tips are built only when their values are
 * arrays.
 */
#include "editor/ScoreReading.h"
#include "client/Records.h"

namespace ScoreReading
{
    juce::String potential (const juce::var& score)
    {
        return score["hitPotential"].toString();
    }

    juce::String band (const juce::var& score)
    {
        return score["band"]["label"].toString();
    }

    juce::String hookLine (const juce::var& score)
    {
        return score["hookLine"].toString();
    }

    int rating (const juce::var& score, const char* key)
    {
        // Clamped, so a rating of 130 draws as 100 and a negative one as 0.
        return juce::jlimit (0, 100, Records::integer (score[key]));
    }

    juce::StringArray strengths (const juce::var& score)
    {
        juce::StringArray texts;

        // getArray gives null for anything that is not an array, which skips the loop and leaves
        // the list empty.
        if (const auto* list = score["strengths"].getArray())
            for (const auto& strength : *list)
                texts.add (strength.toString());

        return texts;
    }

    juce::Array<Tip> tips (const juce::var& score)
    {
        juce::Array<Tip> result;

        if (const auto* list = score["tips"].getArray())
        {
            for (const auto& tip : *list)
            {
                const auto label = tip["label"].toString();
                Tip t { label.isNotEmpty() ? label : tip["message"].toString(), tip["instruction"].toString(),
                        tip["severity"].toString() };

                // The section goes after the instruction only when it is not empty, so a tip
                // without one keeps the bare instruction as its body.
                const auto section = tip["section"].toString();

                if (section.isNotEmpty())
                    t.body << " (" << section << ")";

                result.add (t);
            }
        }

        return result;
    }
}
