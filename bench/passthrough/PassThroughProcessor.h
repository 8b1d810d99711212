/*
 * Declares a JUCE audio processor in which every override either does nothing or returns a fixed
 * answer. A host therefore sees one program, no editor, no MIDI, no tail and no saved state.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The bare plug-in the instance benchmark measures TAMO against: stereo in, stereo out,
    the audio passed through, nothing else. */
class PassThroughProcessor : public juce::AudioProcessor
{
public:
    PassThroughProcessor();

    const juce::String getName() const override                         { return "TAMO bench pass-through"; }
    void prepareToPlay (double, int) override                           {}
    void releaseResources() override                                    {}
    /* Leaves the buffer untouched: JUCE passes the input samples in this same buffer, so they go
       out as they came. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override                        { return 0.0; }
    bool acceptsMidi() const override                                   { return false; }
    bool producesMidi() const override                                  { return false; }
    juce::AudioProcessorEditor* createEditor() override                 { return nullptr; }
    bool hasEditor() const override                                     { return false; }
    /* JUCE asks for at least one program, so one is reported. */
    int getNumPrograms() override                                       { return 1; }
    int getCurrentProgram() override                                    { return 0; }
    void setCurrentProgram (int) override                               {}
    const juce::String getProgramName (int) override                    { return {}; }
    void changeProgramName (int, const juce::String&) override          {}
    /* Nothing is saved or restored, since the processor holds no state. */
    void getStateInformation (juce::MemoryBlock&) override              {}
    void setStateInformation (const void*, int) override                {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassThroughProcessor)
};
