#include "client/Records.h"

#include <cmath>
#include <limits>

namespace
{
    /** The leading numeric part of a text, as CharacterFunctions::readDoubleValue reads it,
        with an exponent of more than 9 digits (after its leading zeros) shortened to
        999999999: that reader sums the digits in an int, unchecked, and any exponent that
        long already means infinity or zero. */
    double leadingNumber (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        juce::String part;

        if (*p == '-' || *p == '+')
            part << (juce::juce_wchar) p.getAndAdvance();

        while (*p >= '0' && *p <= '9')
            part << (juce::juce_wchar) p.getAndAdvance();

        if (*p == '.')
            for (part << (juce::juce_wchar) p.getAndAdvance(); *p >= '0' && *p <= '9';)
                part << (juce::juce_wchar) p.getAndAdvance();

        // "nan" and "inf" read as themselves there; they are not finite here anyway.
        if (*p == 'e' || *p == 'E')
        {
            juce::String exponent ("e");
            ++p;

            if (*p == '-' || *p == '+')
                exponent << (juce::juce_wchar) p.getAndAdvance();

            while (*p == '0')
                ++p;

            juce::String digits;

            while (*p >= '0' && *p <= '9')
                digits << (juce::juce_wchar) p.getAndAdvance();

            part << exponent << (digits.length() > 9 ? juce::String ("999999999") : digits.isEmpty() ? juce::String ("0") : digits);
        }

        return part.getDoubleValue();
    }

    template <typename Int>
    Int heldWithin (double d)
    {
        constexpr auto max = std::numeric_limits<Int>::max();
        constexpr auto min = std::numeric_limits<Int>::min();

        if (! std::isfinite (d))
            return 0;

        if (d >= (double) max)
            return max;

        if (d <= (double) min)
            return min;

        return (Int) d;
    }
}

double Records::number (const juce::var& value)
{
    double d = 0.0;

    if (value.isString())
        d = leadingNumber (value.toString());
    else if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        d = (double) value;

    return std::isfinite (d) ? d : 0.0;
}

juce::int64 Records::integer64 (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (juce::int64) value;

    return heldWithin<juce::int64> (number (value));
}

int Records::integer (const juce::var& value)
{
    const auto n = integer64 (value);
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(), n);
}
