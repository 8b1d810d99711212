#pragma once

#include <juce_core/juce_core.h>

/** Writes a JSON value as one line of UTF-8 text: a blank after every ":" and
    after every "," between members or elements, properties in insertion order,
    characters outside ASCII as their own UTF-8 bytes. Only the quote, the
    backslash and control characters are escaped. Every JSON request body the
    client sends goes through here. */
class JsonWriter
{
public:
    static juce::String toOneLine (const juce::var& value);

private:
    static void write (juce::String& out, const juce::var& value);
    static void writeString (juce::String& out, const juce::String& text);
};
