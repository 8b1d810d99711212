/*
 * Drives each TamoApi call against a FakeService whose replies are set per method and path with
 * on(), and whose log of received requests is read back through requests() and count(). Each call
 * starts on the test thread, and its callback is awaited with MessagePump, so a result is seen
 * only once the message loop delivers it. The tests cover the exact bytes each call sends and that
 * bodies are fixed when the call is made. They also cover how answers of the wrong shape, answers
 * from something other than the service, answers over a size cap and answers cut off in transit
 * become results, and that a 401 forgets the token the call sent.
 */
#include <gtest/gtest.h>

#include "client/TamoApi.h"
#include "Catalogue.h"
#include "FakeService.h"
#include "JsonObject.h"
#include "MessagePump.h"
#include "TestHome.h"

#include <functional>
#include <map>
#include <optional>

namespace
{
    using Call = std::function<void (TamoApi&, TamoApi::Callback)>;

    // Gives the exact UTF-8 bytes of a string, so expected request bodies can be compared byte for
    // byte with what the fake logged.
    std::string bytesOf (const juce::String& s) { return std::string (s.toRawUTF8(), s.getNumBytesAsUTF8()); }

    // Repeats one UTF-8 sequence, making texts whose character count and byte count differ, so
    // cuts made by characters can be told apart from cuts made by bytes.
    juce::String repeated (const char* utf8, int times)
    {
        juce::String s;

        for (int i = 0; i < times; ++i)
            s << juce::String::fromUTF8 (utf8);

        return s;
    }

    // Sets id, name and text in that order, which is the key order the written body keeps, so the
    // expected bodies list the keys the same way.
    juce::var section (const juce::String& id, const juce::String& name, const juce::String& text)
    {
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("name", name);
        o->setProperty ("text", text);
        return juce::var (o.get());
    }

    // Each test gets its own TestHome and FakeService, and the home is pointed at the fake's
    // origin in the constructor, before any TamoApi in the test body is built.
    struct ServiceCalls : ::testing::Test
    {
        TestHome home;
        FakeService service;

        // Runs before the test body, so every client the body creates talks to this test's fake.
        ServiceCalls() { home.useService (service.origin()); }

        // Runs one call and waits for its one result on the message thread.
        static TamoApi::Result resultOf (TamoApi& api, const Call& call, int timeoutMs = 10000)
        {
            // Stays empty until the callback runs, which lets the check below tell whether the
            // call answered on the caller's stack.
            std::optional<TamoApi::Result> result;
            call (api, [&] (TamoApi::Result r) { result = r; });
            EXPECT_FALSE (result.has_value());   // never answered on the caller's stack
            EXPECT_TRUE (MessagePump::until ([&] { return result.has_value(); }, timeoutMs));
            // On a timeout the expectation above has already failed; an empty Result is returned
            // so that the caller's own checks fail instead of reading a missing value.
            return result.value_or (TamoApi::Result {});
        }
    };

    // One of each call, with the route the fake serves it on.
    struct Route
    {
        // Used in traces, and by one test to pair each route with a body by position.
        const char* name;
        std::string method, path;
        Call call;
    };

    // Order matters: tests index into this list (0 is me, 1 is songs, 3 is putLyrics), and
    // AnswersOfAnotherShapeNeverFailACall pairs it with its bodies array by position. Moving or
    // adding an entry changes which body each route gets.
    std::vector<Route> everyJsonRoute()
    {
        return {
            { "me",        "GET",  "/api/desktop/me",                [] (TamoApi& a, TamoApi::Callback cb) { a.me (cb); } },
            { "songs",     "GET",  "/api/desktop/songs",             [] (TamoApi& a, TamoApi::Callback cb) { a.songs (cb); } },
            { "getLyrics", "GET",  "/api/desktop/songs/s1/lyrics",   [] (TamoApi& a, TamoApi::Callback cb) { a.getLyrics ("s1", cb); } },
            { "putLyrics", "PUT",  "/api/desktop/songs/s1/lyrics",   [] (TamoApi& a, TamoApi::Callback cb) { a.putLyrics ("s1", juce::Array<juce::var>(), 7, cb); } },
            { "score",     "POST", "/api/desktop/songs/s1/score",    [] (TamoApi& a, TamoApi::Callback cb) { a.score ("s1", cb); } },
            { "rewrite",   "POST", "/api/desktop/songs/s1/rewrite",  [] (TamoApi& a, TamoApi::Callback cb) { a.rewrite ("s1", "v1", {}, cb); } },
            { "newTake",   "POST", "/api/audio",                     [] (TamoApi& a, TamoApi::Callback cb) { a.newTake ("s1", "warm", {}, cb); } },
        };
    }
}

