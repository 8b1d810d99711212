/*
 * A hyperlink button whose click opens origin plus path through a replaceable BrowserLauncher, in
 * place of the base button's own opener.
 */
#include "editor/SourceLink.h"

SourceLink::SourceLink()
    : juce::HyperlinkButton (juce::String::fromUTF8 ("Free software (AGPLv3) \xc2\xb7 source code"),
                             juce::URL (juce::String (origin) + path))
{
}

void SourceLink::setRunner (BrowserLauncher::Runner runner)
{
    launcher = BrowserLauncher (std::move (runner));
}

void SourceLink::clicked()
{
    launcher.open (origin, path);
}
