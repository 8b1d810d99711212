#include "client/TamoApi.h"
#include "client/Records.h"
#include "client/JsonWriter.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>

//==============================================================================
// Device link

juce::String TamoApi::machineId()
{
    return machineIdFor (juce::SystemStats::getComputerName());
}

juce::String TamoApi::machineIdFor (const juce::String& hostName)
{
    auto name = hostName.toLowerCase();

    if (name.endsWith (".local"))
        name = name.dropLastCharacters (6);

    return juce::SHA256 (name.toUTF8()).toHexString().substring (0, 32);
}

juce::String TamoApi::deviceNameFor (const juce::String& hostName)
{
    return "TAMO plug-in on " + hostName.upToFirstOccurrenceOf (".local", false, true);
}

void TamoApi::setBrowserRunner (BrowserLauncher::Runner runner)
{
    browser = BrowserLauncher (std::move (runner));
}

void TamoApi::openInBrowser (const juce::String& path, std::function<void (BrowserPage)> onOpened)
{
    run ([aliveFlag = alive, launcher = browser, origin = baseUrl, path, onOpened = std::move (onOpened)]
    {
        if (! aliveFlag->load())
            return;

        BrowserPage page;
        page.url = BrowserLauncher::pageUrl (origin, path);
        page.opened = launcher.open (origin, path);

        if (onOpened != nullptr)
            deliver (aliveFlag, [onOpened, page] { onOpened (page); });
    });
}

void TamoApi::connect (bool createAccount, CodeCallback onCode, DoneCallback onDone)
{
    juce::uint64 generation = 0;

    {
        const juce::ScopedLock sl (linkLock);
        generation = linkGeneration->fetch_add (1) + 1;
        linking.exchange (true);
        newestLink = {};
        newestLink.createAccount = createAccount;
    }

    run ([this, generation, createAccount, onCode = std::move (onCode), onDone = std::move (onDone),
          launcher = browser]() mutable
    {
        runLink (generation, createAccount, std::move (onCode), std::move (onDone), std::move (launcher));
    });
}

void TamoApi::cancelLink()
{
    const juce::ScopedLock sl (linkLock);
    linking.exchange (false);
}

void TamoApi::disconnect()
{
    {
        // Under the link lock, so a poll answer can't store its token between the two steps.
        const juce::ScopedLock sl (linkLock);
        linking.exchange (false);

        const juce::ScopedLock tl (tokenLock);
        token = {};
    }

    storeToken();
}

TamoApi::LinkState TamoApi::linkState() const
{
    const juce::ScopedLock sl (linkLock);
    auto state = newestLink;
    state.running = linking.load();
    return state;
}

bool TamoApi::linkRunning (juce::uint64 generation) const
{
    return linking.load() && linkGeneration->load() == generation;
}

bool TamoApi::finishLink (juce::uint64 generation, bool onlyWhileRunning, const juce::String& endText)
{
    const juce::ScopedLock sl (linkLock);

    if (linkGeneration->load() != generation)
        return false;

    if (onlyWhileRunning && ! linkRunning (generation))
        return false;

    linking.exchange (false);
    newestLink.endText = endText;
    return true;
}

TamoApi::LinkStart TamoApi::linkStartFrom (const Result& answer)
{
    LinkStart link;
    link.code = answer.json.getProperty ("code", {}).toString();
    link.poll = answer.json.getProperty ("poll", {}).toString();
    link.path = answer.json.getProperty ("path", {}).toString();

    // Whole seconds, as a number or a text; anything that is no finite number of seconds
    // is none, and no lifetime runs past a day (no code lives that long).
    // (Read through Records: var's own conversion of a text with a very long exponent is undefined.)
    const double seconds = Records::number (answer.json.getProperty ("expiresIn", {}));
    link.expiresInSeconds = juce::jlimit (0.0, 86400.0, std::trunc (seconds));
    return link;
}

juce::String TamoApi::tokenFromPoll (const Result& answer)
{
    // Read as plugin.token is read, so the token held now is the one a restart finds.
    return answer.status == 200 ? tokenFrom (answer.json.getProperty ("token", {}).toString()) : juce::String();
}

