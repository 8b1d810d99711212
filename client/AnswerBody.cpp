#include "client/AnswerBody.h"

#include <limits>

AnswerBody::Ending AnswerBody::read (juce::WebInputStream& stream, juce::MemoryBlock& body)
{
    body.reset();

    const auto announced = stream.getTotalLength();

    if (announced > (juce::int64) maxBytes)
        return stream.isError() ? Ending::broken : Ending::tooLarge;

    constexpr int blockBytes = 65536;
    juce::HeapBlock<char> block (blockBytes);

    while (! stream.isError())
    {
        const auto n = stream.read (block.get(), blockBytes);

        if (n <= 0)
            break;

        body.append (block.get(), (size_t) n);

        if (body.getSize() > maxBytes)
        {
            body.reset();
            return Ending::tooLarge;
        }
    }

    if (stream.isError() || (announced >= 0 && (juce::int64) body.getSize() != announced))
    {
        body.reset();
        return Ending::broken;
    }

    return Ending::whole;
}

juce::var AnswerBody::parseJson (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > maxBytes)
        return {};

    // The same decoding as InputStream::readEntireStreamAsString: UTF-8, or UTF-16 with its byte-order mark.
    const auto text = juce::String::createStringFromData (data, (int) size);

    if (! nestingWithin (text, maxDepth) || ! numbersFit (text))
        return {};

    return juce::JSON::parse (text);
}

namespace
{
    /** Follows a scan through the strings of a text: "..." and '...', both of which JUCE's parser reads. */
    struct StringScan
    {
        juce::juce_wchar quote = 0;   // the quote of the string we are in
        bool escaped = false;

        /** True when c lies in a string (its closing quote too), moving past it. */
        bool within (juce::juce_wchar c)
        {
            if (quote == 0)
                return false;

            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;

            return true;
        }

        /** True when c opens a string. */
        bool opens (juce::juce_wchar c)
        {
            if (c != '"' && c != '\'')
                return false;

            quote = c;
            return true;
        }
    };
}

bool AnswerBody::nestingWithin (const juce::String& text, int limit)
{
    int depth = 0;
    StringScan strings;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (strings.within (c) || strings.opens (c))
            continue;

        if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return true;
}

namespace
{
    /** value * 10 + digit, as JUCE's JSON parser sums a number's digits; false when that overflows. */
    bool appendDigit (juce::int64& value, int digit)
    {
        constexpr auto max = std::numeric_limits<juce::int64>::max();
        constexpr auto min = std::numeric_limits<juce::int64>::min();

        if (value > (max - digit) / 10 || value < min / 10)
            return false;

        value = value * 10 + digit;
        return true;
    }

    bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
}

bool AnswerBody::numbersFit (const juce::String& text)
{
    StringScan strings;
    juce::juce_wchar last = '[';   // the last character outside strings and blanks

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = *p;

        if (strings.within (c) || juce::CharacterFunctions::isWhitespace (c))
        {
            ++p;
            continue;
        }

        // Where a value starts, a digit or a '-' starts a number. Its integer part is summed
        // as JUCE's parser does, in a 64-bit signed integer with no overflow check: after a
        // '-' and any blanks, whatever character comes next counts as the first digit.
        if ((last == '[' || last == ',' || last == ':') && (c == '-' || isDigit (c)))
        {
            juce::int64 value = 0;

            if (c == '-')
            {
                p = (p + 1).findEndOfWhitespace();

                // Nothing after it: JUCE's parser takes the text's terminating zero as the
                // first digit and reads on past the end of the text.
                if (p.isEmpty())
                    return false;

                value = (juce::int64) *p - '0';
                ++p;
            }
            else
            {
                value = c - '0';
                ++p;
            }

            for (; isDigit (*p); ++p)
                if (! appendDigit (value, (int) (*p - '0')))
                    return false;

            // A fraction and an exponent are read as a double, whose exponent digits JUCE
            // sums in an int, again unchecked: more than 9 of them (after leading zeros) may overflow.
            if (*p == '.')
                for (++p; isDigit (*p); ++p) {}

            if (*p == 'e' || *p == 'E')
            {
                ++p;

                if (*p == '+' || *p == '-')
                    ++p;

                while (*p == '0')
                    ++p;

                int exponentDigits = 0;

                for (; isDigit (*p); ++p)
                    if (++exponentDigits > 9)
                        return false;
            }

            last = '0';
            continue;
        }

        strings.opens (c);
        last = c;
        ++p;
    }

    return true;
}