//==============================================================================
TEST_F (ServiceCalls, EachCallSendsItsMethodPathHeadersAndExactBody)
{
    // target is the request target as the fake logged it, so path escaping is checked exactly.
    // body is the exact expected bytes, empty for calls that send none.
    struct Case
    {
        const char* name;
        Call call;
        std::string method, target, body;
    };

    // Holds a quote and a line break, which must arrive escaped in the saved body while the other
    // bytes pass through unchanged.
    const auto lyricLine = juce::String::fromUTF8 ("D\xc3\xa9j\xc3\xa0 \"vu\"\nsecond line");
    const auto longInstruction = "ab" + repeated ("\xc3\xa9", 299);    // 301 characters, 600 bytes
    const auto longStyle = repeated ("\xc3\xa9", 500);                 // 500 characters, 1000 bytes

    // The song id is escaped as one path segment, with space, slash, question mark, hash and
    // percent all encoded. A base version of 0 or below leaves baseUpdatedAt out, and 3000000000,
    // above 2^31, must be written whole. The 301-character instruction keeps its first 300 (ab
    // plus 298 repeats), the 500-character style keeps 400, and empty voices are kept.
    const Case cases[] = {
        { "account", [] (TamoApi& a, TamoApi::Callback cb) { a.me (cb); },
          "GET", "/api/desktop/me", "" },

        { "songs", [] (TamoApi& a, TamoApi::Callback cb) { a.songs (cb); },
          "GET", "/api/desktop/songs", "" },

        { "lyrics, id escaped as one segment",
          [] (TamoApi& a, TamoApi::Callback cb) { a.getLyrics (juce::String::fromUTF8 ("ab cd/1?x#\xc3\xa9%"), cb); },
          "GET", "/api/desktop/songs/ab%20cd%2F1%3Fx%23%C3%A9%25/lyrics", "" },

        { "save above 2^31",
          [&] (TamoApi& a, TamoApi::Callback cb)
          {
              a.putLyrics ("s-1", juce::Array<juce::var> { section ("v1", "Verse 1", lyricLine) }, 3000000000LL, cb);
          },
          "PUT", "/api/desktop/songs/s-1/lyrics",
          "{\"sections\": [{\"id\": \"v1\", \"name\": \"Verse 1\", \"text\": \"D\xc3\xa9j\xc3\xa0 \\\"vu\\\"\\nsecond line\"}], "
          "\"baseUpdatedAt\": 3000000000}" },

        { "save without a base version",
          [] (TamoApi& a, TamoApi::Callback cb) { a.putLyrics ("s-1", juce::Array<juce::var>(), 0, cb); },
          "PUT", "/api/desktop/songs/s-1/lyrics", "{\"sections\": []}" },

        { "save with a negative base version",
          [] (TamoApi& a, TamoApi::Callback cb) { a.putLyrics ("s-1", juce::Array<juce::var>(), -5, cb); },
          "PUT", "/api/desktop/songs/s-1/lyrics", "{\"sections\": []}" },

        { "score, id characters that stay",
          [] (TamoApi& a, TamoApi::Callback cb) { a.score ("Ab-9_x.y(1)!$'*,", cb); },
          "POST", "/api/desktop/songs/Ab-9_x.y(1)!$'*,/score", "{}" },

        { "rewrite without instruction",
          [] (TamoApi& a, TamoApi::Callback cb) { a.rewrite ("s1", "v1", {}, cb); },
          "POST", "/api/desktop/songs/s1/rewrite", "{\"sectionId\": \"v1\"}" },

        { "rewrite, empty section id, instruction cut at 300 characters",
          [&] (TamoApi& a, TamoApi::Callback cb) { a.rewrite ("s1", {}, longInstruction, cb); },
          "POST", "/api/desktop/songs/s1/rewrite",
          "{\"sectionId\": \"\", \"instruction\": \"ab" + bytesOf (repeated ("\xc3\xa9", 298)) + "\"}" },

        { "new take, style cut at 400 characters, empty voice kept",
          [&] (TamoApi& a, TamoApi::Callback cb) { a.newTake ("s1", longStyle, { "airy", "", "raspy" }, cb); },
          "POST", "/api/audio",
          "{\"songId\": \"s1\", \"style\": \"" + bytesOf (repeated ("\xc3\xa9", 400)) + "\", \"voiceStyle\": [\"airy\", \"\", \"raspy\"]}" },

        { "new take, empty style and no voices",
          [] (TamoApi& a, TamoApi::Callback cb) { a.newTake ("s1", {}, {}, cb); },
          "POST", "/api/audio", "{\"songId\": \"s1\", \"style\": \"\", \"voiceStyle\": []}" },
    };

    // One stored token and one client serve every case, so each case also checks that the bearer
    // header goes on every kind of call.
    home.storeToken ("tok-1");
    TamoApi api;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The log grows across cases, so the size before the call shows that exactly one request
        // went out for this case.
        const auto before = service.requests().size();

        resultOf (api, c.call);

        const auto log = service.requests();
        ASSERT_EQ (log.size(), before + 1);
        const auto& r = log.back();

        EXPECT_EQ (r.method, c.method);
        EXPECT_EQ (r.target, c.target);
        EXPECT_EQ (r.body, c.body);
        EXPECT_EQ (r.header ("Authorization"), "Bearer tok-1");
        // Content-Type is sent only with a body, so the GETs carry neither.
        EXPECT_EQ (r.header ("Content-Type"), c.body.empty() ? "" : "application/json");
    }
}

