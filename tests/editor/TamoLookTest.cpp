#include <gtest/gtest.h>

#include "editor/TamoLook.h"

namespace
{
    struct Painted
    {
        juce::Image image;
        juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }
    };

    // Paints a button's background, as the look draws it, onto the window colour.
    Painted paint (TamoLook& look, juce::TextButton& button, bool highlighted, bool down)
    {
        Painted p { juce::Image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true) };
        juce::Graphics g (p.image);
        g.fillAll (juce::Colour (Palette::window));
        look.drawButtonBackground (g, button, juce::Colours::hotpink, highlighted, down);
        return p;
    }

    juce::Colour over (juce::uint32 fill, juce::uint8 alpha)
    {
        return juce::Colour (Palette::window).overlaidWith (juce::Colour (fill).withAlpha (alpha));
    }

    bool near (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
            && std::abs (a.getBlue() - b.getBlue()) <= 2;
    }
}

TEST (TamoLook, FillsByKindAndFlags)
{
    TamoLook look;
    juce::TextButton plain ("plain"), primary ("primary"), toggled ("toggled");
    makePrimary (primary);
    toggled.setToggleState (true, juce::dontSendNotification);
    for (auto* b : { &plain, &primary, &toggled })
    {
        b->setBounds (0, 0, 120, 40);
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::hotpink);   // never changes the look
    }

    struct Case { juce::TextButton* button; bool highlighted, down; juce::uint32 fill; juce::uint32 edge; };
    const Case cases[] = {
        { &plain,   false, false, Palette::panel,     Palette::outline },
        { &plain,   true,  false, Palette::panel,     0xff5a4c40 },
        { &plain,   false, true,  Palette::selection, Palette::outline },
        { &primary, false, false, Palette::accent,    Palette::accent },
        { &primary, true,  true,  Palette::warning,   Palette::warning },
        { &toggled, false, true,  Palette::accent,    Palette::accent },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button->getButtonText() + " " + juce::String ((int) c.highlighted) + juce::String ((int) c.down));
        auto p = paint (look, *c.button, c.highlighted, c.down);
        EXPECT_EQ (p.at (60, 20), juce::Colour (c.fill));
        // The left edge column at mid height: the 1 px outline on plain buttons, half-covered fill on accent ones.
        const bool accent = c.edge == c.fill;
        EXPECT_TRUE (near (p.at (0, 20), accent ? over (c.edge, 0x80) : juce::Colour (c.edge)))
            << p.at (0, 20).toDisplayString (true);
    }
}

TEST (TamoLook, DisabledKeepsHueAtReducedAlphaAndPlainOutline)
{
    TamoLook look;
    juce::Component parent;
    juce::TextButton primary ("REC new take"), plain ("Save");
    makePrimary (primary);
    for (auto* b : { &primary, &plain })
    {
        parent.addAndMakeVisible (b);
        b->setBounds (0, 0, 120, 40);
    }
    primary.setEnabled (false);
    parent.setEnabled (false);   // the plain button is enabled itself but inside a disabled parent

    auto p = paint (look, primary, false, false);
    EXPECT_TRUE (near (p.at (60, 20), over (Palette::accent, 0x73)));
    EXPECT_TRUE (near (p.at (0, 20), over (Palette::accent, 0x73 / 2)));   // no outline, half-covered edge

    auto q = paint (look, plain, false, false);
    EXPECT_TRUE (near (q.at (60, 20), over (Palette::panel, 0x73)));
    EXPECT_TRUE (near (q.at (0, 20), juce::Colour (Palette::outline)));   // outline stays opaque
}

TEST (TamoLook, ColoursAndButtonFont)
{
    TamoLook look;
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x66ff5f1fu);
    EXPECT_EQ (look.findColour (juce::ListBox::backgroundColourId).getARGB(), 0u);
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId).getARGB(), Palette::window);
    EXPECT_EQ (look.findColour (juce::TextButton::textColourOnId).getARGB(), Palette::window);

    juce::TextButton b;
    juce::TextButton primary;
    makePrimary (primary);
    EXPECT_EQ (primary.findColour (juce::TextButton::textColourOffId).getARGB(), Palette::window);

    for (auto [height, size] : { std::pair { 40, 14.0f }, { 20, 10.0f }, { 28, 14.0f }, { 27, 13.5f } })
    {
        auto f = look.getTextButtonFont (b, height);
        EXPECT_FLOAT_EQ (f.getHeight(), size) << height;
        EXPECT_TRUE (f.isBold());
    }

    // A button one pixel wide draws nothing visible and does not fail.
    b.setBounds (0, 0, 1, 30);
    auto p = paint (look, b, false, false);
    EXPECT_EQ (p.image.getWidth(), 1);
}
