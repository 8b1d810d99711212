// A large catalogue read and listed: 5 000 songs of six takes with six files each (about
// 24.5 MB of JSON) served by a loopback server.
//
//   read:  TamoApi::songs, from the call to its answer on the message thread: the exchange,
//          the body read and parsed on the client's pool. Peak growth of resident memory.
//   parse: AnswerBody::parseJson on the body alone, the part of read that is not transfer.
//   list:  TamoEditor::applySongs with that answer on the message thread: rows, reselection
//          of the remembered song 4000, takes, cards and layout; per song row too. list/1
//          replaces an equal list, freed there as on a Refresh; list/0 applies the same one.
// Peak growth: the resident size's peak above where it stood, freed memory returned first.
//
// Run: build-bench/bench/tamo_catalogue_bench (no display needed; or under xvfb-run -a).
#include "BenchSupport.h"
#include "Catalogue.h"
#include "LoopbackServer.h"
#include "MessagePump.h"
#include "client/TamoApi.h"
#include "editor/TamoEditor.h"
#include "processor/TamoProcessor.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <malloc.h>

#include <memory>
#include <optional>
#include <thread>

namespace
{
    constexpr int songCount = 5000;

    /** Serves the catalogue from one copy: each answer is written from it, never copied. */
    struct Server : LoopbackServer
    {
        std::shared_ptr<const std::string> body = std::make_shared<const std::string> (catalogueJson (songCount));

        Server()
        {
            http.Get ("/api/desktop/songs", [this] (const httplib::Request&, httplib::Response& res)
            {
                res.set_content_provider (body->size(), "application/json",
                                          [text = body] (size_t offset, size_t length, httplib::DataSink& sink)
                                          {
                                              sink.write (text->data() + offset, std::min (length, text->size() - offset));
                                              return true;
                                          });
            });

            start();
        }
    };

    Server* server = nullptr;

    double megabytes (long kb) { return (double) kb / 1024.0; }

    /** The resident size once freed memory has gone back to the system, the peak reset to it:
        what a measurement's peak grows from. */
    long settledKb()
    {
        ::malloc_trim (0);
        const auto kb = statusKb ("VmRSS");
        resetPeak();
        return kb;
    }

    /** One songs call, from the call to its answer on the message thread. */
    TamoApi::Result readSongs (TamoApi& api)
    {
        std::optional<TamoApi::Result> answer;
        api.songs ([&] (TamoApi::Result r) { answer = std::move (r); });
        MessagePump::until ([&] { return answer.has_value(); }, 120000);
        return answer.value_or (TamoApi::Result {});
    }

    void read (benchmark::State& state)
    {
        TamoApi api;
        readSongs (api);   // the pool's threads started, the connection's first costs paid
        long peakGrowthKb = 0;
        int songs = 0;

        for (auto _ : state)
        {
            const auto before = settledKb();
            const auto start = Clock::now();
            {
                const auto answer = readSongs (api);
                state.SetIterationTime (secondsSince (start));
                songs = answer.json.size();

                if (! answer.ok())
                    state.SkipWithError (answer.error.toRawUTF8());
            }
            peakGrowthKb = std::max (peakGrowthKb, statusKb ("VmHWM") - before);
        }

        state.counters["songs"] = songs;
        state.counters["bodyMB"] = (double) server->body->size() / (1024.0 * 1024.0);
        state.counters["peakGrowthMB"] = megabytes (peakGrowthKb);
    }

    void parse (benchmark::State& state)
    {
        const auto& body = *server->body;
        long peakGrowthKb = 0, heldKb = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            const auto before = settledKb();
            state.ResumeTiming();
            juce::var json;
            const bool isJson = AnswerBody::parseJson (body.data(), body.size(), json, TamoApi::songsAnswerBytes);
            benchmark::DoNotOptimize (json);

            if (! isJson || json.size() != songCount)
                state.SkipWithError ("the catalogue did not parse");

            peakGrowthKb = std::max (peakGrowthKb, statusKb ("VmHWM") - before);
            heldKb = statusKb ("VmRSS") - before;
        }

        state.counters["peakGrowthMB"] = megabytes (peakGrowthKb);
        state.counters["listMB"] = megabytes (heldKb);   // what the parsed list itself holds
    }

    // Argument 1: each answer replaces an equal list, which is freed here as on a Refresh;
    // 0: the same answer again, nothing freed (what tamo_song_list_bench's loadSongs times).
    void list (benchmark::State& state)
    {
        const bool replace = state.range (0) != 0;
        auto processor = std::make_unique<TamoProcessor>();
        processor->songId.set ("song-4000");
        auto editor = std::make_unique<TamoEditor> (*processor);

        TamoApi::Result answer;
        answer.status = 200;
        AnswerBody::parseJson (server->body->data(), server->body->size(), answer.json, TamoApi::songsAnswerBytes);
        editor->applySongs (answer);

        for (auto _ : state)
        {
            // A fresh answer each time, parsed outside the timing, as the pool hands it over.
            TamoApi::Result next = answer;

            if (replace)
            {
                state.PauseTiming();
                AnswerBody::parseJson (server->body->data(), server->body->size(), next.json, TamoApi::songsAnswerBytes);
                state.ResumeTiming();
            }

            editor->applySongs (next);
        }

        if (editor->getNumRows() != songCount || editor->selectedSong != 4000)
            state.SkipWithError ("the list was not loaded");

        state.counters["perRow"] = benchmark::Counter ((double) songCount * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        editor.reset();
        processor.reset();
    }
}

BENCHMARK (read)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (parse)->Unit (benchmark::kMillisecond)->Iterations (5)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (list)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (5)->Repetitions (3)->ReportAggregatesOnly (true);

int main (int argc, char** argv)
{
    Server catalogue;
    server = &catalogue;

    const auto home = makeBenchHome (catalogue.origin());
    if (home == juce::File())
        return 1;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    home.deleteRecursively();
    return 0;
}
