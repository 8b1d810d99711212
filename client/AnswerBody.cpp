#include "client/AnswerBody.h"

#include <cstring>
#include <limits>
#include <string>

AnswerBody::Ending AnswerBody::read (juce::WebInputStream& stream, juce::MemoryBlock& body, size_t cap)
{
    return read (stream, [&stream] { return stream.isError(); }, body, cap);
}

AnswerBody::Ending AnswerBody::read (juce::InputStream& stream, const std::function<bool()>& failed, juce::MemoryBlock& body,
                                     size_t cap)
{
    body.reset();

    const auto announced = stream.getTotalLength();

    if (announced > (juce::int64) cap)
        return failed() ? Ending::broken : Ending::tooLarge;

    // Read straight into the body, which grows by doubling (a stream handing out small
    // pieces costs no copy per piece). Each read asks for no more than one byte past
    // the cap: that byte tells a body over the cap from one that ends exactly at it.
    constexpr size_t blockBytes = 65536;
    size_t used = 0;

    while (! failed())
    {
        const auto wanted = juce::jmin (blockBytes, cap + 1 - used);

        if (body.getSize() < used + wanted)
            body.setSize (juce::jmin (cap + 1, juce::jmax (used + wanted, body.getSize() * 2)), false);

        const auto n = stream.read (static_cast<char*> (body.getData()) + used, (int) wanted);

        if (n <= 0)
            break;

        used += (size_t) n;

        if (used > cap)
        {
            body.reset();
            return Ending::tooLarge;
        }
    }

    if (failed() || (announced >= 0 && (juce::int64) used != announced))
    {
        body.reset();
        return Ending::broken;
    }

    body.setSize (used, false);
    return Ending::whole;
}

juce::var AnswerBody::parseJson (const void* data, size_t size)
{
    juce::var json;
    parseJson (data, size, json);
    return json;
}

bool AnswerBody::parseJson (const void* data, size_t size, juce::var& json, size_t cap)
{
    json = juce::var();

    if (data == nullptr || size == 0)
        return true;

    if (size > cap || size > (size_t) std::numeric_limits<int>::max())
        return false;

    // The same decoding as InputStream::readEntireStreamAsString: UTF-8, or UTF-16 with its
    // byte-order mark; then well-formed, so that the checks and the parser read the same characters.
    const auto text = wellFormed (juce::String::createStringFromData (data, (int) size));

    if (! nestingWithin (text, maxDepth) || ! numbersFit (text))
        return false;

    juce::var parsed;

    if (juce::JSON::parse (text, parsed).failed())
    {
        // JUCE's parser takes only an object or an array (or nothing but blanks). A lone
        // value is JSON as well and reads as no value, as it always has; anything else
        // (a page, a body cut short) is no JSON. Only a text that does not start as an
        // object or an array is parsed a second time, as that value alone.
        const auto start = text.trimStart();

        if (start.startsWithChar ('{') || start.startsWithChar ('['))
            return false;

        return start.startsWith ("null") || ! juce::JSON::fromString (start).isVoid();
    }

    // A "\\u" escape of a surrogate becomes a character of its own in JUCE's parser.
    if (text.contains ("\\u"))
        makeTextsWellFormed (parsed);

    json = std::move (parsed);
    return true;
}

namespace
{
    bool isSurrogate (juce::juce_wchar c) { return c >= 0xd800 && c <= 0xdfff; }

    /** True for UTF-8 with no overlong form, surrogate or value beyond U+10FFFF. */
    bool isWellFormedUtf8 (const unsigned char* s, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const auto c = s[i];

            if (c < 0x80)
            {
                ++i;
                continue;
            }

            size_t extra = 0;
            juce::uint32 value = 0, smallest = 0;

            if      ((c & 0xe0) == 0xc0) { extra = 1; value = c & 0x1fu; smallest = 0x80; }
            else if ((c & 0xf0) == 0xe0) { extra = 2; value = c & 0x0fu; smallest = 0x800; }
            else if ((c & 0xf8) == 0xf0) { extra = 3; value = c & 0x07u; smallest = 0x10000; }
            else return false;

            if (i + extra >= size)
                return false;

            for (size_t k = 1; k <= extra; ++k)
            {
                if ((s[i + k] & 0xc0) != 0x80)
                    return false;

                value = (value << 6) | (s[i + k] & 0x3fu);
            }

            if (value < smallest || value > 0x10ffff || isSurrogate ((juce::juce_wchar) value))
                return false;

            i += extra + 1;
        }

