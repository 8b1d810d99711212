#include <gtest/gtest.h>

#include "client/AnswerBody.h"
#include "client/TamoApi.h"
#include "FakeService.h"
#include "MessagePump.h"
#include "MessageQueueWatch.h"
#include "TestHome.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace
{
    std::string bytesOf (const juce::String& s) { return std::string (s.toRawUTF8(), s.getNumBytesAsUTF8()); }

    // An array holding an array ... `depth` levels deep.
    std::string nested (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); }

    int modeOf (const juce::File& f)
    {
        struct stat st {};
        return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 0777) : -1;
    }

    // A request on a pool thread, the way every call runs it.
    TamoApi::Result requestOnPool (TamoApi& api, const juce::String& path, const juce::String& method = "GET",
                                   const juce::String& body = {})
    {
        TamoApi::Result result;
        juce::WaitableEvent done;
        api.run ([&] { result = api.request (path, method, body, 5000); done.signal(); });
        EXPECT_TRUE (done.wait (20000));
        return result;
    }

    struct RequestCore : ::testing::Test
    {
        TestHome home;
        FakeService service;

        RequestCore() { home.useService (service.origin()); }
    };
}

//==============================================================================
TEST (ClientStart, OriginComesFromServerTxtTrimmedWithoutTrailingSlashes)
{
    struct Case { const char* file; juce::String expected; };
    const Case cases[] = {
        { nullptr,                             TamoApi::builtInOrigin },
        { "  http://127.0.0.1:9/base///\r\n",  "http://127.0.0.1:9/base" },
        { "http://example.test/",              "http://example.test" },
        { " \n\t\r\n",                          "" },   // present but blank: no origin at all
        { "http://127.0.0.1:9/ /\n",            "http://127.0.0.1:9" },   // written back, reads the same
    };

    for (auto& c : cases)
    {
        TestHome home;

        if (c.file != nullptr)
        {
            home.appFolder().createDirectory();
            home.appFolder().getChildFile ("server.txt").replaceWithText (c.file);
        }

        TamoApi api;
        EXPECT_EQ (api.getBaseUrl(), c.expected) << (c.file ? c.file : "(no file)");
    }

    // Bytes that are no UTF-8 are read as characters, so the origin reads the same once
    // written back.
    {
        TestHome garbled;
        const auto file = garbled.appFolder().getChildFile ("server.txt");
        garbled.appFolder().createDirectory();
        file.replaceWithData ("http://127.0.0.1:9/\xc0\x9b\xed\xa0\x80/\n", 26);

        const auto origin = TamoApi().getBaseUrl();
        EXPECT_TRUE (AnswerBody::isWellFormed (origin));
        EXPECT_TRUE (origin.startsWith ("http://127.0.0.1:9/"));

        file.replaceWithData (origin.toRawUTF8(), origin.getNumBytesAsUTF8());
        EXPECT_EQ (TamoApi().getBaseUrl(), origin);
    }

    // A folder named server.txt is not the file.
    TestHome home;
    home.appFolder().getChildFile ("server.txt").createDirectory();
    TamoApi api;
    EXPECT_EQ (api.getBaseUrl(), juce::String (TamoApi::builtInOrigin));
}

