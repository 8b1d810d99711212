#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Opens pages of the TAMO service in the user's default browser.

    The page's path comes from the service, so it is outside input: it must be a
    plain absolute path on the service origin, anything in it that is not URL-safe
    is percent-escaped, and the opener program is started with an argument vector,
    never through a shell. The program runner can be replaced, so that tests record
    the argument vector instead of opening a browser. */
class BrowserLauncher
{
public:
    /** Starts a program: the first argument names it, the rest are passed as they are.
        Returns false when it could not be started. */
    using Runner = std::function<bool (const juce::StringArray& arguments)>;

    BrowserLauncher();
    explicit BrowserLauncher (Runner runner);

    /** Opens origin + path. Does nothing and returns false when the path does not
        begin with a single "/" (so it can never point at another host). */
    bool open (const juce::String& origin, const juce::String& path) const;

    /** origin + path with every byte of the path that is not URL-safe percent-escaped,
        or an empty text when the path does not begin with a single "/". */
    static juce::String pageUrl (const juce::String& origin, const juce::String& path);

    /** The desktop's opener with the URL as its one argument. */
    static juce::StringArray commandFor (const juce::String& url);

    /** The default runner: starts the program directly, detached from us (it leaves no
        child process of ours behind), with its output discarded. False when the program
        could not be started, e.g. because it does not exist. Returns at once. */
    static bool startProgram (const juce::StringArray& arguments);

    /** How long runOpener watches an opener before it counts as having opened the page. */
    static constexpr int openerWatchMs = 2000;

    /** Starts the program as startProgram does, then watches it for up to watchMs: false
        when it could not be started or it ended with a failure status (or a signal)
        within that time. One still running then counts as opened: a desktop opener may
        run as long as the browser it started. `giveUp`, asked now and then while
        watching, ends the watch early (the program is left to itself) and gives true.
        Blocks for up to watchMs: never call it on the message thread. */
    static bool runOpener (const juce::StringArray& arguments, int watchMs,
                           const std::function<bool()>& giveUp = {});

    /** The path with every byte that is not URL-safe percent-escaped; an escape already
        in it ("%" and two hex digits) is kept as it is. */
    static juce::String escapePath (const juce::String& path);

private:
    Runner runner;
};
