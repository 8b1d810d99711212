/*
 * Renders TamoLook's drawing into images and checks individual pixels, so each test pins a colour
 * the look actually paints rather than one it merely stores. The helpers paint a button's
 * background over the window colour, work out the colour a translucent fill should leave there,
 * and compare colours within 2 per channel. The tests cover fills and edges by button kind and
 * state, dimming when disabled, colour ids and button font sizes, label contrast measured on
 * rendered snapshots, disabled label colours, the choice of a slanted face, and a primary label's
 * rounded fill.
 */
#include <gtest/gtest.h>

#include "editor/TamoLook.h"
#include "Contrast.h"

namespace
{
    // Holds one rendered background so tests can read pixels by position.
    struct Painted
    {
        juce::Image image;
        juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }
    };

    // Paints a button's background, as the look draws it, onto the window colour.
    Painted paint (TamoLook& look, juce::TextButton& button, bool highlighted, bool down)
    {
        // The image matches the button's size and starts cleared, and the window colour is filled
        // before drawing, so a translucent fill blends exactly as over() assumes.
        Painted p { juce::Image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true) };
        juce::Graphics g (p.image);
        g.fillAll (juce::Colour (Palette::window));
        // Hotpink is passed as the background colour, so any expected palette colour at the centre
        // shows that the look ignores it.
        look.drawButtonBackground (g, button, juce::Colours::hotpink, highlighted, down);
        return p;
    }

    // Expected pixel where the fill covers the window colour at the given alpha; 0x80 is roughly
    // half coverage, as at an antialiased edge.
    juce::Colour over (juce::uint32 fill, juce::uint8 alpha)
    {
        return juce::Colour (Palette::window).overlaidWith (juce::Colour (fill).withAlpha (alpha));
    }

    // Alpha is not compared, because every rendered pixel lies on the opaque window fill; a
    // tolerance of 2 absorbs rounding in the blend.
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

    // fill is expected at the centre (60, 20) and edge in the left column at mid height.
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
        // Failures read like "plain 10", meaning the button text followed by the highlighted and
        // down flags.
        SCOPED_TRACE (c.button->getButtonText() + " " + juce::String ((int) c.highlighted) + juce::String ((int) c.down));
        auto p = paint (look, *c.button, c.highlighted, c.down);
        // Exact equality at the centre, so enabled fills must be fully opaque.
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
    // The disabled primary keeps its accent hue at alpha 0x73; at the edge, 0x73 / 2 = 0x39 in
    // integer division.
    EXPECT_TRUE (near (p.at (60, 20), over (Palette::accent, 0x73)));
    EXPECT_TRUE (near (p.at (0, 20), over (Palette::accent, 0x73 / 2)));   // no outline, half-covered edge

    auto q = paint (look, plain, false, false);
    // The plain button counts as disabled only through its parent, yet its fill dims in the same
    // way.
    EXPECT_TRUE (near (q.at (60, 20), over (Palette::panel, 0x73)));
    EXPECT_TRUE (near (q.at (0, 20), juce::Colour (Palette::outline)));   // outline stays opaque
}

TEST (TamoLook, ColoursAndButtonFont)
{
    TamoLook look;
    // Colour ids are read from the look itself; the list background is fully transparent, ARGB 0.
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x66ff5f1fu);
    EXPECT_EQ (look.findColour (juce::ListBox::backgroundColourId).getARGB(), 0u);
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId).getARGB(), Palette::window);
    EXPECT_EQ (look.findColour (juce::TextButton::textColourOnId).getARGB(), Palette::window);
    EXPECT_EQ (look.findColour (juce::CaretComponent::caretColourId).getARGB(), Palette::accent);

    juce::TextButton b;
    juce::TextButton primary;
    makePrimary (primary);
    // makePrimary sets the text colour on the button, so the button's own lookup returns the
    // window colour.
    EXPECT_EQ (primary.findColour (juce::TextButton::textColourOffId).getARGB(), Palette::window);

    // The pairs fit half the button height capped at 14: 20 gives 10, 27 gives 13.5, 28 and 40
    // give 14.
    for (auto [height, size] : { std::pair { 40, 14.0f }, { 20, 10.0f }, { 28, 14.0f }, { 27, 13.5f } })
    {
        auto f = look.getTextButtonFont (b, height);
        EXPECT_FLOAT_EQ (f.getHeight(), size) << height;
        EXPECT_TRUE (f.isBold());
    }

    // A button one pixel wide draws nothing visible and does not fail.
    b.setBounds (0, 0, 1, 30);
    // Only the image width is checked; the test passes if painting a 1 px wide button completes.
    auto p = paint (look, b, false, false);
    EXPECT_EQ (p.image.getWidth(), 1);
}

