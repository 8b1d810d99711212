/*
 * Exercises TamoApi's device link against a FakeService. The start request returns a code and a
 * poll handle, the browser opener runs on the client's pool, polls follow every few seconds until
 * a token or an end arrives, and both callbacks reach the message thread. The DeviceLink fixture
 * points a TestHome at the fake service. LinkLog records each callback and each opener argument
 * vector, and MessagePump drives the message loop until a condition holds or a timeout passes.
 * Other tests cover device naming, the token file under concurrent writers, teardown in each
 * phase, and BrowserLauncher's escaping, shell-free spawning, descriptor isolation and opener
 * watching.
 */
#include <gtest/gtest.h>

#include "client/TamoApi.h"
#include "FakeService.h"
#include "MessagePump.h"
#include "TestHome.h"

#include <atomic>
#include <optional>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
    // Readable failure messages for argument vectors and callback logs.
    inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString ("|") << "]"; }
}

namespace
{
    // The end text expected when a link ends without a token or an error text: no lifetime, a 204,
    // an empty error, an empty or rejected token.
    const juce::String expired ("The code expired. Try again.");

    // Builds the string from the exact UTF-8 byte count, so it compares byte for byte against a
    // request body the service recorded, non-ASCII device names included.
    std::string bytesOf (const juce::String& s) { return std::string (s.toRawUTF8(), s.getNumBytesAsUTF8()); }

    /** Everything one link reports, in order: the browser opening (on the client's pool)
        and the callbacks (on the message thread). The browser is never opened: the
        argument vector it would have run is recorded, and the opener's outcome is
        `opens`. */
    struct LinkLog
    {
        // codes, codeErrors and done get one entry per callback. order interleaves "open", "code"
        // and "done" across threads, so the tests can check the opener ran before the code
        // arrived.
        juce::StringArray codes, codeErrors, done, order;
        // One page per code callback: the URL offered for approval and whether the opener reported
        // success.
        std::vector<TamoApi::BrowserPage> pages;
        // The argument vectors the stub runner received, one per attempt to open a page.
        std::vector<juce::StringArray> opened;
        // Combined with && on every callback, so a single call off the message thread leaves it
        // false for good.
        bool allOnMessageThread = true;
        // What the stub runner returns, which the client takes as the opener's outcome.
        bool opens = true;
        bool realOpener = false;   // true: the client's own opener runs, found on PATH
        // Guards order and opened, which the stub runner writes from the client's pool while the
        // callbacks write order from the message thread.
        juce::CriticalSection lock;

        // Installs the stub runner unless the real opener is wanted, then starts the link. The
        // lambdas capture this, so each test declares its LinkLog before its TamoApi, and the log
        // outlives the client's callbacks.
        void connect (TamoApi& api, bool createAccount = false)
        {
            if (! realOpener)
                api.setBrowserRunner ([this] (const juce::StringArray& arguments)
                {
                    const juce::ScopedLock sl (lock);
                    order.add ("open");
                    opened.push_back (arguments);
                    // The returned flag becomes BrowserPage::opened in the code callback.
                    return opens;
                });

            // The code callback gets either a code or an error text, plus the page. The done
            // callback gets an empty string on success or the end text otherwise.
            api.connect (createAccount,
                         [this] (juce::String code, juce::String error, TamoApi::BrowserPage page)
                         {
                             seen ("code");
                             codes.add (code);
                             codeErrors.add (error);
                             pages.push_back (page);
                         },
                         [this] (juce::String error)
                         {
                             seen ("done");
                             done.add (error);
                         });
        }

        void seen (const char* what)
        {
            const juce::ScopedLock sl (lock);
            // Checked under the lock, so the flag and order change together.
            allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            order.add (what);
        }
    };

    // Each test gets a fresh home and fake service. The constructor points the home at the
    // service's origin so every TamoApi made later in the test talks to it.
    struct DeviceLink : ::testing::Test
    {
        TestHome home;
        FakeService service;

        DeviceLink() { home.useService (service.origin()); }

        juce::String origin() const { return service.origin(); }
        // Where the client persists its token. Tests expect this file to exist exactly when a
        // token is held.
        juce::File tokenFile() const { return home.appFolder().getChildFile ("plugin.token"); }

        // Filters the recorded requests down to polls whose body contains the handle. With the
        // default empty handle, find returns 0 for every body, so every poll matches.
        std::vector<FakeService::Request> polls (const std::string& handle = {}) const
        {
            std::vector<FakeService::Request> result;

            for (auto& r : service.requests())
                if (r.path == "/api/desktop/poll" && r.body.find (handle) != std::string::npos)
                    result.push_back (r);

            return result;
        }

        // Starts answer with a code and poll handle of their own: "A"/"pA", then "B"/"pB", ...
        void startsAnswerInTurn()
        {
            // The counter sits in a shared_ptr, so every copy of the handler the service keeps
            // advances the same count.
            service.on ("POST", "/api/desktop/link", [n = std::make_shared<std::atomic<int>> (0)] (const FakeService::Request&)
            {
                // The first start gets id 'A', the next 'B'. The id becomes both the code and,
                // prefixed with "p", the poll handle.
                const std::string id (1, (char) ('A' + (*n)++));
                return FakeService::json (200, R"({"code": ")" + id + R"(", "poll": "p)" + id
                                                   + R"(", "path": "/approve", "expiresIn": 60})");
            });
        }
    };

    // Works on a copy of the reply, setting how many milliseconds the service waits before
    // answering. The tests use this to catch the client with a request still under way.
    FakeService::Reply delayed (FakeService::Reply reply, int ms)
    {
        reply.delayMs = ms;
        return reply;
    }
}