        return true;
    }

    void wellFormedTexts (juce::var& value, int depthLeft)
    {
        if (depthLeft < 0)
            return;

        if (value.isString())
        {
            const auto text = value.toString();
            const auto fixed = AnswerBody::wellFormed (text);

            if (fixed.getCharPointer().getAddress() != text.getCharPointer().getAddress())
                value = fixed;
        }
        else if (auto* array = value.getArray())
        {
            for (auto& element : *array)
                wellFormedTexts (element, depthLeft - 1);
        }
        else if (auto* object = value.getDynamicObject())
        {
            auto& properties = object->getProperties();

            for (int i = 0; i < properties.size(); ++i)
                wellFormedTexts (*properties.getVarPointerAt (i), depthLeft - 1);
        }
    }
}

void AnswerBody::makeTextsWellFormed (juce::var& json)
{
    wellFormedTexts (json, maxDepth + 1);
}

bool AnswerBody::isWellFormed (const juce::String& text)
{
    // The bytes as they are, up to the terminating zero: JUCE's own counting decodes them.
    const auto* bytes = text.toRawUTF8();
    return isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (bytes), std::strlen (bytes));
}

namespace
{
    /** Decodes the sequence at s[i]: false for a byte that starts none, a cut form, a
        value beyond U+10FFFF or a zero. An overlong form gives its character, as JUCE
        reads it; surrogates are decoded too (to be joined). */
    bool decodeAt (const unsigned char* s, size_t size, size_t i, juce::uint32& value, size_t& length)
    {
        const auto c = s[i];
        if (c < 0x80)                { value = c;        length = 1; return true; }
        if      ((c & 0xe0) == 0xc0) { value = c & 0x1fu; length = 2; }
        else if ((c & 0xf0) == 0xe0) { value = c & 0x0fu; length = 3; }
        else if ((c & 0xf8) == 0xf0) { value = c & 0x07u; length = 4; }
        else return false;

        if (i + length > size)
            return false;

        for (size_t k = 1; k < length; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;

            value = (value << 6) | (s[i + k] & 0x3fu);
        }

        return value != 0 && value <= 0x10ffff;
    }

    void appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c < 0x80)
        {
            out.push_back ((char) c);
        }
        else if (c < 0x800)
        {
            out.push_back ((char) (0xc0 | (c >> 6)));
            out.push_back ((char) (0x80 | (c & 0x3f)));
        }
        else if (c < 0x10000)
        {
            out.push_back ((char) (0xe0 | (c >> 12)));
            out.push_back ((char) (0x80 | ((c >> 6) & 0x3f)));
            out.push_back ((char) (0x80 | (c & 0x3f)));
        }
        else
        {
            out.push_back ((char) (0xf0 | (c >> 18)));
            out.push_back ((char) (0x80 | ((c >> 12) & 0x3f)));
            out.push_back ((char) (0x80 | ((c >> 6) & 0x3f)));
            out.push_back ((char) (0x80 | (c & 0x3f)));
        }
    }
}

juce::String AnswerBody::wellFormed (const juce::String& text)
{
    if (isWellFormed (text))
        return text;

    const auto* s = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto size = std::strlen (text.toRawUTF8());
    constexpr juce::uint32 replacement = 0xfffd;

    std::string out;
    out.reserve (size + 16);

    for (size_t i = 0; i < size;)
    {
        juce::uint32 c = 0;
        size_t length = 1;

        if (! decodeAt (s, size, i, c, length))
        {
            appendUtf8 (out, replacement);   // one byte that starts no character
            i += 1;
            continue;
        }

        i += length;

        if (c >= 0xd800 && c <= 0xdbff)
        {
            juce::uint32 low = 0;
            size_t lowLength = 1;

            if (i < size && decodeAt (s, size, i, low, lowLength) && low >= 0xdc00 && low <= 0xdfff)
            {
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += lowLength;
            }
            else
            {
                c = replacement;
            }
        }
        else if (c >= 0xdc00 && c <= 0xdfff)
        {
            c = replacement;
        }

        appendUtf8 (out, c);
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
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
