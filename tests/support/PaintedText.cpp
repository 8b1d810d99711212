/*
 * Paints a component offscreen through a software renderer that notes the font and glyph number of
 * each glyph whose origin lies inside the clip. Then it turns those glyph numbers back into
 * characters through a reverse table built once per typeface from the printable characters.
 */
#include "PaintedText.h"

#include <map>
#include <vector>

namespace
{
    struct DrawnGlyph
    {
        juce::Font font;
        int glyph;
    };

    /** The software renderer, noting each glyph drawn at a point inside the clip. */
    class GlyphReader : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        explicit GlyphReader (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

        void drawGlyph (int glyph, const juce::AffineTransform& t) override
        {
            // The transform's translation is where the glyph starts on its baseline.
            const juce::Point<float> at (t.getTranslationX(), t.getTranslationY());

            // Glyphs outside the clip are still drawn but not noted.
            if (getClipBounds().toFloat().contains (at))
                drawn.push_back ({ getFont(), glyph });

            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
        }

        std::vector<DrawnGlyph> drawn;
    };

    /** The character a typeface draws with this glyph, from the printable characters. */
    juce::juce_wchar characterOf (const juce::Font& font, int glyph)
    {
        // Tables are kept across calls, keyed by typeface name and style, so each typeface is
        // mapped only once.
        static std::map<juce::String, std::map<int, juce::juce_wchar>> tables;
        auto typeface = font.getTypefacePtr();

        if (typeface == nullptr)
            return '?';

        auto& table = tables[typeface->getName() + "/" + typeface->getStyle()];

        if (table.empty())
        {
            juce::String all;
            // Code points 33 to 0x20FF, skipping DEL through U+00A0; space is never included, so
            // whitespace glyphs never map to a character.
            for (juce::juce_wchar c = 33; c < 0x2100; ++c)
                if (c < 0x7f || c >= 0xa1)
                    all += juce::String::charToString (c);

            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            typeface->getGlyphPositions (all, glyphs, offsets);

            int i = 0;
            for (auto p = all.getCharPointer(); ! p.isEmpty(); ++i)
            {
                const auto c = p.getAndAdvance();
                // When several characters share a glyph, for example a fallback glyph, the first
                // and lowest one is kept; the size check covers a typeface returning fewer glyphs
                // than characters.
                if (i < glyphs.size() && table.count (glyphs[i]) == 0)
                    table[glyphs[i]] = c;
            }
        }

        const auto found = table.find (glyph);
        // Glyphs outside the table come back as '?'.
        return found != table.end() ? found->second : (juce::juce_wchar) '?';
    }
}

juce::String PaintedText::in (juce::Component& component, juce::Rectangle<int> area)
{
    // jmax keeps the image at least 1x1 for a component that has no size yet.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    GlyphReader reader (image);

    {
        juce::Graphics g (reader);
        g.reduceClipRegion (area);
        // The Graphics scope ends before drawn is read; true paints the component whatever its
        // alpha.
        component.paintEntireComponent (g, true);
    }

    juce::String text;
    for (auto& d : reader.drawn)
        text += juce::String::charToString (characterOf (d.font, d.glyph));

    return text;
}

juce::String PaintedText::withoutWhitespace (const juce::String& text)
{
    juce::String result;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! juce::CharacterFunctions::isWhitespace (c))
            result += juce::String::charToString (c);
    }
    return result;
}
