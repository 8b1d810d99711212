/*
 * Gives every fuzz target the same setup and checks: initialise points HOME and TMPDIR at a fresh
 * temporary folder and then starts JUCE with a message manager, and home() returns that folder
 * once initialise has run. fail reports a broken property and stops the process. Bytes is a
 * forward-only cursor over the fuzz input, so each of its reads advances a shared position. The
 * text helpers decode, normalise and check text, with isValidUtf8 backing checkText and shown
 * formatting bytes for messages.
 */
#include "FuzzSupport.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    juce::File homeFolder;

    // Never destroyed: objects the targets keep for the whole run (a processor with its
    // threads) must not outlive the message manager when the process exits.
    juce::ScopedJuceInitialiser_GUI* juceInit = nullptr;
}

void FuzzSupport::initialise()
{
    // juceInit is set last, so a second call returns here after everything is already in place.
    if (juceInit != nullptr)
        return;

    // mkdtemp rewrites the trailing X's in place, so the template must be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/tamo-fuzz-XXXXXX";

    if (::mkdtemp (pattern) == nullptr)
        fail ("cannot make a home folder");

    ::setenv ("HOME", pattern, 1);
    ::setenv ("TMPDIR", pattern, 1);
    ::setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    homeFolder = juce::File (juce::String (pattern));

    // The environment is changed before JUCE starts, so anything JUCE reads from HOME or TMPDIR at
    // start-up already points into the fresh folder.
    juceInit = new juce::ScopedJuceInitialiser_GUI();

    // The home folder goes when the process does, whichever way it ends normally.
    std::atexit ([] { homeFolder.deleteRecursively(); });
}

juce::File FuzzSupport::home()
{
    return homeFolder;
}

void FuzzSupport::fail (const std::string& what)
{
    std::fprintf (stderr, "\n==== property failed: %s\n", what.c_str());
    std::fflush (stderr);
    // abort runs no atexit handlers, so after a failure the home folder is left on disk.
    std::abort();
}

std::string FuzzSupport::Bytes::chunk()
{
    std::string out;

    while (pos < size)
    {
        const auto c = data[pos++];

        // The 0 byte is consumed but not returned: the bytes "ab\0c" give "ab", then "c", then
        // empty.
        if (c == 0)
            break;

        out.push_back ((char) c);
    }

    return out;
}

juce::String FuzzSupport::Bytes::text()
{
    return textFromBytes (chunk());
}

std::string FuzzSupport::Bytes::rest()
{
    std::string out (reinterpret_cast<const char*> (data) + pos, size - pos);
    pos = size;
    return out;
}

juce::String FuzzSupport::textFromBytes (const std::string& bytes)
{
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return in.readEntireStreamAsString();
}

juce::String FuzzSupport::typedText (const juce::String& text)
{
    juce::String out;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Surrogates and values beyond U+10FFFF become U+FFFD; every other character is kept as it
        // is.
        out += (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff ? (juce::juce_wchar) 0xfffd : c;
    }

    return out;
}

bool FuzzSupport::isValidUtf8 (const char* bytes, size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    size_t i = 0;

    while (i < size)
    {
        const auto c = s[i];

        if (c < 0x80) { ++i; continue; }

        int extra = 0;
        uint32_t cp = 0, min = 0;

        // The lead byte sets how many continuation bytes follow and the smallest code point that
        // needs that length; continuation bytes and 0xF8 upward cannot lead.
        if      ((c & 0xe0) == 0xc0) { extra = 1; cp = c & 0x1f; min = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; cp = c & 0x0f; min = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; cp = c & 0x07; min = 0x10000; }
        else return false;

        // All continuation bytes must lie inside the buffer, so a two-byte lead as the very last
        // byte fails.
        if (i + (size_t) extra >= size)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            if ((s[i + (size_t) k] & 0xc0) != 0x80)
                return false;

            cp = (cp << 6) | (s[i + (size_t) k] & 0x3f);
        }

        // C0 80 decodes to 0, which is below 0x80, so it is rejected as overlong.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}

void FuzzSupport::checkText (const juce::String& text, size_t maxBytes, const std::string& what)
{
    const auto* utf8 = text.toRawUTF8();
    const auto bytes = text.getNumBytesAsUTF8();

    if (! isValidUtf8 (utf8, bytes))
        fail (what + " is not well-formed UTF-8: " + shown (std::string (utf8, bytes)));

    if (bytes > maxBytes)
        fail (what + " has " + std::to_string (bytes) + " bytes, more than " + std::to_string (maxBytes));
}

std::string FuzzSupport::shown (const std::string& bytes)
{
    std::string out;

    for (const auto c : bytes)
    {
        const auto u = (unsigned char) c;

        // A backslash is escaped too, so every \x in the output stands for an escaped byte; a
        // newline shows as \x0a.
        if (u >= 0x20 && u < 0x7f && u != '\\')
        {
            out.push_back (c);
        }
        else
        {
            static const char* const hex = "0123456789abcdef";
            out += "\\x";
            out.push_back (hex[u >> 4]);
            out.push_back (hex[u & 15]);
        }
    }

    return out;
}
