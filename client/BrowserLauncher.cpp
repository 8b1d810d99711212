#include "client/BrowserLauncher.h"

#include <cstring>
#include <string>
#include <vector>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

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
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;

   #if JUCE_WINDOWS
    // ShellExecute opens the URL without a command interpreter.
    return arguments.size() == 2 && juce::URL (arguments[1]).launchInDefaultBrowser();
   #else
    // An argument vector and no shell: nothing in the arguments is ever read as a command.
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> strings;
    for (auto& a : arguments)
        strings.emplace_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& a : strings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // The program is started by a grandchild: the child exits at once and is reaped
    // here, so the program belongs to init and leaves no defunct process behind. A
    // close-on-exec pipe tells whether the exec worked: it closes empty on success and
    // carries errno on failure.
    int report[2];

    if (::pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const auto child = ::fork();

    if (child < 0)
    {
        ::close (report[0]);
        ::close (report[1]);
        return false;
    }

    if (child == 0)
    {
        ::close (report[0]);
        ::setsid();

        const auto grandchild = ::fork();

        if (grandchild != 0)
        {
            if (grandchild < 0)
            {
                const int error = errno;
                [[maybe_unused]] const auto n = ::write (report[1], &error, sizeof (error));
            }

            ::_exit (0);
        }

        // The opener's output is discarded.
        const int devNull = ::open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            ::dup2 (devNull, 0);
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);

            if (devNull > 2)
                ::close (devNull);
        }

        ::execvp (argv[0], argv.data());

        const int error = errno;
        [[maybe_unused]] const auto n = ::write (report[1], &error, sizeof (error));
        ::_exit (127);
    }

    ::close (report[1]);

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    int error = 0;
    ssize_t got = 0;
    while ((got = ::read (report[0], &error, sizeof (error))) < 0 && errno == EINTR) {}

    ::close (report[0]);
    return got == 0;
   #endif
}
