#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "client/TamoApi.h"

/** The plug-in's audio processor: passes audio through unchanged, publishes the
    host's transport for the window, owns the service client and the recorder,
    and keeps the user's selection in the host's project. */
class TamoProcessor : public juce::AudioProcessor,
                      private juce::Timer
{
public:
    enum RecordState
    {
        idle = 0,
        armed = 1,
        recording = 2,
        sending = 3,
        stopping = 4,
        failed = 5
    };

    TamoProcessor();
    ~TamoProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Recorder
    void arm (const juce::String& songId, const juce::String& takeId, int takeNumber, double takeStart);
    void disarm();
    double getRecordedSeconds() const;
    void setStatus (const juce::String& text);
    juce::String getStatus() const;

    //==============================================================================
    TamoApi api;

    juce::String songId;
    juce::String takeId;
    double takeStart = 0.0;
    bool preferWav = true;
    juce::StringPairArray lyricsDrafts { true };

    std::atomic<double> hostBpm { 0.0 };
    std::atomic<double> hostTimeSeconds { -1.0 };
    std::atomic<bool> hostPlaying { false };

    std::atomic<int> recordState { idle };
    std::atomic<double> recordStartSeconds { 0.0 };
    std::atomic<juce::int64> recordedSamples { 0 };

private:
    void timerCallback() override;
    void finishRecording();
    void recordBlock (const juce::AudioBuffer<float>& buffer, bool playing, double blockTime);

    double sampleRate = 48000.0;
    juce::TimeSliceThread recorderThread { "TAMO recorder" };
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    juce::SpinLock writerLock;
    juce::AudioFormatWriter::ThreadedWriter* activeWriter = nullptr;
    juce::File recordingFile;
    juce::String armedSongId;
    juce::String armedTakeId;
    int armedTakeNumber = 0;
    double armedTakeStart = 0.0;
    mutable juce::CriticalSection statusLock;
    juce::String statusText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamoProcessor)
};
