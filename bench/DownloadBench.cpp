// Take-file download throughput: TamoApi::prepare against curl on the same loopback URL.
//
//   tamo_download_bench [megabytes = 200] [rounds = 3]
//
// A loopback HTTP server streams a file of the given size (a repeating block of random
// bytes, produced on the fly so the server itself holds no copy). Each round fetches it
// once with TamoApi::prepare and once with the curl program, alternating which goes first.
// Prints the best throughput of each, their ratio, and how far the process's resident
// memory peaked above where it stood before each prepare. prepare syncs its file to disk
// before moving it into place and curl does not, so curl is also timed with an fsync of
// its file added, the like-for-like figure.

#include "BenchSupport.h"
#include "LoopbackServer.h"
#include "client/TamoApi.h"
#include "MessagePump.h"

#include <httplib.h>

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
    /** Runs curl with an argument vector (no shell); returns its exit status. */
    int runCurl (const std::string& url, const std::string& out)
    {
        const pid_t pid = ::fork();

        if (pid == 0)
        {
            ::execlp ("curl", "curl", "--silent", "--show-error", "--fail", "--noproxy", "*",
                      "--output", out.c_str(), url.c_str(), (char*) nullptr);
            ::_exit (127);
        }

        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    /** Writes a file's dirty pages to disk, as prepare does before its move. */
    void syncFile (const std::string& path)
    {
        const int fd = ::open (path.c_str(), O_RDONLY);

        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    struct Server : LoopbackServer
    {
        std::vector<char> block;

        explicit Server (size_t total)
            : block (1 << 20)
        {
            juce::Random random (42);
            for (auto& b : block)
                b = (char) random.nextInt (256);

            http.Get ("/api/desktop/file", [this, total] (const httplib::Request&, httplib::Response& res)
            {
                res.set_content_provider (total, "application/octet-stream",
                    [this] (size_t offset, size_t length, httplib::DataSink& sink)
                    {
                        const auto at = offset % block.size();
                        const auto n = std::min (length, block.size() - at);
                        return sink.write (block.data() + at, n);
                    });
            });

            start();
        }
    };
}

int main (int argc, char** argv)
{
    const long megabytes = argc > 1 ? std::max (1L, std::atol (argv[1])) : 200;
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const auto total = (size_t) megabytes * 1024 * 1024;

    Server server (total);

    // A home of our own, so the client finds our server and writes into a scratch Music folder.
    const auto origin = "http://127.0.0.1:" + std::to_string (server.port);
    const auto home = makeBenchHome (origin);

    if (home == juce::File())
        return 1;

    int exitCode = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        TamoApi api;

        auto* song = new juce::DynamicObject();
        song->setProperty ("id", "bench");
        song->setProperty ("title", "Bench");
        auto* take = new juce::DynamicObject();
        take->setProperty ("number", 1);
        auto* file = new juce::DynamicObject();
        file->setProperty ("name", "Mix");
        file->setProperty ("file", "mix");
        const juce::var songVar (song), takeVar (take), fileVar (file);

        const auto target = TamoApi::localFileFor (songVar, takeVar, fileVar, true);
        const auto curlOut = home.getChildFile ("curl.out");
        const auto url = origin + "/api/desktop/file?song=bench&file=mix&format=wav";

        double bestTamo = 0, bestCurl = 0, bestCurlSynced = 0;
        long worstGrowthKb = 0;

        for (int round = 0; round < rounds && exitCode == 0; ++round)
        {
            for (int turn = 0; turn < 2; ++turn)
            {
                const bool tamoTurn = (turn == 0) == (round % 2 == 0);

                if (tamoTurn)
                {
                    target.deleteFile();
                    const long before = statusKb ("VmRSS");
                    resetPeak();

                    bool done = false;
                    juce::String error;
                    const auto start = Clock::now();
                    api.prepare (songVar, takeVar, fileVar, true, [&] (juce::File, juce::String e) { error = e; done = true; });

                    MessagePump::until ([&] { return done; }, std::numeric_limits<int>::max());

                    const auto seconds = secondsSince (start);
                    worstGrowthKb = std::max (worstGrowthKb, statusKb ("VmHWM") - before);

                    if (error.isNotEmpty() || (size_t) target.getSize() != total)
                    {
                        std::fprintf (stderr, "prepare failed: %s (%lld bytes)\n", error.toRawUTF8(), (long long) target.getSize());
                        exitCode = 1;
                        break;
                    }

                    bestTamo = std::max (bestTamo, (double) total / seconds);
                }
                else
                {
                    curlOut.deleteFile();
                    const auto start = Clock::now();
                    const int status = runCurl (url, curlOut.getFullPathName().toStdString());
                    const auto seconds = secondsSince (start);
                    syncFile (curlOut.getFullPathName().toStdString());
                    const auto syncedSeconds = secondsSince (start);

                    if (status != 0 || (size_t) curlOut.getSize() != total)
                    {
                        std::fprintf (stderr, "curl failed with status %d (%lld bytes)\n", status, (long long) curlOut.getSize());
                        exitCode = 1;
                        break;
                    }

                    bestCurl = std::max (bestCurl, (double) total / seconds);
                    bestCurlSynced = std::max (bestCurlSynced, (double) total / syncedSeconds);
                }
            }
        }

        if (exitCode == 0)
        {
            rusage children {};
            ::getrusage (RUSAGE_CHILDREN, &children);

            const double mb = 1024.0 * 1024.0;
            std::printf ("file: %ld MB over loopback, best of %d rounds\n", megabytes, rounds);
            std::printf ("TamoApi::prepare  %8.1f MB/s   peak RSS growth %ld kB\n", bestTamo / mb, worstGrowthKb);
            std::printf ("curl              %8.1f MB/s   peak RSS of curl %ld kB\n", bestCurl / mb, children.ru_maxrss);
            std::printf ("curl + fsync      %8.1f MB/s\n", bestCurlSynced / mb);
            std::printf ("ratio prepare/curl  %.2f   prepare/(curl + fsync)  %.2f\n",
                         bestTamo / bestCurl, bestTamo / bestCurlSynced);
        }

        target.deleteFile();
        curlOut.deleteFile();
    }

    home.deleteRecursively();
    return exitCode;
}
