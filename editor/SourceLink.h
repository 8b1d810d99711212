#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "client/BrowserLauncher.h"

/** The link to the program's source code at the bottom of the window. It opens its
    fixed page through the project's browser launcher (an argument vector, never a
    shell), not through JUCE's own opener. */
class SourceLink : public juce::HyperlinkButton
{
public:
    static constexpr const char* origin = "https://tamo.hollowbrook.audio";
    static constexpr const char* path = "/source";

    SourceLink();

    /** Replaces the program runner (tests record the argument vector instead). */
    void setRunner (BrowserLauncher::Runner runner);

protected:
    void clicked() override;

private:
    BrowserLauncher launcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceLink)
};
