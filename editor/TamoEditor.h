#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TamoProcessor;

/** The plug-in window. */
class TamoEditor : public juce::AudioProcessorEditor
{
public:
    explicit TamoEditor (TamoProcessor& processor);
    ~TamoEditor() override;

    void paint (juce::Graphics& g) override;

private:
    TamoProcessor& tamo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamoEditor)
};
