#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Reads and parses the bodies the service answers with, within limits that no
    answer can push past: JUCE's JSON parser recurses once per nesting level, and a
    body is held in memory whole, so an answer that is too big or too deeply nested
    is refused before the parser sees it, and read no further than the cap. */
class AnswerBody
{
public:
    /** The largest body read unless a call allows more (a song list may: TamoApi::songsAnswerBytes);
        a lyrics document, an account or a score is far smaller. */
    static constexpr size_t maxBytes = 8 * 1024 * 1024;

    /** The deepest nesting of arrays and objects that is parsed. */
    static constexpr int maxDepth = 256;

    /** How reading a body ended. */
    enum class Ending
    {
        whole,      // every announced byte arrived
        tooLarge,   // over the cap: reading stopped and the body is left empty
        broken      // the stream failed or the byte count differs from the announced length
    };

    /** Reads the rest of an answer into `body` (replacing what it held), holding no
        more than cap + 1 bytes at any time. Only a whole body is kept. */
    static Ending read (juce::WebInputStream& stream, juce::MemoryBlock& body, size_t cap = maxBytes);

    /** The same for any stream whose getTotalLength() is the announced length (-1 for
        none); `failed` tells whether the stream broke on the way. */
    static Ending read (juce::InputStream& stream, const std::function<bool()>& failed, juce::MemoryBlock& body,
                        size_t cap = maxBytes);

    /** The body as JSON, into `json` (void unless an object or an array). False when the
        body holds something that is not JSON: over `cap`, nested deeper than maxDepth, a
        number too long for JUCE's parser, or text that parser refuses (a web page, a body
        cut short). An empty or blank body, and a lone JSON value (a text, a number, true,
        false, null), are JSON with no object or array in them: true, and `json` void.
        Every text in `json` is well-formed UTF-8 (see wellFormed()). */
    static bool parseJson (const void* data, size_t size, juce::var& json, size_t cap = maxBytes);

    /** The body as JSON; void when it is empty, not an object or an array, over maxBytes,
        or not JSON at all (see above). */
    static juce::var parseJson (const void* data, size_t size);
    static juce::var parseJson (const juce::MemoryBlock& body) { return parseJson (body.getData(), body.getSize()); }

    /** The text as well-formed UTF-8: a surrogate pair (as JUCE's parser reads a
        "\\ud83c\\udfb5" escape, or raw bytes hold one) becomes its one character, an
        overlong form its character (as JUCE reads it), and a lone surrogate, a byte
        that starts no character or a value beyond U+10FFFF becomes U+FFFD. A text
        that is already well-formed comes back as it is. */
    static juce::String wellFormed (const juce::String& text);

    /** True when the text's bytes are well-formed UTF-8 (no overlong form, surrogate or
        value beyond U+10FFFF): a text read from a file may hold any bytes. */
    static bool isWellFormed (const juce::String& text);

    /** True when no array or object in `text` lies deeper than `limit` levels.
        Brackets inside strings ("..." or '...', both of which JUCE reads) don't count. */
    static bool nestingWithin (const juce::String& text, int limit);

    /** False when a number in `text` would overflow the sums JUCE's parser keeps of its
        digits, unchecked (undefined behaviour there): the integer part's in 64 bits, the
        exponent's in an int; also when a '-' ends the text, where that parser reads on
        past the end. No answer holds such a number: a body with one counts as a body
        that is not JSON. */
    static bool numbersFit (const juce::String& text);

private:
    /** wellFormed() on every text value in `json`, in place. */
    static void makeTextsWellFormed (juce::var& json);
};
