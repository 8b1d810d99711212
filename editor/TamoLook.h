#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's nine colours; the window's own drawing uses only these (and the
    few single-use values written where they are drawn). */
namespace Palette
{
    constexpr juce::uint32 window    = 0xff0b0908;
    constexpr juce::uint32 panel     = 0xff16120f;
    constexpr juce::uint32 selection = 0xff241e19;
    constexpr juce::uint32 outline   = 0xff2e2721;
    constexpr juce::uint32 text      = 0xfff2ede6;
    constexpr juce::uint32 muted     = 0xff9a9188;
    constexpr juce::uint32 accent    = 0xffff5f1f;
    constexpr juce::uint32 warning   = 0xffff7a3d;
    constexpr juce::uint32 record    = 0xffff3b30;
}

/** The window's look-and-feel: the palette on JUCE's colour ids, and text buttons
    drawn as rounded cards (accent-filled when toggled on or primary). */
class TamoLook : public juce::LookAndFeel_V4
{
public:
    TamoLook();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    /** The fill of a button's background for its kind and flags, before the outline. */
    static juce::Colour fillFor (bool accentFilled, bool highlighted, bool down, bool enabled);

    /** True when the button is drawn accent-filled: toggled on, or primary. */
    static bool isAccentFilled (const juce::Button& button);
};

/** Marks a button as a call to action: accent fill and dark text. */
void makePrimary (juce::Button& button);