TEST_F (ServiceCalls, ABodyIsFixedWhenTheCallIsMade)
{
    service.on ("POST", "/api/audio", FakeService::json (200, R"({"id": "t9"})"));
    service.on ("PUT", "/api/desktop/songs/s1/lyrics", FakeService::json (200, "{}"));

    TamoApi api;
    juce::String style ("warm");
    juce::StringArray voices { "airy" };
    juce::Array<juce::var> sections { section ("v1", "Verse", "one") };

    int answered = 0;
    api.newTake ("s1", style, voices, [&] (TamoApi::Result r) { EXPECT_EQ (r.json["id"].toString(), "t9"); ++answered; });
    api.putLyrics ("s1", sections, 1, [&] (TamoApi::Result) { ++answered; });

    // Changing the caller's values after the calls are made must not reach the bodies. That
    // includes the section object, which the var holds by reference, so each body has to be
    // written when its call is made.
    style = "cold";
    voices.set (0, "raspy");
    sections.getReference (0).getDynamicObject()->setProperty ("text", "changed");

    ASSERT_TRUE (MessagePump::until ([&] { return answered == 2; }));

    for (auto& r : service.requests())
    {
        // The two calls may be served in either order, so each logged body is matched by its
        // method.
        if (r.method == "POST")
            EXPECT_EQ (r.body, R"({"songId": "s1", "style": "warm", "voiceStyle": ["airy"]})");
        else
            EXPECT_EQ (r.body, R"({"sections": [{"id": "v1", "name": "Verse", "text": "one"}], "baseUpdatedAt": 1})");
    }
}

TEST_F (ServiceCalls, LyricsDocumentsComeBackWholeAndA409CarriesTheStoredOne)
{
    // updatedAt lies above 2^32, to show it comes back as a 64-bit integer rather than cut to int.
    const std::string document = R"({"sections": [{"id": "v1", "name": "Verse", "text": "la"}],
                                     "updatedAt": 4102444800123, "access": "owner", "score": null})";
    service.on ("GET", "/api/desktop/songs/s1/lyrics", FakeService::json (200, document));
    // A 409 fails with the status text, yet the result still carries the stored document in json,
    // so a caller can see what the service holds.
    service.on ("PUT", "/api/desktop/songs/s1/lyrics", FakeService::json (409, document));

    TamoApi api;

    const auto loaded = resultOf (api, [] (TamoApi& a, TamoApi::Callback cb) { a.getLyrics ("s1", cb); });
    EXPECT_TRUE (loaded.ok());
    EXPECT_EQ (static_cast<juce::int64> (loaded.json["updatedAt"]), 4102444800123LL);

    const auto conflict = resultOf (api, [] (TamoApi& a, TamoApi::Callback cb)
                                    { a.putLyrics ("s1", juce::Array<juce::var>(), 4102444800000LL, cb); });
    EXPECT_FALSE (conflict.ok());
    EXPECT_EQ (conflict.status, 409);
    EXPECT_EQ (conflict.error, "TAMO answered 409");
    EXPECT_EQ (static_cast<juce::int64> (conflict.json["updatedAt"]), 4102444800123LL);
    EXPECT_EQ (conflict.json["sections"][0]["text"].toString(), "la");
    EXPECT_EQ (service.requests().back().body, R"({"sections": [], "baseUpdatedAt": 4102444800000})");
}

TEST_F (ServiceCalls, AnswersOfAnotherShapeNeverFailACall)
{
    // Wrong JSON types, missing keys, no body at all: the call succeeds and readers
    // find empty values.
    const char* bodies[] = { "[1, 2]", R"({"songs": []})", "null", R"("saved")", "42", R"({"options": "none"})", "" };

    const auto routes = everyJsonRoute();
    // One body per route, paired by position, so each route meets a different wrong shape; the
    // empty body counts as a success with no data.
    ASSERT_EQ (std::size (bodies), routes.size());

    TamoApi api;

    for (size_t i = 0; i < routes.size(); ++i)
    {
        auto& route = routes[i];
        SCOPED_TRACE (std::string (route.name) + " answered " + bodies[i]);
        service.on (route.method, route.path, FakeService::json (200, bodies[i]));

        const auto r = resultOf (api, route.call);
        EXPECT_TRUE (r.ok());
        EXPECT_EQ (r.status, 200);
        EXPECT_TRUE (r.error.isEmpty());
        // Reading a missing key, or reading from an array or a void, gives an empty var, which
        // reads as an empty string, 0 and size 0.
        EXPECT_EQ (r.json["name"].toString(), "");
        EXPECT_EQ (static_cast<int> (r.json["updatedAt"]), 0);
        EXPECT_EQ (r.json["options"].size(), 0);
    }

    // The song list read from an object is no list at all.
    service.on ("GET", "/api/desktop/songs", FakeService::json (200, R"({"id": "s1"})"));
    EXPECT_EQ (resultOf (api, routes[1].call).json.getArray(), nullptr);
}

