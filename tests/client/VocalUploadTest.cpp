/*
 * Tests the client's vocal upload. Each test points a temporary home at a fake HTTP service,
 * registers canned replies, calls uploadVocal and pumps the message thread until its single
 * callback arrives. It then checks both the Result handed back and the requests the fake service
 * logged. The fixture writes a wav of known bytes, which tests compare byte for byte against the
 * multipart file part. The cases cover field order, large bodies, a missing token, how status,
 * body and content type map to ok, error and json, unfollowed redirects, unreachable or truncated
 * answers, the environment proxy, unreadable files and destroying the client mid-upload.
 */
#include <gtest/gtest.h>

#include "client/TamoApi.h"
#include "FakeService.h"
#include "MessagePump.h"
#include "TestHome.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
    // Each test gets a fresh home, service and wav file; home and service are built before the
    // constructor body runs, which then links them.
    struct VocalUpload : ::testing::Test
    {
        TestHome home;
        FakeService service;
        juce::File wav;

        VocalUpload()
        {
            // Tests that switch origin (dead origin, proxy) call useService again before
            // constructing their TamoApi.
            home.useService (service.origin());
            // The name has spaces, dots and a date on purpose; the file part must carry it
            // unchanged as its filename.
            wav = home.tempFolder().getChildFile ("TAMO vocal 2024-05-01 10.00.00.wav");

            // Any bytes will do, zeros and high bytes included: the client sends the file as it is.
            juce::MemoryBlock bytes (70000);
            // i * 31 truncated to a char: for example i = 9 gives 279, stored as 23. Because 31 is
            // odd, every run of 256 bytes holds all 256 values, zero included.
            for (size_t i = 0; i < bytes.getSize(); ++i)
                bytes[i] = (char) (i * 31);
            wav.replaceWithData (bytes.getData(), bytes.getSize());
        }

        // Uploads and waits on the message thread for the one callback.
        TamoApi::Result upload (TamoApi& api, juce::int64 offsetMs, const juce::File& file)
        {
            // Stays default-constructed unless the callback fires.
            TamoApi::Result result;
            int calls = 0;
            // The callback writes result and calls by reference, so this helper must not return
            // before it runs; the waits below keep those locals alive until then.
            api.uploadVocal ("song-1", "take-2", file, offsetMs, [&] (TamoApi::Result r) { result = r; ++calls; });

            // A synchronous callback would already have bumped calls here.
            EXPECT_EQ (calls, 0);   // never on the caller's stack
            EXPECT_TRUE (MessagePump::until ([&] { return calls > 0; }, 60000));   // a 9 MB answer is slow under the sanitizers
            // Keeps pumping a little longer so that a second, unexpected callback would be caught
            // by the next check.
            MessagePump::run (50);
            EXPECT_EQ (calls, 1);
            return result;
        }

        TamoApi::Result upload (TamoApi& api, juce::int64 offsetMs = 1500) { return upload (api, offsetMs, wav); }

        // Reads the file again on each call, so tests that overwrite wav compare against the new
        // contents.
        std::string fileBytes() const
        {
            juce::MemoryBlock block;
            wav.loadFileAsData (block);
            return std::string ((const char*) block.getData(), block.getSize());
        }
    };

    // Names in body order, so one comparison checks both which fields were sent and their order.
    std::vector<std::string> partNames (const FakeService::Request& r)
    {
        std::vector<std::string> names;
        for (auto& p : r.parts)
            names.push_back (p.name);
        return names;
    }
}

