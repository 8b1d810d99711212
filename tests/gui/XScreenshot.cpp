/*
 * Captures a window as it appears on screen by reading the root window over the window's area,
 * then converts each pixel from the server's visual format into a JUCE RGB image. geometry finds
 * the window's root-relative rectangle. grab clips that rectangle to the screen and decodes every
 * pixel through the visual's channel masks. The PNG writer and the pixel comparison work on the
 * resulting images alone.
 */
#include "XScreenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
    // Counts the zero bits below a mask's lowest set bit, so that (pixel & mask) >> shift yields
    // the channel value; e.g. 0xff00 gives 8. A zero mask gives 0.
    int shiftOf (unsigned long mask)
    {
        int shift = 0;

        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        return shift;
    }

    int ignoreErrors (Display*, XErrorEvent*) { return 0; }
}

juce::Rectangle<int> XScreenshot::geometry (Display* display, unsigned long window)
{
    // A bad window ID would otherwise reach the default handler, which ends the process. XSync
    // makes the server report any error while the silent handler is still installed, before the
    // old one is restored.
    auto* old = XSetErrorHandler (ignoreErrors);
    XWindowAttributes attributes {};
    const auto ok = XGetWindowAttributes (display, (::Window) window, &attributes);
    XSync (display, False);
    XSetErrorHandler (old);

    if (! ok)
        return {};

    int rx = 0, ry = 0;
    ::Window child = 0;
    // The window's origin in root coordinates, which is where grab must read from the root window.
    XTranslateCoordinates (display, (::Window) window, DefaultRootWindow (display), 0, 0, &rx, &ry, &child);
    return { rx, ry, attributes.width, attributes.height };
}

juce::Image XScreenshot::grab (Display* display, unsigned long window)
{
    const auto screen = juce::Rectangle<int> (DisplayWidth (display, DefaultScreen (display)),
                                              DisplayHeight (display, DefaultScreen (display)));
    const auto area = geometry (display, window).getIntersection (screen);

    if (area.isEmpty())
        return {};

    auto* ximage = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                              (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);

    if (ximage == nullptr)
        return {};

    const int rs = shiftOf (ximage->red_mask), gs = shiftOf (ximage->green_mask), bs = shiftOf (ximage->blue_mask);
    // The largest value each channel can hold, used to scale it to 0..255. E.g. a red mask of
    // 0xf800 gives shift 11 and max 31, so a red field of 31 becomes 255 and 16 becomes
    // round(131.6) = 132.
    const auto rmax = (float) (ximage->red_mask >> rs), gmax = (float) (ximage->green_mask >> gs), bmax = (float) (ximage->blue_mask >> bs);

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto p = XGetPixel (ximage, x, y);
            const auto r = (juce::uint8) juce::roundToInt ((float) ((p & ximage->red_mask) >> rs) * 255.0f / rmax);
            const auto g = (juce::uint8) juce::roundToInt ((float) ((p & ximage->green_mask) >> gs) * 255.0f / gmax);
            const auto b = (juce::uint8) juce::roundToInt ((float) ((p & ximage->blue_mask) >> bs) * 255.0f / bmax);
            pixels.setPixelColour (x, y, juce::Colour (r, g, b));
        }
    }

    XDestroyImage (ximage);
    return image;
}

bool XScreenshot::savePng (const juce::Image& image, const juce::File& file)
{
    if (! image.isValid())
        return false;

    file.deleteFile();
    juce::FileOutputStream out (file);

    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

int XScreenshot::differingPixels (const juce::Image& a, const juce::Image& b)
{
    // A size mismatch returns one more than a's pixel count, which is more than any comparison of
    // equal sizes could give.
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return a.getWidth() * a.getHeight() + 1;

    int differing = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

            // A pixel counts once, however many of its channels are out of range.
            if (std::abs (p.getRed() - q.getRed()) > 6 || std::abs (p.getGreen() - q.getGreen()) > 6
                || std::abs (p.getBlue() - q.getBlue()) > 6)
                ++differing;
        }

    return differing;
}