//==============================================================================
TEST (DeviceName, HostNameGivesDisplayNameAndMachineId)
{
    // name is the display name deviceNameFor must give; id is the machineIdFor result for the same
    // host.
    struct Case { const char* host; const char* name; const char* id; };
    // Traced from the cases: the display name keeps the host up to its first dot. The id comes
    // from the lowercased host with only a final ".local" removed, so "box.Local.lan" keeps its
    // middle part. An empty host still yields the prefix with its trailing space.
    const Case cases[] = {
        { "Studio-PC",           "TAMO plug-in on Studio-PC", "22f5ee7554eee3c98a43918041cf239b" },
        { "MacBook.LOCAL",       "TAMO plug-in on MacBook",   "26b47209413e5776b8a32b9ef89bb473" },   // id of "macbook"
        { "box.Local.lan",       "TAMO plug-in on box",       "6d63cea0c84e93504b861439cf64f6ca" },   // id of "box.local.lan"
        { "my.local.host.local", "TAMO plug-in on my",        "bcc46d0960dabdf12d8866ae4c9b0af2" },   // id of "my.local.host": only the last goes
        { "",                    "TAMO plug-in on ",          "e3b0c44298fc1c149afbf4c8996fb924" },
    };

    for (auto& c : cases)
    {
        // Labels any failure with the host being tested.
        SCOPED_TRACE (c.host);
        EXPECT_EQ (TamoApi::deviceNameFor (c.host), c.name);
        EXPECT_EQ (TamoApi::machineIdFor (c.host), c.id);
    }

    // machineId must equal machineIdFor on this computer's name, written as 32 lowercase hex
    // digits.
    const auto id = TamoApi::machineId();
    EXPECT_EQ (id, TamoApi::machineIdFor (juce::SystemStats::getComputerName()));
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
}

TEST_F (DeviceLink, HappyPathShowsTheCodeOpensThePageAndStoresTheToken)
{
    service.on ("POST", "/api/desktop/link",
                FakeService::json (200, R"({"code": "ABCD-1234", "poll": "p-1", "path": "/link/approve?c=ABCD", "expiresIn": 60})"));

    // The first poll answers 202 (still waiting), the second gives the token, so exactly two polls
    // follow the start.
    std::atomic<int> answered { 0 };
    service.on ("POST", "/api/desktop/poll", [&] (const FakeService::Request&)
    {
        // Pre-increment: the first call sees 1 < 2 and gets 202; the second sees 2 and gets the
        // token.
        return ++answered < 2 ? FakeService::json (202, "{}") : FakeService::json (200, R"({"token": "tok-new"})");
    });

    LinkLog log;
    TamoApi api;
    log.connect (api);
    // connect returns before the start request is even answered, so no callback or opener has run
    // on this stack.
    EXPECT_TRUE (log.order.isEmpty());   // nothing on the caller's stack

    // Up to 15 s: two polls, each at least 2.5 s after the previous request, must fit.
    ASSERT_TRUE (MessagePump::until ([&] { return log.done.size() == 1; }, 15000));
    // Keeps pumping after done, so any stray callback would show up in order.
    MessagePump::run (200);

    // The opener runs before the code callback, and done comes last.
    EXPECT_EQ (log.order, (juce::StringArray { "open", "code", "done" }));
    EXPECT_TRUE (log.allOnMessageThread);
    EXPECT_EQ (log.codes, juce::StringArray ("ABCD-1234"));
    EXPECT_EQ (log.codeErrors, juce::StringArray (""));
    ASSERT_EQ (log.opened.size(), 1u);
    // The opener gets two arguments, the program name and origin plus the answer's path, with no
    // shell in between.
    EXPECT_EQ (log.opened[0], (juce::StringArray { "xdg-open", origin() + "/link/approve?c=ABCD" }));
    EXPECT_EQ (log.done, juce::StringArray (""));

    // The token is held in memory and written to plugin.token as is.
    EXPECT_EQ (api.getToken(), "tok-new");
    EXPECT_EQ (tokenFile().loadFileAsString(), "tok-new");

    const auto sent = service.requests();
    ASSERT_EQ (sent.size(), 3u);

    const auto& start = sent[0];
    const auto host = juce::SystemStats::getComputerName();
    EXPECT_EQ (start.path, "/api/desktop/link");
    // The start body must be exactly this JSON: display name, machine id and kind. No
    // Authorization header is sent because no token is stored.
    EXPECT_EQ (start.body, bytesOf ("{\"name\": \"" + TamoApi::deviceNameFor (host) + "\", \"machine\": \""
                                    + TamoApi::machineId() + "\", \"kind\": \"plugin\"}"));
    EXPECT_EQ (start.header ("Content-Type"), "application/json");
    EXPECT_EQ (start.header ("Authorization"), "");

    for (size_t i = 1; i < sent.size(); ++i)
    {
        EXPECT_EQ (sent[i].path, "/api/desktop/poll");
        EXPECT_EQ (sent[i].body, R"({"poll": "p-1"})");
        // Each poll must come at least 2.5 s after the request before it, the start included.
        EXPECT_GE (sent[i].receivedMs - sent[i - 1].receivedMs, 2500.0) << "poll " << i;
    }
}