TEST_F (VocalUpload, SendsTheFieldsInOrderThenTheFile)
{
    service.on ("POST", "/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));
    home.storeToken ("tok-9");

    TamoApi api;
    // A negative offset is sent as plain decimal text, checked as "-500" below.
    const auto r = upload (api, -500);
    EXPECT_TRUE (r.ok());
    EXPECT_EQ (r.status, 200);
    EXPECT_TRUE (r.json.getProperty ("ok", false));

    const auto log = service.requests();
    ASSERT_EQ (log.size(), 1u);
    const auto& req = log[0];

    EXPECT_EQ (req.method, "POST");
    EXPECT_EQ (req.path, "/api/desktop/vocal");
    // All fields travel in the body, none in the URL.
    EXPECT_EQ (req.query, "");
    EXPECT_EQ (req.header ("Authorization"), "Bearer tok-9");
    // The boundary changes from request to request, so only the prefix is checked.
    EXPECT_NE (req.header ("Content-Type").find ("multipart/form-data; boundary="), std::string::npos);

    EXPECT_EQ (partNames (req), (std::vector<std::string> { "song", "track", "rights", "offsetMs", "file" }));
    ASSERT_EQ (req.parts.size(), 5u);
    EXPECT_EQ (req.parts[0].content, "song-1");
    EXPECT_EQ (req.parts[1].content, "take-2");
    // The rights field is sent as "yes" with no argument for it in uploadVocal.
    EXPECT_EQ (req.parts[2].content, "yes");
    EXPECT_EQ (req.parts[3].content, "-500");

    const auto& file = req.parts[4];
    EXPECT_EQ (file.filename, "TAMO vocal 2024-05-01 10.00.00.wav");
    EXPECT_EQ (file.contentType, "audio/wav");
    // The size is compared first, so a mismatch reports two lengths before the byte comparison
    // fails.
    EXPECT_EQ (file.content.size(), (size_t) wav.getSize());
    EXPECT_TRUE (file.content == fileBytes());

    // The client leaves the file alone; the recorder decides what happens to it.
    EXPECT_TRUE (wav.existsAsFile());
}

TEST_F (VocalUpload, AFileOverAMegabyteGoesOutWholeAsItIsOnDisk)
{
    // Past 1 MB the body is announced with "Expect: 100-continue" and read from disk in pieces.
    juce::MemoryBlock bytes (5 * 1024 * 1024 + 123);
    // A fixed seed makes the 5 MB body the same on every run.
    juce::Random random (7);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    wav.replaceWithData (bytes.getData(), bytes.getSize());

    service.on ("POST", "/api/desktop/vocal", FakeService::json (200, "{}"));
    TamoApi api;
    EXPECT_TRUE (upload (api).ok());

    const auto log = service.requests();
    ASSERT_EQ (log.size(), 1u);
    ASSERT_EQ (log[0].parts.size(), 5u);
    EXPECT_EQ (log[0].parts[4].content.size(), bytes.getSize());
    EXPECT_TRUE (log[0].parts[4].content == fileBytes());
}

// A 204 with an empty body still counts as success.
TEST_F (VocalUpload, WithoutATokenTheBearerHeaderIsStillSent)
{
    service.on ("POST", "/api/desktop/vocal", FakeService::json (204, ""));

    TamoApi api;
    // 9000000000000 is larger than both 2147483647 and 4294967295, so a 32-bit conversion anywhere
    // would change it.
    EXPECT_TRUE (upload (api, 9000000000000LL).ok());

    const auto log = service.requests();
    ASSERT_EQ (log.size(), 1u);
    // The logged header keys are lower-case; exactly one Authorization header must be present.
    ASSERT_EQ (log[0].headers.count ("authorization"), 1u);
    // Trimmed because an empty token may leave a trailing space after "Bearer".
    EXPECT_EQ (juce::String (log[0].header ("Authorization")).trim(), "Bearer");
    ASSERT_EQ (log[0].parts.size(), 5u);
    EXPECT_EQ (log[0].parts[3].content, "9000000000000");   // offsets beyond 32 bits pass unchanged
}

// Rows read as: ok follows a 2xx status unless the body is an HTML page. On failure, error is the
// JSON "error" string if there is one (even an empty one), otherwise "Upload failed."; a 202
// carrying "error" stays ok with no error. Any body that does not parse as JSON, including one
// nested too deep or too large, leaves json void. One api and one stored token serve every row.
TEST_F (VocalUpload, OutcomesTable)
{
    // One row of the table: the reply the service gives, then the status, ok, error and json state
    // the Result must show.
    struct Case
    {
        int status; std::string body; std::string contentType;
        bool ok; juce::String error; bool jsonIsVoid;
    };

    const Case cases[] = {
        { 200, "",                                "application/json", true,  "",                  true  },
        { 201, "stored",                          "text/plain",       true,  "",                  true  },
        { 401, R"({"error": "Sign in again."})",  "application/json", false, "Sign in again.",    false },
        { 401, "",                                "application/json", false, "Upload failed.",    true  },
        { 413, R"({"message": "too big"})",       "application/json", false, "Upload failed.",    false },
        { 500, "<html>oops</html>",               "text/html",        false, "Upload failed.",    true  },
        { 400, R"({"error": ""})",                "application/json", false, "",                  false },
        { 202, R"({"error": "queued"})",          "application/json", true,  "",                  false },
        { 302, "<html>moved</html>",              "text/html",        false, "Upload failed.",    true  },   // not followed

        // A web page is no answer of the service's, whatever its status.
        { 200, "<!DOCTYPE html><html><body>Sign in</body></html>", "text/html; charset=utf-8", false, "Upload failed.", true },
        { 200, "\n  <html><body>Sign in</body></html>",             "application/octet-stream", false, "Upload failed.", true },
        { 200, "<html><body>Sign in</body></html>",                "application/xhtml+xml",    false, "Upload failed.", true },
        { 200, "<!DOCTYPE html><html><body>Sign in</body></html>", "application/json",         false, "Upload failed.", true },
        { 200, "\xef\xbb\xbf<!-- sign-in portal -->\n<!-- v2 --> <!doctype html><title>Sign in</title>",
                                                                   "text/html",                false, "Upload failed.", true },
        { 200, "<head><meta charset=\"utf-8\"><title>Sign in</title></head>", "",                  false, "Upload failed.", true },
        { 200, "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">\n<html xmlns=\"x\">",
                                                                   "application/xhtml+xml",    false, "Upload failed.", true },

        // The service's own answer, labelled as many frameworks label everything: its
        // bytes decide, not the label.
        { 200, R"({"ok": true})",                "text/html; charset=utf-8", true,  "",           false },
        { 200, "",                               "text/html; charset=utf-8", true,  "",           true  },
        { 204, "",                               "text/html",                true,  "",           true  },
        { 201, "stored",                         "application/xhtml+xml",    true,  "",           true  },
        { 200, "<?xml version=\"1.0\"?><ok/>",   "text/html",                true,  "",           true  },

        // Too deep or too large to parse: a body that is not JSON.
        { 200, std::string (200000, '['),          "application/json", true,  "",                  true  },
        { 400, R"({"error": "deep", "x": )" + std::string (300, '[') + std::string (300, ']') + "}",
                                                  "application/json", false, "Upload failed.",    true  },
        { 400, R"({"error": "big", "x": ")" + std::string (9 << 20, 'a') + "\"}",
                                                  "application/json", false, "Upload failed.",    true  },
    };

    // Stored up front so the 401 rows can show afterwards that the token survives.
    home.storeToken ("keep-me");
    TamoApi api;

    for (auto& c : cases)
    {
        FakeService::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.contentType = c.contentType;
        // Registered again for each row, so each upload gets that row's reply.
        service.on ("POST", "/api/desktop/vocal", reply);

        // Only the first 60 characters go into the trace, so the 200000- and 9 MB-long bodies do
        // not flood a failure report.
        SCOPED_TRACE (std::to_string (c.status) + " " + c.body.substr (0, 60));
        const auto r = upload (api);
        EXPECT_EQ (r.status, c.status);
        EXPECT_EQ (r.ok(), c.ok);
        EXPECT_EQ (r.error, c.error);
        EXPECT_EQ (r.json.isVoid(), c.jsonIsVoid);
    }

    // A 401 here is an ordinary failure: the token and its file stay.
    EXPECT_EQ (api.getToken(), "keep-me");
    // The stored copy on disk is unchanged as well as the one held in memory.
    EXPECT_EQ (home.appFolder().getChildFile ("plugin.token").loadFileAsString(), "keep-me");
}

