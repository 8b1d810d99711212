#include "client/BrowserLauncher.h"

#include <cstring>
#include <string>
#include <vector>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <climits>
 #include <ctime>
 #include <fcntl.h>
 #include <poll.h>
 #include <signal.h>
 #include <sys/resource.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

#if JUCE_LINUX
 #include <sys/syscall.h>
 #if __has_include (<linux/close_range.h>)
  #include <linux/close_range.h>
 #endif
 #ifndef CLOSE_RANGE_CLOEXEC
  #define CLOSE_RANGE_CLOEXEC (1U << 2)
 #endif
#endif

#if ! JUCE_WINDOWS
namespace
{
    /** In a child between fork and exec: every descriptor from 3 up is closed by the
        exec, so the program inherits none of the host's files, sockets or pipes.
        Async-signal-safe: system calls only, no allocation. The descriptors stay open
        until the exec itself, so a close-on-exec pipe can still report a failed exec. */
    void closeInheritedDescriptorsOnExec()
    {
       #if JUCE_LINUX
        #if defined (SYS_close_range)
        // Linux 5.11 on: one call marks them all.
        if (::syscall (SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
            return;
        #endif

        // Older kernels: the process's own list of open descriptors.
        const int dir = ::open ("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (dir >= 0)
        {
            alignas (8) char buffer[4096];
            bool listed = true;

            for (;;)
            {
                const auto n = ::syscall (SYS_getdents64, dir, buffer, sizeof (buffer));

                if (n == 0)
                    break;

                if (n < 0)
                {
                    listed = false;
                    break;
                }

                for (long offset = 0; offset < n;)
                {
                    // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name
                    unsigned short length = 0;
                    std::memcpy (&length, buffer + offset + 16, sizeof (length));
                    const char* name = buffer + offset + 19;

                    int fd = 0;
                    bool number = *name != 0;

                    for (const char* c = name; *c != 0; ++c)
                    {
                        if (*c < '0' || *c > '9' || fd > (INT_MAX - 9) / 10)
                        {
                            number = false;
                            break;
                        }

                        fd = fd * 10 + (*c - '0');
                    }

                    if (number && fd > 2 && fd != dir)
                        ::fcntl (fd, F_SETFD, FD_CLOEXEC);

                    if (length == 0)
                        break;

                    offset += length;
                }
            }

            ::close (dir);

            if (listed)
                return;
        }
       #endif

        // Last resort: every descriptor number the process may use.
        struct rlimit limit {};
        int highest = 65536;

        if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < (rlim_t) highest)
            highest = (int) limit.rlim_cur;

        for (int fd = 3; fd < highest; ++fd)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    }

    /** In the child that started the program: waits up to watchNs for the program to end.
        Returns 0 when it ended well or still runs, -1 when it ended with a failure status
        or a signal. Async-signal-safe. */
    int watchExit (pid_t program, long long watchNs)
    {
        struct timespec start {};
        ::clock_gettime (CLOCK_MONOTONIC, &start);

        for (;;)
        {
            int status = 0;
            const auto ended = ::waitpid (program, &status, WNOHANG);

            if (ended == program)
                return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 0 : -1;

            if (ended < 0 && errno != EINTR)
                return 0;   // nothing to watch (a host that has children reaped for it)

            struct timespec now {};
            ::clock_gettime (CLOCK_MONOTONIC, &now);
            const long long elapsed = (long long) (now.tv_sec - start.tv_sec) * 1000000000LL
                                    + (long long) (now.tv_nsec - start.tv_nsec);

            if (elapsed >= watchNs)
                return 0;

            struct timespec tick { 0, 10 * 1000 * 1000 };
            ::nanosleep (&tick, nullptr);
        }
    }
}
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
    return runOpener (arguments, 0);
}

bool BrowserLauncher::runOpener (const juce::StringArray& arguments, int watchMs, const std::function<bool()>& giveUp)
{
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;

   #if JUCE_WINDOWS
    // ShellExecute opens the URL without a command interpreter, and says whether it did.
    juce::ignoreUnused (watchMs, giveUp);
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

    const long long watchNs = (long long) juce::jmax (0, watchMs) * 1000000LL;

    // The program is started by a grandchild: the child watches it for watchMs at most,
    // then exits and is reaped here, so the program belongs to init and leaves no defunct
    // process behind. A close-on-exec pipe carries the outcome: it closes empty when the
    // program started (and did not fail while watched), and carries a number when the
    // exec failed (its errno) or the program ended with a failure status (-1).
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
            const int failure = grandchild < 0 ? (errno != 0 ? errno : -1) : watchExit (grandchild, watchNs);

            if (failure != 0)
            {
                [[maybe_unused]] const auto n = ::write (report[1], &failure, sizeof (failure));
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

        // Nothing of the host's (its project files, sockets, pipes) reaches the program.
        closeInheritedDescriptorsOnExec();

        ::execvp (argv[0], argv.data());

        const int error = errno;
        [[maybe_unused]] const auto n = ::write (report[1], &error, sizeof (error));
        ::_exit (127);
    }

    ::close (report[1]);

    // The report comes when the exec failed, the program failed or the watch is over.
    bool gaveUp = false;

    for (;;)
    {
        struct pollfd waiting { report[0], POLLIN, 0 };
        const int ready = ::poll (&waiting, 1, giveUp != nullptr ? 50 : -1);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready == 0)
        {
            if (giveUp != nullptr && giveUp())
            {
                gaveUp = true;
                break;
            }

            continue;
        }

        break;
    }

    int failure = 0;
    ssize_t got = 0;

    if (gaveUp)
        ::kill (child, SIGKILL);   // only the watcher: the program runs on, on its own
    else
        while ((got = ::read (report[0], &failure, sizeof (failure))) < 0 && errno == EINTR) {}

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    ::close (report[0]);
    return gaveUp || got == 0;
   #endif
}
