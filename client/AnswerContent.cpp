#include "client/AnswerContent.h"

#include <cstring>

namespace
{
    /** Where the content starts: past a UTF-8 byte-order mark and ASCII blanks and line ends
        (from `from` on: past the blanks alone). */
    size_t contentStart (const juce::uint8* bytes, size_t size, size_t from = 0)
    {
        size_t at = from;

        if (from == 0 && size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
            at = 3;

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
    // No bytes at all are no file of any kind (a file the service has not made yet).
    if (size == 0)
        return false;

    if (beginsAsAudio (head, size, wav))
        return true;

    return ! isDocumentType (contentType) && ! beginsAsDocument (head, size);
}

bool AnswerContent::isWebPage (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    auto at = contentStart (bytes, size);

    const auto startsWith = [&] (const char* prefix) { return startsWithIgnoringCase (bytes + at, size - at, prefix); };

    // Comments, and the XML declaration an XHTML page opens with, may come before the
    // first tag. Each is passed whole; one that never ends hides whatever follows.
    for (;;)
    {
        const char* end = startsWith ("<!--") ? "-->" : startsWith ("<?xml") ? "?>" : nullptr;

        if (end == nullptr)
            break;

        const auto endLength = std::strlen (end);
        auto close = at + 4;

        while (close + endLength <= size && std::memcmp (bytes + close, end, endLength) != 0)
            ++close;

        if (close + endLength > size)
            return false;

        at = contentStart (bytes, size, close + endLength);
    }

    // The tags that browsers take as the start of a page when no type says so (the
    // WHATWG's sniffing rules), and the head's own meta and link, with which a page whose
    // html and head tags are left out begins; each ends where its name does.
    static const char* const starts[] = { "<!doctype html", "<html", "<head", "<body", "<title", "<meta", "<link",
                                          "<script", "<style", "<iframe", "<table", "<font", "<div", "<h1", "<br",
                                          "<a", "<b", "<p" };

    for (auto* start : starts)
    {
        const auto after = at + std::strlen (start);

        if (startsWith (start) && after < size)
        {
            const auto next = bytes[after];

            if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '\f' || next == '>' || next == '/')
                return true;
        }
    }

    return false;
}