void TamoApi::runLink (juce::uint64 generation, bool createAccount, CodeCallback onCode, DoneCallback onDone,
                       BrowserLauncher launcher)
{
    static constexpr const char* expiredText = "The code expired. Try again.";
    static constexpr int pauseMs = 2500;

    const auto aliveFlag = alive;
    auto running = [&] { return aliveFlag->load() && linkRunning (generation); };

    // Every delivery of this link is dropped once the client is gone or a newer link has started.
    auto post = [aliveFlag, generations = linkGeneration, generation] (std::function<void()> fn)
    {
        deliver (aliveFlag, [generations, generation, fn = std::move (fn)]
        {
            if (generations->load() == generation)
                fn();
        });
    };

    const auto hostName = juce::SystemStats::getComputerName();

    juce::DynamicObject::Ptr linkRequest = new juce::DynamicObject();
    linkRequest->setProperty ("name", deviceNameFor (hostName));
    linkRequest->setProperty ("machine", machineIdFor (hostName));
    linkRequest->setProperty ("kind", "plugin");

    const auto start = request ("/api/desktop/link", "POST", JsonWriter::toOneLine (juce::var (linkRequest.get())), 20000);

    if (! start.ok())
    {
        finishLink (generation, false, start.error);
        post ([onCode = std::move (onCode), error = start.error] { onCode ({}, error, {}); });
        return;
    }

    const auto link = linkStartFrom (start);
    const auto& code = link.code;
    const auto& pollHandle = link.poll;
    const auto& path = link.path;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + link.expiresInSeconds * 1000.0;

    const auto browserPath = createAccount ? "/register?next=" + juce::URL::addEscapeChars (path, true)
                                           : path;

    // Opened here, on the pool, where the opener may be watched for a moment: whether it
    // opened decides what the link screen says. Opened even when the link was cancelled
    // while it started (the user still sees the code and the page), but not for a link
    // that a newer one replaced, nor once the client is going. A path that is not a plain
    // path on our origin has no address and is not opened.
    BrowserPage page;
    page.url = BrowserLauncher::pageUrl (baseUrl, browserPath);

    if (aliveFlag->load() && linkGeneration->load() == generation)
        page.opened = launcher.open (baseUrl, browserPath);

    {
        // A window opened from now on shows this code and where to approve it.
        const juce::ScopedLock sl (linkLock);

        if (linkRunning (generation))
        {
            newestLink.code = code;
            newestLink.page = page;
        }
    }

    post ([onCode = std::move (onCode), code, page] { onCode (code, {}, page); });

    juce::DynamicObject::Ptr pollRequest = new juce::DynamicObject();
    pollRequest->setProperty ("poll", pollHandle);
    const auto pollBody = JsonWriter::toOneLine (juce::var (pollRequest.get()));

    while (running() && deadline > juce::Time::getMillisecondCounterHiRes())
    {
        // Woken at once when the client goes away.
        if (stopping.wait (pauseMs) || ! running())
            return;

        const auto answer = request ("/api/desktop/poll", "POST", pollBody, 20000);

        if (answer.status == 202)
            continue;

        const auto newToken = tokenFromPoll (answer);
        const auto endText = newToken.isNotEmpty() ? juce::String()
                           : answer.error.isNotEmpty() ? answer.error
                                                       : juce::String (expiredText);

        {
            // An answer to a poll that was under way when the link was cancelled, replaced or
            // disconnected is dropped, token and all: the user's last word wins.
            const juce::ScopedLock sl (linkLock);

            if (! finishLink (generation, true, endText))
                return;

            if (newToken.isNotEmpty())
            {
                const juce::ScopedLock tl (tokenLock);
                token = newToken;
            }
        }

        if (newToken.isNotEmpty())
        {
            storeToken();
            post ([onDone = std::move (onDone)] { onDone ({}); });
            return;
        }

        post ([onDone = std::move (onDone), endText] { onDone (endText); });
        return;
    }

    // Still running: the code's lifetime is over. Otherwise the link was cancelled, replaced
    // or the client is going away, and it ends silently.
    if (aliveFlag->load() && finishLink (generation, true, expiredText))
        post ([onDone = std::move (onDone)] { onDone (expiredText); });
}
