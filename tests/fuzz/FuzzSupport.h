#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

/** What the fuzz targets share: JUCE's initialisation with a message manager, and a
    fresh HOME (and TMPDIR) so that nothing a target does reaches the user's folders. */
namespace FuzzSupport
{
    /** Once per process: a fresh home folder, then JUCE with a message manager. */
    void initialise();

    /** The fresh home folder made by initialise(). */
    juce::File home();

    /** Stops the fuzzer with a message when a property does not hold. */
    [[noreturn]] void fail (const std::string& what);

    /** Reads the fuzz bytes piece by piece; past the end every read gives empty or zero. */
    class Bytes
    {
    public:
        Bytes (const uint8_t* d, size_t n) : data (d), size (n) {}

        bool empty() const noexcept { return pos >= size; }
        uint8_t byte() noexcept { return pos < size ? data[pos++] : 0; }

        /** Up to the next 0 byte (or the end), as raw bytes. */
        std::string chunk();

        /** A chunk as text, decoded from UTF-8 the way text from the network is. */
        juce::String text();

        /** The rest of the bytes. */
        std::string rest();

    private:
        const uint8_t* data;
        size_t size;
        size_t pos = 0;
    };

    /** Bytes as juce::String the way JUCE reads a text answer from a stream. */
    juce::String textFromBytes (const std::string& bytes);

    /** The characters of `text` written again one by one, each in its shortest UTF-8 form,
        as a text editor holds typed characters: Unicode characters only (a surrogate or a
        value beyond U+10FFFF, which no keyboard types, becomes U+FFFD). (JUCE keeps the
        bytes of an overlong form from a stream as they came, and its stream writer then
        cuts them short.) */
    juce::String typedText (const juce::String& text);

    /** True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF). */
    bool isValidUtf8 (const char* bytes, size_t size);

    /** Fails unless `text` is well-formed UTF-8 of at most `maxBytes` bytes. */
    void checkText (const juce::String& text, size_t maxBytes, const std::string& what);

    /** Bytes as text for a message: printable ASCII as it is, the rest as \xNN. */
    std::string shown (const std::string& bytes);
}
