// Browser addresses built from outside input: BrowserLauncher::pageUrl and escapePath
// (a page's path from the service's link answer) and SongListTexts::studioPath (a song's
// page from its id). An address always starts with the origin and "/", holds only
// URL-safe bytes, and decodes back to what it was built from; a path that could name
// another host gives no address at all.
#include "FuzzSupport.h"
#include "client/BrowserLauncher.h"
#include "editor/SongListTexts.h"

#include <cstring>

namespace
{
    const juce::String origin ("https://tamo.example");

    bool isHex (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c) >= 0; }

    /** Percent-decoding: "%" and two hex digits give that byte; anything else stays. */
    std::string decoded (const std::string& s)
    {
        std::string out;

        for (size_t i = 0; i < s.size(); ++i)
        {
            if (s[i] == '%' && i + 2 < s.size() && isHex (s[i + 1]) && isHex (s[i + 2]))
            {
                out.push_back ((char) (juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) s[i + 1]) * 16
                                       + juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) s[i + 2])));
                i += 2;
            }
            else
            {
                out.push_back (s[i]);
            }
        }

        return out;
    }

    /** Only bytes that an address carries as they are, and "%" only before two hex digits. */
    void checkUrlSafe (const std::string& s, const char* allowed, const std::string& what)
    {
        for (size_t i = 0; i < s.size(); ++i)
        {
            const auto c = (unsigned char) s[i];

            if (c == '%')
            {
                if (i + 2 >= s.size() || ! isHex (s[i + 1]) || ! isHex (s[i + 2]))
                    FuzzSupport::fail (what + ": a '%' that is no escape in " + FuzzSupport::shown (s));

                continue;
            }

            const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');

            if (! alphanumeric && (c == 0 || std::strchr (allowed, c) == nullptr))
                FuzzSupport::fail (what + ": the byte " + FuzzSupport::shown (std::string (1, (char) c)) + " in "
                                   + FuzzSupport::shown (s));
        }
    }

    std::string bytesOf (const juce::String& s) { return std::string (s.toRawUTF8(), s.getNumBytesAsUTF8()); }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Text as it comes from a JSON answer: whole characters, no 0 byte.
    const auto text = FuzzSupport::typedText (FuzzSupport::textFromBytes (std::string ((const char*) data, size)));
    const auto raw = bytesOf (text);

    // A service path through the launcher.
    const auto escaped = BrowserLauncher::escapePath (text);
    const auto escapedBytes = bytesOf (escaped);
    checkUrlSafe (escapedBytes, "-._~/?#&=+,;:@!*()", "an escaped path");

    if (decoded (escapedBytes) != decoded (raw))
        FuzzSupport::fail ("the escaped path decodes to something else: " + FuzzSupport::shown (raw) + " became "
                           + FuzzSupport::shown (escapedBytes));

    if (BrowserLauncher::escapePath (escaped) != escaped)
        FuzzSupport::fail ("escaping an escaped path changed it: " + FuzzSupport::shown (escapedBytes));

    const auto url = BrowserLauncher::pageUrl (origin, text);
    const bool plainPath = text.startsWithChar ('/') && ! text.startsWith ("//");

    if (url.isEmpty() == plainPath)
        FuzzSupport::fail ("the path " + FuzzSupport::shown (raw) + (plainPath ? " gave no address" : " gave an address"));

    if (url.isNotEmpty())
    {
        if (! url.startsWith (origin + "/") || url.substring (origin.length()).startsWith ("//"))
            FuzzSupport::fail ("an address off the origin: " + url.toStdString());

        if (url.substring (origin.length()) != escaped)
            FuzzSupport::fail ("the address is not the origin and the escaped path");
    }

    // A song's page from its id: one path segment, whatever the id holds.
    const auto studio = SongListTexts::studioPath (text);
    const auto studioBytes = bytesOf (studio);

    if (! studio.startsWith ("/song/"))
        FuzzSupport::fail ("a song page outside /song/: " + FuzzSupport::shown (studioBytes));

    checkUrlSafe (studioBytes.substr (6), "-._~", "a song page's id");

    if (decoded (studioBytes) != "/song/" + raw)
        FuzzSupport::fail ("the song page decodes to another id: " + FuzzSupport::shown (studioBytes));

    // The launcher opens the song page as it is.
    if (BrowserLauncher::pageUrl (origin, studio) != origin + studio)
        FuzzSupport::fail ("the launcher changed a song page: " + FuzzSupport::shown (studioBytes));

    return 0;
}
