#pragma once

#include <juce_graphics/juce_graphics.h>

typedef struct _XDisplay Display;

/** What the X server shows of a window, read back from the screen (XGetImage on the
    root window over the window's area, so the contents of child windows from other
    clients, such as an embedded plug-in view, are included). */
struct XScreenshot
{
    /** The window's visible area as an RGB image; an invalid image when the window is
        unknown or lies off the screen. Parts off the screen are left out. */
    static juce::Image grab (Display* display, unsigned long window);

    /** The window's size as the server knows it. */
    static juce::Rectangle<int> geometry (Display* display, unsigned long window);

    /** Writes the image as a PNG, replacing the file. */
    static bool savePng (const juce::Image& image, const juce::File& file);

    /** How many pixels of two images of one size differ by more than a little (6 levels) in
        any channel: a screenshot against the same thing drawn by the test. Images of different
        sizes differ everywhere. */
    static int differingPixels (const juce::Image& a, const juce::Image& b);
};