// Something between the plug-in and the service (a sign-in portal, a captive network) may
// answer a call with a web page, straight away or after a redirect, or hand on a body cut
// short that still arrives as whole. Such an answer is not the service's: every JSON call
// fails with a text and no data, and keeps its token.
TEST_F (ServiceCalls, AnAnswerThatIsNotTheServicesOwnFailsEveryCall)
{
    const std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>"
                             "<body><form method=\"post\"><input name=\"user\"></form></body></html>";

    // The redirect turns a POST into a GET. It keeps a PUT a PUT (a custom method) with no
    // body and no length, which the fake's server would wait for until the connection
    // closes: a save stands for itself with the page answered at once.
    for (auto* method : { "GET", "POST" })
    {
        FakeService::Reply signIn;
        signIn.body = page;
        signIn.contentType = "text/html; charset=utf-8";
        service.on (method, "/signin", signIn);
    }

    FakeService::Reply redirect;
    redirect.status = 302;
    redirect.contentType = "text/html";
    redirect.body = "<a href=\"/signin\">Moved</a>";
    redirect.headers = { { "Location", "/signin" } };

    // Built with json() and then relabelled, so only its content type marks it as a page.
    FakeService::Reply pageAtOnce = FakeService::json (200, page);
    pageAtOnce.contentType = "text/html";

    // Ends inside a string, so it can't be parsed, yet it is served as a complete body rather than
    // a broken connection.
    const FakeService::Reply cutShort = FakeService::json (200, R"({"id": "t9", "sections": [{"id": "v1", "text": "la)");

    // reachesThePage marks the answer that is followed to /signin, so exactly one GET of the page
    // is logged for it.
    struct Answer { const char* name; FakeService::Reply reply; bool reachesThePage; };
    const Answer answers[] = {
        { "redirected to a sign-in page", redirect,   true },
        { "a page at once",               pageAtOnce, false },
        { "JSON cut short",               cutShort,   false },
    };

    home.storeToken ("tok");

    for (auto& route : everyJsonRoute())
    {
        for (auto& answer : answers)
        {
            // A redirected PUT is skipped because, as said above, the fake would wait on it until
            // the connection closes.
            if (route.method == "PUT" && answer.reachesThePage)
                continue;

            SCOPED_TRACE (std::string (route.name) + ", " + answer.name);
            service.on (route.method, route.path, answer.reply);
            // The page count before the call shows whether this one call followed the redirect.
            const auto pagesBefore = service.count ("GET", "/signin");

            // A fresh client per case, each starting with the stored token, so hasToken below
            // shows that an unreadable answer leaves the token in place.
            TamoApi api;
            const auto r = resultOf (api, route.call);
            EXPECT_FALSE (r.ok());
            // The status stays 200: the failure comes from the bytes, not from the status.
            EXPECT_EQ (r.status, 200);
            EXPECT_EQ (r.error, TamoApi::answerUnreadableText);
            EXPECT_TRUE (r.json.isVoid());
            EXPECT_TRUE (api.hasToken());

            const auto pages = service.count ("GET", "/signin");
            EXPECT_EQ (pages - pagesBefore, answer.reachesThePage ? 1u : 0u);
        }
    }

    // A save with no version asks for the current lyrics first: answered by the page, it
    // sends nothing over the lyrics the service holds.
    const auto lyricsPath = TamoApi::songPath ("s1", "lyrics").toStdString();
    // The GET for the current version is redirected while the PUT would succeed, so a PUT count
    // still unchanged afterwards shows the save stopped before writing.
    service.on ("GET", lyricsPath, redirect);
    service.on ("PUT", lyricsPath, FakeService::json (200, R"({"sections": [], "updatedAt": 5})"));
    const auto putsBefore = service.count ("PUT", lyricsPath);

    TamoApi api;
    const auto save = resultOf (api, [] (TamoApi& a, TamoApi::Callback cb)
                                {
                                    // The function passed here returns true for any lyrics, so it
                                    // can't be what stops the save.
                                    a.putUnversionedLyrics ("s1", juce::Array<juce::var> { section ("v1", "Verse", "mine") },
                                                            [] (const juce::var&) { return true; }, cb);
                                });
    EXPECT_EQ (save.error, TamoApi::answerUnreadableText);
    EXPECT_EQ (service.count ("PUT", lyricsPath), putsBefore);

    // The device link: a start answered by the page shows no code and polls nothing; a poll
    // answered by it ends the link with the text and stores no token.
    api.setBrowserRunner ([] (const juce::StringArray&) { return true; });
    // Signs out first, so each link case starts with no token, and the checks at its end show that
    // a failed link stored none.
    api.setToken ({});

    struct LinkCase { const char* name; bool startIsPage; };
    for (auto& c : { LinkCase { "start", true }, LinkCase { "poll", false } })
    {
        SCOPED_TRACE (std::string ("link ") + c.name);

        if (c.startIsPage)
            service.on ("POST", "/api/desktop/link", redirect);
        else
            service.on ("POST", "/api/desktop/link",
                        FakeService::json (200, R"({"code": "C1", "poll": "p1", "path": "/approve", "expiresIn": 60})"));

        // The poll is redirected in both cases; only the poll case ever gets far enough to send
        // one.
        service.on ("POST", "/api/desktop/poll", redirect);
        const auto pollsBefore = service.count ("POST", "/api/desktop/poll");

        // Each callback appends, so the counts show how often each one ran, and codes[0] with
        // codeErrors[0] hold what the code callback got.
        juce::StringArray codes, codeErrors, done;
        api.connect (false,
                     [&] (juce::String code, juce::String error, TamoApi::BrowserPage) { codes.add (code); codeErrors.add (error); },
                     [&] (juce::String error) { done.add (error); });

        if (c.startIsPage)
        {
            ASSERT_TRUE (MessagePump::until ([&] { return codes.size() == 1; }));
            EXPECT_EQ (codes[0], "");
            EXPECT_EQ (codeErrors[0], TamoApi::answerUnreadableText);
            MessagePump::run (3000);   // longer than the pause before a poll
            EXPECT_EQ (service.count ("POST", "/api/desktop/poll"), pollsBefore);
        }
        else
        {
            // Allows up to 15 s because the poll is sent only after a pause.
            ASSERT_TRUE (MessagePump::until ([&] { return done.size() == 1; }, 15000));
            EXPECT_EQ (codes, juce::StringArray ("C1"));
            EXPECT_EQ (done[0], TamoApi::answerUnreadableText);
            // Exactly one poll: the unreadable answer ends the link instead of polling again.
            EXPECT_EQ (service.count ("POST", "/api/desktop/poll"), pollsBefore + 1);
        }

        EXPECT_FALSE (api.hasToken());
        EXPECT_FALSE (home.appFolder().getChildFile ("plugin.token").exists());
    }
}