// The /sign-in and /elsewhere routes exist so that following any redirect would add logged
// requests and break the counts at the end.
TEST_F (VocalUpload, ARedirectIsAFailureAndNothingIsSentOn)
{
    // A sign-in page in front of the service answers any request with a page: the take
    // reached it, not the service. No redirect is followed, so nothing goes anywhere else.
    FakeService::Reply page;
    page.body = "<!DOCTYPE html><html><body>Sign in</body></html>";
    page.contentType = "text/html; charset=utf-8";
    service.on ("GET", "/sign-in", page);
    service.on ("POST", "/sign-in", page);
    service.on ("POST", "/elsewhere/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));

    struct Case { int status; std::string location; std::string body; juce::String error; };
    const Case cases[] = {
        { 301, "/sign-in",                    "",                                  "Upload failed." },
        { 302, "/sign-in",                    "<html>Moved</html>",                "Upload failed." },
        { 303, "/sign-in",                    "",                                  "Upload failed." },
        { 307, "/sign-in",                    "",                                  "Upload failed." },
        { 308, "/elsewhere/api/desktop/vocal", "",                                 "Upload failed." },
        { 302, "/sign-in",                    R"({"error": "Sign in again."})",   "Sign in again." },
    };

    TamoApi api;

    for (auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.status) + " to " + c.location);
        FakeService::Reply moved;
        moved.status = c.status;
        moved.body = c.body;
        // rfind at position 0 is a starts-with test: bodies opening with "{" are labelled as JSON.
        moved.contentType = c.body.rfind ("{", 0) == 0 ? "application/json" : "text/html";
        // An absolute Location on the same origin, so a client that followed it would reach the
        // routes registered above.
        moved.headers = { { "Location", service.origin() + c.location } };
        service.on ("POST", "/api/desktop/vocal", moved);

        const auto r = upload (api);
        EXPECT_FALSE (r.ok());
        EXPECT_EQ (r.status, c.status);
        EXPECT_EQ (r.error, c.error);
        EXPECT_TRUE (wav.existsAsFile());
    }

    // Six cases, six POSTs to the vocal route and no other request at all.
    EXPECT_EQ (service.count ("POST", "/api/desktop/vocal"), std::size (cases));
    EXPECT_EQ (service.requests().size(), std::size (cases));
}

