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
        could not be started, e.g. because it does not exist. */
    static bool startProgram (const juce::StringArray& arguments);

    /** The path with every byte that is not URL-safe percent-escaped; an escape already
        in it ("%" and two hex digits) is kept as it is. */
    static juce::String escapePath (const juce::String& path);

private:
    Runner runner;
};
