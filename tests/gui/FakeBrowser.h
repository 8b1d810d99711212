#pragma once

#include <juce_core/juce_core.h>

/** Stands in for the desktop's browser opener while a test runs: a script named
    xdg-open in a folder put first on PATH, which only appends its arguments (one line
    per call, each argument on it in single quotes) to a log file. The plug-in's
    browser launcher starts "xdg-open" by name, so it finds this one and no browser
    opens. PATH comes back when the object goes. */
class FakeBrowser
{
public:
    explicit FakeBrowser (const juce::File& folder);
    ~FakeBrowser();

    /** The argument lists of every call so far, in order. */
    juce::StringArray calls() const;

private:
    juce::File folder, log;
    juce::String oldPath;

    JUCE_DECLARE_NON_COPYABLE (FakeBrowser)
};