// The dead origin accepts no connection: status 0, the unreachable message and void json.
TEST_F (VocalUpload, NoAnswerIsUnreachable)
{
    home.useService (FakeService::deadOrigin());

    TamoApi api;
    const auto r = upload (api);
    EXPECT_EQ (r.status, 0);
    EXPECT_FALSE (r.ok());
    EXPECT_EQ (r.error, "Can't reach TAMO.");
    EXPECT_TRUE (r.json.isVoid());
}

TEST_F (VocalUpload, AnAnswerCutOffOnTheWayIsUnreachable)
{
    // cutAfter makes the service stop partway through the reply; even with a 400 and an error
    // message the result is status 0 and the unreachable message.
    auto cut = FakeService::json (400, R"({"error": "The take is gone."})");
    cut.cutAfter = 20;
    service.on ("POST", "/api/desktop/vocal", cut);

    TamoApi api;
    const auto r = upload (api);
    EXPECT_FALSE (r.ok());
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.error, "Can't reach TAMO.");
    EXPECT_TRUE (r.json.isVoid());
}

TEST_F (VocalUpload, TheProxyFromTheEnvironmentIsUsedAsForEveryOtherCall)
{
    // The origin's host exists nowhere: only a proxy can take the requests.
    home.useService ("http://tamo.invalid");
    ::setenv ("http_proxy", service.origin().c_str(), 1);

    // Routes are registered by full URL because a request sent through a proxy carries the full
    // URL of the origin.
    service.on ("POST", "http://tamo.invalid/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));
    service.on ("GET", "http://tamo.invalid/api/desktop/me", FakeService::json (200, R"({"name": "Ada"})"));

    TamoApi api;
    const auto r = upload (api);

    bool meDone = false;
    TamoApi::Result me;
    api.me ([&] (TamoApi::Result m) { me = m; meDone = true; });
    // The second call checks that the proxy applies to an ordinary request as well as to the
    // upload.
    MessagePump::until ([&] { return meDone; }, 20000);
    ::unsetenv ("http_proxy");

    EXPECT_TRUE (r.ok()) << r.error;
    EXPECT_TRUE (me.ok()) << me.error;

    const auto log = service.requests();
    // One upload, then one me request, both through the proxy.
    ASSERT_EQ (log.size(), 2u);
    EXPECT_EQ (log[0].parts.size(), 5u);
    // The Host header names the origin, not the proxy, showing the request was forwarded for
    // tamo.invalid.
    EXPECT_EQ (log[0].header ("Host"), "tamo.invalid");
}

TEST_F (VocalUpload, AFileThatCannotBeReadIsRefusedBeforeSending)
{
    service.on ("POST", "/api/desktop/vocal", FakeService::json (200, "{}"));
    TamoApi api;

    // JUCE would send an empty file part for these, which the service would take as a silent take.
    const juce::File unreadable[] = { home.tempFolder().getChildFile ("missing.wav"), home.tempFolder() };

    // One path that does not exist and one that is a directory; both must fail before any
    // connection is made.
    for (auto& f : unreadable)
    {
        SCOPED_TRACE (f.getFullPathName());
        const auto r = upload (api, 0, f);
        EXPECT_FALSE (r.ok());
        EXPECT_EQ (r.status, 0);
        EXPECT_EQ (r.error, "Couldn't read the recording file.");
    }

    // Nothing reached the service for either path.
    EXPECT_EQ (service.requests().size(), 0u);
}

TEST_F (VocalUpload, DestroyingTheClientLetsTheUploadEndButCallsNothing)
{
    // The vocal is the user's only copy on the service: a client going away while it is
    // queued or on its way still sends it whole, and waits for the answer.
    std::atomic<int> answered { 0 };
    // The handler holds each reply for 300 ms, so the upload is still unanswered when the client
    // is destroyed.
    service.on ("POST", "/api/desktop/vocal", [&] (const FakeService::Request&)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        ++answered;
        return FakeService::json (200, "{}");
    });

    int called = 0;

    // queued destroys the client right after uploadVocal; running first waits until the service
    // has the request.
    for (const bool queued : { true, false })
    {
        SCOPED_TRACE (queued ? "queued" : "running");
        const auto before = answered.load();
        auto api = std::make_unique<TamoApi>();
        api->uploadVocal ("s", "t", wav, 0, [&] (TamoApi::Result) { ++called; });

        if (! queued)
        {
            // Waits for one more logged request than are already there, so the first pass's
            // request does not count.
            ASSERT_TRUE (service.waitForRequests (service.requests().size() + 1, 10000));
        }

        // answered has already risen when reset returns, so destroying the client waited for the
        // reply.
        api.reset();
        EXPECT_EQ (answered.load(), before + 1);
    }

    // Pumps for longer than a reply takes, so a late callback posted to the message thread would
    // run and be counted.
    MessagePump::run (300);
    EXPECT_EQ (called, 0);
    EXPECT_TRUE (wav.existsAsFile());

    const auto log = service.requests();
    ASSERT_EQ (log.size(), 2u);

    for (auto& r : log)
    {
        // part returns null when no part of that name is present, so the ASSERT stops the test
        // before the dereference.
        ASSERT_NE (r.part ("file"), nullptr);
        EXPECT_TRUE (r.part ("file")->content == fileBytes());
    }
}
