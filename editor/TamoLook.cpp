/*
 * Gives the window's controls their painted look. The constructor maps the palette onto JUCE
 * colour ids, and the overrides draw text buttons and primary-marked labels as rounded cards. A
 * component's "primary" property, set by makePrimary, and a button's toggle state decide through
 * isAccentFilled whether fillFor and labelColourFor pick accent or panel colours, so a background
 * and its text always change together. Alert dialogs are built by the base class, then resized and
 * given this look, and drawAlertBox paints their frame, icon and text. slantedFont works out once
 * which style name gives the default typeface a slanted face.
 */
#include "editor/TamoLook.h"

namespace
{
    // Reads the flag that makePrimary sets; a component without the property yields a void var,
    // which converts to false.
    bool isMarkedPrimary (const juce::Component& component)
    {
        return static_cast<bool> (component.getProperties()["primary"]);
    }

    /** A button's or handle's card: inside its bounds by half a pixel, so that a
        1 px outline falls on whole pixels. */
    juce::Rectangle<float> cardArea (const juce::Component& component)
    {
        // For a 100×30 component this gives (0.5, 0.5, 99, 29), so a 1 px stroke centred on the
        // edge covers whole pixels 0 and 99; jmax keeps a zero-sized component from getting a
        // negative size.
        return { 0.5f, 0.5f, juce::jmax (0.0f, (float) component.getWidth() - 1.0f),
                 juce::jmax (0.0f, (float) component.getHeight() - 1.0f) };
    }
}

TamoLook::TamoLook()
{
    using juce::Colour;
    setColour (juce::ResizableWindow::backgroundColourId, Colour (Palette::window));
    setColour (juce::TextButton::buttonColourId, Colour (Palette::panel));
    setColour (juce::TextButton::textColourOffId, Colour (Palette::text));
    // A toggled-on button's text uses the window colour, which is dark against the accent fill
    // that isAccentFilled gives a toggled button.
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
    // A fully transparent list background lets whatever the parent paints show through.
    setColour (juce::ListBox::backgroundColourId, Colour (0x00000000));
    setColour (juce::Label::textColourId, Colour (Palette::text));
    setColour (juce::Label::backgroundWhenEditingColourId, Colour (Palette::panel));
    setColour (juce::Label::outlineWhenEditingColourId, Colour (Palette::accent));
    setColour (juce::TextEditor::backgroundColourId, Colour (Palette::panel));
    setColour (juce::TextEditor::textColourId, Colour (Palette::text));
    setColour (juce::TextEditor::highlightColourId, Colour (Palette::accent).withAlpha ((juce::uint8) 0x66));
    setColour (juce::ScrollBar::thumbColourId, Colour (Palette::outline));

    // The caret of every text field, and dialogs on the window's own surface.
    setColour (juce::CaretComponent::caretColourId, Colour (Palette::accent));
    setColour (juce::AlertWindow::backgroundColourId, Colour (Palette::window));
    setColour (juce::AlertWindow::textColourId, Colour (Palette::text));
    setColour (juce::AlertWindow::outlineColourId, Colour (Palette::outline));
}

bool TamoLook::isAccentFilled (const juce::Button& button)
{
    // Either condition alone gives the accent card, so a primary button looks the same whether or
    // not it is toggled on.
    return button.getToggleState() || isMarkedPrimary (button);
}

juce::Colour TamoLook::fillFor (bool accentFilled, bool highlighted, bool down, bool enabled)
{
    // Accent cards switch to the warning colour on hover and ignore the down flag; other cards use
    // the selection colour only while pressed, and hover alone leaves their fill on the panel
    // colour.
    juce::Colour fill = accentFilled ? juce::Colour (highlighted ? Palette::warning : Palette::accent)
                                     : juce::Colour (down ? Palette::selection : Palette::panel);
    // Disabled, the same fill is drawn at alpha 0x73 out of 0xff, about 45% opacity, so the
    // button's kind still shows.
    return enabled ? fill : fill.withAlpha ((juce::uint8) 0x73);
}

