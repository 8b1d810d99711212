#pragma once

#include <juce_core/juce_core.h>

/** Checks the bytes a host hands back before they reach ValueTree::readFromStream.

    Project files are outside input: a truncated or hostile blob (huge property or
    child counts, giant value lengths, deep nesting) must neither make JUCE's reader
    allocate from the counts it finds nor run past the data. Only a tree that lies
    complete inside the bytes, with no NaN or infinite number in it, no
    character cut short in its texts and no property name twice in a tree, passes. */
class PluginState
{
public:
    static bool isCompleteTree (const void* data, size_t numBytes);

private:
    struct Reader;
    static bool readTree (Reader& reader, int depth);
    static bool readValue (Reader& reader, int depth);
};
