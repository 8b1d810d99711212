// Vocal upload: TamoApi::uploadVocal against `curl -F` of the same file to the same loopback server.
//
//   tamo_upload_bench [megabytes = 500] [rounds = 2]
//
// Writes a file of the given size (random blocks) into a scratch folder and serves
// /api/desktop/vocal from a child process that reads each request body and drops it, so the
// server's own memory never counts as ours. Each round sends the file once with
// TamoApi::uploadVocal and once with the curl program, alternating which goes first.
// Prints the best throughput of each, their ratio, and how far this process's resident
// memory peaked above where it stood before each upload.

#include "BenchSupport.h"
#include "client/TamoApi.h"
#include "MessagePump.h"

#include <httplib.h>

#include <juce_events/juce_events.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    /** Starts the server in a child process (before this process has any threads) and
        returns its port, or 0. Each upload's form is parsed and dropped; the answer
        gives the number of bytes its parts held. */
    int startServer (pid_t& child)
    {
        int portPipe[2];

        if (::pipe (portPipe) != 0)
            return 0;

        child = ::fork();

        if (child == 0)
        {
            ::close (portPipe[0]);
            httplib::Server http;

            http.Post ("/api/desktop/vocal", [] (const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader)
            {
                size_t bytes = 0;
                reader ([] (const httplib::MultipartFormData&) { return true; },
                        [&bytes] (const char*, size_t length) { bytes += length; return true; });
                res.set_content (R"({"ok": true, "bytes": )" + std::to_string (bytes) + "}", "application/json");
            });

            const int port = http.bind_to_any_port ("127.0.0.1");
            [[maybe_unused]] const auto n = ::write (portPipe[1], &port, sizeof (port));
            ::close (portPipe[1]);
            http.listen_after_bind();
            ::_exit (0);
        }

        ::close (portPipe[1]);
        int port = 0;

        if (child < 0 || ::read (portPipe[0], &port, sizeof (port)) != (ssize_t) sizeof (port))
            port = 0;

        ::close (portPipe[0]);
        return port;
    }

    /** `curl -F` with the same fields and file; returns its exit status. No shell. */
    int runCurl (const std::string& url, const std::string& file)
    {
        const pid_t pid = ::fork();

        if (pid == 0)
        {
            const auto filePart = "file=@" + file + ";type=audio/wav";
            ::execlp ("curl", "curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--output", "/dev/null",
                      "-H", "Authorization: Bearer bench",
                      "-F", "song=bench", "-F", "track=take", "-F", "rights=yes", "-F", "offsetMs=0",
                      "-F", filePart.c_str(), url.c_str(), (char*) nullptr);
            ::_exit (127);
        }

        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
}

int main (int argc, char** argv)
{
    const long megabytes = argc > 1 ? std::max (1L, std::atol (argv[1])) : 500;
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 2;
    const auto total = (juce::int64) megabytes * 1024 * 1024;

    pid_t server = -1;
    const int port = startServer (server);

    if (port <= 0)
    {
        std::fprintf (stderr, "the server did not start\n");
        return 1;
    }

    // A home of our own, so the client finds our server.
    const auto origin = "http://127.0.0.1:" + std::to_string (port);
    const auto home = makeBenchHome (origin);

    if (home == juce::File())
    {
        ::kill (server, SIGTERM);
        return 1;
    }

    int exitCode = 0;

    {
        // The file, written in blocks so that writing it costs no memory either.
        const auto wav = home.getChildFile ("TAMO vocal bench.wav");
        {
            juce::FileOutputStream out (wav);
            juce::HeapBlock<char> block (1 << 20);
            juce::Random random (42);

            for (int i = 0; i < (1 << 20); ++i)
                block[i] = (char) random.nextInt (256);

            for (juce::int64 written = 0; written < total; written += (1 << 20))
                out.write (block.get(), (size_t) std::min<juce::int64> (1 << 20, total - written));
        }

        juce::ScopedJuceInitialiser_GUI juce;
        TamoApi api;

        double bestTamo = 0, bestCurl = 0;
        long worstGrowthKb = 0;

        for (int round = 0; round < rounds && exitCode == 0; ++round)
        {
            for (int turn = 0; turn < 2; ++turn)
            {
                const bool tamoTurn = (turn == 0) == (round % 2 == 0);

                if (tamoTurn)
                {
                    const long before = statusKb ("VmRSS");
                    resetPeak();

                    bool done = false;
                    TamoApi::Result result;
                    const auto start = Clock::now();
                    api.uploadVocal ("bench", "take", wav, 0, [&] (TamoApi::Result r) { result = r; done = true; });

                    while (! done)
                        MessagePump::run (5);

                    const auto seconds = secondsSince (start);
                    worstGrowthKb = std::max (worstGrowthKb, statusKb ("VmHWM") - before);

                    // The server reports the bytes the parts held: the file plus the fields.
                    const auto received = static_cast<juce::int64> (result.json.getProperty ("bytes", 0));

                    if (! result.ok() || received < total)
                    {
                        std::fprintf (stderr, "upload failed: %d %s (%lld bytes)\n", result.status,
                                      result.error.toRawUTF8(), (long long) received);
                        exitCode = 1;
                        break;
                    }

                    bestTamo = std::max (bestTamo, (double) total / seconds);
                }
                else
                {
                    const auto start = Clock::now();
                    const int status = runCurl (origin + "/api/desktop/vocal", wav.getFullPathName().toStdString());
                    const auto seconds = secondsSince (start);

                    if (status != 0)
                    {
                        std::fprintf (stderr, "curl failed with status %d\n", status);
                        exitCode = 1;
                        break;
                    }

                    bestCurl = std::max (bestCurl, (double) total / seconds);
                }
            }
        }

        if (exitCode == 0)
        {
            const double mb = 1024.0 * 1024.0;
            std::printf ("file: %ld MB over loopback, best of %d rounds\n", megabytes, rounds);
            std::printf ("TamoApi::uploadVocal  %8.1f MB/s   peak RSS growth %ld kB\n", bestTamo / mb, worstGrowthKb);
            std::printf ("curl -F               %8.1f MB/s\n", bestCurl / mb);
            std::printf ("ratio upload/curl  %.2f\n", bestTamo / bestCurl);
        }

        wav.deleteFile();
    }

    ::kill (server, SIGTERM);
    ::waitpid (server, nullptr, 0);
    home.deleteRecursively();
    return exitCode;
}