juce::Colour TamoLook::labelColourFor (bool accentFilled, bool enabled, juce::Colour enabledColour)
{
    if (enabled)
        return enabledColour;

    // JUCE's default halves the label's alpha, which leaves dark text on the dimmed
    // accent at about 1.6:1; the busy texts ("Recording…", "Sending to TAMO…",
    // "Scoring…") are shown on exactly such a button.
    return accentFilled ? juce::Colour (Palette::text).withAlpha ((juce::uint8) 0xcc) : juce::Colour (Palette::muted);
}

// The backgroundColour argument is not used: the fill always comes from fillFor, so buttonColourId
// settings do not change these cards.
void TamoLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto area = cardArea (button);
    const bool accentFilled = isAccentFilled (button);

    g.setColour (fillFor (accentFilled, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.isEnabled()));
    g.fillRoundedRectangle (area, 8.0f);

    // Accent cards get no outline; panel cards get a 1 px outline on the same 8 px radius, in a
    // different colour while hovered.
    if (! accentFilled)
    {
        g.setColour (juce::Colour (shouldDrawButtonAsHighlighted ? 0xff5a4c40 : Palette::outline));
        g.drawRoundedRectangle (area, 8.0f, 1.0f);
    }
}

juce::Font TamoLook::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Half the button's height, capped at 14: a 24 px button gets 12, and any button 28 px or
    // taller gets 14.
    return juce::Font (juce::jmin ((float) buttonHeight * 0.5f, 14.0f), juce::Font::bold);
}

void TamoLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    // The enabled colour follows the toggle state; an untoggled primary button reads
    // textColourOffId, which makePrimary overrides on that button.
    const auto enabledColour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                                          : juce::TextButton::textColourOffId);

    g.setFont (font);
    g.setColour (labelColourFor (isAccentFilled (button), button.isEnabled(), enabledColour));

    // Up to two centred lines, kept clear of the rounded corners.
    const int across = juce::jmin (juce::roundToInt (font.getHeight() * 0.6f),
                                   2 + juce::jmin (button.getWidth(), button.getHeight()) / 4);
    const int down = juce::jmin (4, button.proportionOfHeight (0.3f));
    const auto area = button.getLocalBounds().reduced (across, down);

    // On a button too narrow for both side insets, no text is drawn at all rather than fitted into
    // an empty width.
    if (area.getWidth() > 0)
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 2);
}

void TamoLook::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The card is painted before the base class draws, so the label's text lands on top of it.
    if (isMarkedPrimary (label))
    {
        // Hover and pressed are passed as false, so the card is always the plain accent, dimmed
        // only when the label is disabled.
        g.setColour (fillFor (true, false, false, label.isEnabled()));
        g.fillRoundedRectangle (cardArea (label), 8.0f);
    }

    juce::LookAndFeel_V4::drawLabel (g, label);
}

