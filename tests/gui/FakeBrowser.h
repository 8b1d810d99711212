#pragma once

#include <juce_core/juce_core.h>

/** Stands in for the desktop's browser opener while a test runs: a script named
    xdg-open in a folder put first on PATH, which only appends its arguments (one line
    per call, each argument on it in single quotes) to a log file. The plug-in's
    browser launcher starts "xdg-open" by name, so it finds this one and no browser
    opens. PATH comes back when the object goes.

    It can also stand for a desktop where no browser can be opened: an opener that
    logs its call and then ends with a failure status, or none at all (every folder
    of PATH that holds an xdg-open is left out while the object lives). */
class FakeBrowser
{
public:
    enum class Opener
    {
        opens,     // logs the call and ends well
        fails,     // logs the call and ends with status 4
        missing    // no xdg-open on PATH: nothing can be started, nothing is logged
    };

    explicit FakeBrowser (const juce::File& folder, Opener opener = Opener::opens);
    ~FakeBrowser();

    /** The argument lists of every call so far, in order. */
    juce::StringArray calls() const;

private:
    juce::File folder, log;
    juce::String oldPath;

    JUCE_DECLARE_NON_COPYABLE (FakeBrowser)
};