// A large catalogue is read whole: its songs answer may pass the cap the other calls keep
// (1 800 songs of six takes, about 8.8 MB). A songs answer over its own cap, and an account
// answer over the common one, fail with a text: never an empty list or an empty account.
namespace
{
    /** What a call the plug-in acts on made of one answer: a success, or its text; for a
        download, also whether a file was kept. */
    struct Outcome
    {
        // For a download, ok also needs the file to exist, as the download run below builds it.
        bool ok = false;
        juce::String error;
        bool kept = false;

        // EXPECT_EQ compares Outcomes through this, so all three fields must match.
        bool operator== (const Outcome& o) const { return ok == o.ok && error == o.error && kept == o.kept; }
    };

    // GoogleTest finds PrintTo by argument-dependent lookup and uses it to show an Outcome in a
    // failed comparison.
    void PrintTo (const Outcome& o, std::ostream* os)
    {
        *os << (o.ok ? "ok" : "failed") << " '" << o.error << "'" << (o.kept ? ", kept" : "");
    }

    struct ActedOnCall
    {
        const char* name;
        std::string method, path;
        std::function<Outcome (TamoApi&, const TestHome&)> run;
    };

    // kept is false for any call that downloads nothing.
    Outcome outcomeOf (const TamoApi::Result& r) { return { r.ok(), r.error, false }; }

    // Like resultOf, but waits up to 20 s and reduces the result to an Outcome. It does not check
    // whether the callback ran on the caller's stack.
    Outcome jsonCall (TamoApi& api, const std::function<void (TamoApi&, TamoApi::Callback)>& call)
    {
        std::optional<TamoApi::Result> result;
        call (api, [&] (TamoApi::Result r) { result = r; });
        EXPECT_TRUE (MessagePump::until ([&] { return result.has_value(); }, 20000));
        return outcomeOf (result.value_or (TamoApi::Result {}));
    }