// Every label reads at 4.5:1 or better against its button's fill, disabled ones too:
// JUCE's own disabled label (half alpha) leaves dark text on the dimmed accent at
// about 1.6:1. Measured from rendered pixels, on the window and on a card.
TEST (TamoLook, EveryButtonLabelReadsAtFourAndAHalfToOne)
{
    // Paints a plain backdrop so the snapshot shows the button over a known colour.
    struct Backdrop : juce::Component
    {
        juce::Colour colour;
        void paint (juce::Graphics& g) override { g.fillAll (colour); }
    };

    TamoLook look;
    // This long label is used only at the 268 px width.
    const auto recording = juce::String::fromUTF8 ("Recording\xe2\x80\xa6 stop your DAW to finish");

    struct Kind { const char* name; bool primary, toggled; };
    const Kind kinds[] = { { "primary", true, false }, { "toggled", false, true }, { "plain", false, false } };

    // 3 kinds × 2 enabled states × 2 backdrops × 3 sizes give 36 snapshots.
    for (auto& kind : kinds)
        for (bool enabled : { false, true })
            for (auto backdropColour : { Palette::window, Palette::panel })
                for (auto size : { juce::Point<int> (268, 34), juce::Point<int> (120, 40), juce::Point<int> (96, 28) })
                {
                    SCOPED_TRACE (juce::String (kind.name) + (enabled ? " enabled" : " disabled") + " on "
                                  + juce::String::toHexString ((int) backdropColour) + " " + size.toString());
                    Backdrop backdrop;
                    backdrop.colour = juce::Colour (backdropColour);
                    // The look is set on the backdrop, and the button added to it later draws with
                    // that look.
                    backdrop.setLookAndFeel (&look);
                    // The backdrop leaves a 10 px margin around the button, which is placed at
                    // (10, 10).
                    backdrop.setBounds (0, 0, size.x + 20, size.y + 20);

                    // Only the 268 px size is wider than 200, so it alone gets the long label.
                    juce::TextButton button (size.x > 200 ? recording : juce::String ("Scoring") + juce::String::fromUTF8 ("\xe2\x80\xa6"));
                    if (kind.primary)
                        makePrimary (button);
                    button.setToggleState (kind.toggled, juce::dontSendNotification);
                    button.setEnabled (enabled);
                    button.setBounds (10, 10, size.x, size.y);
                    backdrop.addAndMakeVisible (button);

                    const auto image = backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, 1.0f);
                    // Shrinking the button's bounds by 4 keeps the measurement inside the fill,
                    // clear of the edge and the backdrop.
                    EXPECT_GE (Contrast::ofTextIn (image, button.getBounds().reduced (4)), 4.5);

                    backdrop.removeChildComponent (&button);
                    backdrop.setLookAndFeel (nullptr);
                }
}

TEST (TamoLook, DisabledLabelColours)
{
    const juce::Colour dark (Palette::window), light (Palette::text);
    // With the second argument true, the passed colour comes back unchanged whatever the first
    // argument is. With it false, the passed colour is ignored, and the first argument chooses
    // between text at alpha 0xcc and muted.
    EXPECT_EQ (TamoLook::labelColourFor (true, true, dark), dark);     // enabled: the button's own
    EXPECT_EQ (TamoLook::labelColourFor (false, true, light), light);
    EXPECT_EQ (TamoLook::labelColourFor (true, false, dark).getARGB(), juce::Colour (Palette::text).withAlpha ((juce::uint8) 0xcc).getARGB());
    EXPECT_EQ (TamoLook::labelColourFor (false, false, light).getARGB(), Palette::muted);
}

