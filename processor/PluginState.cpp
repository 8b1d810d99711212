#include "processor/PluginState.h"

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace
{
    constexpr int maxDepth = 32;
}

struct PluginState::Reader
{
    const juce::uint8* data;
    size_t size;
    size_t pos = 0;

    size_t remaining() const noexcept { return size - pos; }

    bool skip (size_t n) noexcept
    {
        if (n > remaining())
            return false;

        pos += n;
        return true;
    }

    bool byte (juce::uint8& out) noexcept
    {
        if (remaining() < 1)
            return false;

        out = data[pos++];
        return true;
    }

    // A double of OutputStream::writeDouble. No saved selection holds NaN or infinity, and
    // JUCE's text conversion of a NaN (a song id stored as a number) is undefined behaviour.
    bool finiteDouble() noexcept
    {
        if (remaining() < 8)
            return false;

        double value;
        std::memcpy (&value, data + pos, sizeof (value));
        pos += 8;
        return std::isfinite (value);
    }

    // The zero-terminated UTF-8 text of OutputStream::writeString.
    bool string (bool& isEmpty) noexcept
    {
        const auto start = pos;

        while (pos < size)
            if (data[pos++] == 0)
            {
                isEmpty = (pos - start == 1);
                return wholeCharacters (data + start, pos - start - 1);
            }

        return false;
    }

    /** True when every character in the bytes (up to a zero byte or their end) is complete:
        a lead byte followed by as many continuation bytes as it announces. JUCE reads text
        from a state without checking it, and steps over a character by its lead byte alone,
        so a cut-off character at the end makes it read past the end of the text. */
    static bool wholeCharacters (const juce::uint8* text, size_t numBytes) noexcept
    {
        for (size_t i = 0; i < numBytes && text[i] != 0;)
        {
            const auto lead = text[i++];
            size_t following = 0;

            if (lead < 0x80)        following = 0;
            else if (lead < 0xc0)   return false;   // a continuation byte with no lead
            else if (lead < 0xe0)   following = 1;
            else if (lead < 0xf0)   following = 2;
            else if (lead < 0xf8)   following = 3;
            else                    return false;

            for (; following > 0; --following, ++i)
                if (i >= numBytes || (text[i] & 0xc0) != 0x80)
                    return false;
        }

        return true;
    }

    // OutputStream::writeCompressedInt: a size byte (top bit = sign), then up to 4 bytes little-endian.
    bool compressedInt (int& out) noexcept
    {
        juce::uint8 sizeByte = 0;

        if (! byte (sizeByte))
            return false;

        const int numBytes = sizeByte & 0x7f;

        if (numBytes > 4 || (size_t) numBytes > remaining())
            return false;

        juce::uint32 value = 0;

        for (int i = 0; i < numBytes; ++i)
            value |= (juce::uint32) data[pos++] << (8 * i);

        if (value > (juce::uint32) std::numeric_limits<int>::max())
            return false;

        out = (sizeByte & 0x80) != 0 ? -(int) value : (int) value;
        return true;
    }
};

bool PluginState::isCompleteTree (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return false;

    Reader reader { static_cast<const juce::uint8*> (data), numBytes };
    return readTree (reader, 0);
}

bool PluginState::readTree (Reader& reader, int depth)
{
    bool typeIsEmpty = true;

    if (depth > maxDepth || ! reader.string (typeIsEmpty) || typeIsEmpty)
        return false;

    int numProps = 0;

    // Every property takes at least 3 bytes, so a count beyond that is a lie.
    if (! reader.compressedInt (numProps) || numProps < 0 || (size_t) numProps > reader.remaining() / 3)
        return false;

    // JUCE's writer never repeats a property name. Reading a repeated one makes JUCE compare
    // the two values, and two empty binary values reach memcmp with null pointers.
    std::set<std::string> names;

    for (int i = 0; i < numProps; ++i)
    {
        bool nameIsEmpty = true;
        const auto nameStart = reader.pos;

        if (! reader.string (nameIsEmpty) || nameIsEmpty)
            return false;

        if (! names.emplace (reinterpret_cast<const char*> (reader.data + nameStart), reader.pos - nameStart - 1).second)
            return false;

        if (! readValue (reader, depth))
            return false;
    }

    int numChildren = 0;

    // Every child takes at least 4 bytes.
    if (! reader.compressedInt (numChildren) || numChildren < 0 || (size_t) numChildren > reader.remaining() / 4)
        return false;

    for (int i = 0; i < numChildren; ++i)
        if (! readTree (reader, depth + 1))
            return false;

    return true;
}

bool PluginState::readValue (Reader& reader, int depth)
{
    int numBytes = 0;

    if (depth > maxDepth || ! reader.compressedInt (numBytes) || numBytes < 0)
        return false;

    if (numBytes == 0)
        return true;

    if ((size_t) numBytes > reader.remaining())
        return false;

    const auto end = reader.pos + (size_t) numBytes;
    juce::uint8 marker = 0;
    reader.byte (marker);

    // var::readFromStream reads fixed-size kinds by their marker, not by the length in
    // front of them, so those lengths must match exactly or the reader drifts.
    switch (marker)
    {
        case 1:  return numBytes == 5 && reader.skip (4);     // int
        case 2:
        case 3:  return numBytes == 1;                       // bool
        case 4:  return numBytes == 9 && reader.finiteDouble(); // double
        case 6:  return numBytes == 9 && reader.skip (8);     // int64
        case 7:                                               // array
        {
            int numElements = 0;

            if (! reader.compressedInt (numElements) || numElements < 0 || (size_t) numElements > end - reader.pos)
                return false;

            for (int i = 0; i < numElements; ++i)
                if (! readValue (reader, depth + 1) || reader.pos > end)
                    return false;

            return reader.pos == end;
        }
        case 5:                                               // text
            if (! Reader::wholeCharacters (reader.data + reader.pos, end - reader.pos))
                return false;
            break;
        default: break;                                       // binary and unknown kinds are skipped by length
    }

    reader.pos = end;
    return true;
}
