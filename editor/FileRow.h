#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class TamoProcessor;

// Stand-in until the file rows land: the constructor and calls the window uses.
class FileRow : public juce::Component
{
public:
    FileRow (juce::var songToUse, juce::var takeToUse, juce::var fileToUse, TamoProcessor* p, std::function<void()> changed)
        : song (std::move (songToUse)), take (std::move (takeToUse)), file (std::move (fileToUse)),
          processor (p), onChanged (std::move (changed)) {}

    void get() {}

    juce::var song, take, file;
    TamoProcessor* processor;
    std::function<void()> onChanged;
};
