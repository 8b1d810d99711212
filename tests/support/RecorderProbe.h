#pragma once

#include "processor/TamoProcessor.h"

/** The tests' view of the recorder's private parts. */
struct RecorderProbe
{
    static juce::SpinLock& writerLock (TamoProcessor& p)     { return p.writerLock; }
    static juce::File recordingFile (const TamoProcessor& p) { return p.recordingFile; }
    static double armedSampleRate (const TamoProcessor& p)   { return p.armedSampleRate; }
};