// The desktop's opener, found on PATH as the client starts it, may be missing, fail, be
// killed, or run on as long as the browser it started: the link's start says whether the
// page opened and where it is, so the window can show the address to open by hand.
TEST_F (DeviceLink, TheStartSaysWhetherTheBrowserOpenedThePage)
{
    // Each case puts a shell script under the opener's name on PATH. opened is the expected
    // BrowserPage::opened; answersBeforeTheWatchEnds says whether the code arrives before
    // openerWatchMs passes.
    struct Case { const char* name; const char* script; bool opened; bool answersBeforeTheWatchEnds; };
    // Exit 0 counts as opened. A failure status or being killed by a signal does not. A script
    // that execs sleep outlives the watch and counts as opened. A PATH holding only an empty
    // directory means the opener can't be found.
    const Case cases[] = {
        { "the opener ends well",                  "exit 0",       true,  true  },
        { "the opener fails (no browser found)",   "exit 3",       false, true  },
        { "the opener is killed",                  "kill -9 $$",   false, true  },
        { "the opener runs on with the browser",   "exec sleep 4", true,  false },
        { "no opener on PATH at all",              nullptr,        false, true  },
    };

    service.on ("POST", "/api/desktop/link",
                FakeService::json (200, R"({"code": "ABCD-1234", "poll": "p-1", "path": "/link/approve?c=ABCD", "expiresIn": 60})"));
    service.on ("POST", "/api/desktop/poll", FakeService::json (202, "{}"));

    // The original PATH is restored after each case so later cases and tests see it unchanged.
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    int n = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh directory per case, so no earlier case's script can shadow this one.
        const auto bin = home.home().getChildFile ("bin" + juce::String (++n));
        ASSERT_TRUE (bin.createDirectory());

        if (c.script != nullptr)
        {
            // commandFor's first element is the program name the client looks up, so the script
            // takes that name.
            const auto opener = bin.getChildFile (BrowserLauncher::commandFor ({})[0]);
            // Written without a byte-order mark and with LF line ends, so the shebang line stays
            // readable to the kernel.
            ASSERT_TRUE (opener.replaceWithText (juce::String ("#!/bin/sh\n") + c.script + "\n", false, false, "\n"));
            ASSERT_TRUE (opener.setExecutePermission (true));
            ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        }
        else
        {
            ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        }

        LinkLog log;
        log.realOpener = true;
        TamoApi api;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        log.connect (api);

        // The code callback waits for the opener's outcome, so the time to it measures how long
        // the opener was watched.
        const bool answered = MessagePump::until ([&] { return log.codes.size() == 1; }, 10000);
        const auto took = juce::Time::getMillisecondCounterHiRes() - started;
        ::setenv ("PATH", oldPath.toRawUTF8(), 1);
        // Asserted only after PATH is restored, so a failure here still leaves PATH as it was.
        ASSERT_TRUE (answered);

        EXPECT_EQ (log.codes, juce::StringArray ("ABCD-1234"));
        EXPECT_EQ (log.codeErrors, juce::StringArray (""));
        ASSERT_EQ (log.pages.size(), 1u);
        EXPECT_EQ (log.pages[0].opened, c.opened);
        EXPECT_EQ (log.pages[0].url, origin() + "/link/approve?c=ABCD");

        // A window opened later finds the same.
        const auto link = api.linkState();
        EXPECT_TRUE (link.running);
        EXPECT_EQ (link.code, "ABCD-1234");
        EXPECT_EQ (link.page.opened, c.opened);
        EXPECT_EQ (link.page.url, origin() + "/link/approve?c=ABCD");

        // A failure is told at once; an opener still running is watched for a bounded time only.
        if (c.answersBeforeTheWatchEnds)
            EXPECT_LT (took, BrowserLauncher::openerWatchMs) << took;
        else
            EXPECT_GE (took, BrowserLauncher::openerWatchMs) << took;

        // Even a watched opener must not delay the code by much more than the watch itself.
        EXPECT_LT (took, BrowserLauncher::openerWatchMs + 3000) << took;
    }

    // Every opener started belongs to init, not to us.
    errno = 0;
    // waitpid on any child with WNOHANG fails with ECHILD only when this process has no children
    // at all, not even unreaped ones.
    EXPECT_EQ (::waitpid (-1, nullptr, WNOHANG), -1);
    EXPECT_EQ (errno, ECHILD);
}

// Removing the plug-in while its opener is watched does not wait for the watch to end.
TEST_F (DeviceLink, AClientGoingAwayStopsWatchingTheOpenerAtOnce)
{
    // No poll handler is registered: the client is destroyed before any poll would be due.
    service.on ("POST", "/api/desktop/link",
                FakeService::json (200, R"({"code": "ABCD-1234", "poll": "p-1", "path": "/link/approve?c=ABCD", "expiresIn": 60})"));

    const auto bin = home.home().getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto started = bin.getChildFile ("started");
    const auto opener = bin.getChildFile (BrowserLauncher::commandFor ({})[0]);
    // The script marks that it started, then keeps running for 4 s, well past the moment the
    // client is destroyed.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\ntouch \"" + started.getFullPathName() + "\"\nexec sleep 4\n", false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    LinkLog log;
    log.realOpener = true;
    auto api = std::make_unique<TamoApi>();
    log.connect (*api);
    // Waiting for the marker file means the opener is running and being watched.
    const bool opened = MessagePump::until ([&] { return started.existsAsFile(); }, 10000);
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    ASSERT_TRUE (opened);

    const auto before = juce::Time::getMillisecondCounterHiRes();
    // Destroying the client during the watch must return within a second instead of waiting the
    // watch out.
    api.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 1000.0);

    // Pumps so that any callback already queued would run; none may arrive.
    MessagePump::run (300);
    EXPECT_TRUE (log.codes.isEmpty());
}

