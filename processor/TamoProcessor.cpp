#include "processor/TamoProcessor.h"
#include "processor/PluginState.h"
#include "editor/TamoEditor.h"

TamoProcessor::TamoProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    recorderThread.startThread();
    startTimer (100);
}

TamoProcessor::~TamoProcessor()
{
    stopTimer();

    {
        const juce::SpinLock::ScopedLockType sl (writerLock);
        activeWriter = nullptr;
    }

    writer.reset();
    recorderThread.stopThread (2000);
}

//==============================================================================
const juce::String TamoProcessor::getName() const                   { return "TAMO"; }
void TamoProcessor::releaseResources()                              {}
double TamoProcessor::getTailLengthSeconds() const                  { return 0.0; }
bool TamoProcessor::acceptsMidi() const                             { return false; }
bool TamoProcessor::producesMidi() const                            { return false; }
juce::AudioProcessorEditor* TamoProcessor::createEditor()          { return new TamoEditor (*this); }
bool TamoProcessor::hasEditor() const                               { return true; }
int TamoProcessor::getNumPrograms()                                 { return 1; }
int TamoProcessor::getCurrentProgram()                              { return 0; }
void TamoProcessor::setCurrentProgram (int)                         {}
const juce::String TamoProcessor::getProgramName (int)              { return {}; }
void TamoProcessor::changeProgramName (int, const juce::String&)    {}

void TamoProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
}

void TamoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    bool playing = false;
    double blockTime = -1.0;

    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            playing = position->getIsPlaying() || position->getIsRecording();

            if (const auto seconds = position->getTimeInSeconds())
                blockTime = *seconds;

            const auto bpm = position->getBpm();
            hostBpm.store (bpm.hasValue() ? *bpm : 0.0);
        }
    }

    // A time that isn't a finite number is no time at all.
    if (! std::isfinite (blockTime))
        blockTime = -1.0;

    hostPlaying.store (playing);
    hostTimeSeconds.store (blockTime);

    recordBlock (buffer, playing, blockTime);
}

//==============================================================================
void TamoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("TAMO");
    state.setProperty ("song", songId, nullptr);
    state.setProperty ("track", takeId, nullptr);
    state.setProperty ("takeStart", takeStart, nullptr);
    state.setProperty ("wav", preferWav, nullptr);

    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void TamoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || ! PluginState::isCompleteTree (data, (size_t) sizeInBytes))
        return;

    juce::MemoryInputStream in (data, (size_t) sizeInBytes, false);
    const auto state = juce::ValueTree::readFromStream (in);

    if (! state.isValid() || state.getType().toString() != "TAMO")
        return;

    songId = state.getProperty ("song", juce::String()).toString();
    takeId = state.getProperty ("track", juce::String()).toString();
    takeStart = static_cast<double> (state.getProperty ("takeStart", 0.0));
    preferWav = static_cast<bool> (state.getProperty ("wav", true));
}

bool TamoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
// Recorder

void TamoProcessor::recordBlock (const juce::AudioBuffer<float>&, bool, double)
{
}

void TamoProcessor::timerCallback()
{
}

void TamoProcessor::setStatus (const juce::String& text)
{
    const juce::ScopedLock sl (statusLock);
    statusText = text;
}

juce::String TamoProcessor::getStatus() const
{
    const juce::ScopedLock sl (statusLock);
    return statusText;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TamoProcessor();
}