TEST (ClientStart, StoredTokenIsReadTrimmedAndTheAppFolderIsPrivate)
{
    TestHome home;
    home.storeToken ("tok-123\r\n");

    TamoApi api;
    EXPECT_EQ (api.getToken(), "tok-123");
    EXPECT_TRUE (api.hasToken());
    EXPECT_EQ (TamoApi::appFolder(), home.appFolder());

    // A token goes into a header line: one with a line break or another control
    // character in it is no token (it would add headers of its own to every request).
    for (auto* stored : { "tok\r\nX-Other: 1", "tok\nen", "a\tb", "\x7f" })
    {
        TestHome broken;
        broken.storeToken (stored);
        EXPECT_FALSE (TamoApi().hasToken()) << stored;
        EXPECT_EQ (TamoApi::tokenFrom (stored), "") << stored;
    }

    // Bytes that are no UTF-8 would be stored back as other bytes: no token either.
    TestHome garbled;
    garbled.appFolder().createDirectory();
    garbled.appFolder().getChildFile ("plugin.token").replaceWithData ("\xc1\x9bx", 3);
    EXPECT_FALSE (TamoApi().hasToken());

    // A byte-order mark before the token is no part of it, however many there are.
    TestHome marked;
    marked.storeToken (juce::String::fromUTF8 ("\xef\xbb\xbf\xef\xbb\xbf tok-bom"));
    EXPECT_EQ (TamoApi().getToken(), "tok-bom");

    TestHome fresh;
    TamoApi signedOut;
    EXPECT_FALSE (signedOut.hasToken());
    EXPECT_TRUE (fresh.appFolder().isDirectory());
    EXPECT_EQ (modeOf (fresh.appFolder()), 0700);
}

TEST (Token, WrittenOwnerOnlyWithoutLineEndAndDeletedOnSignOut)
{
    TestHome home;
    TamoApi api;
    const auto file = home.appFolder().getChildFile ("plugin.token");

    const auto secret = juce::String::fromUTF8 ("secret-\xc3\xa9");
    api.setToken (secret);   // bytes pass through unchanged
    EXPECT_EQ (api.getToken(), secret);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (modeOf (file), 0600);

    juce::MemoryBlock stored;
    file.loadFileAsData (stored);
    EXPECT_EQ (stored.getSize(), (size_t) 9);   // UTF-8, no byte-order mark, no line end
    EXPECT_EQ (std::memcmp (stored.getData(), "secret-\xc3\xa9", 9), 0);

    // Rewriting keeps it private and leaves no temporary files behind.
    api.setToken ("second");
    EXPECT_EQ (file.loadFileAsString(), "second");
    EXPECT_EQ (modeOf (file), 0600);
    EXPECT_EQ (home.appFolder().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (home.appFolder().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);

    api.setToken ({});
    EXPECT_FALSE (api.hasToken());
    EXPECT_FALSE (file.exists());

    api.setToken ({});   // nothing to delete: no error, nothing written
    EXPECT_FALSE (file.exists());

    // A new client reads what the last one stored.
    api.setToken ("third");
    TamoApi next;
    EXPECT_EQ (next.getToken(), "third");
}

//==============================================================================
TEST_F (RequestCore, OutcomesTable)
{
    const juce::String unreadable (TamoApi::answerUnreadableText);

    struct Case
    {
        int status; std::string body; std::string contentType;
        bool ok; juce::String error; bool jsonIsVoid;
    };

    const Case cases[] = {
        { 200, R"({"name": "Ada"})",           "application/json", true,  "",                  false },
        { 200, "",                            "application/json", true,  "",                  true  },
        { 200, " \r\n",                        "application/json", true,  "",                  true  },
        { 204, "",                            "application/json", true,  "",                  true  },

        // A lone JSON value is JSON too: a success with no object or array in it.
        { 200, "null",                        "application/json", true,  "",                  true  },
        { 200, R"("saved")",                  "application/json", true,  "",                  true  },
        { 201, "-4.5e2",                      "application/json", true,  "",                  true  },

        // A 2xx whose body is there but is no JSON is no success: it would hand no data.
        { 201, "not json",                    "text/plain",       false, unreadable,          true  },
        { 200, "<!DOCTYPE html><html></html>", "text/html",       false, unreadable,          true  },
        { 200, R"([{"id": "s1"}, {"id": "s)",  "application/json", false, unreadable,          true  },

        { 404, R"({"error": "No such song."})", "application/json", false, "No such song.",     false },
        { 422, R"({"error": ""})",             "application/json", false, "",                  false },
        { 409, R"({"error": null})",           "application/json", false, "",                  false },
        { 400, R"({"message": "x"})",          "application/json", false, "TAMO answered 400", false },
        { 403, R"(["error"])",                 "application/json", false, "TAMO answered 403", false },
        { 500, "<html>oops</html>",           "text/html",        false, "TAMO answered 500", true  },
        { 503, "",                            "text/plain",       false, "TAMO answered 503", true  },

        // A 3xx that is not followed (no place to go) is a failure that says so.
        { 302, "<html>moved</html>",          "text/html",        false, "TAMO answered 302", true  },
        { 304, "",                            "text/plain",       false, "TAMO answered 304", true  },
        { 300, R"({"error": "Pick one."})",    "application/json", false, "Pick one.",         false },

        // Too deep or too large for the parser: read as a body that is not JSON, never parsed.
        { 200, std::string (200000, '['),      "application/json", false, unreadable,          true  },
        { 200, R"({"x": ")" + std::string (9 << 20, 'a') + "\"}",
                                              "application/json", false, unreadable,          true  },
        { 404, R"({"error": "deep", "x": )" + nested (257) + "}",
                                              "application/json", false, "TAMO answered 404", true  },
        { 404, R"({"error": "big", "x": ")" + std::string (9 << 20, 'a') + "\"}",
                                              "application/json", false, "TAMO answered 404", true  },
        { 200, nested (256),                  "application/json", true,  "",                  false },
        { 200, "[\"" + std::string (1000, '[') + "\"]",
                                              "application/json", true,  "",                  false },
    };

    for (auto& c : cases)
    {
        FakeService::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.contentType = c.contentType;
        service.on ("GET", "/api/case", reply);

        TamoApi api;
        const auto r = requestOnPool (api, "/api/case");

        SCOPED_TRACE (std::to_string (c.status) + " " + c.body.substr (0, 60));
        EXPECT_EQ (r.status, c.status);
        EXPECT_EQ (r.ok(), c.ok);
        EXPECT_EQ (r.error, c.error);
        EXPECT_EQ (r.json.isVoid(), c.jsonIsVoid);
    }
}

