#pragma once

#include "processor/TamoProcessor.h"

/** The tests' view of the recorder's private parts. */
struct RecorderProbe
{
    /** Held, it keeps the recorder thread from draining the FIFO into the file. */
    static juce::CriticalSection& writerLock (TamoProcessor& p) { return p.writerLock; }
    static juce::File recordingFile (const TamoProcessor& p)    { return p.recordingFile; }
    static double armedSampleRate (const TamoProcessor& p)      { return p.armedSampleRate; }
    static std::shared_ptr<Lifeline> lifeline (TamoProcessor& p) { return p.lifeline; }

    /** Samples per channel waiting in the recording's FIFO; the FIFO's capacity. */
    static int queued (TamoProcessor& p)   { auto* w = p.activeWriter.load(); return w != nullptr ? w->getNumQueued() : 0; }
    static int capacity (TamoProcessor& p) { auto* w = p.activeWriter.load(); return w != nullptr ? w->getCapacity() : 0; }
};
