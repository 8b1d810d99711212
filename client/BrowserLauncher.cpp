#include "client/BrowserLauncher.h"

#include <cstring>

BrowserLauncher::BrowserLauncher()
    : runner (startProgram)
{
}

BrowserLauncher::BrowserLauncher (Runner r)
    : runner (std::move (r))
{
}

bool BrowserLauncher::open (const juce::String& origin, const juce::String& path) const
{
    const auto url = pageUrl (origin, path);

    if (url.isEmpty() || runner == nullptr)
        return false;

    return runner (commandFor (url));
}

juce::String BrowserLauncher::pageUrl (const juce::String& origin, const juce::String& path)
{
    // "//host" or "@host" after the origin could name another host.
    if (! path.startsWithChar ('/') || path.startsWith ("//"))
        return {};

    return origin + escapePath (path);
}

juce::String BrowserLauncher::escapePath (const juce::String& path)
{
    // Unreserved characters and the delimiters a path with a query and a fragment is
    // made of stay; an existing escape ("%" and two hex digits) stays too. Everything
    // else (blanks, quotes, "$", backticks, backslashes, control characters, bytes of
    // characters outside ASCII) becomes "%" and two upper-case hex digits.
    static const char* const keep = "-._~/?#&=+,;:@!*()";

    const auto* bytes = reinterpret_cast<const unsigned char*> (path.toRawUTF8());
    const auto size = path.getNumBytesAsUTF8();

    juce::MemoryOutputStream out (size + 16);

    for (size_t i = 0; i < size; ++i)
    {
        const auto c = bytes[i];
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                            || (c != 0 && std::strchr (keep, (int) c) != nullptr)
                            || (c == '%' && i + 2 < size && juce::CharacterFunctions::getHexDigitValue (bytes[i + 1]) >= 0
                                                             && juce::CharacterFunctions::getHexDigitValue (bytes[i + 2]) >= 0);

        if (safe)
        {
            out.writeByte ((char) c);
        }
        else
        {
            out.writeByte ('%');
            out.writeByte ("0123456789ABCDEF"[c >> 4]);
            out.writeByte ("0123456789ABCDEF"[c & 15]);
        }
    }

    return out.toUTF8();
}

juce::StringArray BrowserLauncher::commandFor (const juce::String& url)
{
   #if JUCE_MAC
    return { "/usr/bin/open", url };
   #else
    return { "xdg-open", url };
   #endif
}

bool BrowserLauncher::startProgram (const juce::StringArray& arguments)
{
   #if JUCE_WINDOWS
    // ShellExecute opens the URL without a command interpreter.
    return arguments.size() == 2 && juce::URL (arguments[1]).launchInDefaultBrowser();
   #else
    // An argument vector and no shell: nothing in the arguments is ever read as a command.
    // The opener is left running on its own when the ChildProcess object goes.
    juce::ChildProcess process;
    return process.start (arguments, 0);
   #endif
}