TEST_F (RequestCore, NoAnswerIsUnreachable)
{
    home.useService (FakeService::deadOrigin());

    TamoApi api;
    const auto r = requestOnPool (api, "/api/desktop/me");
    EXPECT_EQ (r.status, 0);
    EXPECT_FALSE (r.ok());
    EXPECT_EQ (r.error, "Can't reach TAMO. Check your internet connection.");
    EXPECT_TRUE (r.json.isVoid());
}

TEST_F (RequestCore, HeadersMethodAndBodyBytes)
{
    service.on ("PUT", "/api/put", FakeService::json (200, "{}"));
    service.on ("GET", "/api/get", FakeService::json (200, "{}"));

    TamoApi api;
    const auto body = juce::String::fromUTF8 ("{\"text\": \"D\xc3\xa9j\xc3\xa0 vu \xe2\x80\xa6\"}");
    EXPECT_TRUE (requestOnPool (api, "/api/put", "PUT", body).ok());
    EXPECT_TRUE (requestOnPool (api, "/api/get").ok());

    api.setToken ("tok");
    EXPECT_TRUE (requestOnPool (api, "/api/get").ok());

    const auto log = service.requests();
    ASSERT_EQ (log.size(), 3u);

    EXPECT_EQ (log[0].method, "PUT");
    EXPECT_EQ (log[0].body, bytesOf (body));
    EXPECT_EQ (log[0].header ("Content-Type"), "application/json");
    EXPECT_EQ (log[0].header ("Authorization"), "");

    EXPECT_EQ (log[1].method, "GET");
    EXPECT_EQ (log[1].body, "");
    EXPECT_EQ (log[1].header ("Content-Type"), "");

    EXPECT_EQ (log[2].header ("Authorization"), "Bearer tok");
}

