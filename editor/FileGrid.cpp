// File rows of the selected take. For now: no rows yet.
#include "editor/TamoEditor.h"

void TamoEditor::rebuildFiles()
{
    fileRows.clear();
    layoutFiles();
}

void TamoEditor::layoutFiles()
{
    filesContainer.setSize (juce::jmax (0, filesViewport.getWidth() - filesViewport.getScrollBarThickness()), 0);
}

void TamoEditor::mouseDrag (const juce::MouseEvent& event)
{
    juce::AudioProcessorEditor::mouseDrag (event);
}
