#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The text a component actually paints, read back from its drawing calls.

    The component (with its children) is painted into an image through a renderer that
    notes every glyph it is asked to draw. The glyphs whose baseline starts inside the
    area are turned back into characters, in the order they were drawn. Whitespace is
    never drawn, so it is not in the result: compare with `withoutWhitespace`. */
struct PaintedText
{
    static juce::String in (juce::Component& component, juce::Rectangle<int> area);

    static juce::String withoutWhitespace (const juce::String& text);
};