// JUCE asks the system for a style named "Italic" only; DejaVu's slanted face is its
// "Oblique", so an italic font came out upright.
TEST (TamoLook, SlantedTextIsSlanted)
{
    // Italic wins when it is listed, Oblique is taken when Italic is absent, and the result falls
    // back to "Italic" when neither is listed.
    EXPECT_EQ (slantedStyleAmong ({ "Book", "Bold", "Oblique", "Bold Oblique" }), "Oblique");
    EXPECT_EQ (slantedStyleAmong ({ "Regular", "Italic", "Oblique" }), "Italic");
    EXPECT_EQ (slantedStyleAmong ({ "Regular", "Bold" }), "Italic");

    // The typeface used has a slanted style...
    const auto font = slantedFont (14.0f);
    // Reads the style of the typeface actually resolved, not the style requested.
    const auto style = font.getTypefacePtr()->getStyle();
    EXPECT_TRUE (style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique")) << style;
    EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);

    // ...and draws slanted: an "l" leans right, its top starting further right than its foot.
    const auto inkLeft = [] (const juce::Font& f, int row)
    {
        // A 40 × 40 cleared image with a 32 px white "l" drawn centred.
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (f.withHeight (32.0f));
            g.drawText ("l", image.getBounds(), juce::Justification::centred, false);
        }
        // top is the first row and bottom the last row holding a pixel with alpha above 128. The
        // break leaves only the inner loop; the outer loop's condition stops the scan.
        int top = -1, bottom = -1;
        for (int y = 0; y < 40 && top < 0; ++y)
            for (int x = 0; x < 40; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128) { top = y; break; }
        for (int y = 39; y >= 0 && bottom < 0; --y)
            for (int x = 0; x < 40; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128) { bottom = y; break; }
        // Reading one row inside the top or the foot skips the antialiased tips. The lambda
        // returns the leftmost inked column, or -1 when that row has no ink.
        const int y = row < 0 ? top + 1 : bottom - 1;
        for (int x = 0; x < 40; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 128)
                return x;
        return -1;
    };
    // The slanted glyph's top must start at least 3 px right of its foot.
    EXPECT_GE (inkLeft (font, -1) - inkLeft (font, 1), 3);
    // The default upright font must stay within 1 px, which shows the 3 px shift comes from the
    // slant.
    EXPECT_LE (std::abs (inkLeft (juce::Font (14.0f), -1) - inkLeft (juce::Font (14.0f), 1)), 1);
}

// The drag handle is a label that acts as a button: rounded like the buttons beside it.
TEST (TamoLook, APrimaryLabelIsRoundedLikeAPrimaryButton)
{
    TamoLook look;
    juce::Label handle ({}, "Drag all channels");
    makePrimary (handle);
    handle.setBounds (0, 0, 160, 32);

    juce::Image image (juce::Image::ARGB, 160, 32, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (Palette::window));
        look.drawLabel (g, handle);
    }
    // Row 2 lies above the text, so it should show the plain accent fill.
    EXPECT_TRUE (near (image.getPixelAt (80, 2), juce::Colour (Palette::accent)));   // above the text
    // Both opposite corners keep the window colour, which shows the fill's corners are rounded.
    EXPECT_TRUE (near (image.getPixelAt (0, 0), juce::Colour (Palette::window)));    // outside the corner
    EXPECT_TRUE (near (image.getPixelAt (159, 31), juce::Colour (Palette::window)));
    // A reduction of 6 keeps the measured area off the rounded corners.
    EXPECT_GE (Contrast::ofTextIn (image, image.getBounds().reduced (6)), 4.5);
}