    std::vector<ActedOnCall> callsActedOn()
    {
        return {
            { "upload", "POST", "/api/desktop/vocal", [] (TamoApi& api, const TestHome& home)
              {
                  // Written afresh on each run, so every upload sends the same file.
                  const auto wav = home.tempFolder().getChildFile ("TAMO vocal.wav");
                  wav.replaceWithText ("RIFF vocal");
                  return jsonCall (api, [wav] (TamoApi& a, TamoApi::Callback cb) { a.uploadVocal ("s1", "t1", wav, 0, cb); });
              } },
            { "download", "GET", "/api/desktop/file", [] (TamoApi& api, const TestHome&)
              {
                  const auto song = object ({ { "id", "s1" }, { "title", "Song" } });
                  const auto take = object ({ { "id", "t1" }, { "number", 1 } });
                  const auto file = object ({ { "kind", "mix" }, { "name", "Mix" }, { "file", "f1" } });
                  std::optional<Outcome> outcome;

                  api.prepare (song, take, file, true, [&] (juce::File f, juce::String e)
                  {
                      // Success needs both no error and a file on disk, so a download that reports
                      // no error but leaves no file counts as failed.
                      outcome = Outcome { e.isEmpty() && f.existsAsFile(), e, f.existsAsFile() };
                  });

                  EXPECT_TRUE (MessagePump::until ([&] { return outcome.has_value(); }, 20000));
                  const auto local = TamoApi::localFileFor (song, take, file, true);
                  const auto result = outcome.value_or (Outcome {});
                  // The file the callback reports must be the one localFileFor names, so kept and
                  // the local file agree.
                  EXPECT_EQ (result.kept, local.existsAsFile());
                  local.deleteFile();   // the next answer is fetched again
                  return result;
              } },
            { "lyrics save", "PUT", "/api/desktop/songs/s1/lyrics", [] (TamoApi& api, const TestHome&)
              {
                  return jsonCall (api, [] (TamoApi& a, TamoApi::Callback cb) { a.putLyrics ("s1", juce::Array<juce::var>(), 7, cb); });
              } },
            { "new take", "POST", "/api/audio", [] (TamoApi& api, const TestHome&)
              {
                  return jsonCall (api, [] (TamoApi& a, TamoApi::Callback cb) { a.newTake ("s1", "warm", {}, cb); });
              } },
        };
    }
}

// A service framework labels what it sends as it likes (text/html unless told otherwise,
// or nothing at all), and JUCE's curl stream may lose the label on the way: every call
// whose success the plug-in acts on judges a 2xx by its status and bytes alone. The same
// body gives the same outcome under every label.
TEST_F (ServiceCalls, ATwoXxAnswerMeansWhatItsBytesSayWhateverItsLabel)
{
    // The download's own answer: a fixed header and 400 bytes of 0x01. The length is passed
    // explicitly so that the zero bytes inside the header are kept.
    const std::string wav = std::string ("RIFF\x24\x00\x01\x00WAVEfmt \x10\x00\x00\x00", 20) + std::string (400, '\x01');
    const std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Sign in</body></html>";
    const juce::String unreadable (TamoApi::answerUnreadableText);

    // When own is set, the body comes from the per-call map below instead of bytes; expected holds
    // the outcome for each call name.
    struct Body { const char* name; int status; std::string bytes; bool own; std::map<std::string, Outcome> expected; };
    const Body bodies[] = {
        // No body: the service's word that it is done, except where the bytes are the answer.
        { "empty 200", 200, "", false,  { { "upload",      { true,  "", false } },
                                          { "download",    { false, "Download failed.", false } },
                                          { "lyrics save", { true,  "", false } },
                                          { "new take",    { true,  "", false } } } },
        { "empty 204", 204, "", false,  { { "upload",      { true,  "", false } },
                                          { "download",    { false, "Download failed.", false } },
                                          { "lyrics save", { true,  "", false } },
                                          { "new take",    { true,  "", false } } } },

        // The service's own answer to each call.
        { "its own", 200, {}, true,     { { "upload",      { true,  "", false } },
                                          { "download",    { true,  "", true } },
                                          { "lyrics save", { true,  "", false } },
                                          { "new take",    { true,  "", false } } } },

        // A sign-in page in the service's place.
        { "a page", 200, page, false,   { { "upload",      { false, "Upload failed.", false } },
                                          { "download",    { false, "Download failed.", false } },
                                          { "lyrics save", { false, unreadable, false } },
                                          { "new take",    { false, unreadable, false } } } },
    };

    // Each call's own success body, picked by call name when a Body sets own.
    const std::map<std::string, std::string> own = {
        { "upload", R"({"ok": true})" }, { "download", wav },
        { "lyrics save", R"({"sections": [], "updatedAt": 8})" }, { "new take", R"({"id": "t9"})" },
    };

    // Each body is tried with no label, JSON, plain text and HTML, and must give the same outcome
    // under all four.
    const char* labels[] = { "", "application/json", "text/plain; charset=utf-8", "text/html; charset=utf-8" };

    // One client and one token across all runs, so the final check shows that no answer here made
    // it drop the token.
    home.storeToken ("tok");
    TamoApi api;

    for (auto& call : callsActedOn())
    {
        for (auto& body : bodies)
        {
            for (auto* label : labels)
            {
                SCOPED_TRACE (std::string (call.name) + ", " + body.name + ", labelled '" + label + "'");
                FakeService::Reply reply;
                reply.status = body.status;
                reply.body = body.own ? own.at (call.name) : body.bytes;
                reply.contentType = label;
                service.on (call.method, call.path, reply);

                // Four calls, four bodies and four labels make 64 runs, each compared with the
                // single outcome expected for that call and body.
                EXPECT_EQ (call.run (api, home), body.expected.at (call.name));
            }
        }
    }

    EXPECT_TRUE (api.hasToken());
}

