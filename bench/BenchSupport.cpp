/*
 * Reads elapsed time and this process's memory figures from procfs, and sets up a scratch home
 * under /tmp whose config points the client at a given server origin.
 */
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

long statusKb (const char* key)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (key) + ":";

    // A line matches only when it starts with the key and colon; strtol skips the spaces after it
    // and stops at the unit.
    while (std::getline (in, line))
        if (line.rfind (prefix, 0) == 0)
            return std::strtol (line.c_str() + prefix.size(), nullptr, 10);

    // Also returned when the status file cannot be opened.
    return -1;
}

void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

juce::File makeBenchHome (const std::string& origin)
{
    char pattern[] = "/tmp/tamo-bench-home-XXXXXX";

    // mkdtemp fills in the X's in place, so pattern then names the folder it created.
    if (::mkdtemp (pattern) == nullptr)
    {
        std::perror ("mkdtemp");
        return {};
    }

    ::setenv ("HOME", pattern, 1);
    ::setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv ("no_proxy", "127.0.0.1,localhost", 1);

    const juce::File home (pattern);
    home.getChildFile (".config/TAMO").createDirectory();
    home.getChildFile (".config/TAMO/server.txt").replaceWithText (origin);
    return home;
}
