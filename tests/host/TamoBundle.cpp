/*
 * Locates the built bundle from the TAMO_VST3_BUNDLE definition and loads it through JUCE's VST3
 * hosting, via describe and then an instance from its single description.
 */
#include "TamoBundle.h"

juce::File TamoBundle::folder()
{
    return juce::File (TAMO_VST3_BUNDLE);
}

juce::File TamoBundle::binary()
{
    return folder().getChildFile ("Contents/x86_64-linux/TAMO.so");
}

juce::OwnedArray<juce::PluginDescription> TamoBundle::describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, folder().getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> TamoBundle::load (double sampleRate, int blockSize, juce::String& error)
{
    const auto found = describe();

    // Zero descriptions or several both refuse to load, returning null with the count in error.
    if (found.size() != 1)
    {
        error = "the bundle describes " + juce::String (found.size()) + " plug-ins";
        return {};
    }

    juce::VST3PluginFormat format;
    // Takes the first and only description found above.
    return format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);
}
