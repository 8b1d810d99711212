#pragma once

#include <juce_core/juce_core.h>

/** A fresh home folder for one test: HOME and TMPDIR point into it, proxies are
    bypassed for loopback, and the app folder can be pointed at a fake service.
    Everything is restored and removed again when it goes. */
class TestHome
{
public:
    TestHome();
    ~TestHome();

    juce::File home() const { return root; }
    juce::File appFolder() const;
    juce::File tempFolder() const;

    /** Writes ~/.config/TAMO/server.txt. */
    void useService (const juce::String& origin) const;

    /** Writes ~/.config/TAMO/plugin.token. */
    void storeToken (const juce::String& token) const;

private:
    juce::File root;
    juce::String oldHome, oldTmp;
    bool hadHome = false, hadTmp = false;

    JUCE_DECLARE_NON_COPYABLE (TestHome)
};
