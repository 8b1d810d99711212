#include "editor/TamoEditor.h"
#include "processor/TamoProcessor.h"

TamoEditor::TamoEditor (TamoProcessor& p)
    : juce::AudioProcessorEditor (p), tamo (p)
{
    setResizable (true, true);
    setResizeLimits (720, 560, 1600, 1200);
    setSize (920, 620);
}

TamoEditor::~TamoEditor() = default;

void TamoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101014));
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (28.0f, juce::Font::bold));
    g.drawText ("TAMO", getLocalBounds(), juce::Justification::centred);
}