juce::AlertWindow* TamoLook::createAlertWindow (const juce::String& title, const juce::String& message,
                                                const juce::String& button1, const juce::String& button2,
                                                const juce::String& button3, juce::MessageBoxIconType iconType,
                                                int numButtons, juce::Component* associatedComponent)
{
    auto* dialog = juce::LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                             numButtons, associatedComponent);

    // A dialog is a window of its own: without this it would take JUCE's default look.
    // Taking the look lays it out again, with its buttons sized for this look's font.
    for (auto* child : dialog->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setSize (getTextButtonWidthToFitText (*button, getAlertWindowButtonHeight()), button->getHeight());

    // The buttons were resized before this call so that the layout it triggers uses their new
    // widths.
    dialog->setLookAndFeel (this);

    // Room below the buttons as above the text.
    dialog->setSize (dialog->getWidth(), dialog->getHeight() + 12);
    // Runs after setSize, so each button's bottom is placed 24 px above the enlarged dialog's new
    // bottom edge.
    for (auto* child : dialog->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setTopLeftPosition (button->getX(), dialog->getHeight() - 24 - button->getHeight());

    return dialog;
}

void TamoLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                             juce::TextLayout& textLayout)
{
    // The textArea argument is not used: the text's position is worked out here from the icon and
    // fixed margins.
    const auto bounds = alert.getLocalBounds();
    g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (bounds, 1);

    // The dialog's layout keeps 80 px on the left for an icon, drawn whole inside it.
    float textLeft = 24.0f;

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // A 36×32 box at (24, 24): the warning triangle fills all of it, while other icons use a
        // 32 px circle centred in it, spanning x 26 to 58.
        const juce::Rectangle<float> icon (24.0f, 24.0f, 36.0f, 32.0f);
        juce::Path shape;

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
            shape.addTriangle (icon.getCentreX(), icon.getY(), icon.getRight(), icon.getBottom(), icon.getX(), icon.getBottom());
        else
            shape.addEllipse (icon.withSizeKeepingCentre (32.0f, 32.0f));

        g.setColour (juce::Colour (Palette::accent));
        g.fillPath (shape.createPathWithRoundedCorners (4.0f));

        // Any icon type other than warning or info falls back to "?".
        const auto mark = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon ? "!"
                        : alert.getAlertType() == juce::MessageBoxIconType::InfoIcon    ? "i" : "?";
        g.setColour (juce::Colour (Palette::window));
        g.setFont (juce::Font (18.0f, juce::Font::bold));
        // Trimming 9 px from the top moves the centred mark 4.5 px lower, into the wider lower
        // part of the triangle.
        g.drawText (mark, icon.withTrimmedTop (9.0f), juce::Justification::centred, false);

        textLeft = 80.0f;
    }

    // Text starts at x 24, or at 80 after an icon, and ends 24 px from the right: a 400 px alert
    // with an icon gives a 296 px wide text box.
    textLayout.draw (g, { textLeft, 24.0f, (float) bounds.getWidth() - textLeft - 24.0f, textLayout.getHeight() });
}

void makePrimary (juce::Button& button)
{
    // isMarkedPrimary reads this property; the dark off colour matters because an untoggled
    // primary button draws its text with textColourOffId.
    button.getProperties().set ("primary", true);
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (Palette::window));
}

void makePrimary (juce::Label& label)
{
    label.getProperties().set ("primary", true);
    // A transparent background keeps the base drawLabel from painting over the accent card that
    // drawLabel draws first.
    label.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    label.setColour (juce::Label::textColourId, juce::Colour (Palette::window));
}

juce::String slantedStyleAmong (const juce::StringArray& styles)
{
    // "Italic" wins when both are present; with neither present the answer is still "Italic",
    // which slantedFont turns into JUCE's italic flag.
    if (! styles.contains ("Italic") && styles.contains ("Oblique"))
        return "Oblique";
    return "Italic";
}

juce::Font slantedFont (float height)
{
    // The default typeface's real family, as the system resolves it, and the style
    // its slanted face goes by; the fonts installed do not change while we run.
    static const auto slanted = []
    {
        // With no typeface or an empty family name, the pair falls back to "Italic" and so to the
        // flag route below.
        const auto typeface = juce::Font().getTypefacePtr();
        const auto family = typeface != nullptr ? typeface->getName() : juce::String();
        return std::make_pair (family, family.isEmpty() ? juce::String ("Italic")
                                                        : slantedStyleAmong (juce::Font::findAllTypefaceStyles (family)));
    }();

    // "Italic" goes through JUCE's own italic flag; only another style, such as "Oblique", is
    // requested by family and style name.
    if (slanted.second == "Italic")
        return juce::Font (height, juce::Font::italic);
    return juce::Font (slanted.first, slanted.second, height);
}