TEST_F (ServiceCalls, ALargeCatalogueIsListedWholeAndAnAnswerOverItsCapFails)
{
    // 1800 songs of six takes, beyond the common cap, so listing them whole proves the songs route
    // has a larger cap of its own.
    const auto catalogue = catalogueJson (1800);
    ASSERT_GT (catalogue.size(), AnswerBody::maxBytes);
    service.on ("GET", "/api/desktop/songs", FakeService::json (200, catalogue));

    TamoApi api;
    const auto routes = everyJsonRoute();
    const int bigWait = 120000;   // moving and parsing megabytes in a sanitized build on shared cores

    const auto listed = resultOf (api, routes[1].call, bigWait);
    EXPECT_TRUE (listed.ok());
    EXPECT_EQ (listed.error, "");
    // Checks the count and the last song's deepest file, so the list was neither cut short nor
    // refused at the common cap.
    ASSERT_EQ (listed.json.size(), 1800);
    EXPECT_EQ (listed.json[1799]["id"].toString(), "song-1799");
    EXPECT_EQ (listed.json[1799]["takes"][5]["files"][5]["kind"].toString(), "guitar");

    struct Case { const char* name; size_t route; size_t bytes; };
    const Case cases[] = {
        { "songs over their cap",    1, TamoApi::songsAnswerBytes + 1 },
        { "account over the common", 0, AnswerBody::maxBytes + 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A JSON text of that many bytes, which the parser would take.
        std::string body = "[\"" + std::string (c.bytes - 4, 'a') + "\"]";
        // The body is a two-character opener, c.bytes - 4 letters and a two-character closer, so
        // its length is exactly c.bytes, one byte over the cap.
        service.on (routes[c.route].method, routes[c.route].path, FakeService::json (200, body));
        body = {};

        const auto r = resultOf (api, routes[c.route].call, bigWait);
        EXPECT_FALSE (r.ok());
        EXPECT_EQ (r.status, 200);
        EXPECT_EQ (r.error, TamoApi::answerUnreadableText);
        EXPECT_TRUE (r.json.isVoid());
    }

    // Refused with a body over the cap: the status says why.
    service.on ("GET", "/api/desktop/me", FakeService::json (503, std::string (AnswerBody::maxBytes + 10, ' ')));
    // Over the cap but refused with 503, the error is the status text rather than the unreadable
    // text, so a size failure doesn't hide why the service refused.
    EXPECT_EQ (resultOf (api, routes[0].call, bigWait).error, "TAMO answered 503");
}

TEST_F (ServiceCalls, A401OnEveryRouteForgetsTheHeldToken)
{
    const auto tokenFile = home.appFolder().getChildFile ("plugin.token");

    for (auto& route : everyJsonRoute())
    {
        SCOPED_TRACE (route.name);
        service.on (route.method, route.path, FakeService::json (401, R"({"error": "Sign in again."})"));

        // Stored again on each round because the previous round's 401 deleted the file, so the
        // client built next starts with a token.
        home.storeToken ("tok");
        TamoApi api;
        ASSERT_TRUE (api.hasToken());

        const auto r = resultOf (api, route.call);
        EXPECT_EQ (r.status, 401);
        EXPECT_EQ (r.error, "Sign in again.");
        EXPECT_FALSE (api.hasToken());   // already gone when the callback runs
        EXPECT_FALSE (tokenFile.exists());
        // Shows the 401 answered a request that carried this same token, which is the token the
        // client then forgets.
        EXPECT_EQ (service.requests().back().header ("Authorization"), "Bearer tok");
    }

    // The link start is a JSON route too.
    service.on ("POST", "/api/desktop/link", FakeService::json (401, ""));
    home.storeToken ("tok");
    TamoApi api;
    juce::String codeError;
    bool called = false;
    // connect has no result for its start, so a refused start arrives as the error of the code
    // callback, here the status text because the body is empty.
    api.connect (false, [&] (juce::String, juce::String e, TamoApi::BrowserPage) { codeError = e; called = true; }, [] (juce::String) {});
    ASSERT_TRUE (MessagePump::until ([&] { return called; }));
    EXPECT_EQ (codeError, "TAMO answered 401");
    EXPECT_FALSE (api.hasToken());
    EXPECT_FALSE (tokenFile.exists());
}

TEST_F (ServiceCalls, AnAnswerCutOffOnTheWayCantReachTamoWhateverItsSize)
{
    // A song list of about 6 MB, and a small answer, each cut off after most of its bytes.
    std::string bigList = "[";
    // Adds entries until the text passes 6 << 20 bytes; only the first entry has no leading comma.
    for (int i = 0; bigList.size() < (6u << 20); ++i)
        bigList += (i > 0 ? ", " : "") + std::string (R"({"id": "s)") + std::to_string (i) + R"(", "title": "A song with a title of some length", "updatedAt": 1700000000000})";
    bigList += "]";

    const std::string smallSave = R"({"sections": [], "updatedAt": 1700000000123})";

    struct Case { const char* name; std::string body; size_t cutAt; size_t route; };
    // cutAfter has the fake stop after that many bytes. Every cut, large or small, must read as
    // unreachable with status 0, not as a parse failure. 27 stops inside the small list, 30 stops
    // before updatedAt.
    const Case cases[] = {
        { "songs, 6 MB cut at 90%",  bigList,   bigList.size() * 9 / 10, 1 },
        { "songs, small cut at 90%", R"([{"id": "s1", "title": "One"}])", 27, 1 },
        { "save, cut before updatedAt", smallSave, 30, 3 },
        { "save, cut one byte short",   smallSave, smallSave.size() - 1, 3 },
    };

    const auto routes = everyJsonRoute();
    TamoApi api;

    // Moving and parsing 6 MB takes seconds in a sanitized build sharing its cores with other tests.
    const int bigWait = 60000;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto reply = FakeService::json (200, c.body);
        reply.cutAfter = (long long) c.cutAt;
        service.on (routes[c.route].method, routes[c.route].path, reply);

        const auto r = resultOf (api, routes[c.route].call, bigWait);
        EXPECT_FALSE (r.ok());
        EXPECT_EQ (r.status, 0);
        EXPECT_EQ (r.error, "Can't reach TAMO. Check your internet connection.");
        EXPECT_TRUE (r.json.isVoid());
    }

    // The same answers whole are read.
    service.on ("GET", "/api/desktop/songs", FakeService::json (200, bigList));
    // The same 6 MB list served whole is read, so the earlier failures come from the cut, not from
    // the size.
    const auto whole = resultOf (api, routes[1].call, bigWait);
    EXPECT_TRUE (whole.ok());
    EXPECT_GT (whole.json.size(), 10000);
}

// Calls resultFromAnswer and the other readers directly on raw bytes, the form in which the pool
// holds an answer, so no request is made.
TEST (AnswerHandling, EachRouteReadsRawBytesAsThePoolDoes)
{
    auto bytes = [] (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); };
    // 200000 nested brackets, too deep for the parser: each reader must refuse them without
    // parsing.
    const auto deep = bytes (std::string (200000, '['));

    // JSON calls
    const auto me = TamoApi::resultFromAnswer (200, bytes (R"({"name": "Ada"})"));
    EXPECT_TRUE (me.ok());
    EXPECT_EQ (me.json["name"].toString(), "Ada");
    EXPECT_TRUE (TamoApi::resultFromAnswer (200, deep).json.isVoid());
    EXPECT_EQ (TamoApi::resultFromAnswer (200, deep).error, TamoApi::answerUnreadableText);
    // A non-2xx answer with an unreadable body falls back to the status text, while a readable
    // error field, as in the 409 below, is used as it stands.
    EXPECT_EQ (TamoApi::resultFromAnswer (418, deep).error, "TAMO answered 418");
    EXPECT_EQ (TamoApi::resultFromAnswer (409, bytes (R"({"error": "Changed elsewhere."})")).error, "Changed elsewhere.");

    // Download refusal and upload answer
    EXPECT_EQ (TamoApi::refusalText (bytes (R"({"error": "Gone."})")), "Gone.");
    EXPECT_EQ (TamoApi::refusalText (deep), "Download failed.");
    EXPECT_EQ (TamoApi::uploadResultFromAnswer (400, deep).error, "Upload failed.");
    EXPECT_TRUE (TamoApi::uploadResultFromAnswer (201, bytes ("stored")).ok());

    // Link start and poll
    struct Case { std::string body; juce::String code; double expiresIn; };
    // expiresIn is read as a number and then bounded: text is parsed and truncated (30.9 gives
    // 30), negatives and NaN give 0, and 1e300 is clamped to 86400. An answer that isn't an object
    // gives an empty code.
    const Case cases[] = {
        { R"({"code": "C1", "poll": "p", "path": "/a", "expiresIn": 60})", "C1", 60 },
        { R"({"code": 7, "expiresIn": "30.9"})",                           "7",  30 },
        { R"({"code": "C", "expiresIn": -5})",                             "C",  0 },
        { R"({"code": "C", "expiresIn": 1e300})",                          "C",  86400 },
        { R"({"code": "C", "expiresIn": "nan"})",                          "C",  0 },
        { "[1]",                                                           "",   0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        const auto link = TamoApi::linkStartFrom (TamoApi::resultFromAnswer (200, bytes (c.body)));
        EXPECT_EQ (link.code, c.code);
        EXPECT_EQ (link.expiresInSeconds, c.expiresIn);
    }

    // Only a 200 hands over a token. It is trimmed, and one with a line break is refused because
    // it would go into a header line.
    EXPECT_EQ (TamoApi::tokenFromPoll (TamoApi::resultFromAnswer (200, bytes (R"({"token": "t"})"))), "t");
    EXPECT_EQ (TamoApi::tokenFromPoll (TamoApi::resultFromAnswer (202, bytes (R"({"token": "t"})"))), "");
    EXPECT_EQ (TamoApi::tokenFromPoll (TamoApi::resultFromAnswer (200, bytes (R"({"token": " t\n"})"))), "t");
    EXPECT_EQ (TamoApi::tokenFromPoll (TamoApi::resultFromAnswer (200, bytes (R"({"token": "t\r\nX: 1"})"))), "");
}