TEST_F (DeviceLink, StartsThatEndWithoutPolling)
{
    struct Case
    {
        const char* name;
        bool createAccount;
        std::string answer;
        juce::String code;
        juce::StringArray opened;   // empty: no page opened
    };

    // Each answer ends the link right after the code: a lifetime of zero, a negative one or none
    // at all, or an answer that is no object. For a new account the whole path is escaped into
    // next= on /register, é going to its UTF-8 bytes %C3%A9 while ~ ( ) _ - . stay. A path
    // starting with // is not opened, and its URL stays empty.
    const Case cases[] = {
        { "new account: the path goes escaped into next=; lifetime 0", true,
          R"({"code": "C1", "poll": "p", "path": "/link/a?b=c d~(x)_-.\u00e9", "expiresIn": 0})", "C1",
          { "xdg-open", origin() + "/register?next=%2Flink%2Fa%3Fb%3Dc%20d~(x)_-.%C3%A9" } },

        { "hostile path: escaped, handed over as one argument; negative lifetime", false,
          R"({"code": "C2", "poll": "p", "path": "/song/$(touch pwned)`id`\"'", "expiresIn": -1})", "C2",
          { "xdg-open", origin() + "/song/%24(touch%20pwned)%60id%60%22%27" } },

        { "a path naming another host is not opened; no lifetime", false,
          R"({"code": "C3", "poll": "p", "path": "//evil.example/x"})", "C3", {} },

        { "an answer that is no object", false, "[]", "", {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service.on ("POST", "/api/desktop/link", FakeService::json (200, c.answer));

        LinkLog log;
        TamoApi api;
        log.connect (api, c.createAccount);

        // done carries the end text, the same for every case, so the test waits for it before
        // checking.
        ASSERT_TRUE (MessagePump::until ([&] { return log.done.size() == 1; }));
        MessagePump::run (100);

        EXPECT_EQ (log.codes, juce::StringArray (c.code));
        EXPECT_EQ (log.codeErrors, juce::StringArray (""));
        EXPECT_EQ (log.done, juce::StringArray (expired));

        // The page the code is approved on: the one opened, or none at all.
        ASSERT_EQ (log.pages.size(), 1u);
        // opened[1] is the URL argument; when no page was opened the reported URL is empty.
        EXPECT_EQ (log.pages[0].url, c.opened.isEmpty() ? juce::String() : c.opened[1]);
        EXPECT_EQ (log.pages[0].opened, ! c.opened.isEmpty());

        if (c.opened.isEmpty())
        {
            EXPECT_TRUE (log.opened.empty());
        }
        else
        {
            ASSERT_EQ (log.opened.size(), 1u);
            EXPECT_EQ (log.opened[0], c.opened);
        }
    }

    // Nested too deeply to parse, the answer can't be read: the start fails with that text.
    service.on ("POST", "/api/desktop/link", FakeService::json (200, std::string (200000, '[')));
    LinkLog log;
    TamoApi api;
    log.connect (api);
    ASSERT_TRUE (MessagePump::until ([&] { return log.codes.size() == 1; }));
    MessagePump::run (100);
    EXPECT_EQ (log.codes, juce::StringArray (""));
    EXPECT_EQ (log.codeErrors, juce::StringArray (TamoApi::answerUnreadableText));
    EXPECT_TRUE (log.done.isEmpty());
    EXPECT_TRUE (log.opened.empty());

    // The start answers alone decide these links, so none of them ever polled.
    EXPECT_TRUE (polls().empty());
}

TEST_F (DeviceLink, RefusedStartReportsThroughTheCodeCallbackOnly)
{
    struct Case { int status; std::string body; juce::String error; };
    // The error text comes from the body's "error" field when there is one, otherwise "TAMO
    // answered" and the status. Even a 300 is reported this way.
    const Case cases[] = {
        { 500, R"({"error": "Too many links."})", "Too many links." },
        { 503, "",                                "TAMO answered 503" },
        { 300, "",                                "TAMO answered 300" },   // a 3xx not followed says so too
    };

    // An ASSERT inside the lambda returns only from the lambda, so the next case still runs.
    auto check = [this] (const juce::String& expectedError)
    {
        LinkLog log;
        TamoApi api;
        log.connect (api);

        ASSERT_TRUE (MessagePump::until ([&] { return log.codes.size() == 1; }));
        // Pumps a little longer to show that neither an opener nor a done callback follows the
        // refusal.
        MessagePump::run (300);

        // A refused start reports only through the code callback: no page is opened and done never
        // comes.
        EXPECT_EQ (log.order, juce::StringArray ("code"));
        EXPECT_EQ (log.codes, juce::StringArray (""));
        EXPECT_EQ (log.codeErrors, juce::StringArray (expectedError));
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        service.on ("POST", "/api/desktop/link", FakeService::json (c.status, c.body));
        check (c.error);
    }

    EXPECT_TRUE (polls().empty());

    // No answer at all.
    home.useService (FakeService::deadOrigin());
    check ("Can't reach TAMO. Check your internet connection.");
}

//==============================================================================
struct PollCase
{
    const char* name;
    int status;
    std::string body;
    juce::String done;
    juce::String tokenAfter;
    long long cutAfter = -1;   // the answer breaks off after this many bytes
};

// Prints each case by name in gtest's failure messages.
void PrintTo (const PollCase& c, std::ostream* os) { *os << c.name; }

// Each PollCase runs in a fresh DeviceLink fixture.
class PollOutcome : public DeviceLink, public ::testing::WithParamInterface<PollCase> {};

TEST_P (PollOutcome, EndsTheLinkWithItsText)
{
    const auto& c = GetParam();

    // Values of other JSON types than the service should send are read as text and numbers.
    service.on ("POST", "/api/desktop/link",
                FakeService::json (200, R"({"code": 1234, "poll": 42, "path": "/approve", "expiresIn": "30"})"));
    auto pollAnswer = FakeService::json (c.status, c.body);
    // Set on the poll answer only, so the start answer arrives whole.
    pollAnswer.cutAfter = c.cutAfter;
    service.on ("POST", "/api/desktop/poll", pollAnswer);

    // The stored token goes out as the poll's Bearer header. It survives every outcome except a
    // new token or a 401.
    home.storeToken ("old");
    LinkLog log;
    TamoApi api;
    log.connect (api);

    ASSERT_TRUE (MessagePump::until ([&] { return log.done.size() == 1; }, 15000));
    MessagePump::run (100);

    EXPECT_EQ (log.codes, juce::StringArray ("1234"));
    EXPECT_EQ (log.done, juce::StringArray (c.done));

    // A window that heard none of it finds the same end.
    const auto link = api.linkState();
    EXPECT_FALSE (link.running);
    EXPECT_EQ (link.code, "1234");
    EXPECT_EQ (link.endText, c.done);

    const auto sent = polls();
    // Every case ends on its first poll; none retries.
    ASSERT_EQ (sent.size(), 1u);   // no second try
    EXPECT_EQ (sent[0].body, R"({"poll": "42"})");
    EXPECT_EQ (sent[0].header ("Authorization"), "Bearer old");

    EXPECT_EQ (api.getToken(), c.tokenAfter);

    // When no token should be held afterwards, the file must be gone, not left empty.
    if (c.tokenAfter.isEmpty())
        EXPECT_FALSE (tokenFile().exists());
    else
        EXPECT_EQ (tokenFile().loadFileAsString(), c.tokenAfter);
}

// Traced outcomes: an error text is passed on; a refusal without one gives "TAMO answered" and the
// status; an empty error, a 204 or an empty token give the expired text. A numeric token is kept
// as text and surrounding blanks are trimmed. A token with a line break is refused and the old one
// kept. A 401 signs out, a deep nest reads as unreadable, and an answer cut at 12 bytes reads as
// no connection.
INSTANTIATE_TEST_SUITE_P (DeviceLink, PollOutcome, ::testing::Values (
    PollCase { "RefusedWithError",      403, R"({"error": "Denied."})",        "Denied.",           "old" },
    PollCase { "RefusedWithoutError",   410, "",                               "TAMO answered 410", "old" },
    PollCase { "RefusedWithEmptyError", 422, R"({"error": ""})",               expired,             "old" },
    PollCase { "NoContent",             204, "",                               expired,             "old" },
    PollCase { "EmptyToken",            200, R"({"token": ""})",               expired,             "old" },
    PollCase { "NumericToken",          200, R"({"token": 98765})",            "",                  "98765" },
    // Held as plugin.token gives it back after a restart; a line break would end its header line.
    PollCase { "TokenWithBlanks",       200, R"({"token": "  tok-b 
"})",     "",                  "tok-b" },
    PollCase { "TokenWithLineBreak",    200, R"({"token": "tok
X-Other: 1"})", expired,          "old" },
    PollCase { "SignedOutBy401",        401, R"({"error": "Session ended."})", "Session ended.",    "" },
    PollCase { "NestedTooDeeply",       200, std::string (200000, '['),        TamoApi::answerUnreadableText, "old" },
    PollCase { "CutOff",                200, R"({"token": "new-one"})",         "Can't reach TAMO. Check your internet connection.", "old", 12 }),
    [] (const ::testing::TestParamInfo<PollCase>& test) { return std::string (test.param.name); });

//==============================================================================
TEST_F (DeviceLink, CancelAndDisconnectEndTheLinkWithoutAPoll)
{
    // The start answers after 500 ms, so the cancel below lands while the start is still under
    // way.
    service.on ("POST", "/api/desktop/link",
                delayed (FakeService::json (200, R"({"code": "C", "poll": "p", "path": "/approve", "expiresIn": 60})"), 500));
    // A poll would give a token at once, so any poll at all would show in polls().
    service.on ("POST", "/api/desktop/poll", FakeService::json (200, R"({"token": "late"})"));

    home.storeToken ("old");
    LinkLog cancelled, disconnected;
    TamoApi a, b;

    // Cancelled while its start is under way: the code still comes and the page still opens.
    cancelled.connect (a);
    a.cancelLink();

    // Disconnected during the pause before the first poll.
    disconnected.connect (b);
    ASSERT_TRUE (MessagePump::until ([&] { return cancelled.codes.size() == 1 && disconnected.codes.size() == 1; }));
    // Disconnecting after the code but before the first poll clears the held token and deletes the
    // file.
    b.disconnect();
    EXPECT_FALSE (b.hasToken());
    EXPECT_FALSE (tokenFile().exists());

    // Runs longer than the 2.5 s pause, so a poll the disconnect or cancel failed to stop would be
    // recorded.
    MessagePump::run (3500);

    // Neither link reports done: cancelling and disconnecting end them without a callback.
    EXPECT_EQ (cancelled.order, (juce::StringArray { "open", "code" }));
    EXPECT_EQ (disconnected.order, (juce::StringArray { "open", "code" }));
    EXPECT_TRUE (polls().empty());
    EXPECT_FALSE (b.hasToken());
    EXPECT_FALSE (tokenFile().exists());
}

TEST_F (DeviceLink, ATokenArrivingAfterDisconnectOrCancelIsDropped)
{
    service.on ("POST", "/api/desktop/link",
                FakeService::json (200, R"({"code": "C", "poll": "p", "path": "/approve", "expiresIn": 60})"));
    // The token comes one second after the poll arrives, leaving time to disconnect or cancel
    // while it is on its way.
    service.on ("POST", "/api/desktop/poll", delayed (FakeService::json (200, R"({"token": "tok-2"})"), 1000));

    for (const bool disconnect : { true, false })
    {
        SCOPED_TRACE (disconnect ? "disconnect" : "cancel");
        // Stored again on each pass because the disconnect pass deletes it.
        home.storeToken ("old");
        // The service's request log carries over between passes, so only polls after this count
        // are new.
        const auto pollsBefore = polls().size();

        LinkLog log;
        TamoApi api;
        log.connect (api);

        // The poll is under way when the user signs out or gives up; its token comes after.
        ASSERT_TRUE (MessagePump::until ([&] { return polls().size() > pollsBefore; }, 8000));

        if (disconnect)
            api.disconnect();
        else
            api.cancelLink();

        MessagePump::run (2000);

        EXPECT_EQ (log.order, (juce::StringArray { "open", "code" }));   // ends silently
        // Disconnect clears the token; cancel leaves "old" in place. Either way the late "tok-2"
        // is dropped.
        EXPECT_EQ (api.getToken(), disconnect ? "" : "old");
        EXPECT_EQ (tokenFile().exists(), ! disconnect);

        if (! disconnect)
        {
            EXPECT_EQ (tokenFile().loadFileAsString(), "old");
        }
    }
}

TEST_F (DeviceLink, TheTokenFileEndsMatchingTheTokenWhateverThreadsChangeIt)
{
    TamoApi api;
    std::vector<std::thread> writers;

    // Four threads each set a hundred tokens. Every seventh value (i % 7 == 3) is empty, which
    // clears the token, so the final state may be set or cleared.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back ([&api, w]
        {
            for (int i = 0; i < 100; ++i)
                api.setToken (i % 7 == 3 ? juce::String() : "t" + juce::String (w) + "-" + juce::String (i));
        });

    for (auto& t : writers)
        t.join();

    const auto held = api.getToken();
    // Whichever write came last, the file must agree with the held token: present with the same
    // text, or absent when it is empty.
    EXPECT_EQ (tokenFile().exists(), held.isNotEmpty());

    if (held.isNotEmpty())
    {
        EXPECT_EQ (tokenFile().loadFileAsString(), held);
    }
}

