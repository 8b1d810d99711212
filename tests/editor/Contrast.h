#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <map>

/** Contrast of text against its background, read from rendered pixels. */
namespace Contrast
{
    /** Relative luminance of an opaque colour (sRGB, as WCAG defines it). */
    inline double luminance (juce::Colour c)
    {
        const auto channel = [] (juce::uint8 v)
        {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    }

    inline double ratio (juce::Colour a, juce::Colour b)
    {
        const double la = luminance (a), lb = luminance (b);
        return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
    }

    /** The most frequent colour in an area of an image: the fill behind a label. */
    inline juce::Colour commonest (const juce::Image& image, juce::Rectangle<int> area)
    {
        std::map<juce::uint32, int> counts;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ++counts[image.getPixelAt (x, y).getARGB()];

        auto best = counts.begin();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it->second > best->second)
                best = it;
        return juce::Colour (best->first);
    }

    /** The contrast of the text drawn in an area against the area's fill: the fill is
        its commonest colour, the text the pixel furthest from it in luminance (the core
        of a glyph's stroke, where anti-aliasing leaves the text's own colour). */
    inline double ofTextIn (const juce::Image& image, juce::Rectangle<int> area)
    {
        const auto fill = commonest (image, area);
        double best = 1.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = std::max (best, ratio (fill, image.getPixelAt (x, y)));
        return best;
    }
}