TEST_F (RequestCore, A401ForgetsTheTokenThatWasSent)
{
    service.on ("GET", "/api/desktop/me", FakeService::json (401, R"({"error": "Signed out."})"));

    home.storeToken ("old");
    TamoApi api;
    const auto r = requestOnPool (api, "/api/desktop/me");
    EXPECT_EQ (r.status, 401);
    EXPECT_EQ (r.error, "Signed out.");
    EXPECT_FALSE (api.hasToken());
    EXPECT_FALSE (home.appFolder().getChildFile ("plugin.token").exists());

    // Without a token a 401 changes nothing.
    service.on ("GET", "/api/desktop/me", FakeService::json (401, ""));
    const auto r2 = requestOnPool (api, "/api/desktop/me");
    EXPECT_EQ (r2.error, "TAMO answered 401");
    EXPECT_FALSE (api.hasToken());
}

TEST_F (RequestCore, ALate401DoesNotSignOutANewerLink)
{
    // The request goes out with the old token; a new link stores another one while it waits.
    FakeService::Reply slow401 = FakeService::json (401, R"({"error": "expired"})");
    slow401.delayMs = 600;
    service.on ("GET", "/api/desktop/songs", slow401);

    home.storeToken ("old");
    TamoApi api;

    TamoApi::Result r;
    juce::WaitableEvent done;
    api.run ([&] { r = api.request ("/api/desktop/songs", "GET", {}, 5000); done.signal(); });

    ASSERT_TRUE (service.waitForRequests (1, 5000));
    api.setToken ("new");
    ASSERT_TRUE (done.wait (10000));

    EXPECT_EQ (r.status, 401);
    EXPECT_EQ (api.getToken(), "new");
    EXPECT_EQ (home.appFolder().getChildFile ("plugin.token").loadFileAsString(), "new");
}

TEST_F (RequestCore, A401LeavesTheNewerTokenThatAnotherInstanceStored)
{
    // Two instances share plugin.token: A still holds the old token when B links again.
    service.on ("GET", "/api/desktop/me", FakeService::json (401, R"({"error": "Signed out."})"));
    home.storeToken ("old");
    const auto file = home.appFolder().getChildFile ("plugin.token");

    TamoApi a, b;
    b.setToken ("new");

    const auto r = requestOnPool (a, "/api/desktop/me");
    EXPECT_EQ (r.status, 401);
    EXPECT_FALSE (a.hasToken());
    EXPECT_EQ (b.getToken(), "new");
    ASSERT_TRUE (file.existsAsFile()) << "the refused instance deleted the newer token";
    EXPECT_EQ (file.loadFileAsString(), "new");
    EXPECT_EQ (modeOf (file), 0600);
    EXPECT_EQ (TamoApi().getToken(), "new");   // the next project load starts signed in

    // A 401 of B's own token removes it; Disconnect signs the plug-in out whatever the file holds.
    const auto r2 = requestOnPool (b, "/api/desktop/me");
    EXPECT_EQ (r2.status, 401);
    EXPECT_FALSE (file.exists());

    b.setToken ("newest");
    a.disconnect();
    EXPECT_FALSE (file.exists());
}