//==============================================================================
enum class Phase { starting, pausing, polling };

// Gives each phase the suffix used in test names and failure output.
const char* nameOf (Phase p)
{
    return p == Phase::starting ? "WhileStarting" : p == Phase::pausing ? "WhilePausing" : "WhilePolling";
}

void PrintTo (Phase p, std::ostream* os) { *os << nameOf (p); }

class DestroyedMidLink : public DeviceLink, public ::testing::WithParamInterface<Phase> {};

TEST_P (DestroyedMidLink, ReturnsPromptlyAndCallsNothing)
{
    const auto phase = GetParam();

    // Only in the starting phase is the start answer held back, for 5 s. The poll answer is always
    // held back 5 s, so the polling phase catches a poll under way.
    service.on ("POST", "/api/desktop/link",
                delayed (FakeService::json (200, R"({"code": "C", "poll": "p", "path": "/approve", "expiresIn": 60})"),
                         phase == Phase::starting ? 5000 : 0));
    service.on ("POST", "/api/desktop/poll", delayed (FakeService::json (200, R"({"token": "tok"})"), 5000));

    LinkLog log;
    auto api = std::make_unique<TamoApi>();
    log.connect (*api);

    // Each branch waits until the client is in its phase: the start received, the code delivered,
    // or the first poll received, which takes the 2.5 s pause.
    if (phase == Phase::starting)
        ASSERT_TRUE (service.waitForRequests (1, 5000));
    else if (phase == Phase::pausing)
        ASSERT_TRUE (MessagePump::until ([&] { return log.codes.size() == 1; }));
    else
        ASSERT_TRUE (MessagePump::until ([&] { return ! polls().empty(); }, 8000));

    // Snapshots of what happened before the destruction; nothing may be added afterwards.
    const auto orderBefore = log.order;
    const auto requestsBefore = service.requests().size();

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    api.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - t0;

    // A pause of the link or a slow answer would hold the destructor for seconds.
    EXPECT_LT (took, 2000.0);

    MessagePump::run (3000);
    EXPECT_EQ (log.order, orderBefore);
    EXPECT_TRUE (log.done.isEmpty());
    // No request may be sent once the client is gone, not even a poll that was due.
    EXPECT_EQ (service.requests().size(), requestsBefore);
    EXPECT_FALSE (tokenFile().exists());
}

