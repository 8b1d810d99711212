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

/** The window's look-and-feel: the palette on JUCE's colour ids, text buttons drawn
    as rounded cards (accent-filled when toggled on or primary) with labels that stay
    readable when disabled, and the conflict dialog in the window's colours. */
class TamoLook : public juce::LookAndFeel_V4
{
public:
    TamoLook();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Labels marked primary (the drag handle) are drawn as a primary button is. */
    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    /** Dialogs are built by the base and then wear this look. */
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;

    /** The fill of a button's background for its kind and flags, before the outline. */
    static juce::Colour fillFor (bool accentFilled, bool highlighted, bool down, bool enabled);

    /** A button label's colour. Enabled, it is the button's own text colour; disabled,
        it keeps at least 4.5:1 contrast against the dimmed fill: light text over the
        dimmed accent, muted text over the dimmed panel. */
    static juce::Colour labelColourFor (bool accentFilled, bool enabled, juce::Colour enabledColour);

    /** True when the button is drawn accent-filled: toggled on, or primary. */
    static bool isAccentFilled (const juce::Button& button);
};

/** Marks a button as a call to action: accent fill and dark text. */
void makePrimary (juce::Button& button);

/** Marks a label that acts as a button (the drag handle) the same way: a rounded
    accent fill like a primary button's, and dark text. */
void makePrimary (juce::Label& label);

/** The slanted style to ask for among a family's styles: "Italic" where the family
    has one, else its "Oblique" (DejaVu names its slanted face so), else "Italic". */
juce::String slantedStyleAmong (const juce::StringArray& styles);

/** The default typeface at this height, slanted: JUCE asks the system for a style
    named "Italic" only, which a family with an oblique face lacks. */
juce::Font slantedFont (float height);
