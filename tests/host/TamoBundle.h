#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Where the built TAMO.vst3 lies, and loading it through JUCE's VST3 hosting. */
struct TamoBundle
{
    /** The TAMO.vst3 folder as the build made it. */
    static juce::File folder();

    /** The module binary inside the bundle, at the path the VST3 layout gives it on Linux. */
    static juce::File binary();

    /** The bundle's plug-in descriptions as JUCE's VST3 format reads them. */
    static juce::OwnedArray<juce::PluginDescription> describe();

    /** A new instance through juce::VST3PluginFormat; on failure null with the reason in error. */
    static std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize, juce::String& error);
};