INSTANTIATE_TEST_SUITE_P (DeviceLink, DestroyedMidLink,
                          ::testing::Values (Phase::starting, Phase::pausing, Phase::polling),
                          [] (const ::testing::TestParamInfo<Phase>& test) { return std::string (nameOf (test.param)); });

//==============================================================================
TEST_F (DeviceLink, CancelThenReconnectDuringThePauseLeavesTheOldLinkDead)
{
    // Starts answer "A"/"pA", then "B"/"pB".
    startsAnswerInTurn();

    std::atomic<int> newLinkPolls { 0 };
    service.on ("POST", "/api/desktop/poll", [&] (const FakeService::Request& r)
    {
        // The old link's handle would get a token at once, so any poll of it would show.
        if (r.body.find ("pA") != std::string::npos)
            return FakeService::json (200, R"({"token": "tokA"})");

        // The new link's first poll gets 202 and its second gets tokB.
        return ++newLinkPolls < 2 ? FakeService::json (202, "{}") : FakeService::json (200, R"({"token": "tokB"})");
    });

    LinkLog first, second;
    TamoApi api;

    first.connect (api);
    ASSERT_TRUE (MessagePump::until ([&] { return first.codes.size() == 1; }));
    EXPECT_EQ (api.linkState().code, "A");
    // Cancelling makes linkState stop running at once, before any pool work has finished.
    api.cancelLink();
    EXPECT_FALSE (api.linkState().running);
    second.connect (api);
    EXPECT_TRUE (api.linkState().running);
    // Right after reconnecting, the state shows a running link with no code yet; the cancelled
    // code is not carried over.
    EXPECT_EQ (api.linkState().code, "");   // not the cancelled link's
    ASSERT_TRUE (MessagePump::until ([&] { return second.codes.size() == 1; }));
    EXPECT_EQ (api.linkState().code, "B");

    ASSERT_TRUE (MessagePump::until ([&] { return second.done.size() == 1; }, 15000));
    MessagePump::run (300);

    EXPECT_TRUE (polls ("pA").empty());   // the old code is never polled
    EXPECT_EQ (first.order, (juce::StringArray { "open", "code" }));
    EXPECT_EQ (second.codes, juce::StringArray ("B"));
    EXPECT_EQ (second.done, juce::StringArray (""));
    EXPECT_EQ (api.getToken(), "tokB");
}

