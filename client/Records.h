#pragma once

#include <juce_core/juce_core.h>

/** Numbers read from the service's records, with juce::var's conversions but defined for
    every value an answer can hold.

    juce::var's own conversions are undefined behaviour at the edges that a broken or
    hostile answer reaches: a double beyond the int or int64 range read as one, and a
    text with an exponent of ten or more digits ("1e99999999999") read as a number.
    These give var's result wherever that is defined, and otherwise the nearest value
    of the kind read. A number that is not finite reads as 0. */
namespace Records
{
    /** The value as a finite double: a number as it is, a text by its leading numeric
        value, a bool as 0 or 1, anything else 0. */
    double number (const juce::var& value);

    /** The value as a 64-bit integer: an integer as it is, anything else (a text too) its
        number() cut towards zero and held within the int64 range. */
    juce::int64 integer64 (const juce::var& value);

    /** The value as an int: integer64() held within the int range. */
    int integer (const juce::var& value);
}
