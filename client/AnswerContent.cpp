#include "client/AnswerContent.h"

#include <cstring>

namespace
{
    /** Where the content starts: past a UTF-8 byte-order mark and ASCII blanks and line ends. */
    size_t contentStart (const juce::uint8* bytes, size_t size)
    {
        size_t at = size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf ? 3 : 0;

        while (at < size && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n'))
            ++at;

        return at;
    }

    bool startsWithIgnoringCase (const juce::uint8* bytes, size_t size, const char* prefix)
    {
        for (size_t i = 0; prefix[i] != 0; ++i)
            if (i >= size || juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) bytes[i]) != (juce::juce_wchar) prefix[i])
                return false;

        return true;
    }
}

juce::String AnswerContent::mediaType (const juce::String& contentType)
{
    return contentType.upToFirstOccurrenceOf (";", false, false).trim().toLowerCase();
}

bool AnswerContent::isDocumentType (const juce::String& contentType)
{
    const auto type = mediaType (contentType);

    return type.startsWith ("text/")
        || type == "application/json" || type.endsWith ("+json")
        || type == "application/xml" || type.endsWith ("+xml");
}

bool AnswerContent::beginsAsDocument (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto at = contentStart (bytes, size);

    return at < size && (bytes[at] == '<' || bytes[at] == '{' || bytes[at] == '[');
}

bool AnswerContent::beginsAsAudio (const void* data, size_t size, bool wav)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (wav)
    {
        if (size < 12 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
            return false;

        return std::memcmp (bytes, "RIFF", 4) == 0 || std::memcmp (bytes, "RIFX", 4) == 0
            || std::memcmp (bytes, "RF64", 4) == 0 || std::memcmp (bytes, "BW64", 4) == 0;
    }

    if (size >= 3 && std::memcmp (bytes, "ID3", 3) == 0)
        return true;

    // A frame header: eleven set bits of sync, then no reserved version, layer, bit rate
    // or sample rate.
    return size >= 4
        && bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0
        && ((bytes[1] >> 3) & 3) != 1
        && ((bytes[1] >> 1) & 3) != 0
        && (bytes[2] >> 4) != 15
        && ((bytes[2] >> 2) & 3) != 3;
}

bool AnswerContent::isTakeFile (const juce::String& contentType, const void* head, size_t size, bool wav)
{
    if (beginsAsAudio (head, size, wav))
        return true;

    return ! isDocumentType (contentType) && ! beginsAsDocument (head, size);
}

bool AnswerContent::isWebPage (const juce::String& contentType, const void* data, size_t size)
{
    const auto type = mediaType (contentType);

    if (type == "text/html" || type == "application/xhtml+xml")
        return true;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto at = contentStart (bytes, size);

    return startsWithIgnoringCase (bytes + at, size - at, "<!doctype html")
        || startsWithIgnoringCase (bytes + at, size - at, "<html");
}