TEST_F (DeviceLink, CancelThenReconnectWhileAPollIsUnderWayKeepsTheNewLink)
{
    startsAnswerInTurn();

    // The old link's poll is held for 1.5 s, so its token comes back only after the cancel and the
    // new connect.
    service.on ("POST", "/api/desktop/poll", [] (const FakeService::Request& r)
    {
        if (r.body.find ("pA") != std::string::npos)
            return delayed (FakeService::json (200, R"({"token": "tokA"})"), 1500);

        return FakeService::json (200, R"({"token": "tokB"})");
    });

    LinkLog first, second;
    TamoApi api;

    first.connect (api);
    // Waiting for the pA poll to be received means it is under way when the link is cancelled.
    ASSERT_TRUE (MessagePump::until ([&] { return ! polls ("pA").empty(); }, 8000));
    api.cancelLink();
    second.connect (api);

    // The old poll answers first (tokA, after 1.5 s); the new link's poll comes later.
    ASSERT_TRUE (MessagePump::until ([&] { return second.done.size() == 1; }, 15000));
    MessagePump::run (300);

    // pA was polled exactly once. Its late tokA is dropped and tokB stays in memory and in the
    // file.
    EXPECT_EQ (polls ("pA").size(), 1u);
    EXPECT_EQ (first.order, (juce::StringArray { "open", "code" }));
    EXPECT_EQ (second.done, juce::StringArray (""));
    EXPECT_EQ (api.getToken(), "tokB");
    EXPECT_EQ (tokenFile().loadFileAsString(), "tokB");
}

