#include "editor/TamoLook.h"

TamoLook::TamoLook()
{
    using juce::Colour;
    setColour (juce::ResizableWindow::backgroundColourId, Colour (Palette::window));
    setColour (juce::TextButton::buttonColourId, Colour (Palette::panel));
    setColour (juce::TextButton::textColourOffId, Colour (Palette::text));
    setColour (juce::TextButton::textColourOnId, Colour (Palette::window));
    setColour (juce::TextButton::buttonOnColourId, Colour (Palette::accent));
    setColour (juce::ComboBox::backgroundColourId, Colour (Palette::panel));
    setColour (juce::ComboBox::outlineColourId, Colour (Palette::outline));
    setColour (juce::ComboBox::textColourId, Colour (Palette::text));
    setColour (juce::ComboBox::arrowColourId, Colour (Palette::muted));
    setColour (juce::PopupMenu::backgroundColourId, Colour (Palette::panel));
    setColour (juce::PopupMenu::textColourId, Colour (Palette::text));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Colour (Palette::selection));
    setColour (juce::PopupMenu::highlightedTextColourId, Colour (Palette::text));
    setColour (juce::ListBox::backgroundColourId, Colour (0x00000000));
    setColour (juce::Label::textColourId, Colour (Palette::text));
    setColour (juce::Label::backgroundWhenEditingColourId, Colour (Palette::panel));
    setColour (juce::Label::outlineWhenEditingColourId, Colour (Palette::accent));
    setColour (juce::TextEditor::backgroundColourId, Colour (Palette::panel));
    setColour (juce::TextEditor::textColourId, Colour (Palette::text));
    setColour (juce::TextEditor::highlightColourId, Colour (Palette::accent).withAlpha ((juce::uint8) 0x66));
    setColour (juce::ScrollBar::thumbColourId, Colour (Palette::outline));
}

bool TamoLook::isAccentFilled (const juce::Button& button)
{
    return button.getToggleState() || static_cast<bool> (button.getProperties()["primary"]);
}

juce::Colour TamoLook::fillFor (bool accentFilled, bool highlighted, bool down, bool enabled)
{
    juce::Colour fill = accentFilled ? juce::Colour (highlighted ? Palette::warning : Palette::accent)
                                     : juce::Colour (down ? Palette::selection : Palette::panel);
    return enabled ? fill : fill.withAlpha ((juce::uint8) 0x73);
}

void TamoLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const juce::Rectangle<float> area (0.5f, 0.5f,
                                       juce::jmax (0.0f, (float) button.getWidth() - 1.0f),
                                       juce::jmax (0.0f, (float) button.getHeight() - 1.0f));
    const bool accentFilled = isAccentFilled (button);

    g.setColour (fillFor (accentFilled, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.isEnabled()));
    g.fillRoundedRectangle (area, 8.0f);

    if (! accentFilled)
    {
        g.setColour (juce::Colour (shouldDrawButtonAsHighlighted ? 0xff5a4c40 : Palette::outline));
        g.drawRoundedRectangle (area, 8.0f, 1.0f);
    }
}

juce::Font TamoLook::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (juce::jmin ((float) buttonHeight * 0.5f, 14.0f), juce::Font::bold);
}

void makePrimary (juce::Button& button)
{
    button.getProperties().set ("primary", true);
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (Palette::window));
}