TEST_F (RequestCore, A401ChecksAndRemovesTheTokenFileInOneStepAgainstOtherWriters)
{
    service.on ("GET", "/api/desktop/me", FakeService::json (401, R"({"error": "Signed out."})"));
    home.storeToken ("old");
    const auto folder = home.appFolder();
    const auto file = folder.getChildFile ("plugin.token");
    TamoApi a;

    // Another process is writing a new token: it holds the app folder's lock meanwhile.
    const int lockFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (lockFd, 0);
    ASSERT_EQ (::flock (lockFd, LOCK_EX), 0);

    struct stat st {};
    ASSERT_EQ (::fstat (lockFd, &st), 0);
    const auto inode = ":" + std::to_string ((unsigned long long) st.st_ino) + " ";

    // True while someone waits for a lock on the app folder.
    auto someoneWaits = [&inode]
    {
        std::ifstream locks ("/proc/locks");
        for (std::string line; std::getline (locks, line);)
            if (line.find ("->") != std::string::npos && line.find (inode) != std::string::npos)
                return true;
        return false;
    };

    TamoApi::Result r;
    juce::WaitableEvent done;
    a.run ([&] { r = a.request ("/api/desktop/me", "GET", {}, 5000); done.signal(); });

    // The 401 came back: the instance waits for the lock before it looks at the file.
    const bool waited = MessagePump::until (someoneWaits, 5000);

    // The other process's write lands, then it lets go.
    const auto temp = folder.getChildFile (".other.tmp");
    ASSERT_TRUE (temp.replaceWithText ("from another process"));
    ASSERT_EQ (::rename (temp.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
    ::flock (lockFd, LOCK_UN);
    ::close (lockFd);

    ASSERT_TRUE (done.wait (10000));
    EXPECT_TRUE (waited) << "the 401 removal did not wait for the other writer";
    EXPECT_EQ (r.status, 401);
    EXPECT_FALSE (a.hasToken());
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.loadFileAsString(), "from another process");
}

TEST_F (RequestCore, ResultsArriveOnTheMessageThreadAsValues)
{
    service.on ("GET", "/api/desktop/me", FakeService::json (200, R"({"name": "Ada", "tracksLeft": 3})"));
    service.on ("GET", "/api/desktop/songs", FakeService::json (500, "x"));

    TamoApi api;
    std::vector<TamoApi::Result> results;
    std::vector<bool> onMessageThread;

    auto collect = [&] (TamoApi::Result r)
    {
        onMessageThread.push_back (juce::MessageManager::getInstance()->isThisTheMessageThread());
        results.push_back (r);
    };

    api.me (collect);
    api.songs (collect);

    // Nothing is ever called on the caller's stack.
    EXPECT_TRUE (results.empty());
    ASSERT_TRUE (MessagePump::until ([&] { return results.size() == 2; }));
    MessagePump::run (100);
    EXPECT_EQ (results.size(), 2u);   // each callback exactly once

    for (bool b : onMessageThread)
        EXPECT_TRUE (b);

    int okCount = 0;
    for (auto& r : results)
    {
        if (r.ok())
        {
            ++okCount;
            EXPECT_EQ (r.json.getProperty ("name", {}).toString(), "Ada");
        }
        else
        {
            EXPECT_EQ (r.error, "TAMO answered 500");
        }
    }
    EXPECT_EQ (okCount, 1);
}

TEST_F (RequestCore, DestroyingTheClientCutsOffRunningCallsAndDeliversNothing)
{
    FakeService::Reply slow = FakeService::json (200, "{}");
    slow.delayMs = 5000;
    service.on ("GET", "/api/desktop/songs", slow);

    int called = 0;
    auto api = std::make_unique<TamoApi>();

    for (int i = 0; i < 10; ++i)
        api->songs ([&] (TamoApi::Result) { ++called; });

    ASSERT_TRUE (service.waitForRequests (4, 5000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    api.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;

    // Generous bound: curl notices the cut within about a second; the slow answers would take 5.
    EXPECT_LT (took, 3000.0);

    MessagePump::run (300);
    EXPECT_EQ (called, 0);

    // The six jobs still queued never ran.
    EXPECT_EQ (service.count ("GET", "/api/desktop/songs"), 4u);
}

TEST_F (RequestCore, DestroyingTheClientLetsLyricsSavesEndAndStillCutsReadsOff)
{
    // Reads that would hang until the client is gone (half a minute at most), on every
    // pool thread, and two saves queued behind them.
    std::atomic<bool> gone { false };
    std::atomic<int> readsAnswered { 0 };
    service.on ("GET", "/api/desktop/songs", [&] (const FakeService::Request&)
    {
        for (int i = 0; i < 3000 && ! gone.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        ++readsAnswered;
        return FakeService::json (200, "[]");
    });

    auto save = FakeService::json (200, R"({"sections": [], "updatedAt": 2})");
    save.delayMs = 200;
    service.on ("PUT", "/api/desktop/songs/a/lyrics", save);
    service.on ("PUT", "/api/desktop/songs/b/lyrics", save);

    int called = 0;
    auto api = std::make_unique<TamoApi>();

    for (int i = 0; i < 4; ++i)
        api->songs ([&] (TamoApi::Result) { ++called; });

    ASSERT_TRUE (service.waitForRequests (4, 5000));

    const auto sections = juce::JSON::parse (R"([{"id": "v1", "name": "Verse", "text": "kept"}])");
    api->putLyrics ("a", sections, 1, [&] (TamoApi::Result) { ++called; });
    api->putLyrics ("b", sections, 0, [&] (TamoApi::Result) { ++called; });

    api.reset();
    const auto readsWhenGone = readsAnswered.load();
    gone = true;

    // The reads were cut off, not waited for; both saves went out whole and were answered.
    EXPECT_EQ (readsWhenGone, 0);
    EXPECT_EQ (service.count ("PUT", "/api/desktop/songs/a/lyrics"), 1u);
    EXPECT_EQ (service.count ("PUT", "/api/desktop/songs/b/lyrics"), 1u);

    for (auto& r : service.requests())
    {
        if (r.method == "PUT")
        {
            EXPECT_EQ (juce::JSON::parse (juce::String (r.body))["sections"][0]["text"].toString(), "kept");
        }
    }

    MessagePump::run (300);
    EXPECT_EQ (called, 0);
    EXPECT_EQ (service.count ("GET", "/api/desktop/songs"), 4u);
}

TEST_F (RequestCore, AWriteThatNeverEndsIsCutOffOnceTheTeardownWaitIsOver)
{
    // A save whose answer would hang for a minute: the client waits for it no longer than
    // its teardown wait (about 20 s), then cuts it off.
    std::atomic<bool> gone { false };
    std::atomic<int> answered { 0 };
    service.on ("PUT", "/api/desktop/songs/a/lyrics", [&] (const FakeService::Request&)
    {
        for (int i = 0; i < 6000 && ! gone.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        ++answered;
        return FakeService::json (200, "{}");
    });

    int called = 0;
    auto api = std::make_unique<TamoApi>();
    api->putLyrics ("a", juce::JSON::parse ("[]"), 0, [&] (TamoApi::Result) { ++called; });
    ASSERT_TRUE (service.waitForRequests (1, 5000));

    api.reset();
    const auto answeredWhenGone = answered.load();
    gone = true;

    EXPECT_EQ (answeredWhenGone, 0);
    MessagePump::run (300);
    EXPECT_EQ (called, 0);
}

TEST_F (RequestCore, AResultPostedJustBeforeDestructionIsDropped)
{
    service.on ("GET", "/api/desktop/me", FakeService::json (200, "{}"));

    const MessageQueueWatch queue;
    ASSERT_TRUE (queue.isValid());

    int called = 0;
    auto api = std::make_unique<TamoApi>();
    api->me ([&] (TamoApi::Result) { ++called; });

    // The answer arrives and its delivery is posted; the message loop doesn't run.
    ASSERT_TRUE (queue.waitForPosted (5000));
    api.reset();

    MessagePump::run (300);
    EXPECT_EQ (called, 0);
}

TEST_F (RequestCore, AClientStartsNoThreadUntilItsFirstCall)
{
    auto threadCount = []
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    };

    service.on ("GET", "/api/desktop/me", FakeService::json (200, "{}"));

    // The fake starts its own worker threads once it serves: let it serve first, from here.
    {
        juce::WebInputStream warmUp (juce::URL (service.origin() + "/api/desktop/me"), false);
        ASSERT_TRUE (warmUp.connect (nullptr));
        warmUp.readEntireStreamAsString();
    }

    const auto before = threadCount();
    auto api = std::make_unique<TamoApi>();
    EXPECT_EQ (threadCount(), before);
    api.reset();
    EXPECT_EQ (threadCount(), before);

    // The first call starts the pool; destroying the client ends every thread it started.
    api = std::make_unique<TamoApi>();
    bool answered = false;
    api->me ([&] (TamoApi::Result r) { answered = r.ok(); });
    ASSERT_TRUE (MessagePump::until ([&] { return answered; }));
    EXPECT_GT (threadCount(), before);

    api.reset();
    EXPECT_EQ (threadCount(), before);
}