//==============================================================================
TEST (Browser, OnlyPlainPathsOnTheOriginOpenEscapedAsOneArgument)
{
    TestHome home;
    home.useService ("https://tamo.example");

    TamoApi api;
    std::vector<juce::StringArray> opened;   // written on the client's pool, read once the answer is here
    api.setBrowserRunner ([&] (const juce::StringArray& a) { opened.push_back (a); return true; });

    // For each path: the URL the client must open, percent-escaped, or empty when it must not open
    // anything.
    struct Case { juce::String path; juce::String url; };   // url empty: not opened
    // Shell characters and blanks are escaped while / ; & ( ) ? # stay. A valid escape like %2F is
    // kept, but a bare % becomes %25. Line breaks and tabs are escaped. Empty or relative paths,
    // or paths starting with //, @, a scheme or backslashes, are refused.
    const Case cases[] = {
        { "/song/abc-1",                                  "https://tamo.example/song/abc-1" },
        { "/song/$(touch /tmp/pwned)`id`;\"x\" 'y'|&<>\\", "https://tamo.example/song/%24(touch%20/tmp/pwned)%60id%60;%22x%22%20%27y%27%7C&%3C%3E%5C" },
        { juce::String::fromUTF8 ("/song/caf\xc3\xa9?tab=lyrics#top"), "https://tamo.example/song/caf%C3%A9?tab=lyrics#top" },
        { "/a%2Fb%zz%4",                                  "https://tamo.example/a%2Fb%25zz%254" },
        { "/a\nb\t",                                      "https://tamo.example/a%0Ab%09" },
        { "",                                             {} },
        { "song/1",                                       {} },
        { "//evil.example/x",                             {} },
        { "@evil.example",                                {} },
        { "https://evil.example",                         {} },
        { "\\\\evil.example",                             {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The runner records into the same vector for every case, so it is cleared first.
        opened.clear();
        std::optional<TamoApi::BrowserPage> answer;
        // The answer arrives through a callback, so the message loop is pumped until it is set.
        api.openInBrowser (c.path, [&] (TamoApi::BrowserPage page) { answer = page; });
        ASSERT_TRUE (MessagePump::until ([&] { return answer.has_value(); }));
        EXPECT_EQ (answer->url, c.url);
        EXPECT_EQ (answer->opened, c.url.isNotEmpty());

        if (c.url.isEmpty())
        {
            EXPECT_TRUE (opened.empty());
        }
        else
        {
            ASSERT_EQ (opened.size(), 1u);
            EXPECT_EQ (opened[0], (juce::StringArray { "xdg-open", c.url }));
        }
    }
}

TEST (Browser, TheProgramRunsWithItsArgumentsAsGivenAndNoShell)
{
    TestHome home;
    const auto dir = home.home().getChildFile ("out");
    ASSERT_TRUE (dir.createDirectory());

    // A shell would run these in the working directory and leave more files there.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (dir.setAsCurrentWorkingDirectory());

    const auto target = dir.getChildFile ("a b$(touch pwned)`touch pwned2`;touch pwned3 '\"");
    // The file name mixes blanks, quotes, $() and backticks. Run without a shell, touch gets it as
    // one argument and creates exactly that file.
    const bool started = BrowserLauncher::startProgram ({ "touch", target.getFullPathName() });
    const bool created = started && MessagePump::until ([&] { return target.existsAsFile(); }, 5000);
    MessagePump::run (200);

    // Restored before the checks so a failure does not leave the process in dir.
    previous.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (started);
    EXPECT_TRUE (created);
    // Only the target exists; a shell interpreting the name would have left more files.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

TEST (Browser, TheOpenerInheritsNoneOfTheHostsOpenFiles)
{
    TestHome home;

    // The desktop's opener, found by name on PATH: this one writes the list of its open
    // descriptors next to itself.
    const auto bin = home.home().getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto opener = bin.getChildFile (BrowserLauncher::commandFor ({})[0]);
    const auto listing = bin.getChildFile ("fds.txt");
    // The script lists its own open descriptors into a temporary file and then renames it, so the
    // listing appears complete or not at all.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nls /proc/$$/fd > \"$0.tmp\" && mv \"$0.tmp\" \"" + listing.getFullPathName() + "\"\n", false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    // What a host may hold open without close-on-exec: a project file, a pipe, a socket.
    const auto project = home.home().getChildFile ("session.project");
    ASSERT_TRUE (project.replaceWithText ("tracks"));
    // Opened without O_CLOEXEC, as is pipe(), so these descriptors would reach any child that does
    // not close them itself.
    const int file = ::open (project.getFullPathName().toRawUTF8(), O_RDONLY);
    int pipeEnds[2] = { -1, -1 };
    ASSERT_EQ (::pipe (pipeEnds), 0);
    ASSERT_GE (file, 0);

    // Also at numbers far above the usual ones, where a loop up to a guessed limit stops.
    const int high = ::dup2 (file, 900);
    ASSERT_EQ (high, 900);

    const std::vector<int> held { file, pipeEnds[0], pipeEnds[1], high };

    // Starts the real opener command for a URL, so the script runs under the name the client uses.
    const bool started = BrowserLauncher::startProgram (BrowserLauncher::commandFor ("https://example.test/link"));
    const bool listed = started && MessagePump::until ([&] { return listing.existsAsFile(); }, 10000);

    ::setenv ("PATH", oldPath.toRawUTF8(), 1);

    // Closed before the asserts, so an early return cannot leave them open.
    for (auto fd : held)
        ::close (fd);

    ASSERT_TRUE (started);
    ASSERT_TRUE (listed);

    juce::StringArray fds;
    // The listing holds one descriptor number per whitespace-separated token.
    fds.addTokens (listing.loadFileAsString(), true);
    fds.removeEmptyStrings();

    for (auto fd : held)
        EXPECT_FALSE (fds.contains (juce::String (fd))) << "descriptor " << fd << " reached the opener: " << fds.joinIntoString (" ");

    // Its own three, and whatever the shell opens for itself.
    EXPECT_TRUE (fds.contains ("0") && fds.contains ("1") && fds.contains ("2")) << fds.joinIntoString (" ");
}

TEST (Browser, AProgramThatCannotStartIsReportedAndNoChildIsLeftBehind)
{
    TestHome home;
    const auto plainFile = home.tempFolder().getChildFile ("not-a-program");
    ASSERT_TRUE (plainFile.replaceWithText ("echo hi\n"));
    ASSERT_TRUE (plainFile.setExecutePermission (false));

    // started is what startProgram must return: whether the program began at all, not how it
    // ended.
    struct Case { juce::StringArray arguments; bool started; };
    // Only programs that can be executed count as started. An unknown name, a missing path, a file
    // without execute permission, an empty name and an empty argument vector do not.
    const Case cases[] = {
        { { "/bin/true" },                          true  },
        { { "/bin/false" },                         true  },   // started; how it ends is its own business
        { { "tamo-no-such-program-anywhere", "x" }, false },
        { { "/nonexistent/opener", "x" },           false },
        { { plainFile.getFullPathName() },          false },   // not executable
        { { "" },                                   false },
        { {},                                       false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        EXPECT_EQ (BrowserLauncher::startProgram (c.arguments), c.started);
    }

    // Every program started belongs to init, not to us: nothing is left to reap, now or later.
    juce::Thread::sleep (300);
    errno = 0;
    EXPECT_EQ (::waitpid (-1, nullptr, WNOHANG), -1);
    EXPECT_EQ (errno, ECHILD);
}

// The opener is judged by how it ends while it is watched: started and ended well, or
// still running when the watch ends, it opened; not started, a failure status or a
// signal, it did not. A client that goes stops the watch at once.
TEST (Browser, AnOpenerIsJudgedByHowItEndsWhileWatched)
{
    // runOpener's second argument is the watch length in milliseconds. atMostMs bounds how long
    // each call may take.
    struct Case { juce::StringArray arguments; bool opened; double atMostMs; };
    // A zero exit counts as opened. A failure status, a signal and a missing program do not. A
    // program still running when the 600 ms watch ends counts as opened.
    const Case cases[] = {
        { { "/bin/true" },                                  true,  1500 },
        { { "/bin/false" },                                 false, 1500 },
        { { "/bin/sh", "-c", "sleep 0.2; exit 4" },         false, 1500 },
        { { "/bin/sh", "-c", "kill -TERM $$" },             false, 1500 },
        { { "tamo-no-such-program-anywhere", "x" },         false, 1500 },
        { { "/bin/sh", "-c", "sleep 5" },                   true,  1500 },   // watched for 600 ms, then counted as opened
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (BrowserLauncher::runOpener (c.arguments, 600), c.opened);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, c.atMostMs);
    }

    // Giving up ends a long watch early; the program is left running on its own.
    std::atomic<bool> goingAway { false };
    std::thread later ([&] { juce::Thread::sleep (200); goingAway = true; });
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // The watch would last 60 s, but the predicate ends it within 2 s, and the still-running
    // program counts as opened.
    EXPECT_TRUE (BrowserLauncher::runOpener ({ "/bin/sh", "-c", "sleep 5" }, 60000, [&] { return goingAway.load(); }));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
    later.join();

    // Nothing is left for us to reap, now or later.
    juce::Thread::sleep (300);
    // As above, ECHILD shows that neither the watched programs nor the one left running remain
    // this process's children.
    errno = 0;
    EXPECT_EQ (::waitpid (-1, nullptr, WNOHANG), -1);
    EXPECT_EQ (errno, ECHILD);
}
